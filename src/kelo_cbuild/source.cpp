/*
 * Proves that a set of source files is what the manifest says, either in place on disk or on the
 * way out of a zip held in memory. The disk check reads each listed file and compares digests,
 * stopping at the first failure. The zip path walks the archive twice: the first pass only judges
 * entries and collects those to write, the second decompresses, checks and writes them one at a
 * time. The completeness check and the marker file come last, in that order.
 */
#include "kelo_cbuild/source.h"

#include "kelo_base/printable.h"
#include "kelo_cbuild/file_io.h"
#include "kelo_rom/zip_open.h"

#include <fmt/format.h>
#include <zip.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelo_cbuild::fetch {

namespace fs = std::filesystem;

FetchStatus verify_tree(const fs::path& root, const Manifest& manifest, const FileReader& read) {
  for (const ManifestFile& f : manifest.files) {
    const fs::path file = root / f.path;
    // Tested before the read, which would otherwise follow the link and hash a file that may lie
    // outside the tree.
    if (std::optional<fs::path> link = link_below(root, f.path)) {
      return kelo::unexpected(FetchError::unreadable(
          file.native(),
          fmt::format("{} is a symbolic link (a source tree must hold the files themselves)", kelo::printable(*link))));
    }
    ReadOutcome bytes = read ? read(file, MAX_ENTRY_BYTES) : plain_read(file, MAX_ENTRY_BYTES);
    if (!bytes) return kelo::unexpected(FetchError::unreadable(file.native(), bytes.error()));
    std::string actual = file_sha256(*bytes);
    if (actual != f.digest) return kelo::unexpected(FetchError::mismatch(file.native(), f.digest, std::move(actual)));
  }
  // Files in the tree that the manifest does not list are not looked at, and an empty manifest
  // succeeds.
  return {};
}

namespace {

// Discarding closes the archive without writing anything back, which suits one that is only read.
struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Copies the text, because libzip keeps the string inside err and zip_error_fini frees it; call
// this before the fini.
std::string zip_error_text(zip_error_t* err) { return zip_error_strerror(err); }

// One entry that passed the name checks and is to be written.
struct Listed {
  zip_uint64_t index;
  std::string rel;
  // Borrowed from the manifest, which must outlive the list.
  const std::string* digest;
};

}  // namespace

FetchStatus extract_verified(std::span<const std::uint8_t> zip, const Manifest& manifest, const fs::path& dest,
                             const Progress& progress) {
  if (progress) progress(0.20f, Stage::VerifyExtract);

  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller: libzip reads from it without copying, so the span
  // must stay valid until za is gone.
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &err);
  if (!src) {
    std::string text = zip_error_text(&err);
    zip_error_fini(&err);
    return kelo::unexpected(FetchError::archive(fmt::format("the source archive is not a valid zip: {}", text)));
  }
  std::unique_ptr<zip_t, ZipClose> za(kelo_rom::open_zip_for_reading(src, &err));
  if (!za) {
    std::string text = zip_error_text(&err);
    zip_error_fini(&err);
    return kelo::unexpected(FetchError::archive(fmt::format("the source archive is not a valid zip: {}", text)));
  }
  zip_error_fini(&err);

  // A path listed twice keeps the digest of its later line.
  std::unordered_map<std::string_view, const std::string*> wanted;
  for (const ManifestFile& f : manifest.files) wanted[f.path] = &f.digest;

  // First pass: every entry opens and has a safe name, and no listed entry is a link. Nothing is written
  // unless the whole archive passes.
  std::vector<Listed> listed;
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count < 0 ? 0 : count); i++) {
    {
      // Opened only to learn whether it can be; the inner scope closes the handle again before the
      // name is looked at.
      std::unique_ptr<zip_file_t, ZipFileClose> zf(zip_fopen_index(za.get(), i, 0));
      if (!zf) {
        return kelo::unexpected(FetchError::archive(
            fmt::format("zip entry {} cannot be read: {}", i, zip_error_strerror(zip_get_error(za.get())))));
      }
    }
    // The raw bytes of the name, without libzip's conversion to UTF-8, are what is compared with
    // the manifest's paths.
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_RAW);
    if (!raw) {
      return kelo::unexpected(FetchError::archive(
          fmt::format("zip entry {} cannot be read: {}", i, zip_error_strerror(zip_get_error(za.get())))));
    }
    const std::string name = raw;
    // "top/src/a.c" becomes "src/a.c"; an entry without a slash lies outside the top folder and is
    // passed over.
    const size_t slash = name.find('/');
    if (slash == std::string::npos) continue;
    std::string_view rel = std::string_view(name).substr(slash + 1);
    // Folder entries end in a slash, so the name check gets "src" for "top/src/". The top folder
    // itself, "top/", leaves nothing and is skipped.
    std::string_view stripped = rel;
    while (!stripped.empty() && stripped.back() == '/') stripped.remove_suffix(1);
    if (stripped.empty()) continue;
    // A name that starts at the root is refused too, although its first component is dropped.
    if (!is_safe_path(stripped) || name.front() == '/') {
      return kelo::unexpected(FetchError::archive(fmt::format("unsafe zip path {}", kelo::printable(name))));
    }
    if (rel.back() == '/' || manifest.files.empty()) continue;
    auto it = wanted.find(rel);
    if (it == wanted.end()) continue;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // The upper 16 bits hold the Unix mode. A link's 0xA1FF masked with 0xA000 gives 0xA000, while
    // a regular file's 0x81A4 gives 0x8000 and passes.
    if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attributes) == 0 &&
        ((attributes >> 16) & 0xA000) == 0xA000) {
      return kelo::unexpected(
          FetchError::archive(fmt::format("manifest path {} is a symlink in the archive", kelo::printable(rel))));
    }
    // The path is copied because name ends with this iteration.
    listed.push_back({i, std::string(rel), it->second});
  }

  std::unordered_set<std::string> found;
  std::vector<std::uint8_t> content;
  // Each entry is held whole in memory and its digest compared before its file is written, so
  // content that does not match never reaches dest.
  for (const Listed& entry : listed) {
    std::unique_ptr<zip_file_t, ZipFileClose> zf(zip_fopen_index(za.get(), entry.index, 0));
    if (!zf) {
      return kelo::unexpected(FetchError::archive(fmt::format("reading zip entry {}: {}", kelo::printable(entry.rel),
                                                              zip_error_strerror(zip_get_error(za.get())))));
    }
    content.clear();
    std::uint8_t buf[65536];
    while (content.size() <= MAX_ENTRY_BYTES) {
      // Allows one byte past the limit, so that too large can be told from exactly full. At
      // 16777216 bytes room is 1: a read of 0 ends the loop and the entry passes, a read of 1
      // makes 16777217 and it is refused.
      const zip_uint64_t room = MAX_ENTRY_BYTES + 1 - content.size();
      const zip_int64_t n = zip_fread(zf.get(), buf, room < sizeof buf ? room : sizeof buf);
      if (n < 0) {
        return kelo::unexpected(FetchError::archive(fmt::format("reading zip entry {}: {}", kelo::printable(entry.rel),
                                                                zip_error_strerror(zip_file_get_error(zf.get())))));
      }
      if (n == 0) break;
      content.insert(content.end(), buf, buf + n);
    }
    if (content.size() > MAX_ENTRY_BYTES) {
      return kelo::unexpected(
          FetchError::archive(fmt::format("zip entry {} is implausibly large", kelo::printable(entry.rel))));
    }
    std::string actual = file_sha256(content);
    if (actual != *entry.digest)
      return kelo::unexpected(FetchError::mismatch(entry.rel, *entry.digest, std::move(actual)));

    const fs::path out = dest / entry.rel;
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    if (ec) {
      return kelo::unexpected(FetchError::io(fmt::format("creating {}: {}", kelo::printable(out), os_error_text(ec)),
                                             out.parent_path(), ec));
    }
    ec = write_file(out, content, true);
    if (ec)
      return kelo::unexpected(
          FetchError::io(fmt::format("writing {}: {}", kelo::printable(out), os_error_text(ec)), out, ec));
    found.insert(entry.rel);
  }

  // Runs after the writes, so files already unpacked remain when another is missing.
  for (const ManifestFile& f : manifest.files) {
    if (!found.contains(f.path)) {
      return kelo::unexpected(
          FetchError::archive(fmt::format("the archive is missing manifest files, e.g. {}", kelo::printable(f.path))));
    }
  }
  std::error_code ec;
  // With an empty manifest the loop above has created no folder, and the marker needs dest to
  // exist.
  fs::create_directories(dest, ec);
  if (ec)
    return kelo::unexpected(
        FetchError::io(fmt::format("creating {}: {}", kelo::printable(dest), os_error_text(ec)), dest, ec));
  // Kept as the last step, so that no earlier failure return can leave a marker written by this
  // call.
  ec = write_file(dest / ".complete", std::string_view("verified\n"));
  if (ec) {
    return kelo::unexpected(FetchError::io(
        fmt::format("writing {}/.complete: {}", kelo::printable(dest), os_error_text(ec)), dest / ".complete", ec));
  }
  return {};
}

}  // namespace kelo_cbuild::fetch
