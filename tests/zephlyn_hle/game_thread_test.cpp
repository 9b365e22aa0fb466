// The game thread playing the demo game as a windowed run does: this test stands in for the
// window's loop, taking the frame mailbox at every FrameReady.
#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/eeprom.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/pi_rom.h"
#include "support/wait.h"
#include "zephlyn/hle/thread.h"
#include "zephlyn/link/exit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace zephlyn::link;
using std::chrono::milliseconds;
using zephlyn::hle::GAME_THREAD_NAME;
using zephlyn::hle::spawn_game_thread;

// What the stand-in window saw.
struct Seen {
  size_t frame_ready = 0;
  size_t events = 0;
  std::vector<FbCommand> commands;
  std::vector<uint32_t> presented;  // the present record of each take that had one
  uint64_t presents = 0;
  std::vector<std::pair<size_t, AppEvent::GameStopped>> stops;  // with the event's position
};

class GameThread : public testing::Test {
 protected:
  void start(const char* module, std::optional<uint64_t> max_retraces, bool take = true) {
    dir_ = fs::temp_directory_path() / ("zephlyn_game_thread_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    setenv("KELO_DATA_DIR", dir_.c_str(), 1);
    setenv("KELO_NO_THROTTLE", "1", 1);
    setenv("KELO_NO_AUDIO", "1", 1);
    if (max_retraces) setenv("KELO_MAX_RETRACES", std::to_string(*max_retraces).c_str(), 1);
    kelo_game::memmap::init();
    ASSERT_TRUE(kelo_game::dylib::load(module));
    auto rom = kelo_platform::pi::load_rom(fs::path(DEMO_ROM));
    ASSERT_TRUE(rom) << rom.error().text();
    kelo_platform::headless::set_eeprom_path(dir_ / "kelo.eep");
    take_ = take;
    queue_ = EventQueue::make();
    mailbox_ = FrameMailbox::make();
    zephlyn::hle::GameStart s{queue_->proxy(), queue_->proxy(), std::nullopt, mailbox_, PacingSlot::make()};
    ASSERT_TRUE(spawn_game_thread(std::move(s)));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Handles events until done() holds or a generous limit passes; false at the limit.
  bool pump(const std::function<bool()>& done, milliseconds limit = milliseconds(60'000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      for (AppEvent& e : queue_->wait_and_drain(milliseconds(20))) {
        ++seen_.events;
        if (e.is<AppEvent::FrameReady>()) {
          ++seen_.frame_ready;
          if (!take_) continue;
          GameFrame f = mailbox_->take();
          seen_.commands.insert(seen_.commands.end(), f.commands.begin(), f.commands.end());
          if (f.present) seen_.presented.push_back(*f.present);
          seen_.presents += f.presents;
        } else if (const auto* stop = e.get<AppEvent::GameStopped>()) {
          seen_.stops.emplace_back(seen_.events, *stop);
        }
      }
    }
    return true;
  }
  bool stopped() const { return !seen_.stops.empty(); }
  // Until one whole window of the given length brings no event.
  bool pump_until_quiet(milliseconds window) {
    for (int i = 0; i < 200; ++i) {
      const size_t before = seen_.events;
      const auto end = std::chrono::steady_clock::now() + window;
      pump([&] { return std::chrono::steady_clock::now() > end; });
      if (seen_.events == before) return true;
    }
    return false;
  }

  fs::path dir_;
  bool take_ = true;
  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<FrameMailbox> mailbox_;
  Seen seen_;
};

// The id, state and processor time of the thread named "kelo-game".
struct Task {
  pid_t tid = 0;
  char state = '?';
  uint64_t cpu_ticks = 0;
};
std::optional<Task> game_task() {
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(t.path() / "comm"), comm);
    if (comm != GAME_THREAD_NAME) continue;
    std::string stat;
    std::getline(std::ifstream(t.path() / "stat"), stat);
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    Task task;
    task.tid = std::stoi(t.path().filename().string());
    rest >> task.state;
    std::string field;
    for (int i = 4; i <= 13; ++i) rest >> field;  // ppid .. cmajflt
    uint64_t utime = 0, stime = 0;
    rest >> utime >> stime;
    task.cpu_ticks = utime + stime;
    return task;
  }
  return std::nullopt;
}

// Parked for good: the flag is set, the thread still exists, sleeps in its futex wait, and uses no
// processor time. The flag may come a moment after the stop event and the wait a moment after the
// flag; the window's exit waits for the flag the same way.
void expect_parked() {
  std::optional<Task> a;
  const bool parked = kelo_test::wait_until(
      [&] {
        const std::optional<Task> t = game_task();
        if (!GAME_PARKED.load() || !t || !kelo_test::in_futex_wait(t->tid)) return false;
        a = game_task();
        return a.has_value();
      },
      milliseconds(60'000));
  ASSERT_TRUE(parked) << (GAME_PARKED.load() ? "parked, but " : "not parked, ")
                      << (game_task() ? "the thread does not wait" : "no thread named kelo-game");
  // A stretch in which a parked thread does nothing at all.
  std::this_thread::sleep_for(milliseconds(60));
  std::optional<Task> b = game_task();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->state, 'S');
  EXPECT_TRUE(kelo_test::in_futex_wait(b->tid));
  EXPECT_EQ(a->cpu_ticks, b->cpu_ticks);
}

TEST_F(GameThread, RetraceLimitSendsFramesThenACleanStopAndParks) {
  start(DEMO_MODULE, 300);
  ASSERT_TRUE(pump([&] { return stopped(); }));
  ASSERT_EQ(seen_.stops.size(), 1u);
  EXPECT_EQ(seen_.stops[0].second, (AppEvent::GameStopped{"", 0}));
  EXPECT_EQ(seen_.stops[0].first, seen_.events) << "GameStopped is the last event";
  expect_parked();
  EXPECT_TRUE(queue_->drain().empty()) << "nothing after the stop";

  // Frames came through the mailbox, and every presented framebuffer was drawn by a Frame command.
  EXPECT_GT(seen_.frame_ready, 100u);
  EXPECT_GT(seen_.presents, 100u);
  std::set<uint32_t> drawn;
  for (const FbCommand& c : seen_.commands)
    if (c.kind == FbCommand::Kind::Frame) {
      ASSERT_TRUE(c.list);
      drawn.insert(c.framebuffer);
    }
  EXPECT_EQ(drawn.size(), 2u) << "the demo swaps two framebuffers";
  for (uint32_t fb : seen_.presented) ASSERT_TRUE(drawn.count(fb)) << fb;
}

TEST_F(GameThread, DeadlockStopsWithCodeOneAndTheThreadReport) {
  // Captured before the thread starts: the deadlocking run can end before this thread goes on.
  testing::internal::CaptureStderr();
  start(DEADLOCK_MODULE, std::nullopt);
  const bool ended = pump([&] { return stopped(); });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  ASSERT_EQ(seen_.stops.size(), 1u);
  const AppEvent::GameStopped& stop = seen_.stops[0].second;
  EXPECT_EQ(stop.code, 1);
  EXPECT_TRUE(std::regex_search(stop.report, std::regex("  thread id  7 pri  10 @ 0x[0-9a-f]+: waiting to receive on "
                                                        "queue 0x[0-9a-f]+\n")))
      << stop.report;
  // The same state as the run's own report after its stop line.
  EXPECT_NE(err.find("stopped: Deadlock\n" + stop.report), std::string::npos) << err;
  expect_parked();
}

TEST_F(GameThread, ExitWhilePausedParksInThePauseHook) {
  start(DEMO_MODULE, std::nullopt);
  ASSERT_TRUE(pump([&] { return seen_.frame_ready >= 10; }));
  kelo_platform::os::GAME_PAUSED.store(1);
  // Paused: no more retraces, so no more frames; only the pause hook still runs.
  ASSERT_TRUE(pump_until_quiet(milliseconds(40)));
  EXPECT_FALSE(GAME_PARKED.load());
  EXPECT_TRUE(park_game());
  expect_parked();
  EXPECT_TRUE(pump_until_quiet(milliseconds(20)));
  EXPECT_FALSE(stopped());
}

TEST_F(GameThread, ExitWhileTheWindowIsBehindReleasesTheSink) {
  start(DEMO_MODULE, std::nullopt, /*take=*/false);
  // Nobody takes: the game thread deposits its first presented frame (or a full backlog of
  // commands) and then waits in the sink, on the mailbox's count of finished takes. Nothing is
  // deposited while it waits.
  size_t held_commands = 0;
  uint32_t held_presents = 0;
  bool full = false;
  ASSERT_TRUE(kelo_test::wait_until(
      [&] {
        const std::optional<Task> t = game_task();
        if (!t || !kelo_test::in_futex_wait(t->tid, &mailbox_->drained)) return false;
        std::unique_lock g(mailbox_->lock);
        held_commands = mailbox_->pending.size();
        held_presents = mailbox_->presents;
        full = mailbox_->full(g);
        return true;
      },
      milliseconds(60'000)))
      << "the game thread never waited in the sink";
  ASSERT_TRUE(full) << held_commands << " commands, " << held_presents << " presents";
  EXPECT_FALSE(GAME_PARKED.load());
  EXPECT_TRUE(park_game());
  expect_parked();
  std::lock_guard g(mailbox_->lock);
  EXPECT_TRUE(mailbox_->pending.size() > held_commands || mailbox_->presents > held_presents)
      << "the held-back deposit went in once exiting";
}

}  // namespace
