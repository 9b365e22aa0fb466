// The menu's choice lists and the binding rows' display names.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "zephlyn/menu/lists.h"

namespace zephlyn::menu {
namespace {

namespace fs = std::filesystem;
using opts::FpsSetting;

// Flattens a choice list into plain strings so it can be compared with a literal list. An empty
// choice stands for the off entry and comes out as `off`, so a wrongly placed off entry shows up
// as a text mismatch.
std::vector<std::string> texts(const std::vector<Choice>& list, std::string_view off) {
  std::vector<std::string> out;
  for (const Choice& c : list) out.push_back(c.value_or(std::string(off)));
  return out;
}

TEST(MenuLists, FrameRates) {
  const std::vector<FpsSetting> eight = {FpsSetting::monitor(), FpsSetting::rate(30),  FpsSetting::rate(60),
                                         FpsSetting::rate(120), FpsSetting::rate(144), FpsSetting::rate(165),
                                         FpsSetting::rate(240), FpsSetting::uncapped()};
  // 75 is not one of the eight standard entries, so it is added in numeric order: after monitor,
  // 30 and 60, which puts it at index 3, ahead of 120.
  auto [list, index] = frame_rate_choices(FpsSetting::rate(75));
  std::vector<FpsSetting> with75 = eight;
  with75.insert(with75.begin() + 3, FpsSetting::rate(75));
  EXPECT_EQ(list, with75);
  EXPECT_EQ(index, 3u);
  // A setting that is already in the list must not be added twice: the list stays at eight and the
  // index is the setting's own position.
  for (std::size_t i = 0; i < eight.size(); ++i) {
    auto [l, at] = frame_rate_choices(eight[i]);
    EXPECT_EQ(l, eight);
    EXPECT_EQ(at, i);
  }
  // A rate above the highest standard one still goes before uncapped, which stays last: 240 is at
  // index 6, so 500 takes 7 and uncapped moves to 8.
  auto [high, at] = frame_rate_choices(FpsSetting::rate(500));
  EXPECT_EQ(high[7], FpsSetting::rate(500));
  EXPECT_EQ(high[8], FpsSetting::uncapped());
  EXPECT_EQ(at, 7u);
}

TEST(MenuLists, ResolutionsListEachModeOnceLargestFirst) {
  // The third number is the refresh rate in millihertz, rounded to whole hertz for the list. 59940
  // and 60000 both become 60, so 1920×1080 at 60 Hz is listed once, and 143980 becomes 144. The
  // six modes thus give five entries, with the desktop entry in front.
  const std::vector<VideoMode> modes = {{1280, 720, 60000},   {1920, 1080, 59940}, {1920, 1080, 60000},
                                        {1920, 1080, 143980}, {2560, 1080, 60000}, {1920, 1200, 60000}};
  auto [list, index] = resolution_choices(modes, ResolutionChoice::size_at(1920, 1080, 144));
  const std::vector<ResolutionChoice> want = {ResolutionChoice::desktop(),
                                              ResolutionChoice::size_at(2560, 1080, 60),
                                              ResolutionChoice::size_at(1920, 1200, 60),
                                              ResolutionChoice::size_at(1920, 1080, 144),
                                              ResolutionChoice::size_at(1920, 1080, 60),
                                              ResolutionChoice::size_at(1280, 720, 60)};
  EXPECT_EQ(list, want);
  EXPECT_EQ(index, 3u);
  // Every 1920×1080 entry here carries a rate, so a choice of the bare size matches none of them
  // and the index falls back to 0, the desktop entry.
  EXPECT_EQ(resolution_choices(modes, ResolutionChoice::size(1920, 1080)).second, 0u);
  // A mode of unknown rate (0 Hz) is offered by its size alone.
  const std::vector<VideoMode> unknown = {{1920, 1080, 0}, {1280, 720, 60000}};
  const auto [sizes, applied] = resolution_choices(unknown, ResolutionChoice::size(1920, 1080));
  EXPECT_EQ(sizes, (std::vector<ResolutionChoice>{ResolutionChoice::desktop(), ResolutionChoice::size(1920, 1080),
                                                  ResolutionChoice::size_at(1280, 720, 60)}));
  EXPECT_EQ(applied, 1u);
  // A size no mode offers also selects the desktop entry; unlike an unusual frame rate, it is not
  // shown as selected in a row of its own.
  EXPECT_EQ(resolution_choices(modes, ResolutionChoice::size_at(800, 600, 60)).second, 0u);
  EXPECT_EQ(resolution_label(want[3], "Desktop"), "1920×1080 @ 144 Hz");
  EXPECT_EQ(resolution_label(ResolutionChoice::size(800, 600), "Desktop"), "800×600");
  EXPECT_EQ(resolution_label(want[0], "Desktop (1920×1080 @ 60 Hz)"), "Desktop (1920×1080 @ 60 Hz)");
  EXPECT_EQ(desktop_label(1920, 1080, 59940), "Desktop (1920×1080 @ 60 Hz)");
  // Without a usable rate, whether absent or 0, the label drops the size as well and is just the
  // plain word.
  EXPECT_EQ(desktop_label(1920, 1080, std::nullopt), "Desktop");
  EXPECT_EQ(desktop_label(1920, 1080, 0), "Desktop");
}

TEST(MenuLists, Widescreen) {
  struct Case {
    bool on;
    float aspect;
    std::vector<std::string> list;
    std::size_t index;
  };
  // A ratio that equals neither preset is appended after the three fixed entries and selected
  // there, at index 3. The match is narrow: 2.3 lies close to 21/9 (about 2.333) but still gets
  // its own entry.
  const Case cases[] = {
      {false, 0.0f, {"Off (4:3)", "16:9", "21:9"}, 0},
      {true, 16.0f / 9.0f, {"Off (4:3)", "16:9", "21:9"}, 1},
      {true, 21.0f / 9.0f, {"Off (4:3)", "16:9", "21:9"}, 2},
      {true, 2.0f, {"Off (4:3)", "16:9", "21:9", "2"}, 3},
      {true, 2.4f, {"Off (4:3)", "16:9", "21:9", "2.4"}, 3},
      {true, 7.0f / 3.0f, {"Off (4:3)", "16:9", "21:9"}, 2},  // the same f32 as 21/9
      {true, 2.3f, {"Off (4:3)", "16:9", "21:9", "2.3"}, 3},
  };
  for (const Case& c : cases) {
    auto [list, index] = widescreen_choices(c.on, c.aspect);
    EXPECT_EQ(texts(list, LABEL_OFF_4_3), c.list) << c.aspect;
    EXPECT_EQ(index, c.index) << c.aspect;
  }
  // Off takes the first entry that is not a valid ratio, appending one when there is none.
  std::vector<Choice> no_off = {Choice("16:9"), Choice("bad")};
  // "bad" does not parse as a ratio, so it counts as the off entry and index 1 is returned.
  EXPECT_EQ(select_widescreen(no_off, false, 0), 1u);
  std::vector<Choice> all_on = {Choice("16:9")};
  // The only entry is a valid ratio, so an empty choice is appended to the caller's own list and
  // its index, 1, is returned.
  EXPECT_EQ(select_widescreen(all_on, false, 0), 1u);
  EXPECT_FALSE(all_on[1]);
}

TEST(MenuLists, TexturePacksSortedWithTheConfiguredPackKept) {
  // mkdtemp replaces the X's in place, so the template has to be a writable string.
  std::string t = (fs::temp_directory_path() / "kelo-packs-XXXXXX").string();
  const fs::path dir = mkdtemp(t.data());
  for (const char* name : {"beta", "Alpha", "alpha2"}) fs::create_directory(dir / name);
  std::ofstream(dir / "afile") << "not a pack";
  struct Case {
    std::optional<std::string> current;
    std::vector<std::string> list;
    std::size_t index;
  };
  // A configured pack with no matching folder is appended after the sorted ones, not sorted in:
  // "alpha" lands at index 4, behind "beta", although "Alpha" exists.
  const Case cases[] = {
      {std::nullopt, {"Off", "Alpha", "alpha2", "beta"}, 0},
      {"alpha2", {"Off", "Alpha", "alpha2", "beta"}, 2},
      {"gone", {"Off", "Alpha", "alpha2", "beta", "gone"}, 4},
      {"alpha", {"Off", "Alpha", "alpha2", "beta", "alpha"}, 4},  // names match byte for byte
  };
  for (const Case& c : cases) {
    auto [list, index] = texture_pack_choices(dir, c.current);
    EXPECT_EQ(texts(list, LABEL_OFF), c.list);
    EXPECT_EQ(index, c.index);
  }
  EXPECT_EQ(texts(texture_pack_choices(dir / "missing", std::nullopt).first, LABEL_OFF),
            std::vector<std::string>{"Off"});
  fs::remove_all(dir);
}

TEST(MenuLists, PlayerTwoSources) {
  using P = input::PlayerTwoInput;
  const std::vector<std::string> pads = {"Pad", "Stick", "Pad", "Odd\x1b[2J\xe2\x80\xae"};
  auto names = [](const std::vector<PlayerTwoSource>& l) {
    std::vector<std::string> out;
    for (const auto& s : l) out.push_back(s.name);
    return out;
  };
  const auto list = player_two_sources(pads, P::any_gamepad());
  // A device's own name is shown escaped.
  EXPECT_EQ(names(list), (std::vector<std::string>{"All gamepads", "Pad (1)", "Stick", "Pad (2)",
                                                   "Odd\\x1b[2J\\xe2\\x80\\xae", "Keyboard", "Switch 2 (Bluetooth)"}));
  // Two pads share the name "Pad". The first is stored under the bare name and the second as
  // "Pad#2", while the rows show "(1)" and "(2)".
  EXPECT_EQ(list[3].input, P::gamepad("Pad#2"));
  EXPECT_EQ(list[1].input, P::gamepad("Pad"));
  EXPECT_EQ(player_two_index(list, pads, P::gamepad("Pad#2")), 3u);
  EXPECT_EQ(player_two_index(list, pads, P::keyboard()), 5u);
  EXPECT_EQ(player_two_index(list, pads, P::ble()), 6u);
  // Only the shown name is escaped; the stored input keeps the device's raw bytes, so it still
  // matches the connected pad.
  EXPECT_EQ(list[4].input, P::gamepad(pads[3]));
  // A stored pad that is not connected sits between the pads and Keyboard, and is selected.
  const auto gone = player_two_sources(pads, P::gamepad("Wh\x1b[2Jeel"));
  // Index 5 follows from "All gamepads" at 0 and the four connected pads at 1 to 4.
  EXPECT_EQ(gone[5].name, "Wh\\x1b[2Jeel (not connected)");
  EXPECT_EQ(player_two_index(gone, pads, P::gamepad("Wh\x1b[2Jeel")), 5u);
  EXPECT_EQ(player_two_index({}, pads, P::keyboard()), 0u);
}

TEST(MenuLists, BindingRowTexts) {
  struct Case {
    std::string_view key, shown;
  };
  // Side suffixes move to the front, and "Key" and "Digit" prefixes are dropped. "Numpad" shortens
  // to "Num" before a digit but stays whole in "Numpad Add". A bare "Left" has no key name before
  // it and stays as it is.
  const Case keys[] = {{"ControlRight", "Right Ctrl"},
                       {"ShiftLeft", "Left Shift"},
                       {"AltLeft", "Left Alt"},
                       {"SuperRight", "Right Super"},
                       {"PageUp", "Page Up"},
                       {"Numpad0", "Num 0"},
                       {"NumpadAdd", "Numpad Add"},
                       {"Backquote", "Backquote"},
                       {"KeyA", "A"},
                       {"Digit5", "5"},
                       {"F10", "F10"},
                       {"ArrowLeft", "Arrow Left"},
                       {"Left", "Left"}};
  for (const Case& c : keys) EXPECT_EQ(key_display_name(c.key), c.shown) << c.key;
  EXPECT_EQ(slot_display_name("START"), "Start");
  EXPECT_EQ(slot_display_name("C_LEFT"), "C Left");
  EXPECT_EQ(slot_display_name("odd"), "odd");
  EXPECT_EQ(slot_role("A"), "Confirm · thrust, flap, jump, fire");
  EXPECT_EQ(slot_role("UP"), "Not used in this game");
  EXPECT_EQ(slot_role("STICK_LEFT"), "Steer · move in menus");
  EXPECT_EQ(slot_role("odd"), "");
  // Each name between the " / " separators goes through the given function, and the results are
  // joined again the same way.
  EXPECT_EQ(split_binding_list("KeyW / ArrowUp", key_display_name), "W / Arrow Up");
  EXPECT_EQ(split_binding_list("(unbound)", key_display_name), "(unbound)");
  auto ps = [](std::string_view b) { return pad_button_display_name(b, input::PadFamily::PlayStation); };
  EXPECT_EQ(split_binding_list("South / West", ps), "Cross / Square");
  EXPECT_EQ(pad_button_display_name("South", input::PadFamily::Other), "A");
  EXPECT_EQ(pad_button_display_name("MysteryButton", input::PadFamily::Other), "Mystery Button");
  const std::vector<std::pair<std::string, std::string>> entries = {{"L", ""},   {"STICK_UP", ""}, {"A", ""},
                                                                    {"odd", ""}, {"C_UP", ""},     {"STICK_DOWN", ""}};
  // The result holds positions in `entries`, in display order: A (2), C_UP (4), STICK_UP (1),
  // STICK_DOWN (5), L (0), and the unknown "odd" (3) last.
  EXPECT_EQ(binding_row_order(entries), (std::vector<std::size_t>{2, 4, 1, 5, 0, 3}));
}

}  // namespace
}  // namespace zephlyn::menu
