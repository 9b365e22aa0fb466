// The build kit container "KELOKIT1": the files the program adds to the game's source (module shim,
// native headers and sources, the patch script ops.txt), embedded in the program as one block.
//
// Layout (little-endian, no padding): the 8 bytes "KELOKIT1", then entries back to back up to the
// end of the block, each a u32 path length, the UTF-8 path ('/' between folders), a u32 data length
// and the data.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_cbuild/error.h"
#include "kelo_cbuild/ops.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo_cbuild::ops {

inline constexpr std::string_view KIT_MAGIC = "KELOKIT1";

// One file of the kit: views into the block.
struct KitEntry {
  std::string_view path;
  std::span<const std::uint8_t> data;
};

// The entries in stored order, or the first fault: "not a kelo build kit", "truncated path length",
// "truncated path", "truncated data length", "truncated data", "non-UTF8 path", "unsafe kit path {:?}".
kelo::Result<std::vector<KitEntry>> read_kit(const std::uint8_t* block, size_t length);

// The container bytes for entries, in the order given (the packer sorts them first).
std::vector<std::uint8_t> write_kit(std::span<const KitEntry> entries);

}  // namespace kelo_cbuild::ops

namespace kelo_cbuild::build {

// Writes every entry but ops.txt below kit_dir (parents created, files replaced) and returns the text
// of the last ops.txt entry. Faults: BuildError::Kit for a missing or non-UTF-8 ops.txt, BuildError::Io
// "{}: {}" for a file that cannot be written.
BuildResult<std::string> unpack_kit(std::span<const ops::KitEntry> entries, const std::filesystem::path& kit_dir);

// The build's kit step: reads the block ("embedded kit: {}" on a fault), unpacks it into kit_dir and
// parses its ops.txt ("ops.txt: {}" on a fault).
BuildResult<std::vector<ops::FileOps>> prepare_kit(std::span<const std::uint8_t> block,
                                                   const std::filesystem::path& kit_dir);

// Copies the folder source to target recursively: files replaced, folders created, links skipped.
// The first failure ends it as BuildError::Io "{}: {}"; what was copied stays.
BuildStatus copy_tree(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace kelo_cbuild::build
