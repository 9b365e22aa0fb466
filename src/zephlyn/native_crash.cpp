/*
 * Points the runtime's crash log and save file into one data folder and hands its backtrace
 * function to the panic report.
 */
#include "zephlyn/native_crash.h"

#include "kelo_platform/eeprom.h"
#include "kelo_platform/os/crash.h"
#include "zephlyn/lib.h"

namespace zephlyn {

void connect_native_crash_report(const std::filesystem::path& data_dir) {
  kelo_platform::os::crash::set_log_path(data_dir / "crash.log");
  kelo_platform::headless::set_eeprom_path(data_dir / "kelo.eep");
  set_native_backtrace_provider(&kelo_platform::os::crash::backtrace_text);
}

}  // namespace zephlyn
