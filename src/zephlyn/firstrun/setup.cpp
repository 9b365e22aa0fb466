/*
 * Runs the first run on a detached thread and publishes its progress, notices and outcome through
 * a mutex-guarded state, waking the event loop after each change.
 */
#include "zephlyn/firstrun/setup.h"

#include "kelo_base/panic.h"
#include "kelo_sys/thread.h"
#include "zephlyn/firstrun/screen.h"

#include <fmt/format.h>

namespace zephlyn::firstrun {

void setup_worker(const std::shared_ptr<SetupShared>& shared, const Wake& wake) {
  const auto accepted = [&](float fraction, kelo_cbuild::Stage stage) {
    {
      std::lock_guard g(shared->mutex);
      shared->fraction = fraction;
      shared->stage = stage;
      shared->notice.clear();
    }
    if (wake) wake();
  };
  const auto told = [&](const std::string& line) {
    {
      std::lock_guard g(shared->mutex);
      shared->notice = screen_sentence(line);
    }
    if (wake) wake();
  };
  // Runs without the mutex held: the callbacks lock it themselves, and std::mutex cannot be locked
  // twice by one thread.
  auto outcome = first_run(accepted, told);
  {
    std::lock_guard g(shared->mutex);
    shared->outcome = std::move(outcome);
  }
  if (wake) wake();
}

void start_setup_thread(const std::shared_ptr<SetupShared>& shared, const Wake& wake) {
  // The lambda's own shared_ptr keeps the state alive for the detached thread.
  kelo::Result<std::thread> t = kelo_sys::start_thread("kelo-setup", [shared, wake] { setup_worker(shared, wake); });
  if (!t) kelo::panic(fmt::format("starting the first-run worker: {}", t.error()));
  t->detach();
}

}  // namespace zephlyn::firstrun
