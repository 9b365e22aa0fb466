/*
 * Names, finds and clears out the folders of the module cache. build_key joins the key's parts
 * into a folder name, and key_folders later recognises such names by their first two parts and
 * their last. Both sides therefore have to pass their parts through sanitize_key and
 * toolchain_key_part in the same way, or a finished build is not found again. find_cached and
 * find_unusable share that listing and divide it by whether the module is a regular file. prune
 * ignores the keys and goes by folder times.
 */
#include "kelo_cbuild/cache.h"

#include "kelo_base/utf8.h"
#include "kelo_cbuild/flags.h"
#include "kelo_cbuild/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace kelo_cbuild::build {

namespace fs = std::filesystem;

// The values must stay in the order of the struct's members: all five are paths, so a swapped pair
// would still compile.
BuildOutput BuildOutput::make(const fs::path& dir) {
  return {dir, dir / MODULE_FILE, dir / MAP_FILE, dir / WARNINGS_FILE, dir / BUILD_JSON_FILE};
}

std::string sanitize_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t n = kelo::utf8_decode(text, i, cp);
    // An ill-formed byte is stepped over alone and replaced, so the loop always moves on. A
    // well-formed character gives one '_' whatever its length in bytes: "a+é" becomes "a__".
    if (n == 0) n = 1, cp = 0xFFFD;
    const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-' ||
                      cp == '.' || cp == '_';
    out += keep ? static_cast<char>(cp) : '_';
    i += n;
  }
  return out;
}

std::string toolchain_key_part(std::string_view zig_version) {
  std::string part = sanitize_key(zig_version);
  if (part.size() <= MAX_TOOLCHAIN_KEY_BYTES) return part;
  constexpr size_t DIGEST_DIGITS = 16;
  // 64 - 16 - 1 leaves 47 bytes, and the '-' and 16 digits bring the part back to 64. The text is
  // plain ASCII by now, so the cut splits no character.
  part.resize(MAX_TOOLCHAIN_KEY_BYTES - DIGEST_DIGITS - 1);
  // Hashes the version as given, not its sanitized form, so that long versions which differ past
  // byte 47 or in a replaced character still get different keys.
  return part + "-" + fetch::file_sha256(zig_version).substr(0, DIGEST_DIGITS);
}

std::string build_key(std::string_view key_extra, std::string_view zig_version, std::string_view commit) {
  // Sanitizing the joined text again leaves the toolchain part unchanged, as it already holds
  // nothing but kept characters.
  return sanitize_key(
      fmt::format("{}-{}-{}-{}", key_extra, flags_hash(HOST_TARGET), toolchain_key_part(zig_version), commit));
}

namespace {

// The folders of game/ whose names are keys of this program, its flags and the commit (of the zig
// version, when given), in listing order.
std::vector<fs::path> key_folders(const fs::path& cache_root, std::string_view abi, std::string_view flags_hash,
                                  std::string_view commit, const std::optional<std::string>& zig_version) {
  const std::string prefix = fmt::format("{}-{}-", sanitize_key(abi), sanitize_key(flags_hash));
  const std::string suffix = fmt::format("-{}", sanitize_key(commit));
  const std::optional<std::string> exact =
      zig_version ? std::optional(prefix + toolchain_key_part(*zig_version) + suffix) : std::nullopt;
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(cache_root / "game", ec);
  // A cache that has no game folder yet gives an empty list, not an error.
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = kelo::utf8_lossy(it->path().filename().native());
    // The length check keeps prefix and suffix from sharing a '-': with prefix "a-f-" and suffix
    // "-c", the name "a-f-c" passes both other tests but has 5 bytes where 6 are needed.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    if (exact && name != *exact) continue;
    out.push_back(it->path());
  }
  return out;
}

}  // namespace

std::optional<BuildOutput> find_cached(const fs::path& cache_root, std::string_view abi, std::string_view flags_hash,
                                       std::string_view commit, const std::optional<std::string>& zig_version) {
  std::optional<fs::path> best;
  fs::file_time_type best_time;
  for (const fs::path& folder : key_folders(cache_root, abi, flags_hash, commit, zig_version)) {
    std::error_code mec;
    const fs::path module = folder / MODULE_FILE;
    if (!fs::is_regular_file(module, mec)) continue;
    const fs::file_time_type t = fs::last_write_time(module, mec);
    if (mec) continue;
    // The strict comparison keeps the first folder on equal times. best_time is not read before
    // best is set.
    if (!best || t > best_time) best = folder, best_time = t;
  }
  if (!best) return std::nullopt;
  return BuildOutput::make(*best);
}

std::optional<BuildOutput> find_unusable(const fs::path& cache_root, std::string_view abi, std::string_view flags_hash,
                                         std::string_view commit, const std::optional<std::string>& zig_version) {
  for (const fs::path& folder : key_folders(cache_root, abi, flags_hash, commit, zig_version)) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is passed over here.
    if (fs::is_directory(fs::symlink_status(folder, ec)) && !fs::is_regular_file(folder / MODULE_FILE, ec))
      return BuildOutput::make(folder);
  }
  return std::nullopt;
}

namespace {

struct Entry {
  fs::path path;
  fs::file_time_type time;
};

// The folders of game/ other than current, with their last-write times, in listing order.
std::vector<Entry> other_builds(const fs::path& game, const fs::path& current, std::error_code& ec) {
  std::vector<Entry> out;
  fs::directory_iterator it(game, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    if (sec || !fs::is_directory(st)) continue;
    // Both paths are normalized as text, so "game/./x" and "game/x" count as the same folder.
    if (it->path().lexically_normal() == current.lexically_normal()) continue;
    const fs::file_time_type t = it->last_write_time(sec);
    if (sec) continue;
    out.push_back({it->path(), t});
  }
  ec.clear();
  return out;
}

}  // namespace

void prune(const fs::path& cache_root, const fs::path& current, fs::file_time_type now) {
  std::error_code ec;
  std::vector<Entry> others = other_builds(cache_root / "game", current, ec);
  std::stable_sort(others.begin(), others.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
  // Starts at 1 because the newest other build is at 0 and stays: with folder times 30, 20 and 10,
  // the last two are removed.
  for (size_t i = 1; i < others.size(); ++i) fs::remove_all(others[i].path, ec);

  fs::directory_iterator it(cache_root / "build", ec);
  if (ec) return;
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    const fs::file_time_type t = it->last_write_time(tec);
    if (tec || t >= now || now - t <= STALE_BUILD_AGE) continue;
    if (kelo::utf8_lossy(it->path().filename().native()).find(".tmp-") == std::string::npos) continue;
    // Collected first and removed after the loop, so that the listing does not change while it is
    // being read. A folder written exactly 86,400 seconds ago still stays.
    stale.push_back(it->path());
  }
  for (const fs::path& p : stale) fs::remove_all(p, ec);
}

}  // namespace kelo_cbuild::build
