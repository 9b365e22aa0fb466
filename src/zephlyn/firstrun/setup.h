// The windowed first run's worker and the state it shares with the first-run screen: the progress of
// its last accepted report and, at its end, the module path or the failure.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_cbuild/progress.h"
#include "zephlyn/firstrun/blocking.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zephlyn::firstrun {

struct SetupShared {
  std::mutex mutex;
  // Empty while the worker runs; set once at its end; taken by the screen's SetupUpdate handling.
  std::optional<kelo::Expected<std::filesystem::path, SetupFailure>> outcome;
  float fraction = 0.0f;
  kelo_cbuild::Stage stage = kelo_cbuild::Stage::FindZig;
  // What the worker waits for, as the screen says it ("Waiting for the bundled compiler ..."), from the
  // moment it tells it until its next accepted report; empty otherwise.
  std::string notice;
};

// Wakes the event loop (sends AppEvent::SetupUpdate; dropped once the loop is gone).
using Wake = std::function<void()>;

// The worker's body: the first run with its progress and what it waits for into `shared` (each
// accepted report and each wait told wakes the loop), then its outcome, then one more wake-up.
void setup_worker(const std::shared_ptr<SetupShared>& shared, const Wake& wake);
// Runs setup_worker on a thread of its own (with the system's default thread stack), not kept.
void start_setup_thread(const std::shared_ptr<SetupShared>& shared, const Wake& wake);

}  // namespace zephlyn::firstrun
