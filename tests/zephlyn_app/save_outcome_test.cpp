// A save export or import that ends while the pause menu is closed still reaches the player: the App
// takes the outcome in every redraw (no window is needed for that step), shows its text as a toast
// and under the menu's rows, and restarts at once after an import; the run that the restart started
// shows the notice it was handed when its game starts.
#include <gtest/gtest.h>

#include "zephlyn/app/app.h"
#include "zephlyn/link/exit.h"
#include "zephlyn/menu/pass.h"
#include "zephlyn/save_transfer.h"
#include "zephlyn/sys/sys.h"
#include "zephlyn_sys/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

namespace save_transfer = zephlyn::save_transfer;

kelo_sys::IoResult<pid_t> refused(const zephlyn::sys::RelaunchCommand&) {
  return kelo::unexpected(kelo_sys::io_error(2, ""));
}
kelo_sys::IoResult<pid_t> started(const zephlyn::sys::RelaunchCommand&) { return pid_t{77}; }

class ClosedMenu : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KELO_DATA_DIR", dir.path().c_str(), 1);
    setenv("KELO_EEP", (dir / "kelo.eep").c_str(), 1);
  }
  // The program's menu, opened once (an outcome only comes from its rows) over a window state of
  // its own, since there is no window here, and closed again.
  zephlyn::menu::MenuScreen& closed_menu(const zephlyn::sys::Spawner& spawner) {
    auto owned = std::make_unique<zephlyn::menu::MenuScreen>(zephlyn::menu::program_menu_parts(), spawner);
    zephlyn::menu::MenuScreen& screen = *owned;
    app.menu = std::move(owned);
    screen.open_over(zephlyn::menu::WindowSnapshot{});
    screen.close(app);
    return screen;
  }
  zephlyn_test::TempDir dir;
  zephlyn::app::App app;
};

TEST_F(ClosedMenu, AnOutcomeIsTakenInTheNextRedrawAndShownAsAToast) {
  zephlyn::menu::MenuScreen& screen = closed_menu(refused);
  ASSERT_FALSE(screen.is_open());
  ASSERT_TRUE(save_transfer::try_start(save_transfer::Direction::Import));
  save_transfer::put_result(save_transfer::Failed{"That save file is empty."});
  app.redraw();
  EXPECT_EQ(save_transfer::running(), save_transfer::Running::Idle) << "the rows work again";
  ASSERT_EQ(app.toasts.toasts.size(), 1u);
  EXPECT_EQ(app.toasts.toasts[0].text, "That save file is empty.");
  ASSERT_TRUE(screen.menu()->transfer_status);
  EXPECT_EQ(screen.menu()->transfer_status->text, "That save file is empty.");

  // An import whose restart fails says so, and the next redraw has nothing more to take.
  save_transfer::put_result(save_transfer::Imported{});
  app.redraw();
  app.redraw();
  ASSERT_EQ(app.toasts.toasts.size(), 2u);
  EXPECT_EQ(app.toasts.toasts[1].text,
            "Save imported. Couldn't restart: No such file or directory (os error 2) Close Zephlyn and open it again.");
}

TEST_F(ClosedMenu, AnImportRestartsAtOnce) {
  zephlyn::menu::MenuScreen& screen = closed_menu(started);
  ASSERT_FALSE(screen.is_open());
  zephlyn::link::GAME_PARKED.store(true);  // no game thread runs here
  EXPECT_EXIT(
      {
        save_transfer::put_result(save_transfer::Imported{});
        app.redraw();
        std::fputs("the redraw went on\n", stderr);
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ClosedMenu, TheRestartsNoticeIsAToastOfTheGameStart) {
  unsetenv("KELO_RESTART_NOTICE");
  zephlyn::sys::take_restart_notice();
  app.push_start_notices(false);
  const std::size_t others = app.toasts.toasts.size();
  setenv("KELO_RESTART_NOTICE", "Save imported.", 1);
  zephlyn::sys::take_restart_notice();  // as start-up takes it
  const auto before = zephlyn::toast::Clock::now();
  app.push_start_notices(false);
  const auto after = zephlyn::toast::Clock::now();
  ASSERT_EQ(app.toasts.toasts.size(), 2 * others + 1) << "the same notices again, and the restart's";
  const zephlyn::toast::Toast& shown = app.toasts.toasts[others];
  EXPECT_EQ(shown.text, "Save imported.");
  EXPECT_GE(shown.deadline, before + std::chrono::seconds(10));
  EXPECT_LE(shown.deadline, after + std::chrono::seconds(10));
}

}  // namespace
