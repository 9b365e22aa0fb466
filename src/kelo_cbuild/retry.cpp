/*
 * Runs folder removals, renames and exchanges again for a while when they fail for a reason that
 * may pass. Each public operation wraps one attempt in a lambda and hands it to retry_io, which
 * decides by is_retried whether another try is worthwhile. RetryTiming supplies the clock and the
 * sleep, and may also replace the file operations themselves. clear_dir_retrying and
 * delete_retrying build on remove_dir_retrying and accept a missing folder as done.
 */
#include "kelo_cbuild/retry.h"

#include "kelo_base/printable.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

namespace kelo_cbuild::build {

namespace fs = std::filesystem;

// Leaves the file operation hooks out, so the functions below use the real calls.
RetryTiming real_timing() { return {kelo_sys::monotonic_ns, kelo_sys::sleep_ns}; }

bool is_retried(const std::error_code& ec) {
  // Linux has no sharing or lock violations; a busy file or folder is its counterpart. EPERM is a folder
  // the system keeps from being changed (chattr +i or +a), which stays so: it fails at once.
  return ec == std::errc::permission_denied || ec == std::errc::device_or_resource_busy ||
         ec == std::errc::text_file_busy;
}

std::error_code retry_io(const std::function<std::error_code()>& op, const RetryTiming& timing) {
  constexpr std::uint64_t LIMIT = 8'000'000'000;
  constexpr std::uint64_t FIRST_PAUSE = 250'000'000;
  constexpr std::uint64_t LONGEST_PAUSE = 2'000'000'000;
  const std::uint64_t deadline = timing.now_ns() + LIMIT;
  std::uint64_t pause = FIRST_PAUSE;
  std::error_code ec = op();
  // The deadline is tested before a pause, not after it, so the last try may come later than 8 s.
  // If the tries take no time, they fall at 0, 0.25, 0.75, 1.75, 3.75, 5.75, 7.75 and 9.75 s.
  while (ec && is_retried(ec) && timing.now_ns() < deadline) {
    timing.sleep_ns(pause);
    ec = op();
    pause = std::min(pause * 2, LONGEST_PAUSE);
  }
  return ec;
}

namespace {

// fs::remove_all reports success for a missing path, so existence is tested first to give callers
// a not-found code. symlink_status does not follow links, so a link whose target is gone still
// counts as existing and is removed.
std::error_code remove_all_once(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(dir, ec);
  if (ec) return ec;
  if (!fs::exists(st)) return std::make_error_code(std::errc::no_such_file_or_directory);
  fs::remove_all(dir, ec);
  return ec;
}

// The generic category lets the code be compared with the std::errc values in is_retried.
std::error_code code_of(const kelo_sys::IoStatus& st) {
  return st ? std::error_code() : std::error_code(st.error().code, std::generic_category());
}

bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

}  // namespace

// A missing folder comes back as an error here, at once, since is_retried does not list it.
std::error_code remove_dir_retrying(const fs::path& dir, const RetryTiming& timing) {
  return retry_io([&] { return timing.remove_all ? timing.remove_all(dir) : remove_all_once(dir); }, timing);
}

std::error_code rename_retrying(const fs::path& from, const fs::path& to, const RetryTiming& timing) {
  return retry_io(
      [&] {
        if (timing.rename) return timing.rename(from, to);
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
      },
      timing);
}

std::error_code rename_new_retrying(const fs::path& from, const fs::path& to, const RetryTiming& timing) {
  return retry_io(
      [&] { return timing.rename_new ? timing.rename_new(from, to) : code_of(kelo_sys::files::rename_new(from, to)); },
      timing);
}

std::error_code exchange_retrying(const fs::path& a, const fs::path& b, const RetryTiming& timing) {
  return retry_io([&] { return timing.exchange ? timing.exchange(a, b) : code_of(kelo_sys::files::exchange(a, b)); },
                  timing);
}

// Success means that dir is gone; it is not created again.
BuildStatus clear_dir_retrying(const fs::path& dir, const RetryTiming& timing) {
  std::error_code ec = remove_dir_retrying(dir, timing);
  if (ec && !not_found(ec)) return kelo::unexpected(io_error(dir, ec));
  return {};
}

// Same rule as clear_dir_retrying, but the fault is a FetchError that carries the path and the
// code besides its message.
fetch::FetchStatus delete_retrying(const fs::path& dir, const RetryTiming& timing) {
  std::error_code ec = remove_dir_retrying(dir, timing);
  if (ec && !not_found(ec)) {
    return kelo::unexpected(
        fetch::FetchError::io(fmt::format("deleting {}: {}", kelo::printable(dir), os_error_text(ec)), dir, ec));
  }
  return {};
}

}  // namespace kelo_cbuild::build
