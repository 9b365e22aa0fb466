// File operations of the build and the source acquisition that another process (a virus scanner, an
// indexer, a second copy of the program) may block for a moment: retried while the error says the file
// is held, with pauses of 0.25 s doubling up to 2 s, until 8 s have passed (tested before each pause).
#pragma once

#include "kelo_cbuild/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

namespace kelo_cbuild::build {

// The clock and the sleep the retries use, and the file operations they retry; tests pass their own so
// that no test sleeps and a race with another process can be staged.
struct RetryTiming {
  using Move = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
  std::function<std::uint64_t()> now_ns;        // a monotonic clock
  std::function<void(std::uint64_t)> sleep_ns;  // a pause on the calling thread
  // One attempt of the removal of a folder with everything in it, and of a rename; the file system's
  // own when empty.
  std::function<std::error_code(const std::filesystem::path&)> remove_all = {};
  Move rename = {};
  // One attempt of a rename that never replaces what is at its target (EEXIST), and of an exchange of
  // two paths (kelo_sys::files::rename_new and exchange when empty).
  Move rename_new = {};
  Move exchange = {};
};
// The monotonic clock and a real sleep.
RetryTiming real_timing();

// Whether an error is one that the retries wait out: access denied or the file held by another (not a
// folder kept from changes, EPERM, which no wait mends).
bool is_retried(const std::error_code& ec);
// Runs op under the retry rule; returns its last error, or none.
std::error_code retry_io(const std::function<std::error_code()>& op, const RetryTiming& timing);

// Removes a folder with everything in it; a folder that is not there is an error (not found).
std::error_code remove_dir_retrying(const std::filesystem::path& dir, const RetryTiming& timing = real_timing());
// Renames or moves a file or folder.
std::error_code rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to,
                                const RetryTiming& timing = real_timing());
// Renames unless something is at `to` (EEXIST, or EINVAL where the file system cannot tell).
std::error_code rename_new_retrying(const std::filesystem::path& from, const std::filesystem::path& to,
                                    const RetryTiming& timing = real_timing());
// Swaps the two paths in one step (EINVAL where the file system cannot).
std::error_code exchange_retrying(const std::filesystem::path& a, const std::filesystem::path& b,
                                  const RetryTiming& timing = real_timing());
// Removes a folder with everything in it; success also when it is not there. Else BuildError::Io "{}: {}".
BuildStatus clear_dir_retrying(const std::filesystem::path& dir, const RetryTiming& timing = real_timing());
// The same as FetchError::Io "deleting {}: {}".
fetch::FetchStatus delete_retrying(const std::filesystem::path& dir, const RetryTiming& timing = real_timing());

}  // namespace kelo_cbuild::build
