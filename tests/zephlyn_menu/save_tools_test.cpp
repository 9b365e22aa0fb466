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

TEST_F(MenuSaveToolsTest, TheWindowTakesEachOutcome) {
  MenuSaveTools tools(kelo_sys::dialog::system_dialogs(), refused);
  tools.attach(host);
  Menu& m = open();
  EXPECT_FALSE(tools.take_transfer_outcome(m));

  ASSERT_TRUE(save_transfer::try_start(save_transfer::Direction::Export));
  save_transfer::put_result(save_transfer::Exported{});
  EXPECT_TRUE(tools.transfer_running());
  EXPECT_TRUE(tools.take_transfer_outcome(m));
  EXPECT_FALSE(tools.transfer_running());
  ASSERT_TRUE(m.transfer_status);
  EXPECT_EQ(m.transfer_status->text, "Save exported.");
  EXPECT_FALSE(m.transfer_status->error);

  save_transfer::put_result(save_transfer::Failed{"That save file is empty."});
  tools.take_transfer_outcome(m);
  EXPECT_EQ(m.transfer_status->text, "That save file is empty.");
  EXPECT_TRUE(m.transfer_status->error);

  save_transfer::put_result(save_transfer::Cancelled{});
  tools.take_transfer_outcome(m);
  EXPECT_FALSE(m.transfer_status);

  save_transfer::put_result(save_transfer::Imported{});
  tools.take_transfer_outcome(m);
  ASSERT_TRUE(m.transfer_status);
  EXPECT_EQ(m.transfer_status->text,
            "Save imported. Couldn't restart: No such file or directory (os error 2) Close Zephlyn and open it again.");
  EXPECT_TRUE(m.transfer_status->error);
  EXPECT_FALSE(m.restart_error) << "the restart's error moved into the status";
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
