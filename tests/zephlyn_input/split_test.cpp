// The split-screen option readers and player 2's input text, over the environment and a setting.
#include "zephlyn/input/split.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace zephlyn::input;
using zephlyn::opts::Flag;

namespace {

// Sets (or with nullopt removes) a variable for the rest of the test process.
void set_env(const char* name, std::optional<std::string_view> value) {
  // The view need not end in a zero byte, which setenv requires, so it is copied into a string
  // first. An empty value is still set, which is not the same as removing the variable.
  if (value) setenv(name, std::string(*value).c_str(), 1);
  else unsetenv(name);
}

// Runs the callable and gives back what it wrote to stderr. The reader's own result has to leave
// through a variable captured by reference, as the callable's return value is dropped.
template <class F>
std::string captured_stderr(F&& fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// The byte FF never occurs in valid UTF-8, so this stands for a value that can't be read as text.
const std::string NOT_UTF8 = "o\xFFn";

// Outer blanks are trimmed but case counts: " on " is accepted and "YES" is not. A value that is
// not understood leaves the flag unset, so the setting can still decide.
TEST(SplitReaders, TriStateWords) {
  struct Case {
    std::optional<std::string_view> value;
    Flag flag;
    std::string_view shown;  // the trimmed value quoted in the warning; empty for none
  } cases[] = {
      {std::nullopt, Flag::Unset, ""}, {"1", Flag::On, ""},
      {" on ", Flag::On, ""},          {"yes", Flag::On, ""},
      {"true", Flag::On, ""},          {"0", Flag::Off, ""},
      {"no", Flag::Off, ""},           {"\toff\n", Flag::Off, ""},
      {"false", Flag::Off, ""},        {"YES", Flag::Unset, "\"YES\""},
      {" On ", Flag::Unset, "\"On\""}, {"2", Flag::Unset, "\"2\""},
      {"", Flag::Unset, "\"\""},       {"a\"b", Flag::Unset, "\"a\\\"b\""},
      {NOT_UTF8, Flag::Unset, ""},
  };
  for (const Case& c : cases) {
    const std::string label(c.value.value_or("(unset)"));
    set_env("KELO_SPLIT_COLLIDE", c.value);
    set_env("KELO_SPLITSCREEN", c.value);
    Flag collide{}, split{};
    const std::string warned_collide = captured_stderr([&] { collide = env_flag("KELO_SPLIT_COLLIDE"); });
    const std::string warned_split = captured_stderr([&] { split = env_splitscreen(); });
    EXPECT_EQ(collide, c.flag) << label;
    EXPECT_EQ(split, c.flag) << label;
    // An empty entry means that no warning is expected. The variable set to nothing does warn: its
    // entry is a pair of quote characters and so not empty. The value that is not UTF-8 is passed
    // over silently.
    if (c.shown.empty()) {
      EXPECT_EQ(warned_collide, "") << label;
      EXPECT_EQ(warned_split, "") << label;
    } else {
      EXPECT_EQ(warned_collide,
                fmt::format("[input] KELO_SPLIT_COLLIDE={} not understood (use 1 or 0); ignoring\n", c.shown));
      EXPECT_EQ(warned_split,
                fmt::format("[input] KELO_SPLITSCREEN={} not understood (use 1 or 0); ignoring\n", c.shown));
    }
  }
  unsetenv("KELO_SPLIT_COLLIDE");
  unsetenv("KELO_SPLITSCREEN");
}

// A flag that was set wins in both directions. Only an unset one falls back to the setting, and
// without a setting the result is false.
TEST(SplitReaders, FlagFallsBackToTheSetting) {
  EXPECT_TRUE(flag_or(Flag::On, false));
  EXPECT_FALSE(flag_or(Flag::Off, true));
  EXPECT_TRUE(flag_or(Flag::Unset, true));
  EXPECT_FALSE(flag_or(Flag::Unset, false));
  EXPECT_FALSE(flag_or(Flag::Unset, std::nullopt));
}

// Unlike the on/off words, these ignore case. The long forms take either an underscore or a hyphen
// between the words but no blank, and the short forms take no separator, so "l-r" is refused.
TEST(SplitReaders, LayoutWords) {
  using L = SplitLayout;
  struct Case {
    std::string_view text;
    std::optional<L> layout;
  } cases[] = {
      {"tb", L::TopBottom},   {" TB ", L::TopBottom},       {"top_bottom", L::TopBottom}, {"Top-Bottom", L::TopBottom},
      {"lr", L::LeftRight},   {"left_right", L::LeftRight}, {"Left-Right", L::LeftRight}, {"LEFT_right", L::LeftRight},
      {"side", std::nullopt}, {"top bottom", std::nullopt}, {"", std::nullopt},           {"l-r", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_split_layout(c.text), c.layout) << c.text;
}

TEST(SplitReaders, LayoutFromTheEnvironmentThenTheSetting) {
  using L = SplitLayout;
  // Expected for the first of the two "side" cases only. The reader remembers that it has warned,
  // so the order of the cases matters, and an earlier use of that value in this process would
  // break the test.
  const std::string warn_side = "[input] KELO_SPLIT_LAYOUT=\"side\" not understood (use tb or lr); ignoring\n";
  struct Case {
    std::optional<std::string_view> env;
    std::optional<std::string> setting;
    L layout;
    std::string warned;
  } cases[] = {
      {std::nullopt, std::nullopt, L::TopBottom, ""},
      {std::nullopt, "left_right", L::LeftRight, ""},
      {std::nullopt, "diagonal", L::TopBottom, ""},
      {"lEfT-rIgHt", "top_bottom", L::LeftRight, ""},
      {"tb", "left_right", L::TopBottom, ""},
      {"side", "left_right", L::LeftRight, warn_side},
      {"side", std::nullopt, L::TopBottom, ""},  // told once already
      {NOT_UTF8, "lr", L::LeftRight, ""},
  };
  // The variable wins if it is understood, then the setting, then top-bottom. A setting that is
  // not understood, such as "diagonal", is passed over without a warning.
  for (const Case& c : cases) {
    set_env("KELO_SPLIT_LAYOUT", c.env);
    L got{};
    EXPECT_EQ(captured_stderr([&] { got = split_layout(c.setting); }), c.warned);
    EXPECT_EQ(got, c.layout) << c.env.value_or("(unset)") << " / " << c.setting.value_or("(unset)");
  }
  unsetenv("KELO_SPLIT_LAYOUT");
}

TEST(SplitReaders, PlayerTwoInput) {
  const PlayerTwoInput any = PlayerTwoInput::any_gamepad();
  // The argument already carries its quote marks, so each case shows exactly how the value is
  // quoted.
  auto warning = [](std::string_view quoted) {
    return fmt::format(
        "[input] KELO_P2_INPUT={} not understood (use keyboard, gamepad, gamepad:<name> or ble); using gamepad\n",
        quoted);
  };
  // The keyword ignores case and the name is trimmed. A final #1 is dropped, since the first pad
  // of a name has no number: "GamePad: Pro Controller #1 " gives "Pro Controller". #2 stays, as it
  // tells the second pad apart, and #x stays as part of the name. If nothing but a number or a
  // blank is left for the name, the reader warns and takes any gamepad.
  struct Case {
    std::optional<std::string_view> env;
    std::optional<std::string> setting;
    PlayerTwoInput want;
    std::string warned;
  } cases[] = {
      {std::nullopt, std::nullopt, any, ""},
      {" BLE ", std::nullopt, PlayerTwoInput::ble(), ""},
      {"Keyboard", "ble", PlayerTwoInput::keyboard(), ""},
      {"gamepad", std::nullopt, any, ""},
      {"GamePad: Pro Controller #1 ", std::nullopt, PlayerTwoInput::gamepad("Pro Controller"), ""},
      {"gamepad:Pro Controller#2", std::nullopt, PlayerTwoInput::gamepad("Pro Controller#2"), ""},
      {"gamepad:Pad#1", std::nullopt, PlayerTwoInput::gamepad("Pad"), ""},
      {"GAMEPAD:Pad#2", std::nullopt, PlayerTwoInput::gamepad("Pad#2"), ""},
      {"gamepad:Pad#x", std::nullopt, PlayerTwoInput::gamepad("Pad#x"), ""},
      {"gamepad:#2", std::nullopt, any, warning("\"gamepad:#2\"")},
      {"gamepad:", std::nullopt, any, warning("\"gamepad:\"")},
      {"gamepad:#1", std::nullopt, any, warning("\"gamepad:#1\"")},
      {"gamepad: #3", std::nullopt, any, warning("\"gamepad: #3\"")},
      {" joystick ", std::nullopt, any, warning("\"joystick\"")},
      // Blank or not UTF-8: the setting decides, silently when there is none.
      {"   ", std::nullopt, any, ""},
      {"   ", "keyboard", PlayerTwoInput::keyboard(), ""},
      {NOT_UTF8, " gamepad:Arcade Stick ", PlayerTwoInput::gamepad("Arcade Stick"), ""},
      // A bad setting is reported under the variable's name, quoted as stored.
      {std::nullopt, " mouse", any, warning("\" mouse\"")},
  };
  // The variable's value is quoted after trimming, so " joystick " appears without its blanks,
  // while the bad setting keeps its leading blank.
  for (const Case& c : cases) {
    set_env("KELO_P2_INPUT", c.env);
    PlayerTwoInput got;
    EXPECT_EQ(captured_stderr([&] { got = configured_p2_input(c.setting); }), c.warned) << c.env.value_or("(unset)");
    EXPECT_EQ(got, c.want) << c.env.value_or("(unset)") << " / " << c.setting.value_or("(unset)");
  }
  unsetenv("KELO_P2_INPUT");
}

// Numbers 0 and 1 give the bare name and higher ones add #n. This matches the parser, which drops
// #1 but keeps #2, so a label can be used as the name of a pad.
TEST(SplitReaders, PadLabel) {
  EXPECT_EQ(pad_label("Pad", 0), "Pad");
  EXPECT_EQ(pad_label("Pad", 1), "Pad");
  EXPECT_EQ(pad_label("Pad", 2), "Pad#2");
  EXPECT_EQ(pad_label("Pro Controller", 12), "Pro Controller#12");
  // A label reads back as the pad it names.
  EXPECT_EQ(parse_p2_input("gamepad:" + pad_label("Pad", 2)), PlayerTwoInput::gamepad("Pad#2"));
}

}  // namespace
