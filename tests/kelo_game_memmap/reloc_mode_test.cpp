/*
 * Checks how the KELO_RELOC text becomes a mode. parse_reloc is pure and returns a mode or an
 * error text, so the tables can try many values in one process. reloc_mode reads the environment,
 * remembers the result and ends the process on a bad value, so its tests need a process each.
 */
#include "kelo_base/panic.h"
#include "kelo_game/memmap.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using kelo_game::memmap::parse_reloc;
using kelo_game::memmap::RelocMode;

TEST(RelocMode, OneByteValues) {
  struct Case {
    RelocMode mode;
    int value;
  };
  for (auto c :
       {Case{RelocMode::Off, 0}, Case{RelocMode::Alias, 1}, Case{RelocMode::On, 2}, Case{RelocMode::Strict, 3}})
    EXPECT_EQ(static_cast<int>(c.mode), c.value);
  static_assert(sizeof(RelocMode) == 1);
}

TEST(RelocMode, ParsesTheVariable) {
  struct Case {
    std::optional<std::string> value;
    RelocMode mode;
  };
  // Blank text and text that is not valid UTF-8 count as unset, and Unicode spaces are trimmed
  // like ASCII ones.
  const Case cases[] = {
      {std::nullopt, RelocMode::Off},
      {"", RelocMode::Off},
      {" \t\n ", RelocMode::Off},
      {"\xc2\xa0\xe3\x80\x80", RelocMode::Off},  // no-break space, ideographic space
      {"0", RelocMode::Off},
      {"off", RelocMode::Off},
      {"1", RelocMode::On},
      {"on", RelocMode::On},
      {"alias", RelocMode::Alias},
      {"strict", RelocMode::Strict},
      {" strict ", RelocMode::Strict},
      {"\u2003on\u3000", RelocMode::On},
      {"\xff"
       "strict",
       RelocMode::Off},            // not UTF-8: as if unset
      {"on\xc3", RelocMode::Off},  // truncated sequence
  };
  for (const auto& c : cases) {
    auto m = parse_reloc(c.value);
    ASSERT_TRUE(m.has_value()) << c.value.value_or("<unset>");
    EXPECT_EQ(*m, c.mode) << c.value.value_or("<unset>");
  }
}

TEST(RelocMode, RefusesOtherValuesWithTheTrimmedText) {
  struct Case {
    const char* value;
    const char* error;
  };
  // Matching is case-sensitive and takes the whole trimmed text, so "on off" is refused although
  // it begins with a valid word.
  const Case cases[] = {
      {"OFF", "KELO_RELOC=OFF: expected off, on, alias or strict"},
      {"2", "KELO_RELOC=2: expected off, on, alias or strict"},
      {" yes\t", "KELO_RELOC=yes: expected off, on, alias or strict"},
      {"Strict", "KELO_RELOC=Strict: expected off, on, alias or strict"},
      {"on off", "KELO_RELOC=on off: expected off, on, alias or strict"},
  };
  for (const auto& c : cases) {
    auto m = parse_reloc(std::string(c.value));
    ASSERT_FALSE(m.has_value()) << c.value;
    EXPECT_EQ(m.error(), c.error);
  }
}

TEST(RelocMode, ReadOnceFromTheEnvironment) {
  setenv("KELO_RELOC", " strict ", 1);
  EXPECT_EQ(kelo_game::memmap::reloc_mode(), RelocMode::Strict);
  setenv("KELO_RELOC", "off", 1);
  // The first answer stands for the whole process; windows already laid out for one mode could not
  // follow a change.
  EXPECT_EQ(kelo_game::memmap::reloc_mode(), RelocMode::Strict);
}

TEST(RelocModeDeathTest, InvalidValueIsFatal) {
  // The noexcept lambda turns an escaping exception into a call of the terminate handler, before
  // the test framework can catch it.
  EXPECT_EXIT(
      []() noexcept {
        kelo::install_terminate_handler();
        setenv("KELO_RELOC", "OFF", 1);
        kelo_game::memmap::reloc_mode();
      }(),
      ::testing::ExitedWithCode(kelo::EXIT_PANIC), "\nKELO_RELOC=OFF: expected off, on, alias or strict\n");
}

}  // namespace
