// The process-wide ROM image and how it is found.
//
// load_rom builds a list of candidate files and installs the first that reads and verifies
// (kelo_rom::read_rom). The image is installed once per process, never changed and never freed;
// afterwards it is read without locks by the PI entries, the audio resampler table and the
// controller artwork.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "kelo_rom/error.h"
#include "kelo_rom/rom.h"
#include "kelo_sys/folders.h"

namespace kelo_platform::pi {

// The candidates load_rom tries, in order: the given path alone; else KELO_ROM's value alone (set
// to anything, the empty value included); else the default search over "." and the source tree's
// root: for each, the ROM files of its "rom" folder; for "." also those of "." and of the
// executable's folder; then "decomp/baserom.us.z64" when it is a regular file.
std::vector<std::filesystem::path> rom_candidates(const std::optional<std::filesystem::path>& path);

// Tries the candidates and installs the first ROM that reads and verifies; returns its path.
// With no candidate: "no ROM found: pass a path, set KELO_ROM, or put it in rom/". A failed
// candidate's error is wrapped in "loading {}"; when several failed, the last one's error is
// wrapped in "tried {}" for each earlier candidate, the first outermost.
kelo_rom::Result<std::filesystem::path> load_rom(const std::optional<std::filesystem::path>& path = std::nullopt);

// The same over an explicit candidate list.
kelo_rom::Result<std::filesystem::path> load_rom_from(const std::vector<std::filesystem::path>& candidates);

// A candidate that did not read or verify, with its own error (without the "loading" context).
struct RefusedRom {
  std::filesystem::path path;
  kelo_rom::Error error;
};
// load_rom and load_rom_from that also give each candidate tried and refused, in order (the error
// keeps only the last one's cause).
kelo_rom::Result<std::filesystem::path> load_rom(const std::optional<std::filesystem::path>& path,
                                                 std::vector<RefusedRom>& refused);
kelo_rom::Result<std::filesystem::path> load_rom_from(const std::vector<std::filesystem::path>& candidates,
                                                      std::vector<RefusedRom>& refused);

// The ROM candidates of one folder (.zip of any size; .z64, .n64, .v64 up to 64 MiB; extensions
// compared ASCII case-insensitively), sorted by path; empty when the folder cannot be listed.
std::vector<std::filesystem::path> list_roms(const std::filesystem::path& folder);
// The same over a listing of the folder; entries that could not be read are skipped.
std::vector<std::filesystem::path> rom_paths(const std::filesystem::path& folder,
                                             const std::vector<kelo_sys::files::ListedEntry>& listing);

// Reads and verifies one ROM file (raw or zip) without installing it. The file is opened as a regular
// file first, so that a FIFO or a device is refused by its kind before a read could wait on it.
kelo_rom::Result<kelo_rom::RomBytes> read_rom_file(const std::filesystem::path& path);

// Installs a verified image. A second installation is fatal: "ROM already loaded".
void install_rom(kelo_rom::RomBytes image);
void install_rom(std::vector<std::uint8_t> image);

// The installed image, or nothing before install_rom.
std::optional<std::span<const std::uint8_t>> rom_image();

}  // namespace kelo_platform::pi
