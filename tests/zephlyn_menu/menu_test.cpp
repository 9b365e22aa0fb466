// The menu's pages and rows, the selection, stepping settings and performing rows.
#include "menu_fixture.h"
#include "zephlyn/menu/lists.h"
#include "zephlyn/menu/page.h"

namespace zephlyn::menu::test {
namespace {

using Kind = MenuRow::Kind;

TEST_F(MenuTest, RowCountsPerPage) {
  struct Case {
    const char* backup;  // the unlock backup that is there, if any
    bool restart_change;
    std::size_t paused, display;
  };
  // Restore is offered while any unlock backup is there, also when only a later one is left.
  for (const Case& c : {Case{nullptr, false, 13, 18}, Case{"kelo.eep.before-unlock", false, 14, 18},
                        Case{"kelo.eep.before-unlock-2", false, 14, 18}, Case{nullptr, true, 13, 19}}) {
    SCOPED_TRACE(testing::Message() << (c.backup ? c.backup : "no backup") << c.restart_change);
    fs::remove(host.dir / "kelo.eep.before-unlock");
    fs::remove(host.dir / "kelo.eep.before-unlock-2");
    if (c.backup) put(host.dir / c.backup, "x");
    Menu& m = open();
    const std::vector<MenuRow> paused = m.rows();
    EXPECT_EQ(paused.size(), c.paused);
    EXPECT_EQ(paused[2], MenuRow::of(Kind::MoveHud));
    EXPECT_EQ(std::count(paused.begin(), paused.end(), MenuRow::of(Kind::Restore)), c.backup ? 1 : 0);
    go(MenuPage::Display);
    m.msaa = c.restart_change ? 4 : 1;
    const std::vector<MenuRow> display = m.rows();
    EXPECT_EQ(display.size(), c.display);
    EXPECT_EQ(display.front(),
              c.restart_change ? MenuRow::of(Kind::RestartNow) : MenuRow::setting(SettingId::DisplayMode));
    m.msaa = 1;
    go(MenuPage::Controls);
    EXPECT_EQ(m.rows().size(), 18u + 1 + 15 + 1 + 1 + 1);
    go(MenuPage::SplitScreen);
    EXPECT_EQ(m.rows().size(), 7u);
    go(MenuPage::Overlay);
    EXPECT_EQ(m.rows().size(), 8u);
    m.close(host);
  }
}

TEST_F(MenuTest, ControlsRowsFollowTheSlotRanks) {
  Menu& m = open();
  go(MenuPage::Controls);
  const std::vector<MenuRow> r = m.rows();
  // Keyboard slots A B Z L R START C_UP.. UP.. STICK_..: ranks put L (3rd in the list) after the sticks.
  const std::vector<std::uint64_t> keyboard = {0, 1, 2, 4, 5, 6, 7, 8, 9, 14, 15, 16, 17, 3, 10, 11, 12, 13};
  for (std::size_t i = 0; i < keyboard.size(); ++i)
    EXPECT_EQ(r[i], MenuRow::binding(DEVICE_KEYBOARD, keyboard[i])) << i;
  EXPECT_EQ(r[18], MenuRow::reset_bindings(DEVICE_KEYBOARD));
  EXPECT_EQ(r[19], MenuRow::binding(DEVICE_GAMEPAD, 0));
  EXPECT_EQ(r[35], MenuRow::setting(SettingId::Switch2));
}

TEST_F(MenuTest, SelectionWrapsAndBackReselectsTheLinkRow) {
  Menu& m = open();
  EXPECT_EQ(m.move_selection(-1), 12u);
  EXPECT_EQ(m.move_selection(+1), 0u);
  m.quit_press = host.t;
  m.move_selection(+1);
  EXPECT_FALSE(m.quit_press);
  activate(MenuRow::of(Kind::SplitPage));
  EXPECT_EQ(m.page, MenuPage::SplitScreen);
  EXPECT_EQ(m.selected, 0u);
  activate(MenuRow::of(Kind::Back));
  EXPECT_EQ(m.page, MenuPage::Paused);
  EXPECT_EQ(m.selected, 3u);
  // Reopening starts on the Paused page with Resume selected.
  activate(MenuRow::of(Kind::DisplayPage));
  m.close(host);
  open();
  EXPECT_EQ(m.page, MenuPage::Paused);
  EXPECT_EQ(m.selected, 0u);
  EXPECT_TRUE(MENU_OPEN.load());
  m.close(host);
  EXPECT_FALSE(MENU_OPEN.load());
}

TEST_F(MenuTest, OpeningOnTheFirstRunScreenDoesNothing) {
  window.has_graphics = false;
  open_menu(menu, window, host);
  EXPECT_FALSE(menu);
  EXPECT_FALSE(MENU_OPEN.load());
}

TEST_F(MenuTest, ListsAtOpen) {
  window.fps = opts::FpsSetting::rate(75);
  window.resolution = ResolutionChoice::size(1920, 1080);
  window.display_mode = opts::DisplayMode::Borderless;
  Menu& m = open();
  EXPECT_EQ(m.frame_rates.size(), 9u);
  EXPECT_EQ(m.frame_rate(), opts::FpsSetting::rate(75));
  EXPECT_EQ(m.frame_rate_index, 3u);
  EXPECT_EQ(m.resolution_index, 0u);  // a size without a rate selects Desktop
  EXPECT_EQ(m.desktop_label, "Desktop (1920×1080 @ 60 Hz)");
  EXPECT_EQ(m.display_mode(), opts::DisplayMode::Borderless);
  EXPECT_EQ(m.monitor_hz, 60u);
  EXPECT_EQ(m.render_size, (std::pair<std::uint32_t, std::uint32_t>(320, 240)));
  // The applied Size cannot be selected: Desktop stands in its place, which waits for no restart.
  EXPECT_EQ(m.restart_changes(), std::vector<std::string_view>{});
}

// ---- change_value ----

TEST_F(MenuTest, SteppingNumbers) {
  struct Case {
    SettingId id;
    float from;
    int dir;
    bool wrap;
    float to;
  };
  // clang-format off
  const Case cases[] = {
      {SettingId::AntiAliasing, 8, +1, true, 1},  {SettingId::AntiAliasing, 8, +1, false, 8},
      {SettingId::AntiAliasing, 1, +1, false, 4}, {SettingId::AntiAliasing, 4, -1, false, 1},
      {SettingId::AntiAliasing, 1, -1, true, 8},  {SettingId::AntiAliasing, 6, -1, false, 4},
      {SettingId::RenderResolution, 1.25f, +1, false, 1.5f}, {SettingId::RenderResolution, 1.25f, -1, false, 1},
      {SettingId::RenderResolution, 3.5f, +1, false, 4},     {SettingId::RenderResolution, 4, +1, false, 4},
      {SettingId::RenderResolution, 4, +1, true, 0.5f},      {SettingId::RenderResolution, 0.5f, -1, true, 4},
      {SettingId::Volume, 0, -1, false, 0},       {SettingId::Volume, 1000, +1, true, 0},
      {SettingId::Volume, 150, -1, false, 100},   {SettingId::Volume, 50, -1, false, 0},
      {SettingId::Volume, 150, +1, false, 200},   {SettingId::Volume, 0, -1, true, 1000},
      {SettingId::HudBrightness, 0.8f, +1, false, 1.0f}, {SettingId::HudBrightness, 0.8f, -1, false, 0.7f},
      {SettingId::HudBrightness, 1.0f, +1, true, 1.0f},
  };
  // clang-format on
  Menu& m = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.id) << " from " << c.from << " dir " << c.dir << " wrap " << c.wrap);
    go(c.id == SettingId::Volume ? MenuPage::Paused : MenuPage::Display);
    m.msaa = static_cast<std::uint32_t>(c.from);
    m.render_scale = c.from;
    m.volume = static_cast<std::uint32_t>(c.from);
    m.hud_brightness = c.from;
    step(c.id, c.dir, c.wrap);
    const float got = c.id == SettingId::AntiAliasing       ? float(m.msaa)
                      : c.id == SettingId::RenderResolution ? m.render_scale
                      : c.id == SettingId::Volume           ? float(m.volume)
                                                            : m.hud_brightness;
    EXPECT_EQ(got, c.to);
  }
  EXPECT_EQ(audio::VOLUME.load(), 1000u);  // the last volume step
  EXPECT_EQ(m.render_size, (std::pair<std::uint32_t, std::uint32_t>(1280, 960)));
}

TEST_F(MenuTest, AntiAliasingStepsOverTheCountsTheGpuOffers) {
  window.msaa_counts = (1u << 1) | (1u << 2) | (1u << 4);  // no 8×
  Menu& m = open();
  go(MenuPage::Display);
  step(SettingId::AntiAliasing, +1);
  EXPECT_EQ(m.msaa, 4u);
  step(SettingId::AntiAliasing, +1);
  EXPECT_EQ(m.msaa, 4u);
  step(SettingId::AntiAliasing, +1, true);
  EXPECT_EQ(m.msaa, 1u);
  step(SettingId::AntiAliasing, -1, true);
  EXPECT_EQ(m.msaa, 4u);
}

TEST_F(MenuTest, ListsWrapOrClamp) {
  Menu& m = open();
  go(MenuPage::Display);
  // The texture pack list always wraps: Right on the last pack gives Off.
  m.texture_packs = {std::nullopt, std::string("a"), std::string("b")};
  m.texture_pack_index = 2;
  step(SettingId::TexturePack, +1);
  EXPECT_EQ(m.texture_pack_index, 0u);
  // The frame rate clamps without wrap and is locked under V-Sync.
  m.frame_rate_index = m.frame_rates.size() - 1;
  step(SettingId::FrameRate, +1);
  EXPECT_EQ(m.frame_rate_index, m.frame_rates.size() - 1);
  m.vsync = true;
  step(SettingId::FrameRate, -1);
  EXPECT_EQ(m.frame_rate_index, m.frame_rates.size() - 1);
  // Resolution moves only in Exclusive.
  step(SettingId::Resolution, +1);
  EXPECT_EQ(m.resolution_index, 0u);
  m.display_mode_index = 2;
  step(SettingId::Resolution, +1);
  EXPECT_EQ(m.resolution_index, 1u);
  // The texture pack is locked while KELO_TEX_PACKS names one, not when it is empty.
  setenv("KELO_TEX_PACKS", "", 1);
  step(SettingId::TexturePack, +1);
  EXPECT_EQ(m.texture_pack_index, 1u);
  setenv("KELO_TEX_PACKS", "pack", 1);
  step(SettingId::TexturePack, +1);
  EXPECT_EQ(m.texture_pack_index, 1u);
}

TEST_F(MenuTest, FillScreenFollowsWidescreenUntilSetApart) {
  Menu& m = open();
  go(MenuPage::Display);
  ASSERT_EQ(m.widescreen_index, 0u);
  m.fill_screen = false;
  step(SettingId::Widescreen, +1);
  EXPECT_EQ(*m.widescreen_choice(), "16:9");
  EXPECT_TRUE(m.fill_screen);
  step(SettingId::Widescreen, -1);
  EXPECT_FALSE(m.fill_screen);
  step(SettingId::Widescreen, -1);  // wraps to 21:9
  EXPECT_EQ(*m.widescreen_choice(), "21:9");
  EXPECT_TRUE(m.fill_screen);
  step(SettingId::Widescreen, +1);
  m.fill_screen = true;  // set apart from Off
  step(SettingId::Widescreen, +1);
  EXPECT_TRUE(m.fill_screen);
  m.fill_screen = false;  // set apart from 16:9
  step(SettingId::Widescreen, +1);
  EXPECT_FALSE(m.fill_screen);
}

TEST_F(MenuTest, OverlayPositionDropsAMovedPositionFirst) {
  Menu& m = open();
  go(MenuPage::Overlay);
  m.perf.corner = PerfCorner::TopRight;
  m.perf.position = std::pair(0.2f, 0.3f);
  step(SettingId::OverlayPosition, +1);
  EXPECT_FALSE(m.perf.position);
  EXPECT_EQ(m.perf.corner, PerfCorner::TopRight);
  const PerfCorner clockwise[] = {PerfCorner::BottomRight, PerfCorner::BottomLeft, PerfCorner::TopLeft,
                                  PerfCorner::TopRight};
  for (PerfCorner c : clockwise) {
    step(SettingId::OverlayPosition, +1);
    EXPECT_EQ(m.perf.corner, c);
  }
  step(SettingId::OverlayPosition, -1);
  EXPECT_EQ(m.perf.corner, PerfCorner::TopLeft);
}

TEST_F(MenuTest, SplitScreenRowsReachTheOverridesAndTheModule) {
  host.module_loaded = true;
  Menu& m = open();
  go(MenuPage::SplitScreen);
  ASSERT_FALSE(m.split_screen);
  // Split-screen off: the dependent rows are locked.
  for (SettingId id :
       {SettingId::PlayerTwo, SettingId::PilotsCollide, SettingId::ShareBestScore, SettingId::SplitLayout})
    step(id, +1);
  EXPECT_FALSE(m.pilots_collide || m.share_best_score || m.split_left_right);
  EXPECT_EQ(SPLIT_OVERRIDES[SPLIT_COLLIDE].load(), 0);
  step(SettingId::SplitScreen, +1);
  EXPECT_EQ(SPLIT_PENDING.load(), 2);  // one cell: the request the game host reads
  EXPECT_EQ(host.split_req, 1);
  step(SettingId::PilotsCollide, +1);
  step(SettingId::SplitLayout, -1);
  EXPECT_EQ(SPLIT_OVERRIDES[SPLIT_COLLIDE].load(), 2);
  EXPECT_EQ(SPLIT_OVERRIDES[SPLIT_LAYOUT].load(), 2);
  EXPECT_EQ(host.collide, 1);
  EXPECT_EQ(host.layout, 1);
  step(SettingId::PlayerTwo, +1);  // All gamepads -> Keyboard (no pads connected)
  EXPECT_EQ(m.p2_sources[m.p2_index].name, "Keyboard");
  EXPECT_EQ(input::page_p2_choice(), input::PlayerTwoInput::keyboard());
  m.close(host);
  // Reopened, the menu reads its overrides back.
  open();
  EXPECT_TRUE(m.split_screen && m.pilots_collide && m.split_left_right);
  EXPECT_FALSE(m.share_best_score);
  EXPECT_EQ(m.p2_sources[m.p2_index].name, "Keyboard");
}

TEST_F(MenuTest, Switch2FollowsItsSwitchUnlessForced) {
  Menu& m = open();
  go(MenuPage::Controls);
  step(SettingId::Switch2, +1);
  EXPECT_TRUE(m.switch2);
  host.forced = "KELO_BLE";
  step(SettingId::Switch2, +1);
  EXPECT_TRUE(m.switch2);
  EXPECT_EQ(host.calls, std::vector<std::string>{"ble on"});
}

// ---- activate ----

TEST_F(MenuTest, QuitNeedsASecondPressWithinThreeSeconds) {
  struct Case {
    std::chrono::milliseconds gap;
    bool quits;
  };
  for (const Case& c : {Case{std::chrono::milliseconds(2999), true}, Case{std::chrono::milliseconds(3000), false}}) {
    SCOPED_TRACE(c.gap.count());
    menu.reset();
    Menu& m = open();
    activate(MenuRow::of(Kind::Quit));
    EXPECT_FALSE(m.quit);
    host.t += c.gap;
    activate(MenuRow::of(Kind::Quit));
    EXPECT_EQ(m.quit, c.quits);
    EXPECT_EQ(m.open, !c.quits);
    if (!c.quits) {
      EXPECT_EQ(m.quit_press, host.t);  // re-armed
    }
  }
}

TEST_F(MenuTest, FirstPressesExpire) {
  Menu& m = open();
  const Instant t0 = host.t;
  m.quit_press = m.unlock_press = m.restore_press = t0;
  m.expire_first_presses(t0 + std::chrono::milliseconds(2999));
  EXPECT_TRUE(m.quit_press);
  m.expire_first_presses(t0 + std::chrono::seconds(3));
  EXPECT_FALSE(m.quit_press);
  EXPECT_TRUE(m.unlock_press && m.restore_press);
  m.expire_first_presses(t0 + std::chrono::seconds(15));
  EXPECT_FALSE(m.unlock_press || m.restore_press);
}

TEST_F(MenuTest, ResolutionPromptKeepsOrReverts) {
  Menu& m = open();
  go(MenuPage::Display);
  m.resolution_index = 1;
  activate(MenuRow::setting(SettingId::Resolution));  // applies even while not Exclusive
  EXPECT_TRUE(m.apply_resolution);
  m.start_resolution_prompt(host.t, opts::DisplayMode::Windowed, ResolutionChoice::desktop());
  EXPECT_FALSE(m.apply_resolution);
  m.check_prompt(host.t + std::chrono::milliseconds(9999));
  EXPECT_FALSE(m.revert);
  activate(MenuRow::setting(SettingId::VSync));  // any activation keeps the new resolution
  EXPECT_FALSE(m.prompt);
  m.start_resolution_prompt(host.t, opts::DisplayMode::Borderless, ResolutionChoice::size_at(1280, 720, 60));
  m.check_prompt(host.t + std::chrono::seconds(10));
  EXPECT_TRUE(m.revert);
  m.reverted(opts::DisplayMode::Borderless, ResolutionChoice::size_at(1280, 720, 60));
  EXPECT_EQ(m.display_mode(), opts::DisplayMode::Borderless);
  EXPECT_EQ(m.resolution(), ResolutionChoice::size_at(1280, 720, 60));
  EXPECT_FALSE(m.prompt || m.revert);
}

TEST_F(MenuTest, UnlockAndRestoreTwoPress) {
  put(host.dir / "kelo.eep.before-unlock", "x");
  Menu& m = open();
  activate(MenuRow::of(Kind::Unlock));
  m.move_selection(+1);  // moving clears the first press
  activate(MenuRow::of(Kind::Unlock));
  host.t += std::chrono::seconds(14);
  activate(MenuRow::of(Kind::Unlock));
  activate(MenuRow::of(Kind::Restore));
  activate(MenuRow::of(Kind::Restore));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"unlock", "restore"}));
  host.disabled = true;  // the save could not be read: both rows do nothing
  activate(MenuRow::of(Kind::Unlock));
  activate(MenuRow::of(Kind::Unlock));
  EXPECT_EQ(host.calls.size(), 2u);
  EXPECT_FALSE(m.unlock_press);
}

TEST_F(MenuTest, ResetToDefaults) {
  struct Case {
    bool software;
    float scale;
    opts::FpsSetting fps;
  };
  for (const Case& c :
       {Case{true, 0.75f, opts::FpsSetting::rate(60)}, Case{false, 1.0f, opts::FpsSetting::monitor()}}) {
    SCOPED_TRACE(c.software);
    host.software = c.software;
    opts::set_runtime_widescreen(2560, 1080);
    window.render_scale = 2.0f;
    window.fps = opts::FpsSetting::rate(144);
    window.vsync = true;
    window.display_mode = opts::DisplayMode::Exclusive;
    window.texture_n64 = true;
    host.started.msaa = 8;
    menu.reset();
    Menu& m = open();
    go(MenuPage::Display);
    activate(MenuRow::of(Kind::ResetDefaults));
    EXPECT_EQ(m.render_scale, c.scale);
    EXPECT_EQ(m.frame_rate(), c.fps);
    EXPECT_FALSE(m.vsync);
    EXPECT_EQ(m.msaa, 1u);
    EXPECT_FALSE(m.texture_n64);
    EXPECT_EQ(m.display_mode(), opts::DisplayMode::Windowed);
    EXPECT_TRUE(m.apply_display_mode);
    EXPECT_TRUE(m.widescreen_automatic);
    EXPECT_TRUE(choice_is_on(m.widescreen_choice()));  // the window's own decision for a 21:9 monitor
    EXPECT_TRUE(m.fill_screen);
    EXPECT_EQ(m.volume, 1000u);
  }
}

// Restart now saves, then waits for the new run off the menu's pass: meanwhile its row says so, the
// menu stays as it was and a second press starts nothing. A new run that started closes the menu for
// the exit; one that did not leaves the failure under the row, the only place that says it (the save
// before it left no toast of what waits for a restart).
TEST_F(MenuTest, RestartNow) {
  struct Case {
    std::optional<kelo_sys::IoError> spawn;
    std::optional<std::string> error;
  };
  const Case cases[] = {{kelo_sys::IoError{2, "No such file or directory (os error 2)"},
                         "Couldn't restart: No such file or directory (os error 2)"},
                        {std::nullopt, std::nullopt}};
  // The Restart now row's text and the failure line under it, as the page draws them.
  const auto drawn = [&] {
    std::vector<std::string> texts;
    for (const PageItem& it : page_contents(*menu, host))
      if ((it.kind == PageItem::Kind::TextRow && it.row == 0) || it.status == StatusLine::RestartError)
        texts.push_back(it.text);
    return texts;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.value_or("started"));
    menu.reset();
    host.spawn_error = c.spawn;
    host.held = std::make_shared<std::atomic<bool>>(true);
    host.lines.clear();
    host.calls.clear();
    fs::remove(host.toml());
    Menu& m = open();
    go(MenuPage::Display);
    m.msaa = 4;
    activate(MenuRow::of(Kind::RestartNow));
    EXPECT_EQ(host.saves(), 1);  // saved before the new process starts
    EXPECT_TRUE(m.open) << "the menu waits with the game paused";
    EXPECT_EQ(m.take_restart_outcome(), std::nullopt) << "an outcome before the new run answered";
    EXPECT_EQ(drawn(), std::vector<std::string>{"Restart now (restarting…)"});
    activate(MenuRow::of(Kind::RestartNow));
    EXPECT_EQ(host.calls, std::vector<std::string>{"restart: no notice"}) << "a second restart began";
    host.held->store(false);
    EXPECT_EQ(restart_end(), c.error ? Menu::RestartEnd::Failed : Menu::RestartEnd::Started);
    EXPECT_EQ(m.open, c.error.has_value());
    EXPECT_EQ(m.exit_after_restart, !c.error);
    EXPECT_EQ(m.pending_toast, std::nullopt);
    if (c.error) {
      EXPECT_EQ(m.restart_failure, (Menu::RestartFailure{Kind::RestartNow, *c.error}));
      EXPECT_EQ(drawn(), (std::vector<std::string>{"Restart now", *c.error}));
    }
  }
}

// Rows that come and go above the selection ("Restart now", with the line above it) leave the
// selection on its row: after a step, an activation, "Reset to defaults", a display mode the window
// applied and one a fullscreen key gave.
TEST_F(MenuTest, TheSelectionStaysOnItsRowWhenRestartNowComesOrGoes) {
  Menu& m = open();
  go(MenuPage::Display);
  const MenuRow restart = MenuRow::of(Kind::RestartNow);
  const auto selected = [&] { return m.rows().at(m.selected); };
  const auto restart_shown = [&] { return m.rows().front() == restart; };
  // Each change starts with the menu's request to scroll done with, as after a drawn pass; the row
  // that moved asks for it again, so that it is scrolled back into view.
  const auto drawn = [&] { m.scroll_to_selection = false; };
  select(SettingId::Widescreen);
  drawn();
  m.change_value(host, +1, false);
  ASSERT_TRUE(restart_shown());
  EXPECT_EQ(selected(), MenuRow::setting(SettingId::Widescreen));
  EXPECT_TRUE(m.scroll_to_selection);
  drawn();
  m.change_value(host, -1, false);
  ASSERT_FALSE(restart_shown());
  EXPECT_EQ(selected(), MenuRow::setting(SettingId::Widescreen));
  EXPECT_TRUE(m.scroll_to_selection);
  select(SettingId::AntiAliasing);
  drawn();
  m.activate(host);  // Off to 4x
  ASSERT_TRUE(restart_shown());
  EXPECT_EQ(selected(), MenuRow::setting(SettingId::AntiAliasing));
  EXPECT_TRUE(m.scroll_to_selection);
  select(MenuRow::of(Kind::ResetDefaults));
  drawn();
  m.activate(host);
  ASSERT_FALSE(restart_shown());
  EXPECT_EQ(selected(), MenuRow::of(Kind::ResetDefaults));
  EXPECT_TRUE(m.scroll_to_selection);
  // Display mode: chosen, then applied by the window.
  select(SettingId::DisplayMode);
  m.change_value(host, +1, false);
  ASSERT_TRUE(restart_shown());
  EXPECT_EQ(selected(), MenuRow::setting(SettingId::DisplayMode));
  drawn();
  m.display_applied(opts::DisplayMode::Borderless, ResolutionChoice::desktop());
  ASSERT_FALSE(restart_shown());
  EXPECT_EQ(selected(), MenuRow::setting(SettingId::DisplayMode));
  EXPECT_TRUE(m.scroll_to_selection);
  // Exclusive chosen and not applied; V-Sync selected when F11 takes the window back to a window.
  step(SettingId::DisplayMode, +1);
  ASSERT_TRUE(restart_shown());
  select(SettingId::VSync);
  drawn();
  m.window_display(opts::DisplayMode::Windowed, ResolutionChoice::desktop());
  ASSERT_FALSE(restart_shown());
  EXPECT_EQ(selected(), MenuRow::setting(SettingId::VSync));
  EXPECT_TRUE(m.scroll_to_selection);
  // A change that moves no row leaves the request as the pass left it.
  drawn();
  step(SettingId::VSync, +1);
  EXPECT_FALSE(m.scroll_to_selection);
}

// F11 or Alt+Enter while the menu is open: the Display mode row shows the window's new mode and
// nothing waits for a restart; the close saves what else changed, without the mode and without a
// restart notice. A mode chosen in the menu is saved, also after the keys went back and forth, and
// an exclusive mode the display did not give still waits for a restart.
TEST_F(MenuTest, AFullscreenKeyWhileTheMenuIsOpenIsShownAndNeverWaitsForARestart) {
  Menu& m = open();
  m.window_display(opts::DisplayMode::Borderless, ResolutionChoice::desktop());
  EXPECT_EQ(m.display_mode(), opts::DisplayMode::Borderless);
  EXPECT_EQ(m.row_text(SettingId::DisplayMode).value, "Fullscreen");
  EXPECT_TRUE(m.restart_changes().empty());
  step(SettingId::Volume, -1);
  m.close(host);
  EXPECT_EQ(host.saves(), 1);
  EXPECT_FALSE(m.pending_toast) << *m.pending_toast;
  std::string toml = bytes_of(host.toml());
  EXPECT_NE(toml.find("volume"), std::string::npos) << toml;
  EXPECT_EQ(toml.find("display_mode"), std::string::npos) << toml;

  open();
  go(MenuPage::Display);
  step(SettingId::DisplayMode, +1);
  m.display_applied(opts::DisplayMode::Borderless, ResolutionChoice::desktop());
  m.window_display(opts::DisplayMode::Windowed, ResolutionChoice::desktop());
  EXPECT_EQ(m.display_mode(), opts::DisplayMode::Windowed);
  m.window_display(opts::DisplayMode::Borderless, ResolutionChoice::desktop());
  EXPECT_TRUE(m.restart_changes().empty());
  m.close(host);
  EXPECT_FALSE(m.pending_toast) << *m.pending_toast;
  toml = bytes_of(host.toml());
  EXPECT_NE(toml.find("display_mode = \"borderless\""), std::string::npos) << toml;

  open();
  go(MenuPage::Display);
  m.display_mode_index = 2;
  m.display_applied(opts::DisplayMode::Borderless, ResolutionChoice::desktop());
  EXPECT_EQ(m.display_mode(), opts::DisplayMode::Exclusive);
  EXPECT_EQ(m.restart_changes(), std::vector<std::string_view>{"Display mode"});
  m.close(host);
}

TEST_F(MenuTest, MoveHudClosesTheMenuAndSavesOnce) {
  Menu& m = open();
  step(SettingId::Volume, -1);
  activate(MenuRow::of(Kind::MoveHud));
  EXPECT_FALSE(m.open);
  EXPECT_TRUE(m.move_hud);
  m.close(host);  // the window closes the menu for the editor
  EXPECT_EQ(host.saves(), 1);
  open();  // the editor ends and opens the menu again, on the Move HUD row
  EXPECT_EQ(m.page, MenuPage::Paused);
  EXPECT_EQ(m.rows().at(m.selected), MenuRow::of(Kind::MoveHud));
  EXPECT_TRUE(m.scroll_to_selection);
  m.close(host);
  EXPECT_EQ(host.saves(), 1);
  // Any later opening starts on Resume again.
  open();
  EXPECT_EQ(m.selected, 0u);
  m.close(host);
}

TEST_F(MenuTest, ClosingWithholdsHeldButtonsExceptInTheHandOverToTheHudEditor) {
  // A pad holds A and Start as the menu closes. The Move HUD editor's start sets HUD_EDITING and
  // gives the input back with held buttons kept before it closes the menu: they stay counted as
  // held. A plain close withholds them from the game until released.
  input::set_gamepad_overrides({});
  input::WINDOW_FOCUSED = true;
  const auto withheld = [] {
    std::lock_guard lock(input::registry_lock());
    return input::registry().held_mask1;
  };
  for (const bool hand_over : {true, false}) {
    Menu& m = open();
    {
      std::lock_guard lock(input::registry_lock());
      input::registry().pads = {{"Pad", 1, {input::BTN_A | input::BTN_START, 0, 0}}};
      input::publish(input::registry());
    }
    if (hand_over) {
      HUD_EDITING = true;
      input::resume_game_input(true);
    }
    m.close(host);
    HUD_EDITING = false;
    EXPECT_EQ(withheld(), hand_over ? 0 : input::BTN_A | input::BTN_START) << "hand-over " << hand_over;
  }
}

TEST_F(MenuTest, Folders) {
  Menu& m = open();
  activate(MenuRow::of(Kind::OpenSaveFolder));
  go(MenuPage::Display);
  host.folder_error = "Permission denied (os error 13)";
  activate(MenuRow::of(Kind::OpenPacksFolder));
  const fs::path packs = host.dir / "packs";
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"open " + host.dir.native(), "create packs", "open " + packs.native()}));
  EXPECT_EQ(host.lines, std::vector<std::string>{"[settings] could not create " + packs.native() +
                                                 ": Permission denied (os error 13)"});
  (void)m;
}

TEST_F(MenuTest, CapturesAndTransfers) {
  Menu& m = open();
  go(MenuPage::Controls);
  activate(MenuRow::binding(DEVICE_GAMEPAD, 1));
  EXPECT_EQ(m.binding_capture.slot, "B");
  EXPECT_EQ(m.binding_capture.device, DEVICE_GAMEPAD);
  activate(MenuRow::binding(DEVICE_KEYBOARD, 3));  // a keyboard capture arms nothing
  EXPECT_EQ(m.binding_capture.slot, "L");
  activate(MenuRow::of(Kind::Back));  // another row ends the capture
  EXPECT_FALSE(m.binding_capture.started);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"arm key", "disarm key", "disarm key"}));
  host.calls.clear();
  go(MenuPage::SplitScreen);
  activate(MenuRow::of(Kind::AssignPlayerTwo));  // split-screen off: nothing
  m.split_screen = true;
  activate(MenuRow::of(Kind::AssignPlayerTwo));
  EXPECT_TRUE(m.p2_capture);
  go(MenuPage::Paused);
  activate(MenuRow::of(Kind::ExportSave));
  activate(MenuRow::of(Kind::ImportSave));  // a transfer runs: nothing more starts
  EXPECT_EQ(host.calls, (std::vector<std::string>{"arm pad", "disarm pad", "export"}));
}

TEST_F(MenuTest, ResetBindingsEmptiesTheOverrideTable) {
  input::set_key_overrides({{"A", "KeyX"}});
  Menu& m = open();
  go(MenuPage::Controls);
  activate(MenuRow::reset_bindings(DEVICE_KEYBOARD));
  EXPECT_TRUE(input::key_overrides().empty());
  EXPECT_EQ(input::key_binding_names()[0].second, "Space");
  (void)m;
}

TEST_F(MenuTest, AssignPlayerTwo) {
  Menu& m = open();
  host.t += std::chrono::seconds(3);
  m.assign_player_two(host, input::PlayerTwoInput::keyboard());
  EXPECT_EQ(m.p2_sources[m.p2_index].name, "Keyboard");
  ASSERT_TRUE(m.p2_assigned);
  EXPECT_EQ(m.p2_assigned->first, "Keyboard");
  EXPECT_EQ(m.p2_assigned->second, host.t);
  EXPECT_EQ(input::p2_input(), input::PlayerTwoInput::keyboard());
  // A named pad that is not connected is appended with its mark, its own name shown escaped.
  m.assign_player_two(host, input::PlayerTwoInput::gamepad("Pad#2"));
  EXPECT_EQ(m.p2_sources[m.p2_index].name, "Pad#2 (not connected)");
  m.assign_player_two(host, input::PlayerTwoInput::gamepad("Pad\x1b[2J\xe2\x80\xae"
                                                           "3"));
  EXPECT_EQ(m.p2_sources[m.p2_index].name, "Pad\\x1b[2J\\xe2\\x80\\xae3 (not connected)");
}

}  // namespace
}  // namespace zephlyn::menu::test
