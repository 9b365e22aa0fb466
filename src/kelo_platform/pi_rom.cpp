/*
 * Finds a ROM file, reads it and publishes its bytes for the rest of the process. An explicit path
 * or KELO_ROM replaces the folder search; otherwise candidates are gathered in a fixed order and
 * tried until one reads successfully. That image is installed once through an atomic pointer, from
 * which readers get a view without copying. Refused candidates are kept with their errors for the
 * caller.
 */
#include "kelo_platform/pi_rom.h"
#include "kelo_base/ascii.h"
#include "kelo_sys/env.h"
#include "kelo_sys/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>

#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_base/utf8.h"
#include "kelo_rom/rom.h"

namespace kelo_platform::pi {
namespace fs = std::filesystem;
namespace {

// Set once by install_rom and never replaced or freed, so spans from rom_image stay valid.
std::atomic<const kelo_rom::RomBytes*> IMAGE{nullptr};

// The root of the source tree this program was built from (the last search base).
fs::path source_root() { return fs::path(KELO_PLATFORM_SOURCE_DIR) / ".." / ".."; }

std::optional<fs::path> executable_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

bool valid_utf8(const std::string& s) { return kelo::is_utf8(s); }

// The part of a file name after its last dot; none for a name without a dot, for a name whose only
// dot is its first character, and for "..".
std::optional<std::string> extension_of(const std::string& name) {
  // Without this test, the second dot would count as a separator and give an empty extension.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Paths compared component by component, each by its bytes.
bool path_less(const fs::path& a, const fs::path& b) {
  // Comparing whole strings would put "rom-old/a" before "rom/a", because '-' sorts before '/'; by
  // component, "rom" comes first.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

}  // namespace

// A folder that cannot be listed counts as empty, so the search moves on.
std::vector<fs::path> list_roms(const fs::path& folder) {
  auto listing = kelo_sys::files::list_folder(folder);
  return listing ? rom_paths(folder, *listing) : std::vector<fs::path>{};
}

std::vector<fs::path> rom_paths(const fs::path& folder, const std::vector<kelo_sys::files::ListedEntry>& listing) {
  std::vector<fs::path> out;
  for (const kelo_sys::files::ListedEntry& entry : listing) {
    if (!entry) continue;  // an entry that could not be read
    const fs::path path = folder / *entry;
    std::error_code sec;
    // Follows symbolic links, so a link to a regular file is accepted.
    const fs::file_status st = fs::status(path, sec);
    if (sec || !fs::is_regular_file(st)) continue;
    const auto ext = extension_of(*entry);
    if (!ext || !valid_utf8(*ext)) continue;
    const std::string lower = kelo::ascii_lower(*ext);
    // Archives skip the size limit that raw images must meet here. The extension was lowered
    // first, so "GAME.ZIP" matches too.
    if (lower == "zip") {
      out.push_back(path);
    } else if (lower == "z64" || lower == "n64" || lower == "v64") {
      std::error_code zec;
      const auto size = fs::file_size(path, zec);
      if (!zec && size <= kelo_rom::MAX_ROM_SIZE) out.push_back(path);
    }
  }
  std::sort(out.begin(), out.end(), path_less);
  return out;
}

std::vector<fs::path> rom_candidates(const std::optional<fs::path>& path) {
  // An explicit path is the sole candidate and is not checked here; if it fails, no folder is
  // searched as a substitute.
  if (path) return {*path};
  if (std::optional<std::string> env = kelo_sys::env::get("KELO_ROM")) return {fs::path(*env)};
  std::vector<fs::path> out;
  const fs::path bases[2] = {".", source_root()};
  // The order is ./rom, the working folder, the executable's folder and ./decomp, then rom and
  // decomp under the source root. Nothing removes duplicates, so a file can be listed twice when
  // the folders coincide.
  for (int i = 0; i < 2; ++i) {
    const fs::path& base = bases[i];
    for (auto& p : list_roms(base / "rom")) out.push_back(std::move(p));
    if (i == 0) {
      for (auto& p : list_roms(".")) out.push_back(std::move(p));
      if (auto exe = executable_folder()) {
        for (auto& p : list_roms(*exe)) out.push_back(std::move(p));
      }
    }
    const fs::path baserom = base / "decomp" / "baserom.us.z64";
    std::error_code ec;
    if (fs::is_regular_file(baserom, ec)) out.push_back(baserom);
  }
  return out;
}

kelo_rom::Result<kelo_rom::RomBytes> read_rom_file(const fs::path& path) {
  kelo_sys::IoResult<std::FILE*> opened = kelo_sys::files::open_regular_stream(path);
  if (!opened)
    return kelo_rom::fail(kelo_rom::io_error(fmt::format("reading ROM {}", kelo::printable(path)), opened.error().code,
                                             opened.error().reason));
  return kelo_rom::read_rom_image(path, *opened);
}

kelo_rom::Result<fs::path> load_rom_from(const std::vector<fs::path>& candidates) {
  std::vector<RefusedRom> refused;
  return load_rom_from(candidates, refused);
}

// Stops at the first candidate that reads. Refusals are appended without clearing the list, and
// are left there even when a later candidate succeeds.
kelo_rom::Result<fs::path> load_rom_from(const std::vector<fs::path>& candidates, std::vector<RefusedRom>& refused) {
  if (candidates.empty()) return kelo_rom::fail("no ROM found: pass a path, set KELO_ROM, or put it in rom/");
  for (const fs::path& candidate : candidates) {
    kelo_rom::Result<kelo_rom::RomBytes> image = read_rom_file(candidate);
    if (image) {
      install_rom(std::move(*image));
      return candidate;
    }
    refused.push_back({candidate, std::move(image.error())});
  }
  // Every candidate failed to get here, so the last refusal belongs to the last candidate.
  kelo_rom::Error err = refused.back().error;
  err.context(fmt::format("loading {}", kelo::printable(candidates.back())));
  // Walks the earlier candidates backwards: with three, it adds index 1 and then 0; with one, the
  // body never runs.
  for (std::size_t i = candidates.size() - 1; i-- > 0;) {
    err.context(fmt::format("tried {}", kelo::printable(candidates[i])));
  }
  return kelo_rom::fail(std::move(err));
}

kelo_rom::Result<fs::path> load_rom(const std::optional<fs::path>& path) { return load_rom_from(rom_candidates(path)); }

kelo_rom::Result<fs::path> load_rom(const std::optional<fs::path>& path, std::vector<RefusedRom>& refused) {
  return load_rom_from(rom_candidates(path), refused);
}

void install_rom(std::vector<std::uint8_t> image) { install_rom(kelo_rom::RomBytes(image.begin(), image.end())); }

void install_rom(kelo_rom::RomBytes image) {
  auto* fresh = new kelo_rom::RomBytes(std::move(image));
  const kelo_rom::RomBytes* expected = nullptr;
  // Only the first install can swap out the null pointer; a second one frees its copy and panics.
  // The release half makes the bytes visible to the acquire load in rom_image.
  if (!IMAGE.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    kelo::panic("ROM already loaded");
  }
}

std::optional<std::span<const std::uint8_t>> rom_image() {
  const kelo_rom::RomBytes* image = IMAGE.load(std::memory_order_acquire);
  if (!image) return std::nullopt;
  return std::span<const std::uint8_t>(*image);
}

}  // namespace kelo_platform::pi
