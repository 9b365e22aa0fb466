#include "zephlyn/link/exit.h"

#include "kelo_base/panic.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/thread.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace zephlyn::window {

kelo::Status spawn_game_thread(hle::GameStart start) {
  // The default stack (8 MiB on Linux) is well above the 2 MiB the host needs; game code runs on
  // its own stacks.
  auto body = std::make_shared<hle::GameStart>(std::move(start));
  kelo::Result<std::thread> t =
      kelo_sys::start_thread(GAME_THREAD_NAME, [body] { hle::game_thread(std::move(*body)); });
  if (!t) return kelo::unexpected(t.error());
  t->detach();  // never joined: the thread parks for good and ends with the process
  return {};
}

void start_game_thread(hle::GameStart start) {
  if (kelo::Status st = spawn_game_thread(std::move(start)); !st) {
    std::string line = fmt::format("error: could not start the game thread: {}\n", st.error());
    std::fwrite(line.data(), 1, line.size(), stderr);
    kelo::exit_now(1);
  }
}

bool park_game(const ExitClock& clock) {
  const auto now = [&] { return clock.now_ns ? clock.now_ns() : kelo_sys::monotonic_ns(); };
  EXITING.store(true);
  const uint64_t start = now();
  for (;;) {
    if (GAME_PARKED.load()) return true;
    if (now() - start >= PARK_WAIT_NS) return false;
    if (clock.sleep_ns) clock.sleep_ns(PARK_POLL_NS);
    else kelo_sys::sleep_ns(PARK_POLL_NS);
  }
}

}  // namespace zephlyn::window
