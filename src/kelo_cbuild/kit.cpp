/*
 * Turns a block of bytes into files on disk and patch operations, and the other way round for the
 * packer. prepare_kit is the full path: read_kit splits the block into entries, unpack_kit writes
 * them out but holds back ops.txt, and ops::parse turns that text into sections. The entries are
 * views, so the block has to outlive them, while the returned sections own their strings. A fault
 * ends the chain at once and leaves files already written in place. copy_tree stands apart and
 * copies one folder into another.
 */
#include "kelo_cbuild/kit.h"

#include "kelo_base/debug_fmt.h"
#include "kelo_base/utf8.h"
#include "kelo_cbuild/file_io.h"

#include <fmt/format.h>

namespace kelo_cbuild::ops {

namespace {

// Built byte by byte, so neither alignment nor the machine's byte order matters: 2C 01 00 00 gives
// 44 + 256 = 300. The casts come before the shifts because a byte of 0x80 or more shifted by 24 as
// an int would reach the sign bit.
std::uint32_t read_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_u32(std::vector<std::uint8_t>& out, size_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

kelo::Result<std::vector<KitEntry>> read_kit(const std::uint8_t* block, size_t length) {
  // The length test comes first, so a block shorter than the magic is never read past its end.
  if (length < KIT_MAGIC.size() ||
      std::string_view(reinterpret_cast<const char*>(block), KIT_MAGIC.size()) != KIT_MAGIC) {
    return kelo::unexpected("not a kelo build kit");
  }
  std::vector<KitEntry> entries;
  size_t pos = KIT_MAGIC.size();
  while (pos < length) {
    // pos never exceeds length, so length - pos cannot wrap. Adding a stored length to pos instead
    // could wrap where size_t has 32 bits and let an oversized entry through.
    if (length - pos < 4) return kelo::unexpected("truncated path length");
    std::uint32_t path_len = read_u32(block + pos);
    pos += 4;
    if (length - pos < path_len) return kelo::unexpected("truncated path");
    std::string_view path(reinterpret_cast<const char*>(block + pos), path_len);
    pos += path_len;
    if (length - pos < 4) return kelo::unexpected("truncated data length");
    std::uint32_t data_len = read_u32(block + pos);
    pos += 4;
    if (length - pos < data_len) return kelo::unexpected("truncated data");
    if (!kelo::is_utf8(path)) return kelo::unexpected("non-UTF8 path");
    // The search covers the whole text, so a name such as "a..b" is refused too, unlike in
    // fetch::is_safe_path, which refuses ".." only as a full component.
    if (path.find('\\') != std::string_view::npos || path.find("..") != std::string_view::npos ||
        path.starts_with('/')) {
      return kelo::unexpected(fmt::format("unsafe kit path {}", kelo::dbg(path)));
    }
    entries.push_back({path, std::span(block + pos, data_len)});
    pos += data_len;
  }
  return entries;
}

std::vector<std::uint8_t> write_kit(std::span<const KitEntry> entries) {
  std::vector<std::uint8_t> out(KIT_MAGIC.begin(), KIT_MAGIC.end());
  for (const KitEntry& e : entries) {
    put_u32(out, e.path.size());
    out.insert(out.end(), e.path.begin(), e.path.end());
    put_u32(out, e.data.size());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  return out;
}

}  // namespace kelo_cbuild::ops

namespace kelo_cbuild::build {

namespace fs = std::filesystem;

BuildResult<std::string> unpack_kit(std::span<const ops::KitEntry> entries, const fs::path& kit_dir) {
  std::optional<std::string> ops_text;
  for (const ops::KitEntry& e : entries) {
    std::string_view data(reinterpret_cast<const char*>(e.data.data()), e.data.size());
    if (e.path == "ops.txt") {
      if (!kelo::is_utf8(data)) {
        size_t bad = 0;
        // Walks the valid sequences to find where the first bad one starts: for "ab" followed by
        // the byte 0xFF, bad ends at 2.
        for (char32_t cp = 0; bad < data.size();) {
          size_t n = kelo::utf8_decode(data, bad, cp);
          if (n == 0) break;
          bad += n;
        }
        return kelo::unexpected(BuildError::kit(fmt::format("ops.txt: invalid UTF-8 sequence at byte {}", bad)));
      }
      ops_text = std::string(data);
      continue;
    }
    // An empty path names the kit folder itself, which cannot take a file's data: the write fails.
    fs::path target = kit_dir / fs::path(std::string(e.path));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return kelo::unexpected(io_error(target, ec));
    ec = write_file(target, e.data);
    if (ec) return kelo::unexpected(io_error(target, ec));
  }
  // Tested after the loop because ops.txt may stand anywhere among the entries; the other files
  // are written by then.
  if (!ops_text) return kelo::unexpected(BuildError::kit("embedded kit: no ops.txt"));
  return *ops_text;
}

BuildResult<std::vector<ops::FileOps>> prepare_kit(std::span<const std::uint8_t> block, const fs::path& kit_dir) {
  auto entries = ops::read_kit(block.data(), block.size());
  if (!entries) return kelo::unexpected(BuildError::kit(fmt::format("embedded kit: {}", entries.error())));
  auto text = unpack_kit(*entries, kit_dir);
  if (!text) return kelo::unexpected(text.error());
  auto parsed = ops::parse(*text);
  if (!parsed) return kelo::unexpected(ops_text_error(parsed.error()));
  // The move is needed because parsed is the Result around the vector; returning *parsed would
  // copy every section.
  return std::move(*parsed);
}

BuildStatus copy_tree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return kelo::unexpected(io_error(target, ec));
  fs::directory_iterator it(source, ec);
  if (ec) return kelo::unexpected(io_error(source, ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return kelo::unexpected(io_error(source, ec));
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    // symlink_status looks at the entry itself, so a link to a folder shows up as a link and is
    // skipped. Following it could lead out of source or round in a circle.
    fs::file_status st = it->symlink_status(ec);
    if (ec) return kelo::unexpected(io_error(from, ec));
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      fs::create_directories(to, ec);
      if (ec) return kelo::unexpected(io_error(to, ec));
      if (auto r = copy_tree(from, to); !r) return r;
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return kelo::unexpected(io_error(to, ec));
    }
  }
  // A failed increment turns the iterator into the end iterator, which stops the loop before its
  // own check runs; without this line a half-read folder would count as copied.
  if (ec) return kelo::unexpected(io_error(source, ec));
  return {};
}

}  // namespace kelo_cbuild::build
