// The pause menu while its file dialog is open, as the window hands it keys and requests (no window
// is needed for that): the settings key, the pad's settings button (AppEvent::ToggleMenu) and Escape
// leave it open over the paused game, and once the dialog has ended they work again, also when the
// dialog ended because it had stopped answering. A close request still closes the menu and ends the
// loop with the dialog open.
#include <gtest/gtest.h>

#include "kelo_platform/os/os.h"
#include "zephlyn/app/app.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/menu/pass.h"
#include "zephlyn/save_transfer.h"
#include "zephlyn_sys/temp_dir.h"

#include <SDL.h>

#include "support/wait.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace save_transfer = zephlyn::save_transfer;
using kelo_platform::os::GAME_PAUSED;
using zephlyn::MENU_OPEN;

kelo_sys::IoResult<pid_t> refused(const zephlyn::sys::RelaunchCommand&) {
  return kelo::unexpected(kelo_sys::io_error(2, ""));
}

class MenuDialog : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KELO_DATA_DIR", dir.path().c_str(), 1);
    setenv("KELO_EEP", (dir / "kelo.eep").c_str(), 1);
    auto owned = std::make_unique<zephlyn::menu::MenuScreen>(zephlyn::menu::program_menu_parts(), refused);
    screen = owned.get();
    app.menu = std::move(owned);
    // Opened over a window state of its own (there is no window here), as the settings key does.
    screen->open_over(zephlyn::menu::WindowSnapshot{});
    ASSERT_TRUE(MENU_OPEN.load());
    ASSERT_NE(GAME_PAUSED.load(), 0);
  }
  void key(const char* name, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = SDL_GetScancodeFromName(name);
    ASSERT_NE(e.key.keysym.scancode, SDL_SCANCODE_UNKNOWN) << name;
    app.window_event(e);
  }
  void tap(const char* name) {
    key(name, true);
    key(name, false);
  }
  bool open() const { return MENU_OPEN.load() && screen->is_open() && GAME_PAUSED.load() != 0; }

  zephlyn_test::TempDir dir;
  zephlyn::app::App app;
  zephlyn::menu::MenuScreen* screen = nullptr;
};

TEST_F(MenuDialog, NeitherTheSettingsKeyNorTheMenuEventNorEscapeResumesTheGameUnderTheDialog) {
  // The Export row started its worker, whose dialog is open.
  ASSERT_TRUE(save_transfer::try_start(save_transfer::Direction::Export));
  EXPECT_TRUE(screen->waiting_for_dialog());
  tap("F10");
  EXPECT_TRUE(open()) << "the settings key";
  app.user_event(zephlyn::link::AppEvent{zephlyn::link::AppEvent::ToggleMenu{}});
  EXPECT_TRUE(open()) << "the pad's settings button";
  tap("Escape");
  EXPECT_TRUE(open()) << "Escape";
  EXPECT_EQ(save_transfer::running(), save_transfer::Running::Export);

  // The dialog is cancelled: the next redraw takes the outcome, and the keys work again.
  save_transfer::put_result(save_transfer::Cancelled{});
  app.redraw();
  EXPECT_EQ(save_transfer::running(), save_transfer::Running::Idle);
  EXPECT_FALSE(screen->waiting_for_dialog());
  tap("F10");
  EXPECT_FALSE(MENU_OPEN.load());
  EXPECT_EQ(GAME_PAUSED.load(), 0);
}

// The Export row's dialog is the system's, which stops (SIGSTOP) once it runs: the dialog is ended,
// and the menu takes its keys again with the failure under its rows.
TEST_F(MenuDialog, ADialogThatStopsAnsweringGivesTheMenuItsKeysBack) {
  const std::filesystem::path zenity = dir / "zenity";
  std::ofstream(zenity) << "#!/bin/sh\nkill -STOP $$\n";
  std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
  setenv("PATH", dir.path().c_str(), 1);
  // Up from Resume past Quit and Import to Export save…, and Enter.
  for (const char* k : {"Up", "Up", "Up", "Return"}) tap(k);
  ASSERT_TRUE(screen->waiting_for_dialog()) << "the Export row started no transfer";
  tap("F10");
  EXPECT_TRUE(open()) << "the settings key while the dialog runs";
  EXPECT_TRUE(kelo_test::wait_until(
      [&] {
        app.redraw();
        return !screen->waiting_for_dialog();
      },
      std::chrono::seconds(30)))
      << "the menu still waits for the stopped dialog";
  ASSERT_TRUE(screen->menu()->transfer_status);
  EXPECT_EQ(screen->menu()->transfer_status->text,
            "The file dialog ended without an answer (zenity stopped answering), so the save wasn't exported.");
  tap("F10");
  EXPECT_FALSE(MENU_OPEN.load());
}

TEST_F(MenuDialog, WhileTheDialogIsOpenOnlyACloseRequestEndsTheMenuAndTheLoop) {
  ASSERT_TRUE(save_transfer::try_start(save_transfer::Direction::Import));
  tap("F10");
  EXPECT_TRUE(open()) << "the settings key";
  EXPECT_FALSE(app.exit_requested);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  app.window_event(quit);
  EXPECT_TRUE(app.exit_requested);
  EXPECT_FALSE(MENU_OPEN.load());
  EXPECT_EQ(GAME_PAUSED.load(), 0);
}

}  // namespace
