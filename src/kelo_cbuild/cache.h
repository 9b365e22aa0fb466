// The cache of built game modules below the cache root:
//   game/<key>              one installed module: kelogame.so, kelogame.map, c-warnings.log, build.json
//   build/<key>.tmp-<pid>   the working folder of one build
// The key is "<abi>-<flags hash>-<zig version>-<commit>", sanitized, so that anything that changes the
// module's content gives it a folder of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelo_cbuild::build {

inline constexpr std::string_view MODULE_FILE = "kelogame.so";
inline constexpr std::string_view MAP_FILE = "kelogame.map";
inline constexpr std::string_view WARNINGS_FILE = "c-warnings.log";
inline constexpr std::string_view BUILD_JSON_FILE = "build.json";
// Build folders older than this are left over from failed or interrupted builds.
inline constexpr std::chrono::seconds STALE_BUILD_AGE{86'400};

// The files of one installed module.
struct BuildOutput {
  std::filesystem::path dir, module, map, warnings, json;
  // The folder's files by name; the disk is not looked at.
  static BuildOutput make(const std::filesystem::path& dir);
  bool operator==(const BuildOutput&) const = default;
};

// Every character but ASCII letters, digits, '-', '.' and '_' replaced by one '_'.
std::string sanitize_key(std::string_view text);
// The longest toolchain part of a key.
inline constexpr size_t MAX_TOOLCHAIN_KEY_BYTES = 64;
// The toolchain version as it enters the key: sanitized; a longer one is cut to its first 47 bytes, a
// '-' and 16 hex digits of the whole text's SHA-256 (so the key stays a short file name).
std::string toolchain_key_part(std::string_view zig_version);
// The cache key of a build: key_extra, the host target's flags hash, the zig version's key part and the
// commit.
std::string build_key(std::string_view key_extra, std::string_view zig_version, std::string_view commit);

// The module folder of the newest game/<abi>-<flags>-*-<commit> that holds a kelogame.so (newest by the
// module's last write; the first in listing order on equal times). With zig_version only the folder of
// that version counts; without, whatever zig version built it.
std::optional<BuildOutput> find_cached(const std::filesystem::path& cache_root, std::string_view abi,
                                       std::string_view flags_hash, std::string_view commit,
                                       const std::optional<std::string>& zig_version = std::nullopt);

// The first module folder (in listing order) of those find_cached looks at whose kelogame.so is no
// regular file (gone, a folder, a FIFO ...), which find_cached passes over; none when there is none.
std::optional<BuildOutput> find_unusable(const std::filesystem::path& cache_root, std::string_view abi,
                                         std::string_view flags_hash, std::string_view commit,
                                         const std::optional<std::string>& zig_version = std::nullopt);

// Removes every module folder but current and the newest other one, and every build/*.tmp-* folder last
// written more than a day before now. Failures are ignored.
void prune(const std::filesystem::path& cache_root, const std::filesystem::path& current,
           std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace kelo_cbuild::build
