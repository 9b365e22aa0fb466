// The patch language of the build kit's ops.txt: sections that name a file of the game's source and
// walk through it from the top, keeping, dropping and inserting lines.
//
//   file <path>    opens a section (the path is the rest of the line, untrimmed)
//   =n             keeps the next n lines (n from 1 to 2^64-1, leading zeros allowed)
//   -n             drops the next n lines
//   +text          inserts one line (possibly empty)
//
// Lines are cut at LF, trailing CRs removed; empty lines are skipped. No line content is compared:
// a section fits only the exact file it was written for, which the source manifest pins.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_cbuild/error.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo_cbuild::ops {

struct Op {
  enum class Kind : std::uint8_t { Keep, Drop, Insert };
  Kind kind = Kind::Keep;
  std::uint64_t count = 0;  // Keep, Drop
  std::string text;         // Insert
  bool operator==(const Op&) const = default;
};

struct FileOps {
  std::string path;  // as written after "file "
  std::vector<Op> ops;
  bool operator==(const FileOps&) const = default;
};

// The sections in text order, or "ops text line {}: ..." for the first fault.
kelo::Result<std::vector<FileOps>> parse(std::string_view text);

// One section applied to one file's text (call it qualified: with a vector argument, std::apply is
// found too). The output uses "\r\n" when the input holds a CRLF anywhere,
// else "\n", after every line. Faults: "op {}: keep|drop {} runs past the end of the file" and
// "... overflows the line counter" (the op's index in the section from 0, then its count).
kelo::Result<std::string> apply(std::string_view text, std::span<const Op> ops);

// Applies every section, in order, to the files below tree. Each path must be a safe relative path
// under src/ or include/. The first fault ends it (BuildError::Patches, or BuildError::Io for a write);
// files patched before it stay patched.
build::BuildStatus apply_to_tree(const std::filesystem::path& tree, std::span<const FileOps> sections);

// What a patch script holds: its sections and op lines by kind.
struct OpsStats {
  std::uint64_t sections = 0;
  std::uint64_t lines = 0;  // every line of the text, empty ones included
  std::uint64_t inserts = 0;
  std::uint64_t keeps = 0;
  std::uint64_t drops = 0;
  std::uint64_t headers = 0;  // sections whose path ends in ".h"
  bool operator==(const OpsStats&) const = default;
};

// Checks a kit's patch script as the build needs it: it parses, uses LF line endings only, and every
// section names a safe path under src/ or include/ that no other section names. Returns its figures or
// the first fault.
kelo::Result<OpsStats> check_patch_set(std::string_view text);
// "sections 4, lines 40, inserts 9, keeps 12, drops 5, headers 1".
std::string format_stats(const OpsStats& stats);

}  // namespace kelo_cbuild::ops
