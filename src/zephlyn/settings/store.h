// kelo.toml in the data folder: the process-wide `SETTINGS`, loaded once on first use, and the
// writer's file side (read the document, replace the file atomically, save an edit).
//
// Saves are serialised: every save, and every read-modify-write done under `lock_file()`, holds
// one process-wide lock from reading the file to renaming the new one into place, so two saves
// from different threads (the menu on the main thread, the split-screen switch on the game thread)
// can neither interleave their writes nor lose each other's keys. A save that fails leaves the old
// file as it was.
#pragma once

#include <filesystem>
#include <mutex>

#include "kelo_base/expected.h"
#include "kelo_sys/files.h"
#include "zephlyn/settings/edit.h"
#include "zephlyn/settings/settings.h"

namespace zephlyn::settings {

// The process-wide settings: `SETTINGS->msaa`, `*SETTINGS`. The first access from any thread loads
// kelo.toml from the data folder; threads that arrive during the load wait for it. Read-only
// afterwards: a save changes the file, never this value, so saved changes apply at the next start.
struct SettingsCell {
  const Settings& get() const;
  const Settings& operator*() const { return get(); }
  const Settings* operator->() const { return &get(); }
};
inline constexpr SettingsCell SETTINGS{};

// kelo.toml in the data folder.
std::filesystem::path kelo_toml_path();
// Reads and builds the settings of kelo.toml in the data folder (the initialiser of SETTINGS).
Settings load_settings();

// The writer's steps on kelo.toml in the data folder: the parsed document, the atomic replace, and a
// save of an edit (read_document, update_document with SOFTWARE_GPU, write_file; the first error is
// the result and leaves the file as it was). Single-key editors hold lock_file() around their
// read_document and write_file.
kelo::Result<toml::table> read_document();
kelo::Status write_file(const toml::table& doc);
kelo::Status save(SettingsEdit edit);

// Reads and builds the settings of a kelo.toml. A missing file gives the defaults silently.
Settings load_settings_from(const std::filesystem::path& file, const LineSink& out = stderr_line,
                            kelo_sys::FileOps& ops = kelo_sys::file_ops());

// The writer's steps on a given file: the parsed document (a missing file is an empty one; errors
// "can't read kelo.toml (...); not overwriting it", "kelo.toml is malformed (...); not overwriting it"),
// the atomic replace through kelo.toml.new followed by "[config] saved <path>" (a failure gives
// "writing kelo.toml: ..." and leaves the file unchanged), and a whole save. The new text is the file's
// own with only what differs from the document changed in it; a file that cannot be edited so is
// written whole, which is said on `out` first.
kelo::Result<toml::table> read_document_at(const std::filesystem::path& file,
                                           kelo_sys::FileOps& ops = kelo_sys::file_ops());
kelo::Status write_file_at(const std::filesystem::path& file, const toml::table& doc, const LineSink& out = stderr_line,
                           kelo_sys::FileOps& ops = kelo_sys::file_ops());
kelo::Status save_at(const std::filesystem::path& file, const SettingsEdit& edit, bool software_gpu,
                     const LineSink& out = stderr_line, kelo_sys::FileOps& ops = kelo_sys::file_ops());

// Holds the save lock: a caller that edits single keys with read_document and write_file takes it
// around both, so no other save can come in between. Saves take it themselves (it is recursive).
std::unique_lock<std::recursive_mutex> lock_file();

}  // namespace zephlyn::settings
