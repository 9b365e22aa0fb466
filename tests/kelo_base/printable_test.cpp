/*
 * Pins the exact text that control bytes, bidirectional marks and malformed UTF-8 turn into when
 * shown: each such byte becomes \xNN, while well-formed printable characters pass through.
 * kelo::printable makes a single line, so it also doubles backslashes, escapes line breaks and
 * cuts long input. kelo::printable_output is for text of several lines and leaves newlines, tabs
 * and backslashes alone.
 */
#include "kelo_base/printable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(Printable, EscapesControlsBidiBadBytesAndTheBackslash) {
  struct Case {
    // A std::string rather than a C string, so that the case with an embedded NUL can give its
    // length, 9, and keep the c after it.
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"/home/ada/roms/Helvane 64 (U).z64", "/home/ada/roms/Helvane 64 (U).z64"},
      {"rom\x1b.z64", "rom\\x1b.z64"},
      {"rom\\x1b.z64", "rom\\\\x1b.z64"},  // a name that only looks escaped stays apart from one that is
      {"C:\\roms\\", "C:\\\\roms\\\\"},
      {std::string("a\r\nb\x07\t\x7f\0c", 9), "a\\x0d\\x0ab\\x07\\x09\\x7f\\x00c"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"c1 \xc2\x85 \xc2\x9b \xc2\x9f", "c1 \\xc2\\x85 \\xc2\\x9b \\xc2\\x9f"},
      {"nbsp\xc2\xa0kept", "nbsp\xc2\xa0kept"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xae", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xae"},
      {"exe.\xe2\x80\xaeld.z64", "exe.\\xe2\\x80\\xaeld.z64"},  // U+202E, right-to-left override
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
       "\\xd8\\x9c\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"bad\xff.z64", "bad\\xff.z64"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"cut\xe2\x82"
       "A",
       "cut\\xe2\\x82A"},
      {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
  };
  for (const Case& c : cases) EXPECT_EQ(kelo::printable(c.in), c.out) << c.out;
  EXPECT_EQ(kelo::printable(std::filesystem::path("/data/ze\x1bphlyn\\")), "/data/ze\\x1bphlyn\\\\");
}

// A text longer than a line shows is cut at a character's end, its length said; a path the system
// takes (up to 4096 bytes) is whole.
TEST(Printable, ALongTextIsCutWithItsLength) {
  const auto a = [](std::size_t n) { return std::string(n, 'a'); };
  ASSERT_EQ(kelo::SHOWN_BYTES, 4096u);
  struct Case {
    const char* what;
    // The limit counts input bytes before escaping, and so does the length told. 4095 letters and
    // a two-byte é make 4097: a cut at 4096 would split the é, so 4095 are kept. An escape byte
    // and 4095 letters fill the limit, though they show as 4099 characters.
    std::string in, out;
  } cases[] = {
      {"as long as a line shows", a(4096), a(4096)},
      {"a byte longer", a(4097), a(4096) + "… (4097 bytes)"},
      {"megabytes", a(5'000'000), a(4096) + "… (5000000 bytes)"},
      {"a character across the limit", a(4095) + "\xc3\xa9", a(4095) + "… (4097 bytes)"},
      {"a character that ends at the limit", a(4094) + "\xc3\xa9" + "b", a(4094) + "\xc3\xa9… (4097 bytes)"},
      {"what is kept is escaped", "\x1b" + a(4096), "\\x1b" + a(4095) + "… (4097 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(kelo::printable(c.in), c.out) << c.what;
}

TEST(Printable, ToolOutputKeepsItsLinesAndBackslashes) {
  // The carriage return is escaped even right before a newline.
  EXPECT_EQ(kelo::printable_output("a.c:1: warning: \"\\n\"\n\tnext\r\n\x1b[31mred\xe2\x80\xae\xff"),
            "a.c:1: warning: \"\\n\"\n\tnext\\x0d\n\\x1b[31mred\\xe2\\x80\\xae\\xff");
}

}  // namespace
