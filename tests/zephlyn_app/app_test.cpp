// The App in its window, driven as the window system drives it: events pushed into SDL's queue and
// taken by the loop's turn (`pump`). Keys for the game, the menu and the fullscreen toggle, focus loss
// in exclusive fullscreen, a close with the menu open, the window destroyed from outside, the welcome
// card, pointer positions on a scaled display and on the first-run screens, the ROM-needed screen's
// openers that fail after their start, and a game faster than a slow window. No game thread runs:
// the App has its window and its graphics but the game was never started, and frames come from the
// test through the mailbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include "kelo_audio/device.h"
#include "kelo_platform/pad_port.h"
#include "support/scoped_env.h"
#include "support/stand_in_opener.h"
#include "support/wait.h"
#include "zephlyn/app/app.h"
#include "zephlyn/firstrun/first_run.h"
#include "zephlyn/firstrun/rom_select.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/names.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/link/exit.h"
#include "zephlyn/link/mailbox.h"
#include "zephlyn/menu/pass.h"
#include "zephlyn/save_transfer.h"
#include "zephlyn/window/display_loss.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zephlyn::MENU_OPEN;
using zephlyn::app::App;

// A menu that records what the window hands it.
struct FakeMenu final : zephlyn::window::MenuPass {
  struct Key {
    uint8_t code;
    bool repeat, pressed;
  };
  int opens = 0, closes = 0;
  std::vector<Key> keys;
  std::vector<std::pair<float, float>> moves;
  std::vector<std::pair<float, float>> buttons;

  bool is_open() const override { return MENU_OPEN.load(); }
  void open(zephlyn::window::Screen& screen) override {
    ++opens;
    MENU_OPEN.store(true);
    screen.request_redraw();
  }
  void close(zephlyn::window::Screen&) override {
    ++closes;
    MENU_OPEN.store(false);
  }
  void handle_key(zephlyn::window::Screen&, uint8_t key, bool repeat, bool pressed) override {
    keys.push_back({key, repeat, pressed});
  }
  void pointer_moved(float x, float y) override { moves.emplace_back(x, y); }
  void pointer_button(float x, float y, bool) override { buttons.emplace_back(x, y); }
  void draw(zephlyn::window::Screen&, const zephlyn::window::PassTarget&) override {}
  std::optional<zephlyn::window::SurfaceRect> window_area() const override { return std::nullopt; }
  std::optional<std::string> take_toast() override { return std::nullopt; }
  std::vector<zephlyn::window::MenuNotice> poll(zephlyn::window::Screen&) override { return {}; }
  std::vector<uint64_t> said_on_screen() const override { return {}; }
  bool waiting_for_dialog() override { return false; }
};

uint8_t key(std::string_view name) { return *zephlyn::input::parse_key(name); }

std::vector<uint8_t> held_keys() {
  std::lock_guard lock(zephlyn::input::registry_lock());
  return zephlyn::input::registry().held_keys;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AppWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/x-session";
    dir_ = fs::temp_directory_path() / ("zephlyn_app_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("KELO_DATA_DIR", dir_.c_str(), 1);
    ::unsetenv("KELO_INPUT_SCRIPT");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The App and its window; with `fake_menu` a recording menu in place of the program's.
  void open(bool fake_menu = true, const std::string& toml = "") {
    if (!toml.empty()) std::ofstream(dir_ / "kelo.toml") << toml;
    app_ = zephlyn::app::create_app(false);
    zephlyn::window::OpenedWindow opened = zephlyn::window::open_window();
    app_->gfx.emplace(std::move(opened.gfx));
    if (fake_menu) {
      auto m = std::make_unique<FakeMenu>();
      menu_ = m.get();
      app_->menu = std::move(m);
    }
    turn();  // the window's own first events
  }

  void push(SDL_Event e) {
    if (e.type == SDL_WINDOWEVENT || e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_MOUSEMOTION ||
        e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP)
      e.window.windowID = SDL_GetWindowID(app_->gfx->window);
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
  void press(std::string_view name, bool down, bool repeat = false, uint16_t mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(std::string(name).c_str());
    ASSERT_NE(sc, SDL_SCANCODE_UNKNOWN) << name;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    push(e);
  }
  void window_event(SDL_WindowEventID id) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = id;
    push(e);
  }
  void motion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    push(e);
  }
  void left_button(bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    push(e);
  }
  // Loop turns until the queue is empty and no redraw is pending; false once the loop is to end.
  bool turn() {
    for (int n = 0; n < 100; ++n) {
      kelo::Result<bool> more = zephlyn::app::pump(*app_, false);
      if (!more) ADD_FAILURE() << more.error();
      if (!more || !*more) return false;
      SDL_PumpEvents();
      if (!app_->redraw_requested && SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 0)
        return true;
    }
    ADD_FAILURE() << "the queue never emptied";
    return true;
  }
  // A few loop turns, for a menu that redraws on every turn while it is open; false once the loop is
  // to end.
  bool turns(int n) {
    for (int i = 0; i < n; ++i) {
      kelo::Result<bool> more = zephlyn::app::pump(*app_, false);
      if (!more) ADD_FAILURE() << more.error();
      if (!more || !*more) return false;
    }
    return true;
  }
  uint32_t flags() const { return SDL_GetWindowFlags(app_->gfx->window); }
  bool fullscreen() const { return (flags() & SDL_WINDOW_FULLSCREEN) != 0; }

  fs::path dir_;
  std::unique_ptr<App> app_;
  FakeMenu* menu_ = nullptr;
};

TEST_F(AppWindow, EscapeBoundToAGameControlReachesTheGameAndTheSettingsKeyOpensTheMenu) {
  open();
  zephlyn::input::set_key_overrides({{"START", "Escape"}});
  press("Escape", true);
  turn();
  EXPECT_EQ(menu_->opens, 0);
  EXPECT_EQ(held_keys(), std::vector<uint8_t>{key("Escape")});
  press("Escape", false);
  press("F10", true);
  turn();
  EXPECT_EQ(menu_->opens, 1);
  EXPECT_TRUE(held_keys().empty());
  // With the menu open Escape is the menu's.
  press("F10", false);
  press("Escape", true);
  turn();
  ASSERT_FALSE(menu_->keys.empty());
  EXPECT_EQ(menu_->keys.back().code, key("Escape"));
  EXPECT_EQ(menu_->opens, 1);
}

TEST_F(AppWindow, AltEnterTogglesFullscreenAndReachesNeitherTheGameNorTheMenu) {
  open();
  struct Case {
    const char* name;
    bool menu_open;
  };
  for (const Case c : {Case{"menu closed", false}, Case{"menu open", true}}) {
    if (c.menu_open) {
      press("F10", true);
      press("F10", false);
      turn();
      ASSERT_TRUE(MENU_OPEN.load()) << c.name;
    }
    menu_->keys.clear();
    const bool was_fullscreen = fullscreen();
    press("Return", true, false, KMOD_LALT);
    press("Return", true, true, KMOD_LALT);
    press("Return", true, true, KMOD_LALT);
    press("Return", false, false, KMOD_LALT);
    turn();
    EXPECT_NE(fullscreen(), was_fullscreen) << c.name << ": toggled once";
    EXPECT_TRUE(menu_->keys.empty()) << c.name << ": " << menu_->keys.size() << " keys reached the menu";
    EXPECT_TRUE(held_keys().empty()) << c.name;
  }
  // Enter without Alt is the menu's while it is open.
  press("Return", true);
  turn();
  EXPECT_EQ(menu_->keys.size(), 1u);
}

TEST_F(AppWindow, AHeldF11TogglesOnceAndItsRepeatsGoWhereKeysGo) {
  open();
  zephlyn::input::set_key_overrides({{"START", "F11"}});
  ASSERT_FALSE(fullscreen());
  press("F11", true);
  for (int i = 0; i < 3; ++i) press("F11", true, true);
  turn();
  EXPECT_TRUE(fullscreen()) << "one toggle for the press, none for the three repeats";
  EXPECT_EQ(held_keys(), std::vector<uint8_t>{key("F11")}) << "the repeats reach the game like any key";
  press("F11", false);
  turn();
  EXPECT_TRUE(held_keys().empty());
}

TEST_F(AppWindow, OnTheRomNeededScreenAHeldF11NeverReachesTheGame) {
  open();
  zephlyn::input::set_key_overrides({{"START", "F11"}});
  app_->rom_select = zephlyn::firstrun::RomSelect::make();
  press("F11", true);
  for (int i = 0; i < 3; ++i) press("F11", true, true);
  turn();
  EXPECT_TRUE(fullscreen());
  EXPECT_TRUE(held_keys().empty());
  press("F11", false);
  turn();
  EXPECT_TRUE(held_keys().empty());
  app_->rom_select.reset();
}

// Check again on the ROM-needed screen, with a file there that is no ROM: each press that finds none
// says why that file was refused, under the press's own number, so that the second press shows that it
// looked although nothing changed; the search's line on stderr names the file's cause too.
TEST_F(AppWindow, EachCheckAgainOnTheRomNeededScreenSaysWhyTheFileThereWasRefused) {
  open();
  std::ofstream(dir_ / "wrong.z64") << "\x12\x34\x56\x78" << std::string(8188, 'r');
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  kelo_test::ScopedEnv appimage("APPIMAGE", (dir_ / "Zephlyn-x86_64.AppImage").string());
  kelo_test::ScopedEnv rom("KELO_ROM", nullptr);
  app_->rom_select = zephlyn::firstrun::RomSelect::make();
  zephlyn::firstrun::RomSelect& s = *app_->rom_select;
  std::vector<std::optional<std::string>> statuses;
  testing::internal::CaptureStderr();
  for (int n = 0; n < 2; ++n) {
    s.check_again_requested = true;
    app_->redraw();
    statuses.push_back(s.status);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  fs::current_path(before);
  const std::string why =
      ": no usable ROM was found there yet. Only the US (USA) version works (.z64, .n64 or .v64, or a .zip "
      "containing one).\nwrong.z64: This isn't an N64 ROM file.";
  EXPECT_EQ(statuses, (std::vector<std::optional<std::string>>{"Check 1" + why, "Check 2" + why}));
  const std::string line =
      "[kelo] ROM scan: loading ./wrong.z64: not an N64 ROM (unknown header magic [12, 34, 56, 78])\n";
  EXPECT_EQ(err, line + line);
  app_->rom_select.reset();
}

// Open folder used twice on the ROM-needed screen, with openers that fail after their start: the
// first one's failure is not said (the button has a newer opener), the newer one's is the status line
// of the next frame.
TEST_F(AppWindow, TheRomNeededScreenSaysTheFailureOfItsNewestOpenerOnly) {
  open();
  kelo_test::StandInOpener stand_in(dir_ / "opener", {3, 4}, /*held=*/true);
  stand_in.put_on_path();
  app_->rom_select = zephlyn::firstrun::RomSelect::make();
  zephlyn::firstrun::RomSelect& s = *app_->rom_select;
  ASSERT_TRUE(s.folder);
  for (int n = 0; n < 2; ++n) {
    s.open_folder_requested = true;
    app_->redraw();
    ASSERT_TRUE(kelo_test::wait_until([&] { return stand_in.started(n); }, 30s))
        << "opener " << n << " did not start within 30 s";
  }
  testing::internal::CaptureStderr();
  stand_in.release(0);
  const bool first = kelo_test::wait_until([&] { return s.opener.watching() == 1; }, 30s);
  app_->redraw();
  const std::optional<std::string> after_first = s.status;
  stand_in.release(1);
  const bool second = kelo_test::wait_until([&] { return s.opener.watching() == 0; }, 30s);
  app_->redraw();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << "the first opener's end was not seen within 30 s";
  ASSERT_TRUE(second) << "the second opener's end was not seen within 30 s";
  EXPECT_EQ(after_first, std::nullopt);
  EXPECT_EQ(s.status, "No file manager could show the folder. Open it yourself at " + s.folder->string() +
                          " (xdg-open: exit status 4)");
  app_->rom_select.reset();
}

TEST_F(AppWindow, FocusLossInExclusiveFullscreenPausesAndMinimisesOnlyOnceTheModeSettled) {
  open();
  ::unsetenv("KELO_NO_DIALOGS");  // the automatic pause is for interactive runs
  zephlyn::opts::apply_display_mode(*app_->gfx, zephlyn::opts::DisplayMode::Exclusive);
  turn();
  ASSERT_EQ(flags() & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN) << "exclusive fullscreen";
  // Half a second after the switch: neither.
  app_->gfx->display_mode_changed = std::chrono::steady_clock::now() - 500ms;
  window_event(SDL_WINDOWEVENT_FOCUS_LOST);
  turn();
  EXPECT_EQ(menu_->opens, 0);
  EXPECT_TRUE(fullscreen());
  EXPECT_FALSE(app_->gfx->left_exclusive_on_focus_loss);
  // Two seconds after it: the menu opens and the window leaves fullscreen for the window list.
  app_->gfx->display_mode_changed = std::chrono::steady_clock::now() - 2s;
  window_event(SDL_WINDOWEVENT_FOCUS_LOST);
  turn();
  EXPECT_EQ(menu_->opens, 1);
  EXPECT_TRUE(MENU_OPEN.load());
  EXPECT_FALSE(fullscreen());
  EXPECT_TRUE(app_->gfx->left_exclusive_on_focus_loss);
  EXPECT_TRUE(kelo_test::wait_until(
      [&] {
        SDL_PumpEvents();
        return (flags() & SDL_WINDOW_MINIMIZED) != 0;
      },
      60s))
      << "minimised";
}

TEST_F(AppWindow, ACloseWithTheMenuOpenSavesTheChangedSettings) {
  open(false);
  press("F10", true);
  turns(5);
  auto& screen = static_cast<zephlyn::menu::MenuScreen&>(*app_->menu);
  ASSERT_TRUE(screen.menu().has_value());
  ASSERT_TRUE(MENU_OPEN.load());
  ASSERT_TRUE(screen.menu()->pause_in_background);
  screen.menu()->pause_in_background = false;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  push(quit);
  EXPECT_FALSE(turns(5)) << "the loop ends";
  EXPECT_TRUE(app_->exit_requested);
  EXPECT_FALSE(MENU_OPEN.load());
  const std::string toml = slurp(dir_ / "kelo.toml");
  EXPECT_NE(toml.find("pause_in_background = false"), std::string::npos) << toml;
}

// The window destroyed by another program, as the window system reports it: the loop ends as a close
// request ends it (the menu closed, its change saved), with a line of its own. The destruction of
// another window, and any other notice about this one, is nothing to the program.
TEST_F(AppWindow, TheWindowDestroyedFromOutsideEndsTheLoopAsACloseDoes) {
  open(false);
  ASSERT_TRUE(zephlyn::window::watch_display_loss(
      app_->gfx->window, [] {}, [] { std::abort(); }));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(app_->gfx->window, &info)) << SDL_GetError();
  const auto destroyed = [](unsigned long window, int type = DestroyNotify) {
    SDL_SysWMmsg msg{};
    SDL_VERSION(&msg.version);
    msg.subsystem = SDL_SYSWM_X11;
    // (A ConfigureNotify holds its window where a DestroyNotify does.)
    msg.msg.x11.event.type = type;
    msg.msg.x11.event.xdestroywindow.event = window;
    msg.msg.x11.event.xdestroywindow.window = window;
    SDL_Event e{};
    e.type = SDL_SYSWMEVENT;
    e.syswm.msg = &msg;
    return SDL_PushEvent(&e);
  };
  testing::internal::CaptureStderr();
  ASSERT_EQ(destroyed(info.info.x11.window + 1), 1);
  EXPECT_TRUE(turns(5)) << "another window's end ended the loop";
  ASSERT_EQ(destroyed(info.info.x11.window, ConfigureNotify), 1);
  EXPECT_TRUE(turns(5)) << "a change of the window's size ended the loop";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  press("F10", true);
  EXPECT_TRUE(turns(5));
  auto& screen = static_cast<zephlyn::menu::MenuScreen&>(*app_->menu);
  ASSERT_TRUE(screen.menu().has_value());
  ASSERT_TRUE(MENU_OPEN.load());
  screen.menu()->pause_in_background = false;
  testing::internal::CaptureStderr();
  ASSERT_EQ(destroyed(info.info.x11.window), 1);
  const bool more = turns(5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(more) << "the loop did not end";
  EXPECT_TRUE(app_->exit_requested);
  EXPECT_EQ(err, "[window] the window went away; exiting\n[config] saved " + (dir_ / "kelo.toml").string() + "\n");
  EXPECT_FALSE(MENU_OPEN.load());
  const std::string toml = slurp(dir_ / "kelo.toml");
  EXPECT_NE(toml.find("pause_in_background = false"), std::string::npos) << toml;
}

// F11 with the menu open: the menu's Display mode row takes the window's new mode and asks for no
// restart; the close, which saves another change, shows no restart notice and leaves the mode as
// kelo.toml had it.
TEST_F(AppWindow, F11WithTheMenuOpenIsShownAsTheDisplayModeAndAsksForNoRestart) {
  open(false);
  press("F10", true);
  press("F10", false);
  turns(5);
  auto& screen = static_cast<zephlyn::menu::MenuScreen&>(*app_->menu);
  ASSERT_TRUE(screen.menu().has_value());
  zephlyn::menu::Menu& m = *screen.menu();
  ASSERT_EQ(m.display_mode(), zephlyn::opts::DisplayMode::Windowed);
  press("F11", true);
  press("F11", false);
  turns(5);
  ASSERT_TRUE(fullscreen());
  EXPECT_EQ(m.display_mode(), app_->gfx->display_mode);
  EXPECT_TRUE(m.restart_changes().empty()) << m.restart_changes().front();
  m.pause_in_background = false;
  press("F10", true);
  press("F10", false);
  turns(5);
  ASSERT_FALSE(MENU_OPEN.load());
  // The save's notice, shown or still to be shown.
  EXPECT_FALSE(m.pending_toast) << *m.pending_toast;
  for (const zephlyn::toast::Toast& t : app_->toasts.toasts)
    EXPECT_EQ(t.text.find("Restart"), std::string::npos) << t.text;
  const std::string toml = slurp(dir_ / "kelo.toml");
  EXPECT_NE(toml.find("pause_in_background = false"), std::string::npos) << toml;
  EXPECT_EQ(toml.find("display_mode"), std::string::npos) << toml;
}

// Restart now waits for the new run's word off the window's thread: meanwhile the window draws and
// answers (a key moves the menu's selection in the next turns), the restart's row says that it is
// under way and Enter on it starts no second one. The answer is taken by a redraw: a new run that did
// not start is told under the row, the one place that says so (no toast of the settings' save beside
// it).
TEST_F(AppWindow, TheWindowAnswersWhileARestartWaitsForTheNewRun) {
  open(false);
  struct Wait {
    std::atomic<bool> released{false}, waiting{false};
    std::atomic<int> starts{0};
  };
  const auto wait = std::make_shared<Wait>();
  // The new run holds its word back until released (or for 20 s, after which it did not start).
  auto owned = std::make_unique<zephlyn::menu::MenuScreen>(
      zephlyn::menu::program_menu_parts(), [wait](const zephlyn::sys::RelaunchCommand&) -> kelo_sys::IoResult<pid_t> {
        ++wait->starts;
        wait->waiting = true;
        (void)kelo_test::wait_until([&] { return wait->released.load(); }, 20s);
        wait->waiting = false;
        return kelo::unexpected(kelo_sys::io_error(ENOENT, ""));
      });
  auto& screen = *owned;
  app_->menu = std::move(owned);
  struct Release {
    std::shared_ptr<Wait> wait;
    ~Release() { wait->released = true; }
  } release{wait};
  press("F10", true);
  press("F10", false);
  turns(5);
  ASSERT_TRUE(screen.menu().has_value());
  zephlyn::menu::Menu& m = *screen.menu();
  m.msaa = 4;  // waits for a restart: the Display page starts with Restart now
  m.page = zephlyn::menu::MenuPage::Display;
  m.selected = 0;
  ASSERT_EQ(m.rows().at(0), zephlyn::menu::MenuRow::of(zephlyn::menu::MenuRow::Kind::RestartNow));
  press("Return", true);
  press("Return", false);
  turns(3);
  ASSERT_TRUE(wait->waiting.load()) << "the window waited for the new run's word";
  EXPECT_TRUE(m.restarting) << "the row does not say that a restart is under way";
  press("Down", true);
  press("Down", false);
  turns(3);
  EXPECT_EQ(m.selected, 1u) << "the key did not move the selection while the restart waits";
  press("Up", true);
  press("Up", false);
  press("Return", true);
  press("Return", false);
  turns(3);
  EXPECT_EQ(wait->starts.load(), 1) << "a second restart began";
  ASSERT_TRUE(wait->waiting.load());
  wait->released = true;
  const bool answered = kelo_test::wait_until(
      [&] {
        turns(1);
        return m.restart_failure.has_value();
      },
      30s);
  ASSERT_TRUE(answered) << "the restart's answer was not taken within 30 s";
  EXPECT_EQ(m.restart_failure->text, "Couldn't restart: No such file or directory (os error 2)");
  EXPECT_TRUE(MENU_OPEN.load());
  EXPECT_FALSE(m.restarting);
  for (const zephlyn::toast::Toast& t : app_->toasts.toasts)
    EXPECT_EQ(t.text.find("Restart"), std::string::npos) << t.text;
  EXPECT_FALSE(m.pending_toast) << *m.pending_toast;
}

// The start-up notices of a first run (the welcome card and the software adapter's toast) while the
// menu is open, on every page, at the window sizes of screens from 1024 x 576 (a window of 820 x 461)
// to 4K and 2560 x 1080, read back from the surface the window presents. They never change a pixel
// of the menu's window. Each is either drawn beside the window over the menu's dimming, whole and at
// full strength, or not drawn at all and waiting with its time held; once the menu closes, they all
// show as they did before it opened. Where the room left of the window holds them (the pages 460
// points wide from a 1024 x 576 window on, every page from 1280 x 720 on) both stand there, their
// texts wrapped to that room.
TEST_F(AppWindow, AToastWhileTheMenuIsOpenIsWholeAndKeepsClearOfItsWindow) {
  open(false);
  zephlyn::window::Gfx& g = *app_->gfx;
  struct Size {
    uint32_t w, h;
    bool beside;           // both left of the window of the pages 460 points wide
    bool beside_controls;  // and of the Controls page's
  };
  const Size sizes[] = {{820, 461, false, false}, {1024, 576, true, false}, {1280, 720, true, true},
                        {1536, 864, true, true},  {2048, 864, true, true},  {2560, 1080, true, true},
                        {3072, 1728, true, true}, {3840, 2160, true, true}};
  struct Page {
    const char* name;
    int downs;  // from Resume on the Paused page; -1: the Paused page itself
  };
  const Page pages[] = {{"Paused", -1}, {"Controls", 1}, {"Split-screen", 3}, {"Display", 4}, {"Overlay", 5}};
  const auto card = [&] {
    app_->toasts.push_card(
        "Welcome to Zephlyn",
        {"Keyboard: move with W A S D · A = Space · B = Left Shift · Z = Z / Left Ctrl · Start = Enter",
         "C buttons (camera): I J K L · F11: fullscreen", "Esc, F10 or View: settings, controls and quit"},
        18);
  };
  const auto toast = [&] {
    app_->toasts.push(
        "No graphics driver found, so Zephlyn uses gentler settings (60 fps, 75% resolution). Installing your "
        "graphics driver gives a smoother game.",
        10);
  };
  const auto clear = [&] {
    app_->toasts.toasts.clear();
    app_->toasts.cards.clear();
  };
  const auto picture = [&] {
    app_->redraw();
    app_->redraw();
    return g.device().readback(*g.surface.texture);
  };
  for (const Size c : sizes) {
    g.config.width = c.w;
    g.config.height = c.h;
    g.configure_surface(true);
    const auto at = [&](const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y) {
      return &rgba[(size_t(y) * c.w + x) * 4];
    };
    struct Box {
      uint32_t left, top, right, bottom;
    };
    // The box of the pixels for which `drawn` holds.
    const auto box_of = [&](const auto& drawn, uint32_t from_x = 0, uint32_t to_x = 0, uint32_t from_y = 0) {
      Box b{c.w, c.h, 0, 0};
      for (uint32_t y = from_y; y < c.h; ++y)
        for (uint32_t x = from_x; x < (to_x > 0 ? to_x : c.w); ++x)
          if (drawn(x, y)) b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x), std::max(b.bottom, y)};
      return b;
    };
    const auto differ = [&](const uint8_t* a, const uint8_t* b) {
      for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 2) return true;
      return false;
    };
    const auto white = [](const uint8_t* p) { return p[0] >= 200 && p[1] >= 200 && p[2] >= 200; };
    // The text the notices drew: bright pixels of `rgba` where it differs from `under`.
    const auto text_over = [&](const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& under) {
      size_t n = 0;
      for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x) n += white(at(rgba, x, y)) && differ(at(rgba, x, y), at(under, x, y));
      return n;
    };
    const uint8_t black[3] = {0, 0, 0};
    // With the menu closed, over the black of a window without a game frame: the text of each notice
    // alone and of both, and the box of both in the bottom-left corner.
    const std::vector<uint8_t> nothing = picture();
    card();
    const size_t card_text = text_over(picture(), nothing);
    clear();
    toast();
    const size_t toast_text = text_over(picture(), nothing);
    clear();
    card();
    toast();
    const std::vector<uint8_t> closed = picture();
    clear();
    const size_t text = text_over(closed, nothing);
    const Box closed_panel =
        box_of([&](uint32_t x, uint32_t y) { return differ(at(closed, x, y), black); }, 0, c.w / 2, c.h / 4);
    const float zoom = std::clamp(float(c.h) / 720.0f, 1.0f, 2.5f);
    ASSERT_LT(closed_panel.left, closed_panel.right) << c.w << "x" << c.h << ": no toast drawn";
    EXPECT_NEAR(closed_panel.left, 12 * zoom, 1.5f);
    EXPECT_NEAR(c.h - 1 - closed_panel.bottom, 12 * zoom, 1.5f);
    EXPECT_NEAR(closed_panel.right - closed_panel.left + 1, 376 * zoom, 1.5f);
    EXPECT_GT(card_text, 100u);
    EXPECT_GT(toast_text, 100u);
    EXPECT_NEAR(double(text), double(card_text + toast_text), 0.02 * double(text));
    for (const Page& page : pages) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << page.name);
      const bool controls = page.downs == 1;
      press("F10", true);
      press("F10", false);
      for (int i = 0; i < page.downs; ++i) {
        press("Down", true);
        press("Down", false);
      }
      if (page.downs > 0) {
        press("Return", true);
        press("Return", false);
      }
      turns(4);
      ASSERT_TRUE(MENU_OPEN.load());
      const std::vector<uint8_t> alone = picture();
      card();
      toast();
      const std::vector<uint8_t> open = picture();
      ASSERT_EQ(app_->toasts.cards.size(), 1u);
      ASSERT_EQ(app_->toasts.toasts.size(), 1u);
      const bool card_held = app_->toasts.cards[0].held.has_value();
      const bool toast_held = app_->toasts.toasts[0].held.has_value();
      for (int i = page.downs > 0 ? 2 : 1; i > 0; --i) {
        press("Escape", true);
        press("Escape", false);
      }
      turns(4);
      ASSERT_FALSE(MENU_OPEN.load());
      const std::vector<uint8_t> after = picture();
      clear();

      // The menu's window: what the menu draws over the black (its dimming leaves that black); the
      // panels: what they changed of the menu's picture.
      const Box menu = box_of([&](uint32_t x, uint32_t y) { return differ(at(alone, x, y), black); });
      const Box panel = box_of([&](uint32_t x, uint32_t y) { return differ(at(open, x, y), at(alone, x, y)); });
      ASSERT_LT(menu.left, menu.right) << "no menu drawn";
      EXPECT_EQ(menu.right - menu.left > 600 * zoom, controls && float(c.w) / zoom >= 1000)
          << "the page's window: " << menu.right - menu.left;
      size_t changed = 0;
      for (uint32_t y = menu.top; y <= menu.bottom; ++y)
        for (uint32_t x = menu.left; x <= menu.right; ++x) changed += differ(at(open, x, y), at(alone, x, y));
      EXPECT_EQ(changed, 0u) << "the panels cover the menu's window";
      // What is drawn is whole and at full strength: as much bright text as those notices have with
      // the menu closed (wrapped to another width); what is not drawn waits.
      const size_t drawn = (card_held ? 0 : card_text) + (toast_held ? 0 : toast_text);
      EXPECT_NEAR(double(text_over(open, alone)), double(drawn), 0.1 * double(text)) << "a text is not whole";
      if (card_held && toast_held) {
        EXPECT_GT(panel.left, panel.right) << "a panel drawn with both waiting";
      }
      if (controls ? c.beside_controls : c.beside) {
        // Both left of the window, 12 points from it and from the screen's edges, as wide as that
        // room allows.
        EXPECT_FALSE(card_held);
        EXPECT_FALSE(toast_held);
        ASSERT_LT(panel.left, panel.right) << "no toast drawn over the menu";
        const float room = float(menu.left) / zoom - 12 - 12 - 16;
        EXPECT_NEAR(panel.left, 12 * zoom, 1.5f);
        EXPECT_NEAR(c.h - 1 - panel.bottom, 12 * zoom, 1.5f);
        EXPECT_NEAR(panel.right - panel.left + 1, (std::min(room, 360.0f) + 16) * zoom, 1.5f);
        EXPECT_LT(panel.right, menu.left);
        EXPECT_FALSE(differ(at(open, panel.left + 1, panel.bottom - 1),
                            at(closed, closed_panel.left + 1, closed_panel.bottom - 1)))
            << "the panel's fill is dimmed";
      }
      // Once the menu closed, both show as they did before it opened.
      const Box shown =
          box_of([&](uint32_t x, uint32_t y) { return differ(at(after, x, y), black); }, 0, c.w / 2, c.h / 4);
      EXPECT_NEAR(shown.left, closed_panel.left, 1.5f);
      EXPECT_NEAR(shown.top, closed_panel.top, 1.5f);
      EXPECT_NEAR(shown.right, closed_panel.right, 1.5f);
      EXPECT_NEAR(double(text_over(after, nothing)), double(text), 0.02 * double(text))
          << "the notices do not show once the menu closed";
    }
  }
}

// A save transfer that ends while the menu is closed is a toast and the line under its row; the menu
// opened while the toast is still up shows the line, and the toast goes in that redraw: the outcome is
// said in one place.
TEST_F(AppWindow, ATransfersToastGoesOnceTheMenuShowsItsLine) {
  open(false);
  auto* screen = dynamic_cast<zephlyn::menu::MenuScreen*>(app_->menu.get());
  ASSERT_NE(screen, nullptr);
  press("F10", true);
  press("F10", false);
  turns(4);
  ASSERT_TRUE(MENU_OPEN.load());
  press("Escape", true);
  press("Escape", false);
  turns(4);
  ASSERT_FALSE(MENU_OPEN.load());
  app_->toasts.toasts.clear();
  ASSERT_TRUE(zephlyn::save_transfer::try_start(zephlyn::save_transfer::Direction::Export));
  zephlyn::save_transfer::put_result(zephlyn::save_transfer::Failed{"Couldn't write /media/stick/kelo.eep: No space"});
  app_->redraw();
  const auto said = [&] {
    return std::count_if(app_->toasts.toasts.begin(), app_->toasts.toasts.end(), [](const zephlyn::toast::Toast& t) {
      return t.text == "Couldn't write /media/stick/kelo.eep: No space";
    });
  };
  EXPECT_EQ(said(), 1) << "no toast with the menu closed";
  press("F10", true);
  press("F10", false);
  turns(4);
  ASSERT_TRUE(MENU_OPEN.load());
  EXPECT_EQ(said(), 0) << "the toast stays while the menu shows the line";
  ASSERT_TRUE(screen->menu()->transfer_status);
  EXPECT_EQ(screen->menu()->transfer_status->text, "Couldn't write /media/stick/kelo.eep: No space");
  press("Escape", true);
  press("Escape", false);
  turns(4);
  EXPECT_EQ(said(), 0) << "the toast came back";
}

TEST_F(AppWindow, TheWelcomeCardShowsOnceWithTheKeysDisplayNamesAndItsFlagIsWritten) {
  open(true, "[graphics]\nshow_fps = false\n");
  ASSERT_TRUE(app_->toasts.cards.empty());
  for (int frame = 0; frame < 2; ++frame) {
    zephlyn::link::notify_frame(app_->proxy, *app_->mailbox, {}, true, 0x100000);
    turn();
  }
  EXPECT_EQ(app_->presented_frames, 2u);
  ASSERT_EQ(app_->toasts.cards.size(), 1u);
  const zephlyn::toast::Card& card = app_->toasts.cards[0];
  EXPECT_EQ(card.title, "Welcome to Zephlyn");
  ASSERT_EQ(card.lines.size(), 3u) << "no gamepad was seen";
  EXPECT_EQ(card.lines[0],
            "Keyboard: move with W A S D · A = Space · B = Left Shift · Z = Z / Left Ctrl · Start = Enter");
  EXPECT_TRUE(card.lines[2].starts_with("Esc, F10 or ")) << card.lines[2];
  const std::string toml = slurp(dir_ / "kelo.toml");
  EXPECT_NE(toml.find("settings_hint_shown = true"), std::string::npos) << toml;
  EXPECT_NE(toml.find("show_fps = false"), std::string::npos) << toml;
}

TEST_F(AppWindow, TheMenuGetsPointerPositionsInPhysicalPixelsOnAScaledDisplay) {
  open();
  struct Case {
    float scale;
  };
  press("F10", true);
  turn();
  ASSERT_TRUE(MENU_OPEN.load());
  for (const Case c : {Case{1.0f}, Case{2.0f}, Case{1.5f}}) {
    app_->gfx->forced_scale = c.scale;
    menu_->moves.clear();
    menu_->buttons.clear();
    motion(100, 60);
    left_button(true);
    left_button(false);
    turn();
    ASSERT_EQ(menu_->moves.size(), 1u) << c.scale;
    EXPECT_FLOAT_EQ(menu_->moves[0].first, 100 * c.scale);
    EXPECT_FLOAT_EQ(menu_->moves[0].second, 60 * c.scale);
    ASSERT_EQ(menu_->buttons.size(), 2u) << c.scale;
    EXPECT_FLOAT_EQ(menu_->buttons[0].first, 100 * c.scale);
    EXPECT_FLOAT_EQ(menu_->buttons[1].second, 60 * c.scale);
    motion(0, 0);
    turn();
  }
}

TEST_F(AppWindow, PointerMovesAskForARedrawOnTheRomNeededScreenOnly) {
  open();
  struct Case {
    const char* screen;
    bool redraw;
  };
  for (const Case c : {Case{"first run", false}, Case{"ROM needed", true}}) {
    if (c.redraw) app_->rom_select = zephlyn::firstrun::RomSelect::make();
    else app_->first_run = std::make_shared<zephlyn::firstrun::FirstRun>([] {});
    for (int i = 1; i <= 3; ++i) {
      SDL_Event e{};
      e.type = SDL_MOUSEMOTION;
      e.motion.x = 10 * i;
      e.motion.y = 20 * i;
      app_->redraw_requested = false;
      app_->window_event(e);
      EXPECT_EQ(app_->redraw_requested, c.redraw) << c.screen << " move " << i;
    }
    app_->rom_select.reset();
    app_->first_run.reset();
  }
}

// A game at 60 frames a second in front of a window whose renderer takes 40 ms per frame: the game
// slows down to the window's pace instead of running ahead of the picture, every frame is applied,
// and a key pressed meanwhile reaches the game's next controller reads within 100 ms.
TEST_F(AppWindow, AGameFasterThanASlowRendererStaysWithinTwoFramesOfThePictureAndSeesKeysWithin100ms) {
  open();
  zephlyn::input::WINDOW_FOCUSED = true;
  constexpr uint32_t FRAMES = 16, KEY_AT = 8;  // the key goes down after the game's read for frame KEY_AT
  uint32_t applied = 0;                        // frames the renderer applied
  app_->game_frame_applied = [&] {
    ++applied;
    std::this_thread::sleep_for(40ms);
  };
  // How many frames the game's newest presented frame is ahead of the picture: seen by the game
  // after each of its presents, and by the window at each present (after it, so never fewer: the
  // frames the game had presented by then, applied or still in the mailbox, against the frame shown
  // until then).
  std::atomic<uint32_t> shown{0};
  uint32_t game_lag = 0, window_lag = 0;
  std::atomic<bool> game_done{false};
  std::optional<std::chrono::steady_clock::duration> key_latency;
  const Uint32 window_id = SDL_GetWindowID(app_->gfx->window);
  // The game: a frame per retrace, and a late frame (the sink held it back) starts at once, as on
  // the console when a frame overruns. Each frame begins with a read of player 1's controller.
  std::thread game([&] {
    zephlyn::link::FrameSink sink = zephlyn::link::frame_sink(app_->proxy, app_->mailbox);
    auto next = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point key_down;
    for (uint32_t k = 1; k <= FRAMES; ++k) {
      std::this_thread::sleep_until(next);
      next = std::max(next + std::chrono::microseconds(16'667), std::chrono::steady_clock::now());
      const bool a_held = (kelo_platform::PAD_PORTS[0].held.load() & 0x8000) != 0;
      if (k > KEY_AT && a_held && !key_latency) key_latency = std::chrono::steady_clock::now() - key_down;
      if (k == KEY_AT) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = SDL_SCANCODE_SPACE;  // A
        e.key.windowID = window_id;
        key_down = std::chrono::steady_clock::now();
        SDL_PushEvent(&e);
      }
      const uint32_t fb = k % 2 ? 0x100000 : 0x200000;
      sink({{zephlyn::link::FbCommand::Kind::Frame, fb, 0, nullptr}}, 1, fb);
      game_lag = std::max(game_lag, k - std::min(k, shown.load()));
    }
    game_done = true;
  });
  uint64_t presents = app_->window_presents;
  bool looping = true;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (looping && !(game_done && shown == FRAMES) && std::chrono::steady_clock::now() < limit) {
    looping = zephlyn::app::pump(*app_, false).value_or(false);
    if (app_->window_presents != presents) {
      presents = app_->window_presents;
      std::unique_lock g(app_->mailbox->lock);
      window_lag = std::max(window_lag, applied + app_->mailbox->presents - shown);
      shown = applied;
    }
    if (!app_->redraw_requested) SDL_WaitEventTimeout(nullptr, 5);
  }
  if (!game_done) zephlyn::link::EXITING = true;  // a game held back for good is let go
  game.join();
  ASSERT_TRUE(looping) << "the loop ended";
  ASSERT_EQ(shown, FRAMES) << "the window showed every frame within the limit";
  EXPECT_EQ(applied, FRAMES) << "every frame is applied once";
  EXPECT_LT(game_lag, 3u) << "frames the game was ahead of the picture, seen by the game";
  EXPECT_LT(window_lag, 3u) << "frames the game was ahead of the picture, seen at the window's presents";
  ASSERT_TRUE(key_latency) << "the key never reached the game";
  EXPECT_LT(*key_latency, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(*key_latency).count()
                                 << " ms from the key to the game's controller read";
  press("Space", false);
  turn();
}

// A window that cannot be seen while the game runs: minimised, with a swap that blocks meanwhile for
// a quarter of a second (as some compositors' swaps do for a window that is not shown). The game's
// frames are applied without being drawn, so the game keeps presenting about 60 times a second and
// its sound keeps the output ring at its level; once the window is back, it draws again.
TEST_F(AppWindow, AMinimisedWindowWhoseSwapBlocksHoldsBackNeitherTheGameNorItsSound) {
  open();
  std::atomic<uint32_t> blocked_swaps{0};
  app_->swap_window = [&](SDL_Window* w) {
    if (SDL_GetWindowFlags(w) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) {
      ++blocked_swaps;
      std::this_thread::sleep_for(250ms);
    }
    SDL_GL_SwapWindow(w);
  };
  kelo_audio::output::AudioOutput sound = kelo_audio::output::AudioOutput::open_virtual(48'000, 5ms);
  // The game: a frame per retrace, each with its 1/60 s of sound (800 frames at 48 kHz); a late frame
  // starts at once.
  std::atomic<uint32_t> presented{0};
  std::atomic<bool> stop{false};
  std::thread game([&] {
    zephlyn::link::FrameSink sink = zephlyn::link::frame_sink(app_->proxy, app_->mailbox);
    const std::vector<int16_t> samples(1600, 1000);
    auto next = std::chrono::steady_clock::now();
    for (uint32_t k = 1; !stop; ++k) {
      std::this_thread::sleep_until(next);
      next = std::max(next + std::chrono::microseconds(16'667), std::chrono::steady_clock::now());
      sound.push(samples, 48'000);
      const uint32_t fb = k % 2 ? 0x100000 : 0x200000;
      sink({{zephlyn::link::FbCommand::Kind::Frame, fb, 0, nullptr}}, 1, fb);
      presented = k;
    }
  });
  // The loop's turns until done() holds or the limit has passed.
  const auto run_until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      if (!zephlyn::app::pump(*app_, false).value_or(false)) return false;
      if (!app_->redraw_requested) SDL_WaitEventTimeout(nullptr, 5);
    }
    return done();
  };
  const auto minimised = [&] { return (flags() & SDL_WINDOW_MINIMIZED) != 0; };
  const auto finish = [&] {
    stop = true;
    zephlyn::link::EXITING = true;  // a game held back by the mailbox is let go
    game.join();
  };

  EXPECT_TRUE(run_until([&] { return presented >= 30 && sound.stats().played > 0; }, 60s))
      << "the game did not start presenting with its sound";
  SDL_MinimizeWindow(app_->gfx->window);
  if (!run_until(minimised, 60s)) {
    finish();
    FAIL() << "the window was not minimised";
  }
  const uint32_t p0 = presented;
  const kelo_audio::output::AudioStats s0 = sound.stats();
  const auto t0 = std::chrono::steady_clock::now();
  const bool kept_on = run_until([&] { return presented >= p0 + 30; }, 10s);
  const auto took = std::chrono::steady_clock::now() - t0;
  const kelo_audio::output::AudioStats s1 = sound.stats();
  EXPECT_TRUE(kept_on) << "the game presented " << presented - p0 << " frames in 10 s while the window was minimised";
  EXPECT_LT(took, 1s) << "30 frames took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms while the window was minimised";
  EXPECT_LT(s1.silence_ms - s0.silence_ms, 100.0)
      << "the sound ring ran dry: " << s1.silence_ms - s0.silence_ms << " ms of silence";
  EXPECT_GT(s1.fill_ms, 20.0) << "the sound ring's level fell to " << s1.fill_ms << " ms";
  EXPECT_EQ(blocked_swaps, 0u) << "the minimised window swapped its buffers";
  EXPECT_TRUE(minimised()) << "the window came back by itself";
  // Back on the screen, the window draws the game again.
  SDL_RestoreWindow(app_->gfx->window);
  EXPECT_TRUE(run_until([&] { return !minimised(); }, 60s)) << "the window was not restored";
  const uint64_t w0 = app_->window_presents;
  EXPECT_TRUE(run_until([&] { return app_->window_presents >= w0 + 3; }, 30s))
      << "the window did not draw again once restored";
  finish();
}

}  // namespace
