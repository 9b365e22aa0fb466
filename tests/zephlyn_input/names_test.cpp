/*
 * Checks the lookups between names and codes for keys and gamepad buttons, and the choice of a pad
 * family with the button labels that go with it. A key's code is its index in KEY_NAMES, so a
 * small helper finds the index by scanning the list, and the tests compare it with what the parser
 * returns. Button codes are checked as fixed numbers and also by a round trip through their names.
 */
#include "zephlyn/input/names.h"

#include <gtest/gtest.h>

using namespace zephlyn::input;

namespace {
uint8_t key(std::string_view n) {
  for (size_t i = 0; i < KEY_COUNT; ++i)
    if (KEY_NAMES[i] == n) return static_cast<uint8_t>(i);
  // The failure is non-fatal, so the caller carries on with 0, which is also the index of
  // Backquote; the test is already marked failed by then.
  ADD_FAILURE() << n;
  return 0;
}
}  // namespace

// Fixed positions catch an insertion or reorder in the list, which would shift the codes after it.
// The loop then checks that each name parses back to its own index.
TEST(KeyNames, ListPositions) {
  EXPECT_EQ(KEY_NAMES[0], "Backquote");
  EXPECT_EQ(KEY_NAMES[19], "KeyA");
  EXPECT_EQ(KEY_NAMES[62], "Space");
  EXPECT_EQ(KEY_NAMES[114], "Escape");
  EXPECT_EQ(KEY_NAMES[159], "F1");
  EXPECT_EQ(KEY_NAMES[193], "F35");
  for (size_t i = 0; i < KEY_COUNT; ++i) EXPECT_EQ(parse_key(KEY_NAMES[i]), i) << KEY_NAMES[i];
}

// Outer blanks and letter case don't matter, and a bare letter, digit or direction finds its full
// name. The prefixes KEY and DIGIT alone name nothing.
TEST(ParseKey, Table) {
  const std::pair<std::string_view, std::optional<uint8_t>> cases[] = {
      {"a", key("KeyA")},        {"A", key("KeyA")},
      {"keya", key("KeyA")},     {"KeyA", key("KeyA")},
      {"5", key("Digit5")},      {"digit5", key("Digit5")},
      {"up", key("ArrowUp")},    {"ArrowUp", key("ArrowUp")},
      {" Space ", key("Space")}, {"SPACE", key("Space")},
      {"esc", key("Escape")},    {"lshift", key("ShiftLeft")},
      {"keyup", key("ArrowUp")}, {"backtick", key("Backquote")},
      {"f12", key("F12")},       {"", std::nullopt},
      {"KEY", std::nullopt},     {";", std::nullopt},
      {"DIGIT", std::nullopt},   {"nokey", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_key(text), want) << text;
}

TEST(ParsePadButton, Table) {
  // clang-format off
  const std::pair<std::string_view, std::optional<uint16_t>> cases[] = {
      {"lb", 7},  {"LT", 7},      {"LeftTrigger", 7}, {"zl", 9}, {"LeftTrigger2", 9}, {"back", 11},
      {"dpad_up", 16}, {"DPadUp", 16}, {" a ", 1}, {"menu", 12}, {"home", 13},
      {"L1", std::nullopt}, {"Unknown", std::nullopt}, {"", std::nullopt},
  };
  // clang-format on
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_pad_button(text), want) << text;
  // Starts at 1, so code 0 is not asked to make the round trip.
  for (uint16_t c = 1; c < PAD_BUTTON_COUNT; ++c) EXPECT_EQ(parse_pad_button(pad_button_name(c)), c);
}

TEST(ButtonLabel, Families) {
  EXPECT_EQ(button_label(PAD_SOUTH, PadFamily::PlayStation), "Cross");
  EXPECT_EQ(button_label(PAD_SOUTH, PadFamily::Switch), "B");
  EXPECT_EQ(button_label(PAD_SELECT, PadFamily::Switch), "\u2212");
  EXPECT_EQ(button_label(PAD_START, PadFamily::Xbox), "Menu");
  EXPECT_EQ(button_label(PAD_LEFT_THUMB, PadFamily::Switch), "L stick press");
  EXPECT_EQ(button_label(PAD_DPAD_RIGHT, PadFamily::Other), "D-pad right");
}

// A known vendor id beats the name: 0x057E gives Switch although the name says Xbox. With no id,
// or with 0x1234, the name decides, and a name that matches nothing gives Other.
TEST(PadFamily, VendorThenName) {
  EXPECT_EQ(pad_family(0x057E, "Xbox Wireless Controller"), PadFamily::Switch);
  EXPECT_EQ(pad_family(std::nullopt, "Wireless Controller"), PadFamily::PlayStation);
  EXPECT_EQ(pad_family(0x1234, "XInput Controller"), PadFamily::Xbox);
  EXPECT_EQ(pad_family(std::nullopt, "Nintendo Switch Pro Controller"), PadFamily::Switch);
  EXPECT_EQ(pad_family(0x054C, "Generic"), PadFamily::PlayStation);
  EXPECT_EQ(pad_family(std::nullopt, "Generic USB Joystick"), PadFamily::Other);
}
