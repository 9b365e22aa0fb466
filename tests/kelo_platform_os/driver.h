// A small stand-in for the game host: it reserves the address windows, loads a game module, registers
// the regions, boots the module's bootproc on the console OS and runs it, so that a module can run in
// tests and benchmarks before the real game host exists.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_platform/os/os.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelo_test {

struct DriveOptions {
  std::filesystem::path module;
  kelo_platform::os::RunOptions run;
  bool deterministic = true;    // the clock of a run without throttle and without wall clock
  bool log_hooks = false;       // record every hook call in DriveResult::log
  std::vector<uint8_t> rom;     // installed as the ROM image; the demo ROM when empty
  std::function<void()> hooks;  // installs the caller's own hooks after the driver's, before boot
  // The save file, removed before the run so that the game starts with no save; when empty, a file
  // of this process's own in the temporary folder, removed again after the run.
  std::filesystem::path eeprom;
};

struct DriveResult {
  kelo_platform::os::StopReason reason;
  std::string report;            // the state report after a deadlock
  std::vector<std::string> log;  // "gfx <data_ptr> fb <fb> on thread <id>" (or "from the scheduler"), "audio
                                 // <data_ptr>", "retrace <n> fb <fb>", "ai <samples> <rate>"
  uint64_t gfx_tasks = 0, audio_tasks = 0, ai_buffers = 0;
  std::vector<uint8_t> save;  // the save file's bytes after the run (empty when none was written)
};

// Once per process.
kelo::Result<DriveResult> drive(const DriveOptions& options);

}  // namespace kelo_test
