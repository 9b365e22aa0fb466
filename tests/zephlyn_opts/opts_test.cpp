/*
 * Pins down the text forms that options accept and the way environment variables are turned into
 * values. The lowest layer checks UTF-8, trims and parses numbers; the env_ readers apply such
 * rules to a variable, and the grammars turn words, resolutions, ratios and frame rates into typed
 * settings. Refused input gives an empty optional, a default or a skipped list item, depending on
 * the reader, and env_flag also writes a warning to stderr. The tests share the process
 * environment, so each case sets its variable just before reading it.
 */
#include "zephlyn/opts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zephlyn::opts {
namespace {

// Sets (or with nullptr removes) a variable for the rest of the test process.
void set_env(const char* name, const char* value) {
  // An empty string is stored as an empty value and is not the same as nullptr: env_flag warns
  // about the first and is silent about the second. The final 1 makes setenv replace a value from
  // an earlier case.
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

// Returns what fn writes to stderr. GoogleTest allows one stderr capture at a time, so fn must not
// start another; results other than the text leave through the variables that the lambda captures
// by reference.
std::string captured_stderr(auto&& fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("plain"));
  // Sequences of two, three and four bytes in one string, so each length of multi-byte character
  // is accepted.
  EXPECT_TRUE(is_utf8("\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"));  // ü € 😀
  EXPECT_FALSE(is_utf8("\xFF"));
  // A continuation byte with no lead byte before it.
  EXPECT_FALSE(is_utf8("1\x80"));
  // The payload bits of C0 B1 give 0x31, the digit 1. Accepting it would let one character have
  // two spellings.
  EXPECT_FALSE(is_utf8("\xC0\xB1"));          // overlong "1"
  EXPECT_FALSE(is_utf8("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(is_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_utf8("\xE2\x82"));          // cut short
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\n1\r\v\f "), "1");
  EXPECT_EQ(trim("\xC2\xA0"
                 "1"
                 "\xE3\x80\x80"),
            "1");  // no-break space, ideographic space
  // The space between a and b stays: trimming works on the two ends.
  EXPECT_EQ(trim("\xE2\x80\xA8"
                 "a b"
                 "\xC2\x85"),
            "a b");  // line separator, next line
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "1"),
            "\xE2\x80\x8B"
            "1");  // zero-width space is not white space
  // Text made up of white space trims to an empty string, which the grammars then judge as they do
  // "".
  EXPECT_EQ(trim("   "), "");
}

TEST(Text, NumbersAndFloats) {
  // A leading plus is allowed, but the number parsers do not trim, so " 1" below is refused. A
  // reader that tolerates spaces has to trim first.
  EXPECT_EQ(parse_u32("+3"), 3u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  // A minus sign is refused even for "-0", whose value would fit. 4294967296 is one above the
  // 32-bit maximum and gives no value instead of wrapping to 0.
  for (const char* bad : {"", "+", "-", "-1", "-0", " 1", "1 ", "4294967296", "1.0", "0x10", "++1"})
    EXPECT_EQ(parse_u32(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);

  EXPECT_EQ(parse_f32("2.39"), 2.39f);
  EXPECT_EQ(parse_f32("+1e1"), 10.0f);
  EXPECT_EQ(parse_f32("-.5"), -0.5f);
  EXPECT_EQ(parse_f32("5."), 5.0f);
  EXPECT_EQ(parse_f32("1E-2"), 0.01f);
  // A number too large for a float becomes infinity and still counts as parsed, so a caller that
  // needs a finite value must check the range itself, as the widescreen grammar does by refusing
  // "inf".
  EXPECT_EQ(parse_f32("1e99"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f32("-Infinity"), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(*parse_f32("NaN")));
  // An exponent needs digits and a mantissa needs at least one digit on either side of the point.
  // Hexadecimal, a decimal comma and a type suffix are refused, so the whole text must be the
  // number.
  for (const char* bad : {"", ".", "e5", "1e", "1e+", "0x1p3", "1,5", " 1", "nan(1)", "infinit", "1f"})
    EXPECT_EQ(parse_f32(bad), std::nullopt) << bad;
}

TEST(Warning, LineForm) {
  // The function returns the line without a newline; the newline appears in the stderr output that
  // the env_flag cases expect.
  EXPECT_EQ(not_understood_line("KELO_FILL_SCREEN", "yes", "use 0 or 1"),
            "[kelo] KELO_FILL_SCREEN=\"yes\" not understood (use 0 or 1); ignoring");
  // The value is shown as given, outer space included, with a quote escaped by a backslash and the
  // tab written as \x09, so that the warning stays on one line.
  EXPECT_EQ(not_understood_line("KELO_X", " a\"b\t", "hint"),
            "[kelo] KELO_X=\" a\\\"b\\x09\" not understood (hint); ignoring");
}

// env_flag trims before it compares, so " 1 " is On, but after trimming the text must be exactly 0
// or 1: "01" is refused. The warning quotes the untrimmed value, as " 2 " shows.
TEST(EnvFlag, Cases) {
  struct Case {
    const char* value;  // nullptr: absent
    Flag want;
    const char* warning;  // the stderr output, "" for none
  };
  // The rejected texts differ from one another because a value that was already reported can stay
  // silent when it is read again.
  const Case cases[] = {
      {nullptr, Flag::Unset, ""},
      {"1", Flag::On, ""},
      {"0", Flag::Off, ""},
      {" 1 ", Flag::On, ""},
      {"\t0\n", Flag::Off, ""},
      {"\xE3\x80\x80"
       "1",
       Flag::On, ""},
      {"yes", Flag::Unset, "[kelo] KELO_FILL_SCREEN=\"yes\" not understood (use 0 or 1); ignoring\n"},
      {"", Flag::Unset, "[kelo] KELO_FILL_SCREEN=\"\" not understood (use 0 or 1); ignoring\n"},
      {" 2 ", Flag::Unset, "[kelo] KELO_FILL_SCREEN=\" 2 \" not understood (use 0 or 1); ignoring\n"},
      {"01", Flag::Unset, "[kelo] KELO_FILL_SCREEN=\"01\" not understood (use 0 or 1); ignoring\n"},
      {"on", Flag::Unset, "[kelo] KELO_FILL_SCREEN=\"on\" not understood (use 0 or 1); ignoring\n"},
      {"1\xFF", Flag::Unset, ""},  // not UTF-8: unset, silently
      {"\xFF", Flag::Unset, ""},
  };
  for (const Case& c : cases) {
    set_env("KELO_FILL_SCREEN", c.value);
    Flag got{};
    std::string err = captured_stderr([&] { got = env_flag("KELO_FILL_SCREEN"); });
    EXPECT_EQ(got, c.want) << (c.value ? c.value : "<absent>");
    EXPECT_EQ(err, c.warning) << (c.value ? c.value : "<absent>");
  }
}

TEST(EnvFlag, WarnsOnceForOneValueHoweverOftenItIsRead) {
  // The game host, the window and the menu all read KELO_FILL_SCREEN: the user hears about it once.
  set_env("KELO_FILL_SCREEN", "yes");
  // Both reads run inside one capture, so a second warning would double the text and fail the
  // comparison with a single line.
  std::string err = captured_stderr([] {
    EXPECT_EQ(env_flag_value("KELO_FILL_SCREEN"), std::nullopt);
    EXPECT_EQ(env_flag_value("KELO_FILL_SCREEN"), std::nullopt);
  });
  const std::string line = "[kelo] KELO_FILL_SCREEN=\"yes\" not understood (use 0 or 1); ignoring\n";
  EXPECT_EQ(err, line);
  set_env("KELO_FILL_SCREEN", "nope");  // another value is another warning
  err = captured_stderr([] { EXPECT_EQ(env_flag_value("KELO_FILL_SCREEN"), std::nullopt); });
  EXPECT_EQ(err, "[kelo] KELO_FILL_SCREEN=\"nope\" not understood (use 0 or 1); ignoring\n");
  set_env("KELO_FILL_SCREEN", "0");
  // A valid "0" gives false, which differs from the empty optional for a refused value. Callers
  // can thus tell switched off from not set.
  EXPECT_EQ(env_flag_value("KELO_FILL_SCREEN"), false);
}

// env_u32 falls back to the given default when the variable is absent or does not parse, and it
// does not trim: " 3" with default 0 gives 0. A valid zero is kept, so "0" with default 480 gives
// 0.
TEST(EnvU32, Cases) {
  struct Case {
    const char* value;
    uint32_t def;
    uint32_t want;
  };
  // clang-format off
  const Case cases[] = {
      {nullptr, 0, 0}, {nullptr, 480, 480}, {"+3", 0, 3},   {"3", 7, 3},    {" 3", 0, 0},
      {"3 ", 0, 0},    {"-1", 0, 0},        {"", 0, 0},     {"+", 9, 9},    {"-", 9, 9},
      {"4294967295", 0, 4294967295u},       {"4294967296", 0, 0},           {"1e3", 5, 5},
      {"\xFF", 5, 5},  {"0", 480, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    set_env("KELO_GFX_SHOTS", c.value);
    std::string err = captured_stderr(
        [&] { EXPECT_EQ(env_u32("KELO_GFX_SHOTS", c.def), c.want) << (c.value ? c.value : "<absent>"); });
    // Unlike env_flag, this reader stays silent about values it refuses.
    EXPECT_EQ(err, "");
  }
}

// With no default to pass, env_u64 returns an empty optional for absent and refused values alike.
// The limit is 18446744073709551615, and one more is refused, not wrapped.
TEST(EnvU64, Cases) {
  // clang-format off
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {nullptr, std::nullopt}, {"600", 600}, {"+600", 600}, {" 600", std::nullopt}, {"", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt}, {"6\xFF", std::nullopt},
  };
  // clang-format on
  for (const auto& [value, want] : cases) {
    set_env("KELO_MAX_RETRACES", value);
    EXPECT_EQ(env_u64("KELO_MAX_RETRACES"), want) << (value ? value : "<absent>");
  }
}

// env_list splits at commas, trims each piece and drops those that are no unsigned number: "1,,2,
// 3 ,x,+4" loses the empty piece and x and gives 1, 2, 3, 4. Order and duplicates are kept, as in
// 3,1,3. The UTF-8 check comes before the split, so one bad byte also discards the valid 1 in
// front of it.
TEST(EnvList, Cases) {
  struct Case {
    const char* value;
    std::vector<uint64_t> want;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"1,,2, 3 ,x,+4", {1, 2, 3, 4}},
      {"18446744073709551615,18446744073709551616,7", {18446744073709551615ull, 7}},
      {"-1,1.5,+,5", {5}},
      {"\xC2\xA0"
       "9"
       "\xC2\xA0",
       {9}},
      {"1,\xFF", {}},  // not UTF-8: the whole variable counts as unset
      {"3,1,3", {3, 1, 3}},
  };
  for (const Case& c : cases) {
    set_env("KELO_WIN_SHOT", c.value);
    std::string err =
        captured_stderr([&] { EXPECT_EQ(env_list("KELO_WIN_SHOT"), c.want) << (c.value ? c.value : "<absent>"); });
    EXPECT_EQ(err, "");
  }
}

TEST(SplitNumbers, IsLazyAndRestartable) {
  NumberSplitter s = split_numbers("5, x ,6");
  // Each call moves on to the next piece that parses, so the second call passes over " x " and
  // returns 6.
  EXPECT_EQ(s.next(), 5u);
  EXPECT_EQ(s.next(), 6u);
  EXPECT_EQ(s.next(), std::nullopt);
  // An exhausted splitter keeps answering with no value, so calling it again after the end is
  // allowed.
  EXPECT_EQ(s.next(), std::nullopt);
  std::vector<uint64_t> all;
  // The splitter also works in a range-based for loop. Here every piece is empty, so the body
  // never runs.
  for (uint64_t n : split_numbers(",,")) all.push_back(n);
  EXPECT_TRUE(all.empty());
}

TEST(Grammars, Words) {
  // Words are trimmed and compared without regard to case, but they must be complete: "lin" does
  // not select linear.
  EXPECT_EQ(parse_texture_filter(" N64 "), TextureFilter::N64);
  EXPECT_EQ(parse_texture_filter("BiLinear"), TextureFilter::Bilinear);
  EXPECT_EQ(parse_texture_filter("point"), std::nullopt);
  EXPECT_EQ(parse_scale_filter("Nearest\n"), ScaleFilter::Nearest);
  EXPECT_EQ(parse_scale_filter("linear"), ScaleFilter::Linear);
  EXPECT_EQ(parse_scale_filter("lin"), std::nullopt);
  EXPECT_EQ(parse_display_mode("EXCLUSIVE"), DisplayMode::Exclusive);
  EXPECT_EQ(parse_display_mode("borderless"), DisplayMode::Borderless);
  EXPECT_EQ(parse_display_mode("windowed"), DisplayMode::Windowed);
  EXPECT_EQ(parse_display_mode("fullscreen"), std::nullopt);
  EXPECT_EQ(parse_display_mode(""), std::nullopt);
  // The value texts read back as their values.
  for (auto f : {TextureFilter::Bilinear, TextureFilter::N64}) EXPECT_EQ(parse_texture_filter(text(f)), f);
  // A new enumerator needs matching words in text() and its parser, or a written setting could not
  // be read back.
  for (auto f : {ScaleFilter::Nearest, ScaleFilter::Linear}) EXPECT_EQ(parse_scale_filter(text(f)), f);
  for (auto m : {DisplayMode::Windowed, DisplayMode::Borderless, DisplayMode::Exclusive})
    EXPECT_EQ(parse_display_mode(text(m)), m);
}

TEST(Grammars, Resolution) {
  // Spaces around each number are trimmed and the x may be upper case. The part after @ is the
  // refresh rate; without @ it stays empty, which is not the same as 0.
  EXPECT_EQ(parse_resolution(" 2560 X 1440 @ 144 "), (FullscreenResolution{2560, 1440, 144}));
  EXPECT_EQ(parse_resolution("1920x1080"), (FullscreenResolution{1920, 1080, std::nullopt}));
  // The smallest accepted size together with the highest accepted rate. In the list below, 0 and
  // 1001 fall just outside the range of 1 to 1000.
  EXPECT_EQ(parse_resolution("+1x+1@+1000"), (FullscreenResolution{1, 1, 1000}));
  EXPECT_EQ(parse_resolution("1920xX1080"), std::nullopt);  // the first x splits; "X1080" is no number
  // Once an @ is written, a number must follow it, so "1920x1080@" is refused and does not fall
  // back to having no rate. Neither dimension may be 0 or exceed 32 bits.
  for (const char* bad : {"1920x0", "0x1080", "1920x1080@0", "1920x1080@1001", "1920*1080", "1920x", "x1080", "",
                          "1920x1080@", "1920x1080@60@60", "4294967296x1", "1920 x 1080 Hz"})
    EXPECT_EQ(parse_resolution(bad), std::nullopt) << bad;
  EXPECT_EQ(text(FullscreenResolution{2560, 1440, 144}), "2560x1440@144");
  EXPECT_EQ(text(FullscreenResolution{1920, 1080, std::nullopt}), "1920x1080");
}

// A ratio is divided out first and the quotient is then checked: it must be above 4/3 by about
// 0.0001 and at most 8. So -16:-9 passes as 1.7777778, while 16:0 is refused. The texts 0 and 1
// are special words for off and 16:9; "0.0" is taken as a ratio and fails. Empty text means off
// here, whereas the other grammars refuse it.
TEST(Grammars, Widescreen) {
  struct Case {
    const char* text;
    std::optional<WidescreenSetting> want;
  };
  const Case cases[] = {
      {"", WidescreenSetting::off()},
      {"  ", WidescreenSetting::off()},
      {"0", WidescreenSetting::off()},
      {"1", WidescreenSetting::on(16.0f / 9.0f)},
      {"16:9", WidescreenSetting::on(16.0f / 9.0f)},
      {" 21 : 9 ", WidescreenSetting::on(21.0f / 9.0f)},
      {"2.39:1", WidescreenSetting::on(2.39f)},
      {"32:9", WidescreenSetting::on(32.0f / 9.0f)},
      {"-16:-9", WidescreenSetting::on(16.0f / 9.0f)},
      {"8", WidescreenSetting::on(8.0f)},
      {"1.7777778", WidescreenSetting::on(1.7777778f)},
      {"4:3", std::nullopt},
      {"9:16", std::nullopt},
      {"1.2", std::nullopt},
      {"8.5", std::nullopt},
      {"8.01", std::nullopt},
      {"inf", std::nullopt},
      {"16:0", std::nullopt},
      {"nan:1", std::nullopt},
      {"0.0", std::nullopt},
      {"16:9:1", std::nullopt},
      {"wide", std::nullopt},
      {"1.3334", std::nullopt},  // just below 4/3 + 0.0001
  };
  for (const Case& c : cases) EXPECT_EQ(parse_widescreen(c.text), c.want) << c.text;
  EXPECT_FLOAT_EQ(parse_widescreen("16:9")->aspect, 1.7777778f);
  // 4/3 plus 0.0001 is about 1.33343, so 1.3335 is just inside the limit and 1.3334 just outside.
  // The accepted ratio is stored unrounded.
  EXPECT_EQ(parse_widescreen("1.3335")->aspect, 1.3335f);
  EXPECT_EQ(fmt::format("{}", kelo::dbg(*parse_widescreen("16:9"))), "On(1.7777778)");
  EXPECT_EQ(fmt::format("{}", kelo::dbg(*parse_widescreen("21:9"))), "On(2.3333333)");
  EXPECT_EQ(fmt::format("{}", kelo::dbg(*parse_widescreen("32:9"))), "On(3.5555556)");
  // A whole ratio keeps its ".0" in the debug form, which marks it as a floating-point value.
  EXPECT_EQ(fmt::format("{}", kelo::dbg(*parse_widescreen("8"))), "On(8.0)");
  EXPECT_EQ(fmt::format("{}", kelo::dbg(WidescreenSetting::off())), "Off");
}

TEST(Grammars, Fps) {
  // Zero is matched as the text "0", not as a number, which is why "00" is refused below. Other
  // numbers must lie from 30 to 1000.
  EXPECT_EQ(parse_fps("0"), FpsSetting::uncapped());
  EXPECT_EQ(parse_fps(" Uncapped "), FpsSetting::uncapped());
  EXPECT_EQ(parse_fps("MoNiToR"), FpsSetting::monitor());
  EXPECT_EQ(parse_fps("+60"), FpsSetting::rate(60));
  EXPECT_EQ(parse_fps("30"), FpsSetting::rate(30));
  EXPECT_EQ(parse_fps("1000"), FpsSetting::rate(1000));
  // 29 and 1001 are the nearest values outside the range. Units, fractions and longer words such
  // as "monitors" are refused, since the whole text has to match.
  for (const char* bad : {"00", "29", "1001", "60.0", "", "-60", "60hz", "monitors"})
    EXPECT_EQ(parse_fps(bad), std::nullopt) << bad;
  EXPECT_EQ(fmt::format("{}", kelo::dbg(FpsSetting::monitor())), "Monitor");
  // The debug form of a rate is named Hz, although the function that makes it is called rate.
  EXPECT_EQ(fmt::format("{}", kelo::dbg(FpsSetting::rate(144))), "Hz(144)");
  EXPECT_EQ(fmt::format("{}", kelo::dbg(FpsSetting::uncapped())), "Uncapped");
  EXPECT_EQ(fmt::format("{}", kelo::dbg(std::optional<FpsSetting>(FpsSetting::rate(30)))), "Some(Hz(30))");
}

TEST(DebugForms, Values) {
  EXPECT_EQ(fmt::format("{}", kelo::dbg(TextureFilter::N64)), "N64");
  EXPECT_EQ(fmt::format("{}", kelo::dbg(ScaleFilter::Linear)), "Linear");
  EXPECT_EQ(fmt::format("{}", kelo::dbg(DisplayMode::Borderless)), "Borderless");
  // Fields print by name and in order, and the optional rate is wrapped in Some(), so it can be
  // told from a plain number.
  EXPECT_EQ(fmt::format("{}", kelo::dbg(FullscreenResolution{1920, 1080, 144})),
            "FullscreenResolution { width: 1920, height: 1080, refresh_hz: Some(144) }");
}

}  // namespace
}  // namespace zephlyn::opts
