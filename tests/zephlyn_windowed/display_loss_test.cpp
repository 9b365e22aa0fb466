// The built program when its window or its display goes away under it: another program destroys the
// window (on the X server and window manager of tests/support/x-session), or the X server ends (one
// of the case's own). Either ends the run as a close request does: exit code 0, the game thread
// parked, the save and the settings written, running.lock removed, no crash report, and one line that
// says what went away.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/program.h"
#include "support/wait.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelo_test::Outcome;
using kelo_test::Running;
using kelo_test::slurp;
using kelo_test::wait_until;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class DisplayLoss : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tests/support/x-session";
    dir_ = fs::temp_directory_path() / ("zephlyn_display_loss_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cwd");
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "kept %s\n", dir_.c_str());
    for (Running& r : running_)
      if (r.pid > 0) {
        if (HasFailure()) std::fprintf(stderr, "still running:\n%s", kelo_test::thread_states(r.pid).c_str());
        kelo_test::finish_program(r, 0);
      }
    end_server();
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // An X server of the case's own, which writes its display number once it takes clients; its number,
  // empty when it gave none.
  std::string start_server() {
    server_ = kelo_test::start_program(
        dir_, "/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x720x24"}, {}, "xvfb_");
    std::string number;
    wait_until(
        [&] {
          number = slurp(server_.out);
          return !number.empty() && number.back() == '\n';
        },
        std::chrono::seconds(120));
    if (number.empty() || number.back() != '\n') return "";
    number.pop_back();
    return number;
  }
  // Ends it as a session ends it (it removes its lock file and socket then), killed when it does not.
  void end_server() {
    if (server_.pid <= 0) return;
    kill(server_.pid, SIGTERM);
    const Outcome o = kelo_test::finish_program(server_, 10'000);
    EXPECT_FALSE(o.timed_out) << "the test's X server did not end on SIGTERM";
  }

  // A run of the demo in a fresh data folder of its own, with a window shot at frame 10.
  Running& start_run(const std::string& tag, std::map<std::string, std::string> extra = {}) {
    const fs::path data = dir_ / (tag + "data");
    fs::remove_all(data);
    fs::create_directories(data);
    fs::remove_all(dir_ / "cwd" / "tmp");
    std::map<std::string, std::string> v = {{"KELO_GAME_DLL", DEMO_MODULE}, {"KELO_DATA_DIR", data.string()},
                                            {"KELO_WIN_SHOT", "10"},        {"SDL_NO_SIGNAL_HANDLERS", "1"},
                                            {"SDL_AUDIODRIVER", "dummy"},   {"KELO_NO_DIALOGS", "1"}};
    for (auto& [k, val] : extra) v[k] = val;
    running_.push_back(kelo_test::start_program(dir_, ZEPHLYN_EXE, {DEMO_ROM}, v, tag));
    return running_.back();
  }
  fs::path data(const std::string& tag) const { return dir_ / (tag + "data"); }
  // The game runs: its tenth frame was shown (a loaded machine is slowest at a start).
  bool playing(const Running& r) const {
    return wait_until([&] { return slurp(r.out).find("[hle] wrote tmp/win_00010.png\n") != std::string::npos; },
                      std::chrono::seconds(240));
  }

  // What a run that ended as a close must show: the one line, code 0, the save file as the demo
  // writes it at its boot, no running.lock, no crash report and nothing of the X library's own.
  void expect_ended_in_order(const Outcome& o, const std::string& tag, const std::string& line) {
    SCOPED_TRACE(tag);
    EXPECT_FALSE(o.timed_out) << "the program did not end\n" << o.err;
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(count(o.err, "\n" + line + "\n"), 1u) << o.err;
    EXPECT_EQ(o.err.find("X Error"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("X connection"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("[window] close requested"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(data(tag) / "running.lock"));
    EXPECT_FALSE(fs::exists(data(tag) / "crash.log")) << slurp(data(tag) / "crash.log");
    const std::string save = slurp(data(tag) / "kelo.eep");
    EXPECT_EQ(save.size(), 2048u);
    EXPECT_EQ(save.substr(0, 2), "HV") << "the demo's save file was not written";
    for (const auto& entry : fs::directory_iterator(data(tag)))
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }

  fs::path dir_;
  std::vector<Running> running_;
  Running server_;
};

TEST_F(DisplayLoss, AWindowDestroyedFromOutsideEndsTheRunAsACloseDoes) {
  struct Case {
    const char* tag;
    const char* display_mode;
    const char* keys;          // sent before the window is destroyed
    const char* seen;          // on stderr once the keys have been taken
    bool minimised;            // minimised before it is destroyed
    const char* settings_has;  // in kelo.toml afterwards
  } cases[] = {
      {"playing_", "windowed", "", "", false, "settings_hint_shown = true"},
      // The game paused under the menu, whose Frame rate (the Display page's fifth row) goes up to
      // 120, which takes effect at once and is saved as on a close.
      {"menu_", "windowed", "F10 Down Down Down Down Return Down Down Down Down Right",
       "\n[window] present rate → present tick Some(Fixed { interval: 390625 })\n", false, "fps = 120"},
      // Minimised under the menu: the window draws nothing and the paused game sends no frames.
      {"minimised_", "windowed", "F10 Down Down Down Down Return Down Down Down Down Right",
       "\n[window] present rate → present tick Some(Fixed { interval: 390625 })\n", true, "fps = 120"},
      {"exclusive_", "exclusive", "", "", false, "settings_hint_shown = true"},
  };
  for (const Case& c : cases) {
    Running& r = start_run(c.tag, {{"KELO_DISPLAY_MODE", c.display_mode}});
    ASSERT_TRUE(playing(r)) << c.tag << ": the game did not show its tenth frame\n" << slurp(r.err);
    const std::string id = kelo_test::program_window();
    ASSERT_FALSE(id.empty()) << c.tag << ": no window";
    ASSERT_TRUE(fs::exists(data(c.tag) / "running.lock"));
    if (*c.keys) {
      kelo_test::shell_output("xdotool windowactivate --sync " + id + " key " + c.keys);
      ASSERT_TRUE(wait_until([&] { return slurp(r.err).find(c.seen) != std::string::npos; }, std::chrono::seconds(60)))
          << c.tag << ": the menu did not take the keys\n"
          << slurp(r.err);
    }
    if (c.minimised) {
      kelo_test::shell_output("timeout 60 xdotool windowminimize --sync " + id);
      ASSERT_NE(kelo_test::shell_output("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN"),
                std::string::npos)
          << c.tag << ": the window was not minimised";
    }
    // xdotool windowclose destroys the window (XDestroyWindow), as a program that goes wrong can.
    kelo_test::shell_output("xdotool windowclose " + id);
    const Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
    expect_ended_in_order(o, c.tag, "[window] the window went away; exiting");
    EXPECT_NE(slurp(data(c.tag) / "kelo.toml").find(c.settings_has), std::string::npos)
        << c.tag << "\n"
        << slurp(data(c.tag) / "kelo.toml");
  }
}

TEST_F(DisplayLoss, AnXServerThatEndsEndsTheRunAsACloseDoes) {
  const std::string number = start_server();
  ASSERT_FALSE(number.empty()) << "the test's X server gave no display number";
  Running& r = start_run("", {{"DISPLAY", ":" + number}});
  ASSERT_TRUE(playing(r)) << "the game did not show its tenth frame\n" << slurp(r.err);
  ASSERT_TRUE(fs::exists(data("") / "running.lock"));
  end_server();
  const Outcome o = kelo_test::finish_program(r, kelo_test::EXIT_WAIT_MS);
  expect_ended_in_order(o, "", "[window] the display went away; exiting");
}

}  // namespace
