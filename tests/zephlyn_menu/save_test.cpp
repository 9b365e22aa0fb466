// Saving the menu's settings: only what changed reaches kelo.toml, through the settings writer.

#include "zephlyn/menu/save.h"

#include <fmt/format.h>

#include "menu_fixture.h"
#include "zephlyn/settings/edit.h"

namespace zephlyn::menu::test {
namespace {

using Kind = MenuRow::Kind;

// A kelo.toml kept by hand: comments, blank lines, odd spacing, keys the menu manages, keys it does
// not, tables no part of the program knows and arrays over several lines. A save changes only the
// text of what it changes.
const std::string FILE_TEXT =
    "# Zephlyn, tuned by hand\n"
    "[graphics]\n"
    "msaa = 8          # sharp edges\n"
    "scale   =   1.5\n"
    "widescreen = '21:9'\n"
    "\n"
    "fill_screen = false   # keep the bars\n"
    "linux_window = 'x11'  # nobody reads this\n"
    "\n"
    "[hud]\n"
    "# moved by hand\n"
    "speed = [\n"
    "  4,\n"
    "  -2,\n"
    "]\n"
    "\n"
    "[rom]\n"
    "path = '/roms/game.z64'\n"
    "\n"
    "[zzz.deeper]\n"
    "kept = true\n"
    "list = [ 1,\n"
    "         2 ]\n";

// FILE_TEXT with each (from, to) replaced once.
std::string file_with(std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
  std::string text = FILE_TEXT;
  for (auto [from, to] : changes) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

class MenuSave : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    put(host.toml(), FILE_TEXT);
    host.started.msaa = 8;
    host.started.widescreen = opts::WidescreenSetting::on(21.0f / 9.0f);
  }
  // Opens the menu, steps Display mode to Exclusive fullscreen (and, with `resolution`, Resolution to
  // 1920x1080 at 144 Hz) without Enter, and closes it: both wait in kelo.toml for the next start.
  Menu& save_exclusive(bool resolution) {
    Menu& m = open();
    go(MenuPage::Display);
    step(SettingId::DisplayMode, +1);
    step(SettingId::DisplayMode, +1);
    if (resolution) step(SettingId::Resolution, +1);
    m.close(host);
    return m;
  }
};

TEST_F(MenuSave, OpenAndCloseWithoutAChangeWritesNothing) {
  Menu& m = open();
  go(MenuPage::Display);
  step(SettingId::AntiAliasing, +1, true);  // 8 -> Off
  step(SettingId::AntiAliasing, +1, true);  // Off -> 4×
  step(SettingId::AntiAliasing, +1, true);  // back to 8×
  m.close(host);
  EXPECT_EQ(bytes_of(host.toml()), FILE_TEXT);
  EXPECT_EQ(host.saves(), 0);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_FALSE(m.pending_toast);
}

TEST_F(MenuSave, AVolumeChangeWritesOnlyTheVolume) {
  Menu& m = open();
  step(SettingId::Volume, -1);
  m.close(host);
  EXPECT_EQ(host.lines, std::vector<std::string>{"[config] saved " + host.toml().native()});
  // A new key after the last key of its table; every other byte as it was.
  EXPECT_EQ(bytes_of(host.toml()), file_with({{"# nobody reads this\n", "# nobody reads this\nvolume = 0.9\n"}}));
  EXPECT_FALSE(m.pending_toast);  // the volume needs no restart
}

TEST_F(MenuSave, AntiAliasingNamesTheRestartAndReopensAsSaved) {
  put(host.toml(), "");
  host.started.msaa = 1;
  Menu& m = open();
  go(MenuPage::Display);
  step(SettingId::AntiAliasing, +1);
  m.close(host);
  EXPECT_EQ(m.pending_toast, "Saved. Restart Zephlyn to apply: Anti-aliasing");
  EXPECT_EQ(m.pending,
            (RestartValues{std::nullopt, opts::WidescreenSetting::on(21.0f / 9.0f), 4, false, false, false}));
  toml::table doc = toml::parse(bytes_of(host.toml()));
  EXPECT_EQ(doc["graphics"]["msaa"].value<int64_t>(), 4);
  // Reopened in the same run: the saved value, the restart still pending.
  open();
  EXPECT_EQ(m.msaa, 4u);
  go(MenuPage::Display);
  EXPECT_EQ(m.rows().front(), MenuRow::of(Kind::RestartNow));
  EXPECT_EQ(m.row_text(SettingId::AntiAliasing).value, "4×");
  m.close(host);
  EXPECT_EQ(host.saves(), 1);
}

// A display mode and a resolution chosen without Enter wait in kelo.toml for the next start: every
// later open shows them, with their restart, for as long as the file holds them; stepped back to
// what the window has, their lines go and nothing waits.
TEST_F(MenuSave, ADisplayModeAndResolutionSavedForTheNextStartAreShownUntilSteppedBack) {
  put(host.toml(), "");
  Menu& m = save_exclusive(true);
  EXPECT_EQ(std::exchange(m.pending_toast, std::nullopt), "Saved. Restart Zephlyn to apply: Display mode, Resolution");
  toml::table doc = toml::parse(bytes_of(host.toml()));
  EXPECT_EQ(doc["graphics"]["display_mode"].value<std::string>(), "exclusive");
  EXPECT_EQ(doc["graphics"]["fullscreen_resolution"].value<std::string>(), "1920x1080@144");
  // Reopened twice; the closes write nothing.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "open " << i + 2);
    open();
    go(MenuPage::Display);
    EXPECT_EQ(m.row_text(SettingId::DisplayMode).value, "Exclusive fullscreen");
    EXPECT_EQ(m.row_text(SettingId::Resolution).value, "1920×1080 @ 144 Hz");
    EXPECT_EQ(m.rows().front(), MenuRow::of(Kind::RestartNow));
    EXPECT_EQ(m.restart_changes(), (std::vector<std::string_view>{"Display mode", "Resolution"}));
    m.close(host);
  }
  EXPECT_EQ(host.saves(), 1);
  EXPECT_FALSE(m.pending_toast);
  // A monitor that does not list the resolution for a while: the row shows the window's meanwhile.
  const std::vector<VideoMode> modes = std::exchange(window.video_modes, {{1920, 1080, 60000}});
  open();
  go(MenuPage::Display);
  EXPECT_EQ(m.restart_changes(), std::vector<std::string_view>{"Display mode"});
  m.close(host);
  window.video_modes = modes;
  open();
  go(MenuPage::Display);
  EXPECT_EQ(m.row_text(SettingId::Resolution).value, "1920×1080 @ 144 Hz");
  step(SettingId::Resolution, -1);
  step(SettingId::DisplayMode, -1);
  step(SettingId::DisplayMode, -1);
  EXPECT_TRUE(m.restart_changes().empty());
  m.close(host);
  EXPECT_FALSE(m.pending_toast) << *m.pending_toast;
  doc = toml::parse(bytes_of(host.toml()));
  // (A window is the default: its line goes.)
  EXPECT_FALSE(doc["graphics"]["display_mode"]);
  EXPECT_FALSE(doc["graphics"]["fullscreen_resolution"]);
  open();
  go(MenuPage::Display);
  EXPECT_EQ(m.row_text(SettingId::DisplayMode).value, "Window");
  EXPECT_TRUE(m.restart_changes().empty());
  m.close(host);
  EXPECT_EQ(host.saves(), 2);
}

// While a saved mode waits, the window's own changes: F11 with the menu open moves the row as a
// mode chosen in the menu does, and the close writes it; a window that took the saved mode with the
// menu closed leaves nothing waiting, so a later F11 is not saved.
TEST_F(MenuSave, TheWindowsOwnModeWhileASavedOneWaits) {
  put(host.toml(), "");
  Menu& m = save_exclusive(false);
  open();
  m.window_display(opts::DisplayMode::Borderless, ResolutionChoice::desktop());
  EXPECT_EQ(m.row_text(SettingId::DisplayMode).value, "Fullscreen");
  EXPECT_TRUE(m.restart_changes().empty());
  m.close(host);
  toml::table doc = toml::parse(bytes_of(host.toml()));
  EXPECT_EQ(doc["graphics"]["display_mode"].value<std::string>(), "borderless");

  // Exclusive saved again; the window then goes there by itself and back to a window.
  save_exclusive(false);
  window.display_mode = opts::DisplayMode::Exclusive;
  open();
  m.close(host);
  window.display_mode = opts::DisplayMode::Windowed;
  open();
  EXPECT_EQ(m.row_text(SettingId::DisplayMode).value, "Window");
  EXPECT_TRUE(m.restart_changes().empty());
  m.close(host);
  EXPECT_EQ(host.saves(), 3);
}

// What waits is only what the window does not have, however the window came to have it and whatever
// else a close saves. The fullscreen keys that then leave a mode are not saved: the rows show the
// window's mode.
TEST_F(MenuSave, AModeOrResolutionTheWindowHasWaitsNoLonger) {
  put(host.toml(), "");
  const ResolutionChoice r144 = ResolutionChoice::size_at(1920, 1080, 144);
  auto reopened_shows_the_window = [&](const char* value) {
    window.display_mode = opts::DisplayMode::Windowed;
    window.resolution = ResolutionChoice::desktop();
    Menu& m = open();
    go(MenuPage::Display);
    EXPECT_EQ(m.row_text(SettingId::DisplayMode).value, value);
    EXPECT_TRUE(m.restart_changes().empty());
    m.close(host);
  };
  {
    SCOPED_TRACE("applied with Enter");
    Menu& m = open();
    go(MenuPage::Display);
    step(SettingId::DisplayMode, +1);
    m.display_applied(opts::DisplayMode::Borderless, ResolutionChoice::desktop());
    m.close(host);
    reopened_shows_the_window("Window");
  }
  {
    SCOPED_TRACE("a waiting one applied with Enter");
    Menu& m = save_exclusive(false);
    open();
    go(MenuPage::Display);
    m.display_applied(opts::DisplayMode::Exclusive, ResolutionChoice::desktop());
    EXPECT_TRUE(m.restart_changes().empty());
    m.close(host);
    reopened_shows_the_window("Window");
  }
  for (const bool other_change : {false, true}) {
    SCOPED_TRACE(other_change ? "taken with the menu open, the volume saved too" : "taken with the menu open");
    Menu& m = save_exclusive(true);
    ASSERT_EQ(m.restart_changes(), (std::vector<std::string_view>{"Display mode", "Resolution"}));
    open();
    m.window_display(opts::DisplayMode::Exclusive, r144);
    EXPECT_TRUE(m.restart_changes().empty());
    if (other_change) step(SettingId::Volume, -1);
    m.close(host);
    reopened_shows_the_window("Window");
  }
  {
    SCOPED_TRACE("taken with the menu closed");
    Menu& m = save_exclusive(true);
    window.display_mode = opts::DisplayMode::Exclusive;
    window.resolution = r144;
    open();
    EXPECT_TRUE(m.restart_changes().empty());
    m.close(host);
    reopened_shows_the_window("Window");
  }
}

// The window reports its display mode and resolution in every pass. While they stay as they were, a
// mode the player stepped to on the row without applying it stays on the row, waits for a restart and
// is what the close saves.
TEST_F(MenuSave, AModeSteppedToStaysThroughTheWindowsReportsOfAnUnchangedMode) {
  put(host.toml(), "");
  Menu& m = open();
  go(MenuPage::Display);
  ASSERT_EQ(m.display_mode(), opts::DisplayMode::Windowed);
  step(SettingId::DisplayMode, +1);
  ASSERT_EQ(m.display_mode(), opts::DisplayMode::Borderless);
  for (int pass = 0; pass < 3; ++pass) m.window_display(opts::DisplayMode::Windowed, ResolutionChoice::desktop());
  EXPECT_EQ(m.display_mode(), opts::DisplayMode::Borderless);
  EXPECT_EQ(m.row_text(SettingId::DisplayMode).value, "Fullscreen");
  EXPECT_EQ(m.restart_changes(), std::vector<std::string_view>{"Display mode"});
  m.close(host);
  EXPECT_EQ(toml::parse(bytes_of(host.toml()))["graphics"]["display_mode"].value<std::string>(), "borderless");
}

// A resolution tried from the menu and reverted at its deadline to one this monitor does not list
// (saved on another monitor): the row shows Desktop in its place again, which the player did not
// choose, so nothing waits and a close that saves something else keeps that resolution in kelo.toml.
TEST_F(MenuSave, AResolutionRevertedToOneTheMonitorDoesNotListIsKept) {
  put(host.toml(), "[graphics]\ndisplay_mode = \"exclusive\"\nfullscreen_resolution = \"1600x900@60\"\n");
  const ResolutionChoice unlisted = ResolutionChoice::size_at(1600, 900, 60);
  window.display_mode = opts::DisplayMode::Exclusive;
  window.resolution = unlisted;
  Menu& m = open();
  go(MenuPage::Display);
  ASSERT_EQ(m.resolution(), ResolutionChoice::desktop()) << "the row shows Desktop in its place";
  EXPECT_TRUE(m.restart_changes().empty());
  // Tried as the window's pass does it, then reverted at the deadline.
  step(SettingId::Resolution, +1);
  const ResolutionChoice tried = m.resolution();
  ASSERT_NE(tried, ResolutionChoice::desktop());
  activate(MenuRow::setting(SettingId::Resolution));
  ASSERT_TRUE(m.apply_resolution);
  m.start_resolution_prompt(host.t, opts::DisplayMode::Exclusive, unlisted);
  m.display_applied(opts::DisplayMode::Exclusive, tried);
  m.check_prompt(host.t + std::chrono::seconds(10));
  ASSERT_TRUE(m.revert);
  m.reverted(opts::DisplayMode::Exclusive, unlisted);
  m.display_applied(opts::DisplayMode::Exclusive, unlisted);
  m.window_display(opts::DisplayMode::Exclusive, unlisted);
  EXPECT_EQ(m.resolution(), ResolutionChoice::desktop());
  EXPECT_TRUE(m.restart_changes().empty());
  go(MenuPage::Paused);
  step(SettingId::Volume, -1);
  m.close(host);
  EXPECT_FALSE(m.pending_toast) << *m.pending_toast;
  const toml::table doc = toml::parse(bytes_of(host.toml()));
  EXPECT_EQ(doc["graphics"]["fullscreen_resolution"].value<std::string>(), "1600x900@60");
  EXPECT_EQ(doc["graphics"]["display_mode"].value<std::string>(), "exclusive");
}

// A resolution in kelo.toml that the list cannot show: one this monitor does not list (saved on
// another), also with display_mode = "exclusive" (the window fell back to borderless), or a size
// without a rate. The row shows Desktop in its place, which is not a change of the player's: nothing
// waits for a restart, and a close that saves something else names none and leaves the line, at
// every open (the second is one after a restart). Chosen in the menu, Desktop waits and the line goes.
TEST_F(MenuSave, AResolutionTheListCannotShowWaitsForNothingUntilChosen) {
  struct Case {
    const char* text;
    ResolutionChoice applied;
    opts::DisplayMode mode;
  };
  const Case cases[] = {
      {"1024x576", ResolutionChoice::size(1024, 576), opts::DisplayMode::Windowed},
      {"1024x576@60", ResolutionChoice::size_at(1024, 576, 60), opts::DisplayMode::Borderless},
      {"1920x1080", ResolutionChoice::size(1920, 1080), opts::DisplayMode::Windowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    put(host.toml(), fmt::format("[graphics]\nfullscreen_resolution = \"{}\"\n", c.text));
    menu.reset();
    window.resolution = c.applied;
    window.display_mode = c.mode;
    for (int i = 0; i < 2; ++i) {
      Menu& m = open();
      go(MenuPage::Display);
      EXPECT_EQ(m.rows().front(), MenuRow::setting(SettingId::DisplayMode));
      EXPECT_EQ(m.restart_changes(), std::vector<std::string_view>{});
      go(MenuPage::Paused);
      step(SettingId::Volume, -1);
      m.close(host);
      EXPECT_FALSE(m.pending_toast) << *m.pending_toast;
      EXPECT_EQ(toml::parse(bytes_of(host.toml()))["graphics"]["fullscreen_resolution"].value<std::string>(), c.text);
    }
    Menu& m = open();
    go(MenuPage::Display);
    step(SettingId::DisplayMode, +1);
    step(SettingId::DisplayMode, +1);
    step(SettingId::Resolution, +1);
    step(SettingId::Resolution, -1);
    ASSERT_EQ(m.resolution(), ResolutionChoice::desktop());
    EXPECT_EQ(m.restart_changes(), (std::vector<std::string_view>{"Display mode", "Resolution"}));
    m.close(host);
    EXPECT_EQ(m.pending_toast, "Saved. Restart Zephlyn to apply: Display mode, Resolution");
    EXPECT_FALSE(toml::parse(bytes_of(host.toml()))["graphics"]["fullscreen_resolution"]);
  }
}

// Desktop saved while the window has a resolution of its own waits at every open until the window
// has the desktop's mode.
TEST_F(MenuSave, ASavedDesktopWaitsWhileTheWindowHasAResolutionOfItsOwn) {
  put(host.toml(), "[graphics]\ndisplay_mode = \"exclusive\"\nfullscreen_resolution = \"1920x1080@144\"\n");
  window.display_mode = opts::DisplayMode::Exclusive;
  window.resolution = ResolutionChoice::size_at(1920, 1080, 144);
  Menu& m = open();
  go(MenuPage::Display);
  step(SettingId::Resolution, -1);
  ASSERT_EQ(m.resolution(), ResolutionChoice::desktop());
  m.close(host);
  EXPECT_EQ(std::exchange(m.pending_toast, std::nullopt), "Saved. Restart Zephlyn to apply: Resolution");
  EXPECT_FALSE(toml::parse(bytes_of(host.toml()))["graphics"]["fullscreen_resolution"]);
  open();
  go(MenuPage::Display);
  EXPECT_EQ(m.row_text(SettingId::Resolution).value, "Desktop (1920×1080 @ 60 Hz)");
  EXPECT_EQ(m.restart_changes(), std::vector<std::string_view>{"Resolution"});
  m.close(host);
  EXPECT_EQ(host.saves(), 1);
  window.resolution = ResolutionChoice::desktop();
  open();
  go(MenuPage::Display);
  EXPECT_EQ(m.restart_changes(), std::vector<std::string_view>{});
  m.close(host);
  EXPECT_EQ(host.saves(), 1);
}

TEST_F(MenuSave, TwoRestartChangesInOrder) {
  Menu& m = open();
  go(MenuPage::Display);
  m.msaa = 4;
  step(SettingId::Widescreen, +1);  // 21:9 -> Off (wraps); Fill screen was set apart (off) and stays
  EXPECT_FALSE(m.fill_screen);
  EXPECT_EQ(m.restart_changes(), (std::vector<std::string_view>{"Anti-aliasing", "Widescreen"}));
  m.close(host);
  EXPECT_EQ(m.pending_toast, "Saved. Restart Zephlyn to apply: Anti-aliasing, Widescreen");
  // Values replaced in place; fill_screen's line goes (off with Off is the automatic value).
  EXPECT_EQ(bytes_of(host.toml()), file_with({{"msaa = 8 ", "msaa = 4 "},
                                              {"widescreen = '21:9'", "widescreen = \"0\""},
                                              {"fill_screen = false   # keep the bars\n", ""}}));
}

TEST_F(MenuSave, ResetToDefaultsRemovesTheWidescreenAndFillScreenKeys) {
  opts::set_runtime_widescreen(1920, 1080);
  window.render_scale = 1.5f;
  Menu& m = open();
  go(MenuPage::Display);
  activate(MenuRow::of(Kind::ResetDefaults));
  m.close(host);
  // msaa and scale equal their defaults; widescreen and fill_screen are automatic: their lines go.
  EXPECT_EQ(bytes_of(host.toml()), file_with({{"msaa = 8          # sharp edges\n", ""},
                                              {"scale   =   1.5\n", ""},
                                              {"widescreen = '21:9'\n", ""},
                                              {"fill_screen = false   # keep the bars\n", ""}}));
}

TEST_F(MenuSave, AnUnreadableOrMalformedFileIsLeftAsItWas) {
  struct Case {
    std::string text, error_start, error_end;
  };
  const Case cases[] = {
      {"[graphics\nmsaa = 4\n", "kelo.toml is malformed (", "); not overwriting it"},
      {"msaa = \"\xff\"\n", "can't read kelo.toml (stream did not contain valid UTF-8); not overwriting it", ""},
  };
  for (const Case& c : cases) {
    put(host.toml(), c.text);
    host.lines.clear();
    menu.reset();
    Menu& m = open();
    step(SettingId::Volume, -1);
    m.close(host);
    EXPECT_EQ(bytes_of(host.toml()), c.text);
    ASSERT_TRUE(m.pending_toast);
    const std::string_view lead = "Couldn't save settings: ";
    ASSERT_TRUE(m.pending_toast->starts_with(lead)) << *m.pending_toast;
    const std::string error = m.pending_toast->substr(lead.size());
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    EXPECT_TRUE(error.ends_with(c.error_end)) << error;
    EXPECT_EQ(host.lines, std::vector<std::string>{"[settings] " + error});
    EXPECT_FALSE(m.pending);
  }
}

TEST_F(MenuSave, BindingsAndOverlayGoWhole) {
  Menu& m = open();
  input::set_key_overrides({{"A", "KeyX"}});
  m.perf.position = std::pair(0.123456f, 0.5f);
  m.close(host);
  // New tables at the end of the file.
  EXPECT_EQ(bytes_of(host.toml()), FILE_TEXT + "\n[input.keyboard]\nA = \"KeyX\"\n\n[perf]\npos = [ 0.1235, 0.5 ]\n");
}

TEST_F(MenuSave, TheSwitch2ToggleIsSavedAndItsDefaultRemovesTheKey) {
  Menu& m = open();
  go(MenuPage::Controls);
  step(SettingId::Switch2, +1);
  m.close(host);
  EXPECT_EQ(host.calls, std::vector<std::string>{"ble on"});
  toml::table doc = toml::parse(bytes_of(host.toml()));
  EXPECT_EQ(doc["input"]["ble"]["enabled"].value<bool>(), true);
  EXPECT_EQ(doc["graphics"]["linux_window"].value<std::string>(), "x11");
  // The next open finds the controllers on; switched off again, the default leaves no key behind.
  host.ble.enabled = true;
  open();
  go(MenuPage::Controls);
  step(SettingId::Switch2, +1);
  m.close(host);
  EXPECT_EQ(host.saves(), 2);
  doc = toml::parse(bytes_of(host.toml()));
  EXPECT_FALSE(doc["input"]["ble"]["enabled"]);
  EXPECT_FALSE(doc["input"]["ble"]);
  EXPECT_EQ(doc["zzz"]["deeper"]["kept"].value<bool>(), true);
}

TEST(MenuPatch, EqualityRules) {
  opts::PerfOverlayConfig a, b;
  EXPECT_TRUE(perf_config_eq(a, b));
  a.position = std::pair(0.5f, 0.5f);
  EXPECT_FALSE(perf_config_eq(a, b));
  b.position = std::pair(0.5f, 0.5f);
  EXPECT_TRUE(perf_config_eq(a, b));
  b.corner = PerfCorner::TopLeft;
  EXPECT_FALSE(perf_config_eq(a, b));

  settings::Settings now, before;
  now.scale = std::numeric_limits<float>::quiet_NaN();
  before.scale = now.scale;
  EXPECT_TRUE(settings_patch(now, before).scale);  // NaN is never equal
  now.scale = before.scale = 1.25f;
  EXPECT_TRUE(patch_is_empty(settings_patch(now, before)));
  now.widescreen = "16:9";
  const settings::SettingsEdit e = settings_patch(now, before);
  EXPECT_EQ(e.widescreen, "16:9");
  EXPECT_TRUE(e.fill_screen.is_remove());  // written along with the widescreen text: automatic
  EXPECT_EQ(p2_input_text(input::PlayerTwoInput::gamepad("Pad#2")), "gamepad:Pad#2");
  EXPECT_EQ(p2_input_text(input::PlayerTwoInput::ble()), "ble");
}

}  // namespace
}  // namespace zephlyn::menu::test
