/*
 * Runs one game module from load to stop and gathers what it did. The address windows are reserved
 * first, then the module is loaded, its regions registered and a ROM installed; after that come
 * the save path, the hooks, boot and the run. The hooks write into a shared result, which is
 * completed with the deadlock report and the save file's bytes. The failures that return early all
 * come before the first hook is installed.
 */
#include "driver.h"

#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/ai.h"
#include "kelo_platform/eeprom.h"
#include "kelo_platform/headless.h"
#include "kelo_platform/pi_rom.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include <unistd.h>
#include <cstdio>
#include <memory>

namespace kelo_test {

namespace os = kelo_platform::os;
namespace hl = kelo_platform::headless;

kelo::Result<DriveResult> drive(const DriveOptions& options) {
  std::fprintf(stderr, "%s\n", kelo_game::memmap::init().c_str());
  if (kelo::Status st = kelo_game::dylib::load(options.module); !st) return kelo::unexpected(st.error());
  std::fprintf(stderr, "%s\n", kelo_game::memmap::check_image().c_str());
  kelo_game::memmap::register_regions();
  if (!options.rom.empty()) {
    kelo_platform::pi::install_rom(options.rom);
  } else {
    // The demo game reads its assets from the demo ROM.
    std::ifstream in(KELO_DEMO_ROM_PATH, std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), {});
    if (rom.empty()) return kelo::unexpected(std::string("cannot read the demo ROM " KELO_DEMO_ROM_PATH));
    kelo_platform::pi::install_rom(std::move(rom));
  }

  // Shared, because the hooks stored in the platform layer each keep a copy of this pointer.
  auto result = std::make_shared<DriveResult>();
  // The process id in the name keeps test processes that run side by side from using the same save
  // file.
  const std::filesystem::path eeprom =
      !options.eeprom.empty() ? options.eeprom
                              : std::filesystem::temp_directory_path() / fmt::format("kelo_drive_{}.eep", ::getpid());
  std::error_code ec;
  const std::filesystem::path backup = eeprom.string() + ".bak";
  // The error code overload does not throw, and a file that does not exist is no error.
  std::filesystem::remove(eeprom, ec);
  std::filesystem::remove(backup, ec);
  hl::set_eeprom_path(eeprom);
  const bool log = options.log_hooks;
  hl::set_gfx_task_hook([result, log](const hl::RspTask& t) {
    ++result->gfx_tasks;
    if (log) {
      // There is no current thread when the scheduler itself dispatches a parked task, and the log
      // line tells the two cases apart.
      std::optional<int32_t> id = os::current_thread_id();
      result->log.push_back(fmt::format("gfx {:#x} fb {:#x} {}", t.data_ptr, t.framebuffer,
                                        id ? fmt::format("on thread {}", *id) : std::string("from the scheduler")));
    }
  });
  hl::set_audio_task_hook([result, log](const hl::RspTask& t) {
    ++result->audio_tasks;
    if (log) result->log.push_back(fmt::format("audio {:#x}", t.data_ptr));
  });
  kelo_platform::ai::set_ai_hook([result, log](const int16_t*, uint32_t samples, uint32_t rate) {
    ++result->ai_buffers;
    if (log) result->log.push_back(fmt::format("ai {} {}", samples, rate));
  });
  if (log)
    os::set_retrace_hook([result](const os::ViTick& t) {
      result->log.push_back(fmt::format("retrace {} fb {:#x}", t.number, t.framebuffer));
    });

  // Runs after the driver's own hooks are set, so a hook the caller sets in the same slot is the
  // one in force during the run.
  if (options.hooks) options.hooks();
  os::boot(kelo_game::dylib::call_bootproc, nullptr);
  os::vi::set_present_rate(-1, 0);
  if (options.deterministic) os::time::set_deterministic();
  result->reason = os::run(options.run);
  if (result->reason == os::StopReason::Deadlock) result->report = os::state_report();

  // The hooks hold the result; empty them so the copy below is the last owner's.
  hl::set_gfx_task_hook(nullptr);
  hl::set_audio_task_hook(nullptr);
  kelo_platform::ai::set_ai_hook(nullptr);
  os::set_retrace_hook(nullptr);
  {
    std::ifstream save(eeprom, std::ios::binary);
    // If the game wrote no save, the stream fails to open and the range is empty, which leaves
    // save empty.
    result->save.assign(std::istreambuf_iterator<char>(save), {});
  }
  // Only the driver's own temporary file is removed; a path given by the caller keeps its file for
  // inspection.
  if (options.eeprom.empty()) {
    std::filesystem::remove(eeprom, ec);
    std::filesystem::remove(backup, ec);
  }
  return DriveResult(*result);
}

}  // namespace kelo_test
