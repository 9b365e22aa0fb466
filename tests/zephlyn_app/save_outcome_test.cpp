// A save export or import that ends while the pause menu is closed still reaches the player: the App
// takes the outcome in every redraw (no window is needed for that step), shows its text as a toast
// and under the menu's rows, and restarts at once after an import; the run that the restart started
// shows the notice it was handed when its game starts. A folder row's opener that fails after the
// menu closed is said the same way.
#include <gtest/gtest.h>

#include "support/stand_in_opener.h"
#include "support/wait.h"
#include "zephlyn/app/app.h"
#include "zephlyn/input/names.h"
#include "zephlyn/link/events.h"
#include "zephlyn/link/exit.h"
#include "zephlyn/menu/pass.h"
#include "zephlyn/save_transfer.h"
#include "zephlyn/sys/sys.h"
#include "zephlyn_sys/temp_dir.h"

#include <algorithm>
#include <chrono>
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

// The save folder row used twice, then the menu closed. The first opener fails: the row has a newer
// one, so nothing is said. The newer one fails: the next redraw says it as a toast, and the row
// carries it for the next opening.
TEST_F(ClosedMenu, AnOpenerThatFailsAfterTheMenuClosedIsAToastOfTheNextRedraw) {
  // The openers' wakes come here, each once its failure waits for the menu (one queue a process:
  // the program's events go to the first one set).
  static const std::shared_ptr<zephlyn::link::EventQueue> events = zephlyn::link::EventQueue::make();
  zephlyn::link::set_event_proxy(events->proxy());
  events->drain();
  auto wait_for_wake = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end)
      if (!events->wait_and_drain(std::chrono::milliseconds(100)).empty()) return true;
    return false;
  };
  kelo_test::StandInOpener stand_in(dir / "opener", {3, 4}, /*held=*/true);
  stand_in.put_on_path();
  auto owned = std::make_unique<zephlyn::menu::MenuScreen>(zephlyn::menu::program_menu_parts(), refused);
  zephlyn::menu::MenuScreen& screen = *owned;
  app.menu = std::move(owned);
  screen.open_over(zephlyn::menu::WindowSnapshot{});
  zephlyn::menu::Menu& m = *screen.menu();
  const std::vector<zephlyn::menu::MenuRow> rows = m.rows();
  const auto row =
      std::find(rows.begin(), rows.end(), zephlyn::menu::MenuRow::of(zephlyn::menu::MenuRow::Kind::OpenSaveFolder));
  ASSERT_NE(row, rows.end());
  m.selected = std::size_t(row - rows.begin());
  const uint8_t enter = *zephlyn::input::parse_key("Enter");
  testing::internal::CaptureStderr();
  for (int n = 0; n < 2; ++n) {
    screen.handle_key(app, enter, false, true);
    screen.handle_key(app, enter, false, false);
    ASSERT_TRUE(kelo_test::wait_until([&] { return stand_in.started(n); }, std::chrono::seconds(30)))
        << "opener " << n << " did not start within 30 s";
  }
  screen.close(app);
  ASSERT_FALSE(screen.is_open());

  stand_in.release(0);
  const bool first = wait_for_wake();
  app.redraw();
  stand_in.release(1);
  const bool second = wait_for_wake();
  const size_t before = app.toasts.toasts.size();
  app.redraw();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << "no wake within 30 s of the first opener's release";
  ASSERT_TRUE(second) << "no wake within 30 s of the second opener's release";
  EXPECT_EQ(before, 0u) << app.toasts.toasts[0].text;
  // The data folder (chosen once a process, here the first case's dir).
  const std::string said =
      "Couldn't show the folder (xdg-open: exit status 4). It is at " + zephlyn::sys::data_dir().native();
  ASSERT_EQ(app.toasts.toasts.size(), 1u);
  EXPECT_EQ(app.toasts.toasts[0].text, said);
  ASSERT_TRUE(m.folder_status);
  EXPECT_EQ(m.folder_status->row, zephlyn::menu::MenuRow::Kind::OpenSaveFolder);
  EXPECT_EQ(m.folder_status->text, said);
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
