// A save export or import that ends while the pause menu is closed still reaches the player: the App
// takes the outcome in every redraw (no window is needed for that step), shows its text as a toast
// and under the menu's rows, and restarts at once after an import; the run that the restart started
// shows the notice it was handed when its game starts. A folder row's opener that fails after the
// menu closed, or while it shows another page than the row's, is said the same way.
#include <gtest/gtest.h>

#include "kelo_sys/files.h"
#include "kelo_sys/process.h"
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

#include <fcntl.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
  // The toast is about the row the line stands under: the menu opened again says it there.
  EXPECT_NE(app.toasts.toasts[0].about, 0u);
  EXPECT_TRUE(screen.said_on_screen().empty());
  screen.open_over(zephlyn::menu::WindowSnapshot{});
  EXPECT_EQ(screen.said_on_screen(), std::vector<uint64_t>{app.toasts.toasts[0].about});
  screen.close(app);

  // An import whose restart fails says so once the restart has its answer, in a redraw of its own,
  // and the redraws after it have nothing more to take.
  save_transfer::put_result(save_transfer::Imported{});
  ASSERT_TRUE(kelo_test::wait_until(
      [&] {
        app.redraw();
        return app.toasts.toasts.size() > 1;
      },
      std::chrono::seconds(30)))
      << "no toast of the import's restart within 30 s";
  app.redraw();
  ASSERT_EQ(app.toasts.toasts.size(), 2u);
  EXPECT_EQ(app.toasts.toasts[1].text,
            "Save imported, but couldn't restart: No such file or directory (os error 2). The imported save is in "
            "place, and the next start loads it: quit and start Zephlyn again. Until then your progress isn't saved.");
}

// The program's menu, opened, with the openers' wakes coming to a queue of the case's: each wake
// comes once an opener's failure waits for the menu (one queue a process: the program's events go to
// the first one set).
class OpenerFailures : public ClosedMenu {
 protected:
  void SetUp() override {
    ClosedMenu::SetUp();
    zephlyn::link::set_event_proxy(events()->proxy());
    events()->drain();
    auto owned = std::make_unique<zephlyn::menu::MenuScreen>(zephlyn::menu::program_menu_parts(), refused);
    screen = owned.get();
    app.menu = std::move(owned);
    screen->open_over(zephlyn::menu::WindowSnapshot{});
  }
  static const std::shared_ptr<zephlyn::link::EventQueue>& events() {
    static const std::shared_ptr<zephlyn::link::EventQueue> queue = zephlyn::link::EventQueue::make();
    return queue;
  }
  bool wait_for_wake() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end)
      if (!events()->wait_and_drain(std::chrono::milliseconds(100)).empty()) return true;
    return false;
  }
  // Enter on the save folder row of the Paused page: the opener numbered n starts.
  void open_save_folder(const kelo_test::StandInOpener& stand_in, int n) {
    zephlyn::menu::Menu& m = *screen->menu();
    m.page = zephlyn::menu::MenuPage::Paused;
    const std::vector<zephlyn::menu::MenuRow> rows = m.rows();
    const auto row =
        std::find(rows.begin(), rows.end(), zephlyn::menu::MenuRow::of(zephlyn::menu::MenuRow::Kind::OpenSaveFolder));
    ASSERT_NE(row, rows.end());
    m.selected = std::size_t(row - rows.begin());
    const uint8_t enter = *zephlyn::input::parse_key("Enter");
    screen->handle_key(app, enter, false, true);
    screen->handle_key(app, enter, false, false);
    ASSERT_TRUE(kelo_test::wait_until([&] { return stand_in.started(n); }, std::chrono::seconds(30)))
        << "opener " << n << " did not start within 30 s";
  }
  // The line the save folder row's opener failure gives, with its exit status.
  static std::string said(int status) {
    return fmt::format("No file manager could show the folder. Open it yourself at {} (xdg-open: exit status {})",
                       zephlyn::sys::data_dir().native(), status);  // (chosen once a process: the first case's dir)
  }
  zephlyn::menu::MenuScreen* screen = nullptr;
};

// The save folder row used twice, then the menu closed. The first opener fails: the row has a newer
// one, so nothing is said. The newer one fails: the next redraw says it as a toast, and the row
// carries it for the next opening.
TEST_F(OpenerFailures, AnOpenerThatFailsAfterTheMenuClosedIsAToastOfTheNextRedraw) {
  kelo_test::StandInOpener stand_in(dir / "opener", {3, 4}, /*held=*/true);
  stand_in.put_on_path();
  zephlyn::menu::Menu& m = *screen->menu();
  testing::internal::CaptureStderr();
  for (int n = 0; n < 2; ++n) open_save_folder(stand_in, n);
  screen->close(app);
  ASSERT_FALSE(screen->is_open());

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
  ASSERT_EQ(app.toasts.toasts.size(), 1u);
  EXPECT_EQ(app.toasts.toasts[0].text, said(4));
  ASSERT_TRUE(m.folder_status);
  EXPECT_EQ(m.folder_status->row, zephlyn::menu::MenuRow::Kind::OpenSaveFolder);
  EXPECT_EQ(m.folder_status->text, said(4));
}

// With the menu open, a failure is a toast while another page than its row's is shown, and only the
// row's line while the row's page is.
TEST_F(OpenerFailures, AnOpenMenuSaysAFailureAsAToastWhileItShowsAnotherPage) {
  kelo_test::StandInOpener stand_in(dir / "opener", {3, 4}, /*held=*/true);
  stand_in.put_on_path();
  zephlyn::menu::Menu& m = *screen->menu();
  testing::internal::CaptureStderr();
  open_save_folder(stand_in, 0);
  m.page = zephlyn::menu::MenuPage::Display;
  stand_in.release(0);
  const bool first = wait_for_wake();
  app.redraw();
  const std::vector<zephlyn::toast::Toast> elsewhere = app.toasts.toasts;
  // The toast is about the row: taken back once the row's page, with its line, is shown.
  const std::vector<uint64_t> on_display = screen->said_on_screen();
  m.page = zephlyn::menu::MenuPage::Paused;
  const std::vector<uint64_t> on_paused = screen->said_on_screen();
  screen->close(app);
  const std::vector<uint64_t> closed = screen->said_on_screen();
  screen->open_over(zephlyn::menu::WindowSnapshot{});
  const std::vector<uint64_t> reopened = screen->said_on_screen();
  open_save_folder(stand_in, 1);
  stand_in.release(1);
  const bool second = wait_for_wake();
  app.redraw();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << "no wake within 30 s of the first opener's release";
  ASSERT_TRUE(second) << "no wake within 30 s of the second opener's release";
  ASSERT_TRUE(screen->is_open());
  ASSERT_EQ(elsewhere.size(), 1u) << "no toast while the Display page is shown";
  EXPECT_EQ(elsewhere[0].text, said(3));
  EXPECT_NE(elsewhere[0].about, 0u);
  EXPECT_TRUE(on_display.empty());
  EXPECT_EQ(on_paused, std::vector<uint64_t>{elsewhere[0].about});
  EXPECT_TRUE(closed.empty());
  EXPECT_EQ(reopened, std::vector<uint64_t>{elsewhere[0].about});
  EXPECT_EQ(app.toasts.toasts.size(), 1u) << "a toast while the row's own page is shown";
  ASSERT_TRUE(m.folder_status);
  EXPECT_EQ(m.folder_status->text, said(4));
}

TEST_F(ClosedMenu, AnImportRestartsAtOnce) {
  zephlyn::menu::MenuScreen& screen = closed_menu(started);
  ASSERT_FALSE(screen.is_open());
  zephlyn::link::GAME_PARKED.store(true);  // no game thread runs here
  EXPECT_EXIT(
      {
        save_transfer::put_result(save_transfer::Imported{});
        (void)kelo_test::wait_until(
            [&] {
              app.redraw();
              return false;
            },
            std::chrono::seconds(30));
        std::fputs("the redraws went on for 30 s\n", stderr);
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

// A portable install whose folder cannot be written (portable.txt beside the test's program, which
// these file operations say is there, in a folder they refuse to create files in) is a toast of the
// game start, once, at every start: the data-folder hint does not tell it again.
struct UnwritablePortableInstall : kelo_sys::FileOps {
  std::filesystem::path exe_dir = kelo_sys::process::exe_path()->parent_path();
  int is_non_dir(const char* path) override {
    return std::filesystem::path(path) == exe_dir / "portable.txt" ? 1 : FileOps::is_non_dir(path);
  }
  int open(const char* path, int flags, mode_t mode) override {
    if ((flags & O_CREAT) && std::filesystem::path(path).parent_path() == exe_dir) return -EPERM;
    return FileOps::open(path, flags, mode);
  }
};

TEST(StartNotices, AnUnwritablePortableInstallIsAToastOfTheGameStart) {
  zephlyn_test::TempDir home;
  unsetenv("KELO_DATA_DIR");
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  UnwritablePortableInstall ops;
  kelo_sys::ScopedFileOps scoped(ops);
  ASSERT_EQ(zephlyn::sys::data_dir(), home / "Zephlyn");
  std::ofstream(home / "Zephlyn" / "kelo.eep") << "a later start: the folder used instead has a save of its own";
  const std::string told = "Zephlyn found its portable folder " + ops.exe_dir.string() +
                           " but can't write to it, so it keeps its saves and settings in " +
                           (home / "Zephlyn").string() + " instead.";
  zephlyn::app::App app;
  const auto before = zephlyn::toast::Clock::now();
  app.push_start_notices(false);
  const auto after = zephlyn::toast::Clock::now();
  std::vector<std::string> about_the_folder;
  for (const zephlyn::toast::Toast& t : app.toasts.toasts) {
    if (t.text.find(ops.exe_dir.string()) == std::string::npos) continue;
    about_the_folder.push_back(t.text);
    EXPECT_GE(t.deadline, before + std::chrono::seconds(15));
    EXPECT_LE(t.deadline, after + std::chrono::seconds(15));
  }
  EXPECT_EQ(about_the_folder, std::vector<std::string>{told});
}

}  // namespace
