// Source acquisition: a folder holding the game's source exactly as the manifest lists it, taken from
// KELO_DECOMP_DIR, the verified copy in the cache, KELO_DECOMP_ZIP, or a zip downloaded over HTTPS.
#pragma once

#include "kelo_cbuild/error.h"
#include "kelo_cbuild/file_io.h"
#include "kelo_cbuild/manifest.h"
#include "kelo_cbuild/progress.h"
#include "kelo_cbuild/retry.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelo_cbuild::fetch {

inline constexpr const char* USER_AGENT = "Zephlyn/1.5.1 (Helvane64 first-run builder)";
inline constexpr std::uint64_t MAX_BODY_BYTES = 10 * 1024 * 1024;
inline constexpr int DOWNLOAD_ATTEMPTS = 3;
inline constexpr long REQUEST_SECONDS = 60;
inline constexpr long MAX_REDIRECTS = 10;
// The HTTPS client library, opened at the first download (kelo_sys::module::on_demand).
inline constexpr const char* CURL_LIBRARY = "libcurl.so.4";
// The largest local source zip (KELO_DECOMP_ZIP) that is read: the real source is about 1 MB.
inline constexpr std::uint64_t MAX_SOURCE_ZIP_BYTES = std::uint64_t{256} << 20;

struct FetchOptions {
  // Certificates are checked against the system's store; a caller that runs its own server (the tests)
  // names the one CA to trust instead. Nothing else changes the trust.
  std::optional<std::filesystem::path> ca_file;
  // The pauses between download attempts (1 s, then 4 s); a real sleep when empty.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The retried deletes and the rename; the real clock and sleep when empty.
  std::optional<build::RetryTiming> retry;
};

// One GET of url with at most 3 attempts. Only https is spoken, also after a redirect (at most 10).
// A status of 400 or above fails at once (FetchError::Status); other failures are retried and end as
// FetchError::Download with the last attempt's text. Reports 0.05 Download at each attempt's start and
// 0.15 when a body of at most 10 MiB has arrived. Without the HTTPS client library nothing is tried:
// FetchError::Download names the library that could not be opened.
FetchResult<std::vector<std::uint8_t>> download(const std::string& url, const Progress& progress,
                                                const FetchOptions& options = {});

// Reads a file of the game's source through the platform's regular-file guard: a FIFO, a device or a
// folder is refused before any read could block, a file over limit before it is read.
ReadOutcome guarded_read(const std::filesystem::path& path, std::uint64_t limit);

// Where acquire_source takes the source from, read from the environment at each call: KELO_DECOMP_DIR
// when set (a folder), else KELO_DECOMP_ZIP when set (a zip), else the download. (A verified copy in
// the cache is used before a zip or a download.)
SourceFrom source_from();

// The source folder: KELO_DECOMP_DIR when set (verified, nothing written); else
// <cache_root>/decomp/<commit> when its ".complete" marker is a file and the tree verifies (a damaged
// tree is deleted and fetched again); else a fresh copy from KELO_DECOMP_ZIP or the download, unpacked
// into decomp/<commit>.tmp-<pid> and moved into place. A copy that another process completed first is
// taken instead of this one's. Every file is read through guarded_read; a KELO_DECOMP_ZIP over
// MAX_SOURCE_ZIP_BYTES is refused with its size.
FetchResult<std::filesystem::path> acquire_source(const Manifest& manifest, const std::filesystem::path& cache_root,
                                                  const Progress& progress, const FetchOptions& options = {});

}  // namespace kelo_cbuild::fetch
