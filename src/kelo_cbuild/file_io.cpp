/*
 * Reads and writes whole files through C stdio and walks folders with std::filesystem. read_file
 * is the base of plain_read, which adds the size limit, and of read_tree, which loads a folder in
 * a fixed order. The stdio functions clear errno before they open a file, so that last_error
 * reports this call's failure and not an older one.
 */
#include "kelo_cbuild/file_io.h"

#include "kelo_cbuild/error.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace kelo_cbuild {

namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// Falls back to EIO when errno was not set, because a code of 0 would read as success.
std::error_code last_error() { return {errno ? errno : EIO, std::generic_category()}; }

}  // namespace

std::vector<std::uint8_t> read_file(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  errno = 0;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    ec = last_error();
    return {};
  }
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  while (true) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    out.insert(out.end(), buf, buf + n);
    // A short count means end of file or an error, and ferror below tells which. A file of exactly
    // 65536 bytes takes a second read that returns 0.
    if (n < sizeof buf) break;
  }
  if (std::ferror(f.get())) {
    // Reading a folder fails here (EISDIR).
    ec = last_error();
    return {};
  }
  return out;
}

ReadOutcome plain_read(const std::filesystem::path& path, std::uint64_t limit) {
  std::error_code ec;
  std::vector<std::uint8_t> bytes = read_file(path, ec);
  if (ec) return kelo::unexpected(os_error_text(ec));
  // The size is compared after the whole file is in memory; a file of exactly limit bytes passes.
  if (bytes.size() > limit)
    return kelo::unexpected(fmt::format("too large ({} bytes; the limit is {})", bytes.size(), limit));
  return bytes;
}

std::optional<std::filesystem::path> link_below(const std::filesystem::path& root, std::string_view rel) {
  std::filesystem::path at = root;
  // For rel "a/b" it looks at root/a, then root/a/b, without following the link it may find.
  for (const std::filesystem::path& part : std::filesystem::path(rel)) {
    at /= part;
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::symlink_status(at, ec);
    if (ec) return std::nullopt;
    if (std::filesystem::is_symlink(st)) return at;
  }
  return std::nullopt;
}

std::error_code write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool drop_cr) {
  errno = 0;
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return last_error();
  size_t start = 0;
  // Writes the runs between dropped bytes; the extra round at i == size flushes the last run. With
  // drop_cr, the bytes A, CR, LF, B go out as A, then LF B.
  for (size_t i = 0; i <= bytes.size(); i++) {
    if (i == bytes.size() || (drop_cr && bytes[i] == 0x0D)) {
      size_t n = i - start;
      if (n > 0 && std::fwrite(bytes.data() + start, 1, n, f.get()) != n) return last_error();
      start = i + 1;
    }
  }
  if (std::fflush(f.get()) != 0) return last_error();
  // Released first so that FileClose does not close it again; the result of fclose matters, as a
  // write error can show up only there.
  std::FILE* raw = f.release();
  if (std::fclose(raw) != 0) return last_error();
  return {};
}

std::error_code write_file(const std::filesystem::path& path, std::string_view text) {
  return write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<TreeFile> read_tree(const std::filesystem::path& dir, bool refuse_links, std::error_code& ec,
                                std::filesystem::path& bad_path) {
  namespace fs = std::filesystem;
  std::vector<TreeFile> files;
  bad_path = dir;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    bad_path = it->path();
    // Tested before is_regular_file, which follows links and would accept a link to a file.
    if (it->is_symlink(ec)) {
      if (!refuse_links) continue;
      ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return {};
    }
    if (!it->is_regular_file(ec)) continue;
    TreeFile f{fs::relative(it->path(), dir).generic_string(), read_file(it->path(), ec)};
    if (ec) return {};
    files.push_back(std::move(f));
  }
  if (ec) return {};
  // The order in which a folder is walked is unspecified; sorting makes the result repeatable.
  std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace kelo_cbuild
