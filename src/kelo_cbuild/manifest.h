// The source manifest: the pinned commit of the game's source, where its zip comes from, and the
// files the build needs with their digests. Also the digest rule and the safe relative path rule
// that every check of the source shares.
//
// Text format: LF-separated lines (trailing CRs ignored, empty lines skipped, all lines counted):
//   commit <40 hex digits>        exactly once
//   url <address>                 exactly once
//   <64 lowercase hex> <path>     one per file, the path a safe relative path (spaces allowed)
#pragma once

#include "kelo_base/expected.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo_cbuild::fetch {

struct ManifestFile {
  std::string digest;  // 64 lowercase hex digits, by file_sha256
  std::string path;
  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::string commit;               // 40 lowercase hex digits
  std::string url;                  // as written, possibly empty
  std::vector<ManifestFile> files;  // in text order

  // The manifest of a text, or "manifest line {}: ..." / "manifest: missing ..." for the first fault.
  static kelo::Result<Manifest> parse(std::string_view text);
};

// SHA-256 over the bytes with every 0x0D left out, as 64 lowercase hex digits: a file has the same
// digest with LF and CRLF line endings.
std::string file_sha256(std::span<const std::uint8_t> bytes);
std::string file_sha256(std::string_view bytes);

// Not empty, no leading '/', no backslash, and split at '/' no empty and no ".." component.
bool is_safe_path(std::string_view path);

}  // namespace kelo_cbuild::fetch
