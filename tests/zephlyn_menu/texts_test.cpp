// Row labels and values, the three forms of setting rows, and what the pages show.
#include "zephlyn/menu/texts.h"
#include "menu_fixture.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/menu/page.h"

namespace zephlyn::menu::test {
namespace {

using Kind = MenuRow::Kind;
using Item = PageItem;

// Goes through a table of settings and compares each row's whole text, label, value and suffix
// joined. The one menu is shared by the table, so a change made by a case stays for those after
// it.
TEST_F(MenuTest, RowTexts) {
  Menu& m = open();
  struct Case {
    std::function<void(Menu&)> set;
    SettingId id;
    std::string text;
  };
  // The order matters. Exclusive fullscreen (display mode 2) must still be set for the 144 Hz row
  // and for the case that changes nothing, and V-Sync must be off again before the other frame
  // rates show. Volume counts in thousandths: 5 is half a percent and reads 0%, while only a true
  // 0 reads Muted. The render size is the scale times 320×240, so 0.75 gives 240×180.
  const Case cases[] = {
      {[](Menu& m) { m.volume = 0; }, SettingId::Volume, "Volume: Muted"},
      {[](Menu& m) { m.volume = 5; }, SettingId::Volume, "Volume: 0%"},
      {[](Menu& m) { m.volume = 1000; }, SettingId::Volume, "Volume: 100%"},
      {[](Menu& m) { m.vsync = true; }, SettingId::FrameRate, "Frame rate: Set by V-Sync"},
      {[](Menu& m) { m.vsync = false; }, SettingId::FrameRate, "Frame rate: Match display (60 Hz)"},
      {[](Menu& m) { m.monitor_hz.reset(); }, SettingId::FrameRate, "Frame rate: Match display"},
      {[](Menu& m) { m.frame_rate_index = 2; }, SettingId::FrameRate, "Frame rate: 60 fps"},
      {[](Menu& m) { m.frame_rate_index = 7; }, SettingId::FrameRate, "Frame rate: Uncapped"},
      {[](Menu& m) { m.msaa = 1; }, SettingId::AntiAliasing, "Anti-aliasing: Off"},
      {[](Menu& m) { m.msaa = 4; }, SettingId::AntiAliasing, "Anti-aliasing: 4×"},
      {[](Menu& m) { m.set_render_scale(0.75f); }, SettingId::RenderResolution, "Render resolution: 75% (240×180)"},
      {[](Menu& m) { m.hud_brightness = 0.85f; }, SettingId::HudBrightness, "HUD brightness: 85%"},
      {[](Menu& m) { m.display_mode_index = 1; }, SettingId::Resolution, "Resolution: Only for exclusive fullscreen"},
      {[](Menu& m) { m.display_mode_index = 2; }, SettingId::Resolution, "Resolution: Desktop (1920×1080 @ 60 Hz)"},
      {[](Menu& m) { m.resolution_index = 1; }, SettingId::Resolution, "Resolution: 1920×1080 @ 144 Hz"},
      {[](Menu& m) { (void)m; }, SettingId::DisplayMode, "Display mode: Exclusive fullscreen"},
      {[](Menu& m) { m.switch2 = true; }, SettingId::Switch2, "Switch 2 controllers (Bluetooth): On  (experimental)"},
      {[](Menu& m) { m.split_left_right = true; }, SettingId::SplitLayout, "Split layout: Side by side"},
      {[](Menu& m) { m.scale_linear = false; }, SettingId::ScalingFilter, "Scaling filter: Sharp pixels"},
      {[](Menu& m) { m.texture_n64 = true; }, SettingId::TextureFilter, "Texture filter: N64 original"},
      {[](Menu& m) { m.widescreen_index = 0; }, SettingId::Widescreen, "Widescreen: Off (4:3)"},
      {[](Menu& m) { m.perf.corner = PerfCorner::BottomLeft; }, SettingId::OverlayPosition, "Position: Bottom left"},
      {[](Menu& m) { m.perf.position = std::pair(0.1f, 0.1f); }, SettingId::OverlayPosition,
       "Position: Moved (Move HUD)"},
      {[](Menu& m) { m.p2_index = 0; }, SettingId::PlayerTwo, "Player 2 controller: All gamepads"},
      {[](Menu& m) { m.texture_pack_index = 0; }, SettingId::TexturePack, "Texture pack: Off"},
      {[](Menu& m) {
         // The variable takes precedence over the menu's own choice and stays set in the process,
         // so this case must come after the one that expects "Off".
         setenv("KELO_TEX_PACKS", "hd", 1);
         (void)m;
       },
       SettingId::TexturePack, "Texture pack: Set by KELO_TEX_PACKS"},
  };
  // The setter runs on the menu before its text is read, so each expectation covers the state
  // built up so far, not a fresh menu.
  for (const Case& c : cases) {
    c.set(m);
    EXPECT_EQ(joined_row_text(m.row_text(c.id)), c.text);
  }
  // The suffix is held apart from the value and without the two spaces that stand before it in the
  // joined text.
  EXPECT_EQ(m.row_text(SettingId::Switch2).suffix, "(experimental)");
  EXPECT_EQ(m.row_text(SettingId::Volume).label, "Volume");
  EXPECT_EQ(setting_help(SettingId::SplitLayout),
            "Player 1 on top or on the left. Side by side suits a wide screen. Applies from the next test.");
  EXPECT_EQ(row_help(MenuRow::of(Kind::Quit)), "Closes Zephlyn. Progress since the game last saved is lost.");
}

// Covers the Restart, Locked and Ordinary forms. A Restart row is marked as changed by comparing
// the menu's choice with what the running program started with, not with the last choice made.
TEST_F(MenuTest, SettingRowForms) {
  // The started value is what the Restart rows are measured against. Here it is 16:9, which the
  // check below ties to the menu's current choice.
  host.started.widescreen = opts::WidescreenSetting::on(16.0f / 9.0f);
  Menu& m = open();
  ASSERT_EQ(*m.widescreen_choice(), "16:9");
  struct Case {
    std::size_t widescreen;
    bool orange;
  };
  // Index 1 is the 16:9 the run started with, so its value is not marked. Index 2 and index 0
  // (Off) both differ from it and are; turning a setting off needs the restart as much as picking
  // another value does.
  for (const Case& c : {Case{1, false}, Case{2, true}, Case{0, true}}) {
    m.widescreen_index = c.widescreen;
    const SettingRowView v = setting_row_view(m, host, SettingId::Widescreen);
    EXPECT_EQ(v.form, SettingRowView::Form::Restart);
    EXPECT_EQ(v.label_part, "Widescreen: ");
    EXPECT_EQ(v.changed, c.orange) << v.value;
  }
  // One sample is how "Off" is stored. With 1 on both sides the row reads Off and stays unmarked,
  // so the mark comes from a difference and not from the value being Off.
  m.msaa = 1;
  host.started.msaa = 1;
  const SettingRowView aa = setting_row_view(m, host, SettingId::AntiAliasing);
  EXPECT_EQ(aa.value, "Off");
  EXPECT_FALSE(aa.changed);
  // Locked rows: V-Sync on, Borderless, split-screen off, Switch 2 forced.
  m.vsync = true;
  m.display_mode_index = 1;
  // A forced variable name takes the Switch 2 choice out of the player's hands, which locks its
  // row.
  host.forced = "KELO_NO_INPUT";
  for (SettingId id : {SettingId::FrameRate, SettingId::Resolution, SettingId::PlayerTwo, SettingId::Switch2})
    EXPECT_EQ(setting_row_view(m, host, id).form, SettingRowView::Form::Locked) << int(id);
  EXPECT_EQ(setting_row_view(m, host, SettingId::FrameRate).text, "Frame rate: Set by V-Sync");
  // Split-screen is off here, which locks the Player 2 row but must not lock this one: it is the
  // switch that frees the other.
  EXPECT_EQ(setting_row_view(m, host, SettingId::SplitScreen).form, SettingRowView::Form::Ordinary);
}

// Keeps the page's order, so callers can index the result or compare it whole, which also catches
// an extra or missing item of that kind.
std::vector<std::string> texts_of(const std::vector<Item>& items, Item::Kind kind) {
  std::vector<std::string> out;
  for (const Item& i : items)
    if (i.kind == kind) out.push_back(i.text);
  return out;
}

// Checks the order at the top of the Display page: the resolution prompt, the pending restart, its
// row, its failure, and only then the settings. With nothing pending the settings come first.
TEST_F(MenuTest, DisplayPageShowsThePendingRestartFirst) {
  Menu& m = open();
  go(MenuPage::Display);
  std::vector<Item> items = page_contents(m, host);
  EXPECT_EQ(items.front().kind, Item::Kind::SettingRow);
  EXPECT_EQ(items.front().setting.id, SettingId::DisplayMode);
  m.msaa = 4;
  m.restart_failure = Menu::RestartFailure{Kind::RestartNow, "Couldn't restart: nope"};
  // The deadline is set on the fixture's own clock, host.t, so the count does not depend on how
  // long the test takes. 9200 ms left is shown as 10 s because part of a second counts as a whole
  // one.
  m.prompt = Menu::ResolutionPrompt{host.t + std::chrono::milliseconds(9200), opts::DisplayMode::Windowed, {}};
  // The items are a snapshot, so the page has to be built again after the menu's state changes.
  items = page_contents(m, host);
  ASSERT_GE(items.size(), 7u);
  EXPECT_EQ(items[0].text, "Keep this resolution? Confirm to keep, reverting in 10 s");
  EXPECT_EQ(items[0].colour, YELLOW);
  EXPECT_EQ(items[2].text, "Restart Zephlyn to apply: Anti-aliasing");
  EXPECT_EQ(items[2].colour, ORANGE);
  EXPECT_EQ(items[4].text, "Restart now");
  // Item positions and row numbers differ: text lines take a position but no row. Restart now is
  // item 4 yet row 0, which makes Display mode, item 8, row 1.
  EXPECT_EQ(items[4].row, 0u);
  EXPECT_EQ(items[6].text, "Couldn't restart: nope");
  EXPECT_EQ(items[6].colour, LIGHT_RED);
  EXPECT_EQ(items[8].setting.id, SettingId::DisplayMode);
  EXPECT_EQ(items[8].row, 1u);
  // Seconds round up and never go below zero: 9000 ms gives 9, 9001 ms gives 10, and a deadline
  // already 5 ms past gives 0.
  for (auto [left, shown] : {std::pair{9000, 9u}, std::pair{9001, 10u}, std::pair{0, 0u}, std::pair{-5, 0u}})
    EXPECT_EQ(prompt_seconds_left(host.t + std::chrono::milliseconds(left), host.t), shown) << left;
}

// A restart that did not start is one outcome, whichever row asked for it: told right under that row,
// in one colour.
TEST_F(MenuTest, ARestartThatDidNotStartIsToldUnderItsRowInOneColour) {
  // The Restore row exists only while this backup file does; without it the Restore case would
  // have no row for its failure to stand under.
  put(host.save_path().native() + ".before-unlock", "a backup: the Restore row is there");
  const struct {
    Kind row;
    MenuPage page;
  } cases[] = {{Kind::RestartNow, MenuPage::Display},
               {Kind::Unlock, MenuPage::Paused},
               {Kind::Restore, MenuPage::Paused},
               {Kind::ImportSave, MenuPage::Paused}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.row));
    Menu& m = open();
    go(c.page);
    m.msaa = 4;  // a change that waits for a restart: the Restart now row is there
    m.restart_failure = Menu::RestartFailure{c.row, "couldn't restart"};
    const std::vector<Item> items = page_contents(m, host);
    const auto line =
        std::find_if(items.begin(), items.end(), [](const Item& it) { return it.text == "couldn't restart"; });
    ASSERT_NE(line, items.end());
    EXPECT_EQ(line->status, StatusLine::RestartError);
    EXPECT_EQ(line->colour, LIGHT_RED);
    // The row above it is the one that asked.
    const auto row =
        std::find_if(std::make_reverse_iterator(line), items.rend(), [](const Item& it) { return it.row.has_value(); });
    ASSERT_NE(row, items.rend());
    // The reversed search starts at the item just above the line and stops at the nearest one with
    // a row number. That number is an index into rows(), which turns the drawn item back into the
    // menu row.
    EXPECT_EQ(m.rows().at(*row->row), MenuRow::of(c.row));
  }
}

// Puts several states on the Paused page at once to pin the order of its lines: the confirmation,
// the transfer's outcome, the dialog note, the selected row's help, and the key hints last.
TEST_F(MenuTest, PausedPageConfirmationsAndResults) {
  Menu& m = open();
  // A single press only arms the row. It changes the row's text and leaves the selection there,
  // which is why the help line further down is the Unlock row's.
  activate(MenuRow::of(Kind::Unlock));
  m.transfer_status = Menu::TransferStatus{"Save exported.", false};
  host.running = true;
  const std::vector<Item> items = page_contents(m, host);
  EXPECT_EQ(texts_of(items, Item::Kind::RichRow),
            (std::vector<std::string>{"Press again to unlock everything", "Quit Zephlyn"}));
  const auto rows = texts_of(items, Item::Kind::TextRow);
  EXPECT_EQ(rows.front(), "Resume game");
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Export save… (waiting)"), rows.end());
  const auto labels = texts_of(items, Item::Kind::Label);
  EXPECT_TRUE(labels[0].starts_with("This gives a gold medal on every test")) << labels[0];
  EXPECT_EQ(labels[1], "Save exported.");
  // While the dialog is open the menu says where the player's input goes.
  EXPECT_EQ(labels[2], "Waiting for the file dialog: choose a file there, or cancel it.");
  // The help line still belongs to the Unlock row.
  EXPECT_EQ(labels[3], row_help(MenuRow::of(Kind::Unlock)));
  EXPECT_EQ(labels[4], "Up/Down: Select   Left/Right: Change   Enter: Confirm   Esc: Back");
  // Only the running flag changes, so the note must follow the host's state and not the transfer
  // text, which is still set.
  host.running = false;
  const auto idle = texts_of(page_contents(m, host), Item::Kind::Label);
  EXPECT_EQ(std::find(idle.begin(), idle.end(), "Waiting for the file dialog: choose a file there, or cancel it."),
            idle.end());
  // The save unreadable: Unlock is locked and its result hidden.
  host.disabled = true;
  m.unlock_result = "done";
  EXPECT_EQ(texts_of(page_contents(m, host), Item::Kind::LockedRow),
            std::vector<std::string>{"Unlock everything (save file couldn't be read)"});
  // Saving off for another reason: the row says that one.
  host.off_note = "damaged save couldn't be kept aside";
  // The save is still disabled here; the host's note replaces the usual reason inside the same
  // locked row.
  EXPECT_EQ(texts_of(page_contents(m, host), Item::Kind::LockedRow),
            std::vector<std::string>{"Unlock everything (damaged save couldn't be kept aside)"});
}

// A save transfer's lines stand under the row that started it: the note while its dialog is open,
// then its outcome; a press of the other row meanwhile starts nothing and moves nothing.
TEST_F(MenuTest, ASaveTransfersLinesStandUnderItsRow) {
  Menu& m = open();
  // The labels right under a row of the Paused page.
  auto under = [&](Kind kind) {
    const std::vector<MenuRow> rows = m.rows();
    // Items name their row by its index in rows(), so the kind is turned into that index first.
    // Lines without a row hold an empty optional, which never equals it.
    const auto index = std::uint64_t(std::find(rows.begin(), rows.end(), MenuRow::of(kind)) - rows.begin());
    const std::vector<Item> items = page_contents(m, host);
    auto at = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.row == index; });
    std::vector<std::string> labels;
    // Collects the unbroken run of labels below the row. The first item that is no label, or a
    // label marked under_rows, ends it, so lines placed below the rows as a whole are not taken
    // for this row's.
    if (at != items.end())
      for (++at; at != items.end() && at->kind == Item::Kind::Label && !at->under_rows; ++at)
        labels.push_back(at->text);
    return labels;
  };
  const struct {
    Kind row, other;
    Menu::TransferStatus outcome;
  } cases[] = {
      {Kind::ExportSave, Kind::ImportSave, {"Save exported to /home/p/kelo.eep.", false}},
      {Kind::ImportSave, Kind::ExportSave, {"That save file is empty.", true}},
  };
  const std::string waiting(WAITING_FOR_DIALOG);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome.text);
    activate(MenuRow::of(c.row));
    ASSERT_TRUE(host.running);
    // The first transfer is still running, so this press must neither reach the host nor take over
    // the place where the lines stand.
    activate(MenuRow::of(c.other));
    EXPECT_EQ(under(c.row), std::vector<std::string>{waiting});
    EXPECT_TRUE(under(c.other).empty());
    // The window takes the outcome.
    host.running = false;
    m.transfer_status = c.outcome;
    EXPECT_EQ(under(c.row), std::vector<std::string>{c.outcome.text});
    EXPECT_TRUE(under(c.other).empty());
  }
  // Four presses were made, two in each case, but only the first of each pair reached the host.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"export", "import"}));
}

// A folder that cannot be shown is said under its own row, with the path to go to by hand, and only
// until that row is used again.
TEST_F(MenuTest, AFolderThatCannotBeShownIsSaidUnderItsRow) {
  Menu& m = open();
  const struct {
    MenuPage page;
    Kind row, other;
    fs::path folder;
    std::string row_text;
  } cases[] = {
      {MenuPage::Paused, Kind::OpenSaveFolder, Kind::OpenPacksFolder, host.dir, "Open save folder"},
      {MenuPage::Display, Kind::OpenPacksFolder, Kind::OpenSaveFolder, host.dir / "packs", "Open texture packs folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row_text);
    go(c.page);
    // Set again in each round because the end of the round clears it. The host's error text comes
    // back in brackets at the end of the expected line.
    host.open_error = "xdg-open: not found";
    activate(MenuRow::of(c.row));
    const std::string said =
        "No file manager could show the folder. Open it yourself at " + c.folder.native() + " (xdg-open: not found)";
    std::vector<Item> items = page_contents(m, host);
    const auto row = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.text == c.row_text; });
    ASSERT_NE(row, items.end());
    // The line is read as the item right after the row, so there must be one.
    ASSERT_NE(row + 1, items.end());
    EXPECT_EQ(row[1].kind, Item::Kind::Label);
    EXPECT_EQ(row[1].text, said);
    EXPECT_EQ(row[1].colour, LIGHT_RED);
    // The other page's folder row does not carry it.
    go(c.page == MenuPage::Paused ? MenuPage::Display : MenuPage::Paused);
    const auto elsewhere = texts_of(page_contents(m, host), Item::Kind::Label);
    EXPECT_EQ(std::find(elsewhere.begin(), elsewhere.end(), said), elsewhere.end());
    // Shown the next time: the line goes.
    go(c.page);
    host.open_error.reset();
    activate(MenuRow::of(c.row));
    const auto labels = texts_of(page_contents(m, host), Item::Kind::Label);
    EXPECT_EQ(std::find(labels.begin(), labels.end(), said), labels.end());
  }
}

TEST_F(MenuTest, ControlsPageStatusAndLabels) {
  // The pad is registered before the page is built, since its family decides the button names:
  // Triangle, Cross and Circle in the texts below.
  input::family_on_connect(7, input::PadInfo{"DualSense Wireless Controller", 0x054C});
  host.ble.enabled = true;
  host.ble.connected[1] = host.ble.connected[2] = true;
  Menu& m = open();
  activate(MenuRow::of(Kind::ControlsPage));
  // Activating a binding row starts waiting for a key. The row keeps its present name, Space, and
  // gains the prompt beside it.
  activate(MenuRow::binding(DEVICE_KEYBOARD, 0));
  const std::vector<Item> items = page_contents(m, host);
  const auto labels = texts_of(items, Item::Kind::Label);
  auto has = [&](std::string_view s) { return std::find(labels.begin(), labels.end(), s) != labels.end(); };
  EXPECT_TRUE(has("DualSense Wireless Controller connected"));
  EXPECT_TRUE(has("C buttons: right stick (C Up also Triangle)"));
  EXPECT_TRUE(has("Connected: Joy-Con 2 (R), Pro Controller 2"));
  // With a pad known, the hints name its buttons next to the keys; the Paused page test, which
  // registers none, expects the keys alone.
  EXPECT_TRUE(has("Up/Down: Select   Left/Right: Change   Enter / Cross: Confirm   Esc / Circle: Back"));
  const Item& first =
      *std::find_if(items.begin(), items.end(), [](const Item& i) { return i.kind == Item::Kind::BindingRow; });
  EXPECT_EQ(first.text, "A");
  EXPECT_EQ(first.names, "Space");
  EXPECT_EQ(first.prompt, "press a key… (Esc cancels)");
  // The gamepad's A row is found by its row number, so a row added or removed above it on this
  // page changes the 19.
  const auto pad_a = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.row == 19u; });
  ASSERT_NE(pad_a, items.end());
  EXPECT_EQ(pad_a->names, "Cross");
  EXPECT_EQ(texts_of(items, Item::Kind::TextRow),
            (std::vector<std::string>{"Reset keyboard to defaults", "Reset gamepad to defaults", "‹ Back"}));
  // Input turned off: one line, nothing else.
  host.forced = "KELO_NO_INPUT";
  const auto off = texts_of(page_contents(m, host), Item::Kind::Label);
  EXPECT_TRUE(std::find(off.begin(), off.end(), "Controller input is turned off (KELO_NO_INPUT).") != off.end());
  EXPECT_TRUE(std::find(off.begin(), off.end(), "Connected: Joy-Con 2 (R), Pro Controller 2") == off.end());
}

TEST_F(MenuTest, SplitPageAssignRow) {
  Menu& m = open();
  go(MenuPage::SplitScreen);
  // The Player 2 controller setting is locked too while split-screen is off, but it is drawn as a
  // setting row and so is not in this list.
  EXPECT_EQ(texts_of(page_contents(m, host), Item::Kind::LockedRow), std::vector<std::string>{"Assign player 2…"});
  m.split_screen = true;
  m.assign_player_two(host, input::PlayerTwoInput::keyboard());
  // The notice lasts four seconds on the fixture's clock: at 3999 ms it still shows, and at
  // exactly 4000 ms the row is back to its normal text with the current choice.
  host.t += std::chrono::milliseconds(3999);
  EXPECT_EQ(texts_of(page_contents(m, host), Item::Kind::TextRow)[0], "Player 2 now uses: Keyboard");
  host.t += std::chrono::milliseconds(1);
  EXPECT_EQ(texts_of(page_contents(m, host), Item::Kind::TextRow)[0], "Assign player 2… (Keyboard)");
}

// With player 2 on the keyboard in split-screen, player 1 keeps the gamepads and the Switch 2
// controllers: while neither is connected the Player 2 controller row says that player 1 has none,
// and the line follows the controllers as they come and go (the page is built anew each pass).
TEST_F(MenuTest, PlayerOneWithoutAControllerIsSaidUnderPlayerTwosRow) {
  const std::string said =
      "Player 1 has no controller: player 2 uses the keyboard and no gamepad is connected. Connect a gamepad for "
      "player 1, or choose another controller for player 2.";
  Menu& m = open();
  go(MenuPage::SplitScreen);
  step(SettingId::SplitScreen, +1);
  const auto pads = [](std::vector<input::GamepadEntry> list) {
    // The pad list is shared input state, so it is replaced under the registry's lock.
    std::lock_guard lock(input::registry_lock());
    input::registry().pads = std::move(list);
  };
  // The line under the row of `text`, when there is one.
  const auto under = [&](const std::string& text) -> std::optional<std::string> {
    const std::vector<Item> items = page_contents(m, host);
    const auto row = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.setting.text == text; });
    // Gives nothing when the row is missing, is the last item, or is followed by something other
    // than a label.
    if (row == items.end() || row + 1 == items.end() || row[1].kind != Item::Kind::Label) return std::nullopt;
    return row[1].text;
  };
  EXPECT_EQ(under("Player 2 controller: All gamepads"), std::nullopt) << "player 2 on the gamepads";
  step(SettingId::PlayerTwo, +1);
  // One step from "All gamepads" must land on the keyboard; every case below rests on that.
  ASSERT_EQ(m.p2_sources[m.p2_index].name, "Keyboard");
  struct Case {
    const char* name;
    std::vector<input::GamepadEntry> pads;
    bool switch_pad;
    bool split;
    bool line;
  };
  // Each case sets the pads, the Switch 2 controller and split-screen anew, so it does not lean on
  // the one before. Either kind of controller is enough to remove the line, and so is turning
  // split-screen off with nothing connected.
  for (const Case& c :
       {Case{"nothing connected", {}, false, true, true},
        Case{"a gamepad connects", {{"Pad", 7, {}}}, false, true, false}, Case{"it goes again", {}, false, true, true},
        Case{"a Switch 2 controller", {}, true, true, false}, Case{"split-screen off", {}, false, false, false}}) {
    SCOPED_TRACE(c.name);
    pads(c.pads);
    host.ble.connected[1] = c.switch_pad;
    m.split_screen = c.split;
    EXPECT_EQ(under("Player 2 controller: Keyboard"), c.line ? std::optional(said) : std::nullopt);
  }
  // The registry does not belong to the menu or the host, so the list is left empty for whatever
  // runs next in this process.
  pads({});
}

}  // namespace
}  // namespace zephlyn::menu::test
