// The menu's save tools over the real save: the Unlock row's second press unlocks and restarts, and
// the window takes a transfer's outcome into the menu's status text.
#include "zephlyn/menu/save_tools.h"

#include "kelo_platform/eeprom.h"
#include "menu_fixture.h"
#include "zephlyn/save_transfer.h"
#include "zephlyn/unlock/save_block.h"

#include <gmock/gmock.h>

namespace zephlyn::menu::test {
namespace {

kelo_sys::IoResult<pid_t> refused(const sys::RelaunchCommand&) { return kelo::unexpected(kelo_sys::io_error(2, "")); }
kelo_sys::IoResult<pid_t> started(const sys::RelaunchCommand&) { return pid_t{77}; }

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
  MenuSaveTools tools(kelo_sys::dialog::system_dialogs(), refused);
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
      {save_transfer::Imported{},
       "Save imported, but couldn't restart: No such file or directory (os error 2). The imported save is in "
       "place, and the next start loads it: quit and start Zephlyn again. Until then your progress isn't saved.",
       true},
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
      EXPECT_FALSE(taken->exit_now);
      EXPECT_FALSE(m.restart_error) << "the restart's error moved into the status";
    }
  }
}

// An import's restart that starts the new process ends this one: through the open menu's closing
// steps, or at once while the menu is closed. The new run is told that the save was imported.
TEST_F(MenuSaveToolsTest, AStartedRestartEndsTheRunOpenOrClosed) {
  std::vector<std::optional<std::string>> notices;
  MenuSaveTools tools(kelo_sys::dialog::system_dialogs(),
                      [&](const sys::RelaunchCommand& command) -> kelo_sys::IoResult<pid_t> {
                        notices.push_back(command.notice);
                        return pid_t{77};
                      });
  tools.attach(host);
  Menu& m = open();
  for (bool shown : {true, false}) {
    m.open = shown;
    m.exit_after_restart = false;
    save_transfer::put_result(save_transfer::Imported{});
    const std::optional<MenuSaveTools::Taken> taken = tools.take_transfer_outcome(m);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->exit_now, !shown);
    EXPECT_EQ(taken->toast, std::nullopt);
    EXPECT_TRUE(m.exit_after_restart);
    EXPECT_FALSE(m.open) << "an open menu closes, ending the run in its closing steps";
  }
  EXPECT_EQ(notices, (std::vector<std::optional<std::string>>{"Save imported.", "Save imported."}));
}

TEST_F(MenuSaveToolsTest, TheUnlockRowsSecondPressUnlocksAndRestarts) {
  setenv("KELO_EEP", host.save_path().c_str(), 1);
  std::string image(2048, '\0');
  image[0] = image[256] = 'h';
  image[1] = image[257] = 'v';
  put(host.save_path(), image);
  ToolsHost tools_host;
  tools_host.dir = host.dir;
  MenuSaveTools tools(kelo_sys::dialog::system_dialogs(), started);
  tools.attach(tools_host);
  tools_host.tools = &tools;
  open_menu(menu, window, tools_host);
  go(MenuPage::Paused);
  select(MenuRow::of(MenuRow::Kind::Unlock));
  testing::internal::CaptureStderr();
  menu->activate(tools_host);
  EXPECT_TRUE(menu->open) << "the first press only arms";
  menu->activate(tools_host);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::HasSubstr("[unlock] save unlocked; previous save kept as "));
  EXPECT_TRUE(menu->exit_after_restart);
  EXPECT_FALSE(menu->open);
  EXPECT_FALSE(menu->unlock_result);
  const std::string saved = bytes_of(host.save_path());
  ASSERT_EQ(saved.size(), 2048u);
  const auto block = std::span<const uint8_t, 256>(reinterpret_cast<const uint8_t*>(saved.data()), 256);
  EXPECT_EQ(unlock::unpack_fields(block)[0], 100);
  EXPECT_EQ(bytes_of(host.dir / "kelo.eep.before-unlock"), image);
}

}  // namespace
}  // namespace zephlyn::menu::test
