// Stress tests that really cross threads: the audio ring, input publishing, settings saves, the frame
// mailbox, the game thread's park at exit, the compile pool's tool runs, the Switch 2 slots under the
// switch and the menu's captures that the input thread answers. They check their results like any
// test, and they are also built with ThreadSanitizer (build/tsan), where any data race or lock-order
// inversion fails them.
#include "kelo_audio/ring.h"
#include "kelo_cbuild/tool.h"
#include "kelo_platform/cont.h"
#include "kelo_platform/pad_port.h"
#include "zephlyn/ble/ble.h"
#include "zephlyn/hle/hle.h"
#include "zephlyn/input/capture.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/gamepad_fake.h"
#include "zephlyn/input/gamepad_thread.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/link/events.h"
#include "zephlyn/link/exit.h"
#include "zephlyn/link/mailbox.h"
#include "zephlyn/settings/store.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace zs = zephlyn::settings;
using namespace std::chrono_literals;

// Starts the bodies on their own threads at once and joins them all.
void run_together(std::vector<std::function<void()>> bodies) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (auto& body : bodies)
    threads.emplace_back([&go, &body] {
      while (!go.load()) std::this_thread::yield();
      body();
    });
  go.store(true);
  for (auto& t : threads) t.join();
}

TEST(Threads, AudioRingFeedsItsConsumerWhileStatisticsAreRead) {
  kelo_audio::output::AudioRing ring;
  constexpr int PUSHES = 400;
  constexpr size_t FRAMES = 256;
  std::atomic<bool> producing{true};
  std::atomic<uint64_t> snapshots{0};
  run_together({
      [&] {  // the game thread: one AI buffer at a time
        std::vector<int16_t> buffer(2 * FRAMES);
        for (int i = 0; i < PUSHES; ++i) {
          for (size_t s = 0; s < buffer.size(); ++s) buffer[s] = static_cast<int16_t>(i * 7 + s);
          ring.push(buffer, 32000);
        }
        producing.store(false);
      },
      [&] {  // the device's stream thread
        std::vector<float> out(2 * 128);
        do {
          std::lock_guard lock(ring.lock);
          kelo_audio::output::fill_output<float>(ring, out, 2, 48000.0);
        } while (producing.load());
      },
      [&] {  // the statistics line
        uint64_t last_pushed = 0;
        do {
          const kelo_audio::output::AudioStats s = ring.stats(48000);
          if (s.pushed < last_pushed) ADD_FAILURE() << "pushed went back from " << last_pushed << " to " << s.pushed;
          last_pushed = s.pushed;
          ++snapshots;
        } while (producing.load());
      },
  });
  EXPECT_EQ(ring.stats(48000).pushed, uint64_t{PUSHES} * FRAMES);
  EXPECT_GT(snapshots.load(), 0u);
}

TEST(Threads, InputIsPublishedFromKeyFocusPortAndMenuThreadsAtOnce) {
  using namespace zephlyn::input;
  const uint8_t space = *parse_key("Space"), right = *parse_key("KeyD");
  constexpr int ROUNDS = 3000;
  std::atomic<bool> running{true};
  std::atomic<uint64_t> reads{0};
  run_together({
      [&] {  // the window's key events
        for (int i = 0; i < ROUNDS; ++i) {
          key_event(space, true);
          key_event(right, i & 1);
          key_event(space, false);
        }
        key_event(right, false);
        running.store(false);
      },
      [&] {  // focus changes
        for (bool f = false; running.load(); f = !f) set_focus(f);
        set_focus(true);
      },
      [&] {  // the game reading its controller
        kelo_platform::cont::OSContPad pads[4] = {};
        do {
          osContGetReadData(pads);
          ++reads;
        } while (running.load());
      },
      [&] {  // the pause menu's pad state
        while (running.load()) (void)ui_pad_state();
      },
  });
  EXPECT_GT(reads.load(), 0u);
  // Everything was released in the end: the port and the menu see nothing held.
  {
    std::lock_guard lock(registry_lock());
    publish(registry());
  }
  EXPECT_EQ(kelo_platform::PAD_PORTS[0].held.load(), 0u);
  EXPECT_EQ(ui_pad_state(), PadState{});
}

TEST(Threads, EightThreadsSavingSettingsLoseNothing) {
  const fs::path dir = fs::temp_directory_path() / ("kelo-threads-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "kelo.toml";
  std::ofstream(file) << "[keep]\nme = true\n";
  constexpr int SAVES = 25;
  // Each thread owns one key and saves its own values, last one SAVES - 1.
  using Setter = void (*)(zs::SettingsEdit&, const std::string&);
  const std::pair<const char*, Setter> keys[8] = {
      {"graphics.scale_filter", [](zs::SettingsEdit& e, const std::string& v) { e.scale_filter = v; }},
      {"graphics.filter", [](zs::SettingsEdit& e, const std::string& v) { e.filter = v; }},
      {"graphics.display_mode", [](zs::SettingsEdit& e, const std::string& v) { e.display_mode = v; }},
      {"graphics.widescreen", [](zs::SettingsEdit& e, const std::string& v) { e.widescreen = v; }},
      {"graphics.fps", [](zs::SettingsEdit& e, const std::string& v) { e.fps = v; }},
      {"splitscreen.p2_input", [](zs::SettingsEdit& e, const std::string& v) { e.p2_input = v; }},
      {"splitscreen.layout", [](zs::SettingsEdit& e, const std::string& v) { e.layout = v; }},
      {"graphics.texture_pack",
       [](zs::SettingsEdit& e, const std::string& v) { e.texture_pack = zs::KeyEdit<std::string>::set(v); }},
  };
  std::vector<std::function<void()>> savers;
  for (int k = 0; k < 8; ++k) {
    savers.push_back([&, k] {
      for (int i = 0; i < SAVES; ++i) {
        zs::SettingsEdit e;
        keys[k].second(e, "t" + std::to_string(k) + "-" + std::to_string(i));
        if (auto r = zs::save_at(file, e, false, [](const std::string&) {}); !r) ADD_FAILURE() << r.error();
      }
    });
  }
  run_together(std::move(savers));
  const toml::table doc = toml::parse_file(file.native());
  EXPECT_EQ(doc["keep"]["me"].value<bool>(), true);
  for (int k = 0; k < 8; ++k) {
    const std::string last = "t" + std::to_string(k) + "-" + std::to_string(SAVES - 1);
    EXPECT_EQ(doc.at_path(keys[k].first).value<std::string>(), last) << keys[k].first;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"kelo.toml"}) << "no temporary file is left";
  fs::remove_all(dir);
}

TEST(Threads, TheMailboxCarriesEveryFrameFromTheGameThreadToTheWindow) {
  using namespace zephlyn::link;
  auto queue = EventQueue::make();
  auto mailbox = FrameMailbox::make();
  zephlyn::link::FrameSink sink = frame_sink(queue->proxy(), mailbox);
  constexpr uint32_t FRAMES = 2000;
  std::vector<uint32_t> seen;
  uint32_t last_present = 0;
  run_together({
      [&] {  // the game thread: each frame waits until the window is done with the one before
        for (uint32_t f = 1; f <= FRAMES; ++f)
          sink({{zephlyn::link::FbCommand::Kind::Frame, f, 0, nullptr}}, 1, 0x1000 + f);
      },
      [&] {  // the window's redraws, for 10 s at most; then the game is let go (as at the exit)
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (seen.size() < FRAMES && std::chrono::steady_clock::now() < until) {
          queue->drain();
          GameFrame g = mailbox->take();
          for (const auto& c : g.commands) seen.push_back(c.framebuffer);
          if (g.present) last_present = *g.present;
        }
        if (seen.size() < FRAMES) EXITING.store(true);
      },
  });
  ASSERT_EQ(seen.size(), FRAMES) << "the window took only " << seen.size() << " of the game's frames in 10 s";
  for (uint32_t i = 0; i < FRAMES; ++i) ASSERT_EQ(seen[i], i + 1) << "frames arrive once each, in order";
  EXPECT_EQ(last_present, 0x1000 + FRAMES);
}

TEST(Threads, TheExitWaitsForTheRunningGameThreadToPark) {
  using namespace zephlyn::link;
  std::atomic<uint64_t> retraces{0};
  // The game thread's retraces, each passing the pause hook; it parks for good once the exit starts.
  std::thread game([&] {
    for (;;) {
      ++retraces;
      zephlyn::hle::park_if_exiting();
      std::this_thread::yield();
    }
  });
  game.detach();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (retraces.load() < 100 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_GE(retraces.load(), 100u) << "the game thread did not run 100 retraces in 5 s";
  EXPECT_TRUE(park_game());  // the real clock and sleeps
  EXPECT_TRUE(GAME_PARKED.load());
  const uint64_t at_park = retraces.load();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(retraces.load(), at_park) << "a parked game thread runs no further";
}

// The compile pool as a build runs it: eight workers starting their tools at once (each through its own
// captured run), a few of which fail. Every job is attempted once, each failure is recorded once in its
// own list, and every job's time and each success's progress report arrive. Then a pool in which one
// compile stops itself while seven others run: its worker ends the others' runs from its own thread,
// and no job starts after it.
TEST(Threads, CompileWorkersRunTheirToolsAtOnce) {
  namespace kb = kelo_cbuild::build;
  const fs::path dir = fs::temp_directory_path() / ("kelo_threads_compile_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "obj");
  const fs::path zig = dir / "zig";
  {
    std::ofstream(zig)
        << "#!/bin/sh\nshift; out=; src=\n"
           "while [ $# -gt 0 ]; do case \"$1\" in -o) out=$2; shift;; -c) src=$2; shift;; esac; shift; done\n"
           "case \"$(basename \"$src\")\" in bad*) echo \"$src: error\" >&2; exit 1;; slow*) exec sleep 60;;\n"
           "stops*) kill -STOP $$;; esac\n"
           "echo \"$src:1: warning: w\" >&2; echo obj > \"$out\"\n";
  }
  fs::permissions(zig, fs::perms::owner_all);
  std::ofstream(dir / "flags.rsp") << "-O2\n";

  // A pool's jobs, the longest (by size) first.
  struct Pool {
    kb::CompileShared shared;
    std::vector<kb::JobCost> costs;
    int reports = 0;  // the sink is called under the pool's sink lock
  };
  const auto make_pool = [&](Pool& pool, const std::vector<std::pair<std::string, std::vector<std::string>>>& jobs) {
    for (const auto& [name, args] : jobs) {
      const size_t size = (jobs.size() - pool.costs.size()) * 10;
      std::ofstream(dir / "src" / name) << std::string(size, ' ');
      pool.shared.jobs.push_back({dir / "src" / name, dir / "obj" / (name + ".obj"), args});
      pool.costs.push_back({std::nullopt, size});
    }
    pool.shared.order = kb::longest_first(pool.costs);
    pool.shared.zig = zig;
    pool.shared.flags_rsp = dir / "flags.rsp";
    pool.shared.cwd = dir;
    pool.shared.workers = 8;
    pool.shared.limit = 60s;
    pool.shared.sink = [&pool](float, kelo_cbuild::Stage) { ++pool.reports; };
  };

  Pool failing;
  std::vector<std::pair<std::string, std::vector<std::string>>> jobs = {
      {"bad_shim.c", {"-DSHIM=1"}}, {"shim.c", {"-DSHIM=1"}}, {"bad1.c", {}}};
  for (int i = 0; i < 20; ++i) jobs.push_back({"file" + std::to_string(i) + ".c", {}});
  make_pool(failing, jobs);
  kb::compile_all(failing.shared);
  ASSERT_EQ(failing.shared.failures.size(), 1u);  // bad1.c
  EXPECT_EQ(failing.shared.failures[0].kind, kb::BuildError::Kind::Compile);
  ASSERT_EQ(failing.shared.own_failures.size(), 1u);
  EXPECT_EQ(failing.shared.own_failures[0].kind, kb::BuildError::Kind::Tool);
  EXPECT_EQ(failing.reports, 21);
  ASSERT_EQ(failing.shared.elapsed_ns.size(), failing.shared.jobs.size());
  for (size_t i = 0; i < failing.shared.jobs.size(); ++i) {
    const std::string name = failing.shared.jobs[i].src.filename().string();
    EXPECT_GT(failing.shared.elapsed_ns[i], 0u) << name;
    EXPECT_EQ(fs::exists(failing.shared.jobs[i].obj), !name.starts_with("bad")) << name;
  }

  // The eight longest start first: seven that would run for a minute and the one that stops.
  Pool stopped;
  jobs.clear();
  for (int i = 0; i < 7; ++i) jobs.push_back({"slow" + std::to_string(i) + ".c", {}});
  jobs.push_back({"stops.c", {}});
  for (int i = 0; i < 10; ++i) jobs.push_back({"later" + std::to_string(i) + ".c", {}});
  make_pool(stopped, jobs);
  const auto t0 = std::chrono::steady_clock::now();
  kb::compile_all(stopped.shared);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  ASSERT_EQ(stopped.shared.failures.size(), 1u);
  EXPECT_NE(stopped.shared.failures[0].file.find("stops.c"), std::string::npos);
  EXPECT_TRUE(stopped.shared.failures[0].stopped);
  EXPECT_EQ(stopped.shared.own_failures.size(), 0u);
  EXPECT_EQ(stopped.reports, 0);
  for (size_t i = 0; i < stopped.shared.jobs.size(); ++i) {
    const std::string name = stopped.shared.jobs[i].src.filename().string();
    if (name.starts_with("later")) {
      EXPECT_EQ(stopped.shared.elapsed_ns[i], 0u) << name << " started";
    }
  }
  fs::remove_all(dir);
}

TEST(Threads, SwitchingTheControllersOffWhileReportsArriveLeavesNoSlotConnected) {
  using namespace zephlyn::ble;
  // The first switch-on would start the discovery thread; here nothing is started.
  set_backend({nullptr, nullptr, [](const std::string&, std::function<void()>) -> kelo::Status { return {}; }});
  BLE_STARTED = true;
  set_enabled(true);
  constexpr int ROUNDS = 2000;
  std::atomic<bool> running{true};
  std::array<std::atomic<uint64_t>, PAD_KINDS> stores{};  // reports stored so far, per connection
  std::atomic<int> left_connected{0};
  std::vector<std::function<void()>> bodies;
  for (size_t k = 0; k < PAD_KINDS; ++k)
    bodies.push_back([&, k] {  // one connection per kind, storing report after report
      while (running.load()) {
        store_slot(static_cast<PadKind>(k), BleSlot{1, 0.5f, 0, 0, 0, 0x08});
        ++stores[k];
      }
    });
  bodies.push_back([&] {  // the input thread's poll
    while (running.load()) {
      (void)pad_state();
      (void)menu_button_held();
      (void)any_connected();
    }
  });
  bodies.push_back([&] {  // the switch, off and on again
    for (int round = 0; round < ROUNDS; ++round) {
      set_enabled(false);
      // Once every connection has finished a report begun after the switch-off, the one that may
      // have been under way as it came is stored or dropped too: no slot may be connected.
      std::array<uint64_t, PAD_KINDS> seen;
      for (size_t k = 0; k < PAD_KINDS; ++k) seen[k] = stores[k].load();
      for (size_t k = 0; k < PAD_KINDS; ++k)
        while (stores[k].load() < seen[k] + 2) std::this_thread::yield();
      for (const BleSlot& slot : slots()) left_connected += slot.connected ? 1 : 0;
      set_enabled(true);
    }
    running.store(false);
  });
  run_together(std::move(bodies));
  EXPECT_EQ(left_connected.load(), 0) << "a report stored as the controllers were switched off kept its slot";
  set_enabled(false);
  EXPECT_FALSE(any_connected());
}

TEST(Threads, TheMenusCapturesTakeOnlyAnswersToTheirOwnWait) {
  using namespace zephlyn::input;
  using Clock = std::chrono::steady_clock;
  const fs::path dir = fs::temp_directory_path() / ("kelo-captures-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("KELO_DATA_DIR", dir.c_str(), 1);  // the settings button from no kelo.toml: Select
  set_gamepad_overrides({});
  WINDOW_FOCUSED = true;
  constexpr uint16_t CODES[] = {PAD_SOUTH, PAD_EAST, PAD_NORTH, PAD_WEST};
  constexpr int ROUNDS = 400;
  std::atomic<bool> running{true};
  std::atomic<uint32_t> switch_polls{0};
  run_together({
      [&] {  // "kelo-input": a pad pressing one button after another, and a Switch 2 pad pressing A
        InputThreadStart start;
        start.open = []() -> kelo::Expected<std::unique_ptr<GamepadBackend>, GamepadInitError> {
          return std::unique_ptr<GamepadBackend>(std::make_unique<FakeGamepads>());
        };
        start.clock = {[] { return uint64_t{0}; }, [](uint64_t) { std::this_thread::yield(); }};
        start.switch_pads.pad_state = [&] { return PadState{(switch_polls++ / 2 % 2) ? BTN_A : uint16_t{0}, 0, 0}; };
        start.out = [](const std::string&) {};
        const std::unique_ptr<GamepadThread> thread = GamepadThread::start(std::move(start));
        auto& pads = static_cast<FakeGamepads&>(thread->backend());
        const uint64_t id = pads.connect("Pad");
        for (size_t i = 0; running.load(); ++i) {
          const uint16_t code = CODES[i % 4];
          pads.press(id, code);
          thread->turn();
          pads.release(id, code);
          thread->turn();
        }
      },
      [&] {  // the menu: three waits of four until answered, the fourth given up at once
        const auto wait_for = [](auto take, auto empty) {
          const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
          for (;;) {
            auto v = take();
            if (v != empty || Clock::now() > deadline) return v;
            std::this_thread::yield();
          }
        };
        for (int round = 0; round < ROUNDS; ++round) {
          const bool give_up = round % 4 == 3;
          if (round % 2 == 0) {
            KEY_CAPTURE.begin();
            if (!give_up) {
              const uint16_t code = wait_for([] { return KEY_CAPTURE.take(); }, PAD_NONE);
              if (std::find(std::begin(CODES), std::end(CODES), code) == std::end(CODES))
                ADD_FAILURE() << "round " << round << ": the button capture took " << code;
            }
            KEY_CAPTURE.end();
            if (const uint16_t late = KEY_CAPTURE.take(); late != PAD_NONE)
              ADD_FAILURE() << "round " << round << ": button " << late << " answered an ended capture";
          } else {
            PAD_CAPTURE.begin();
            if (!give_up) {
              const std::optional<PlayerTwoInput> p2 =
                  wait_for([] { return PAD_CAPTURE.take(); }, std::optional<PlayerTwoInput>{});
              if (p2 != PlayerTwoInput::gamepad("Pad") && p2 != PlayerTwoInput::ble())
                ADD_FAILURE() << "round " << round << ": the controller capture took "
                              << (p2 ? p2->name : std::string("nothing"));
            }
            PAD_CAPTURE.end();
            if (PAD_CAPTURE.take()) ADD_FAILURE() << "round " << round << ": a controller answered an ended capture";
          }
        }
        running.store(false);
      },
  });
  fs::remove_all(dir);
}

}  // namespace
