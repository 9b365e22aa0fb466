#include "zephlyn/hle/thread.h"

#include "kelo_base/panic.h"
#include "kelo_platform/os/os.h"
#include "kelo_sys/thread.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace zephlyn::hle {

link::AppEvent::GameStopped stop_event(StopReason reason) {
  if (reason == StopReason::RetraceLimit) return {"", 0};
  return {kelo_platform::os::state_report(), 1};
}

namespace {
thread_local bool t_game_thread = false;
}  // namespace

bool on_game_thread() { return t_game_thread; }

void game_thread(GameStart start) {
  t_game_thread = true;
  FrameSink sink = link::frame_sink(std::move(start.frame_proxy), std::move(start.mailbox));
  const StopReason reason = run(std::move(sink), start.pacing, std::move(start.slot));
  (void)start.stop_proxy.send(stop_event(reason));
  park_forever();
}

kelo::Status spawn_game_thread(GameStart start) {
  // The default stack (8 MiB on Linux) is well above the 2 MiB the host needs; game code runs on
  // its own stacks.
  auto body = std::make_shared<GameStart>(std::move(start));
  kelo::Result<std::thread> t = kelo_sys::start_thread(GAME_THREAD_NAME, [body] { game_thread(std::move(*body)); });
  if (!t) return kelo::unexpected(t.error());
  t->detach();  // never joined: the thread parks for good and ends with the process
  return {};
}

void start_game_thread(GameStart start) {
  if (kelo::Status st = spawn_game_thread(std::move(start)); !st) {
    std::string line = fmt::format("error: could not start the game thread: {}\n", st.error());
    std::fwrite(line.data(), 1, line.size(), stderr);
    kelo::exit_now(1);
  }
}

}  // namespace zephlyn::hle
