// Connects the game runtime's crash and save paths to the data folder, and the native stack text to
// the panic hook.
#pragma once

#include <filesystem>

namespace zephlyn {

// After the data folder is chosen: native crashes are appended to data_dir/crash.log, the save lives
// in data_dir/kelo.eep (unless KELO_EEP names another file), and every panic entry carries the image
// ranges and native frames of the faulting thread. Only the first call counts.
void connect_native_crash_report(const std::filesystem::path& data_dir);

}  // namespace zephlyn
