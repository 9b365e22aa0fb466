#include "kelo_base/debug_fmt.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(DebugFmt, Strings) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      // Every other escaped byte is shown as kelo::printable shows it: \xNN, lower-case.
      {"a\nb\r\t", "\"a\\x0ab\\x0d\\x09\""},
      {std::string("n\0l", 3), "\"n\\x00l\""},
      {"\x01\x1b\x7f", "\"\\x01\\x1b\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff!", "\"bad\\xff!\""},
      {"\xe2\x82", "\"\\xe2\\x82\""},
      {"\xc2\x9b", "\"\\xc2\\x9b\""},                                                        // a C1 control
      {"\xe2\x80\xae\xe2\x81\xa6\xd8\x9c", "\"\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xd8\\x9c\""},  // bidirectional controls
      // Whatever else breaks a line (vertical tab, form feed, next line, the line and paragraph
      // separators): a quoted name never splits the line it is printed in.
      {"v\x0b"
       "f\x0c",
       "\"v\\x0bf\\x0c\""},
      {"next\xc2\x85line", "\"next\\xc2\\x85line\""},
      {"line\xe2\x80\xa8sep", "\"line\\xe2\\x80\\xa8sep\""},
      {"para\xe2\x80\xa9sep", "\"para\\xe2\\x80\\xa9sep\""},
      // The invisible characters besides, which kelo::printable shows as they are.
      {"a\xc2\xad"
       "b\xe2\x80\x8b\xef\xbb\xbf",
       "\"a\\xc2\\xadb\\xe2\\x80\\x8b\\xef\\xbb\\xbf\""},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", kelo::dbg(c.in)), c.out) << c.in;
}

// A quoted text too long for a line is cut at a character's end, its length after the quote.
TEST(DebugFmt, ALongStringIsQuotedCutWithItsLength) {
  EXPECT_EQ(fmt::format("{}", kelo::dbg(std::string(4096, 'a'))), "\"" + std::string(4096, 'a') + "\"");
  EXPECT_EQ(fmt::format("{}", kelo::dbg(std::string(5'000'000, 'a'))),
            "\"" + std::string(4096, 'a') + "…\" (5000000 bytes)");
  EXPECT_EQ(fmt::format("{}", kelo::dbg("\"" + std::string(4094, 'b') + "\xe2\x80\x8b")),
            "\"\\\"" + std::string(4094, 'b') + "…\" (4098 bytes)");
}

TEST(DebugFmt, Options) {
  EXPECT_EQ(fmt::format("{}", kelo::dbg(std::optional<std::string>("x"))), "Some(\"x\")");
  EXPECT_EQ(fmt::format("{}", kelo::dbg(std::optional<int>())), "None");
  EXPECT_EQ(fmt::format("{}", kelo::dbg(std::optional<double>(2.0))), "Some(2.0)");
}

TEST(DebugFmt, Floats) {
  struct Case {
    double v;
    const char *debug, *display;
  } cases[] = {
      {1.0, "1.0", "1"},
      {0.0, "0.0", "0"},
      {-0.0, "-0.0", "-0"},
      {1.5, "1.5", "1.5"},
      {0.1, "0.1", "0.1"},
      {123456.0, "123456.0", "123456"},
      {1e16, "1e16", "10000000000000000"},
      {1.5e-5, "1.5e-5", "0.000015"},
      {0.0001, "0.0001", "0.0001"},
      {-2.25e20, "-2.25e20", "-225000000000000000000"},
      {std::numeric_limits<double>::infinity(), "inf", "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelo::debug_float(c.v), c.debug);
    EXPECT_EQ(kelo::display_float(c.v), c.display);
  }
  // f32 uses its own shortest digits, not those of the widened double.
  EXPECT_EQ(kelo::debug_float(0.1f), "0.1");
  EXPECT_EQ(kelo::display_float(1.1f), "1.1");
  EXPECT_EQ(fmt::format("{:#x}", 0x80000000u), "0x80000000");
}

}  // namespace
