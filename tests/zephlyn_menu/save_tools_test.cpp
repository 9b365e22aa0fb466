// The menu's save tools over the real save: the Unlock row's second press unlocks and restarts, and
// the window takes a transfer's outcome into the menu's status text.
#include "zephlyn/menu/save_tools.h"

#include "kelo_platform/eeprom.h"
#include "menu_fixture.h"
#include "zephlyn/menu/page.h"
#include "zephlyn/save_transfer.h"
#include "zephlyn/unlock/save_block.h"

#include <gmock/gmock.h>

namespace zephlyn::menu::test {
namespace {

// The tools in front of the fixture's host, as the program wires them.
class ToolsHost : public FakeHost {
 public:
  MenuSaveTools* tools = nullptr;
  void unlock_everything(Menu& m) override { tools->unlock_everything(m); }
};

class MenuSaveToolsTest : public MenuTest {};

// Every redraw takes the outcome into the status text, open menu or not; a closed menu cannot show
// that text, so it also comes back for a toast.
TEST_F(MenuSaveToolsTest, TheWindowTakesEachOutcomeWithTheMenuOpenOrClosed) {
  MenuSaveTools tools(kelo_sys::dialog::system_dialogs());
  tools.attach(host);
  Menu& m = open();
  EXPECT_FALSE(tools.take_transfer_outcome(m));
  struct Case {
    save_transfer::SaveTransferResult outcome;
    std::optional<std::string> text;
    bool error = false;
  } cases[] = {
      {save_transfer::Exported{"/home/p/saves/kelo.eep"}, "Save exported to /home/p/saves/kelo.eep.", false},
      {save_transfer::Failed{"That save file is empty."}, "That save file is empty.", true},
      {save_transfer::Cancelled{}, std::nullopt},
  };
  for (bool shown : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (shown ? "open: " : "closed: ") << c.text.value_or("cancelled"));
      m.open = shown;
      m.transfer_status = Menu::TransferStatus{"an older text", false};
      ASSERT_TRUE(save_transfer::try_start(save_transfer::Direction::Import));
      save_transfer::put_result(c.outcome);
      EXPECT_TRUE(tools.transfer_running());
      const std::optional<MenuSaveTools::Taken> taken = tools.take_transfer_outcome(m);
      ASSERT_TRUE(taken);
      EXPECT_FALSE(tools.transfer_running());
      EXPECT_EQ(m.transfer_status.has_value(), c.text.has_value());
      if (m.transfer_status && c.text) {
        EXPECT_EQ(m.transfer_status->text, *c.text);
        EXPECT_EQ(m.transfer_status->error, c.error);
      }
      EXPECT_EQ(taken->toast, shown ? std::nullopt : c.text);
      EXPECT_FALSE(m.restarting) << "a restart after no import";
    }
  }
}

// An import begins the restart on the new save, open menu or closed, and the new run is told that the
// save was imported. A new run that starts ends this one (the menu closed for that); one that does not
// is told under the Import row, with where the save is and what to do.
TEST_F(MenuSaveToolsTest, AnImportRestartsOnTheImportedSave) {
  MenuSaveTools tools(kelo_sys::dialog::system_dialogs());
  tools.attach(host);
  Menu& m = open();
  m.transfer_row = MenuRow::Kind::ImportSave;
  for (bool started : {true, false}) {
    for (bool shown : {true, false}) {
      SCOPED_TRACE(testing::Message() << (started ? "started, " : "not started, ") << (shown ? "open" : "closed"));
      host.calls.clear();
      host.spawn_error = started ? std::nullopt : std::optional(kelo_sys::IoError{2, "No such file (os error 2)"});
      m.open = shown;
      m.exit_after_restart = false;
      m.restart_failure.reset();
      save_transfer::put_result(save_transfer::Imported{});
      const std::optional<MenuSaveTools::Taken> taken = tools.take_transfer_outcome(m);
      ASSERT_TRUE(taken);
      EXPECT_EQ(taken->toast, std::nullopt);
      EXPECT_EQ(host.calls, std::vector<std::string>{"restart: Save imported."});
      ASSERT_TRUE(m.restarting);
      EXPECT_EQ(m.restarting->row, MenuRow::Kind::ImportSave);
      EXPECT_EQ(restart_end(), started ? Menu::RestartEnd::Started : Menu::RestartEnd::Failed);
      EXPECT_EQ(m.exit_after_restart, started);
      EXPECT_EQ(m.open, shown && !started);
      const std::optional<Menu::RestartFailure> failure =
          started ? std::nullopt
                  : std::optional(Menu::RestartFailure{
                        MenuRow::Kind::ImportSave,
                        "Save imported, but couldn't restart: No such file (os error 2). The imported save is in "
                        "place, and the next start loads it: quit and start Zephlyn again. Until then your progress "
                        "isn't saved."});
      EXPECT_EQ(m.restart_failure, failure);
    }
  }
}

// The Unlock row's second press unlocks and restarts. Its backup makes the Restore row come at once,
// which the row's failure, when the restart fails, names.
TEST_F(MenuSaveToolsTest, TheUnlockRowsSecondPressUnlocksAndRestarts) {
  for (bool started : {true, false}) {
    SCOPED_TRACE(started ? "started" : "not started");
    kelo_platform::headless::WRITES_SUSPENDED.store(false);
    fs::remove(host.save_path().native() + ".before-unlock");
    setenv("KELO_EEP", host.save_path().c_str(), 1);
    std::string image(2048, '\0');
    image[0] = image[256] = 'h';
    image[1] = image[257] = 'v';
    put(host.save_path(), image);
    {
      kelo_platform::headless::EepromGuard g;  // as a run that has just read it
      std::copy(image.begin(), image.end(), g.image().begin());
    }
    ToolsHost tools_host;
    tools_host.dir = host.dir;
    tools_host.spawn_error = started ? std::nullopt : std::optional(kelo_sys::IoError{2, "No such file (os error 2)"});
    MenuSaveTools tools(kelo_sys::dialog::system_dialogs());
    tools.attach(tools_host);
    tools_host.tools = &tools;
    menu.reset();
    open_menu(menu, window, tools_host);
    go(MenuPage::Paused);
    const MenuRow restore = MenuRow::of(MenuRow::Kind::Restore);
    const std::vector<MenuRow> before = menu->rows();
    ASSERT_EQ(std::count(before.begin(), before.end(), restore), 0) << "no backup yet";
    select(MenuRow::of(MenuRow::Kind::Unlock));
    testing::internal::CaptureStderr();
    menu->activate(tools_host);
    EXPECT_TRUE(menu->open) << "the first press only arms";
    menu->activate(tools_host);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, testing::HasSubstr("[unlock] save unlocked; previous save kept as "));
    EXPECT_EQ(bytes_of(host.dir / "kelo.eep.before-unlock"), image);
    const std::vector<MenuRow> rows = menu->rows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), restore), 1) << "the Restore row did not come with the backup";
    EXPECT_EQ(rows.at(menu->selected), MenuRow::of(MenuRow::Kind::Unlock)) << "the selection left its row";
    EXPECT_EQ(tools_host.calls, std::vector<std::string>{"restart: Everything is unlocked."});
    // Only the row that asked says that its restart is under way.
    std::vector<std::string> restarting;
    for (const PageItem& it : page_contents(*menu, tools_host))
      if (it.text.ends_with(RESTARTING)) restarting.push_back(it.text);
    EXPECT_EQ(restarting, std::vector<std::string>{"Unlock everything (restarting…)"});
    std::optional<Menu::RestartEnd> end;
    (void)kelo_test::wait_until([&] { return (end = menu->take_restart_outcome()).has_value(); },
                                std::chrono::seconds(30));
    EXPECT_EQ(end, started ? Menu::RestartEnd::Started : Menu::RestartEnd::Failed);
    EXPECT_EQ(menu->exit_after_restart, started);
    EXPECT_EQ(menu->open, !started);
    EXPECT_FALSE(menu->unlock_result);
    if (!started) {
      ASSERT_TRUE(menu->restart_failure);
      EXPECT_EQ(menu->restart_failure->row, MenuRow::Kind::Unlock);
      EXPECT_THAT(menu->restart_failure->text, testing::StartsWith("Unlocked, but couldn't restart: No such file"));
    }
    const std::string saved = bytes_of(host.save_path());
    ASSERT_EQ(saved.size(), 2048u);
    const auto block = std::span<const uint8_t, 256>(reinterpret_cast<const uint8_t*>(saved.data()), 256);
    EXPECT_EQ(unlock::unpack_fields(block)[0], 100);
  }
}

}  // namespace
}  // namespace zephlyn::menu::test
