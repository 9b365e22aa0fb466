/*
 * Checks installed modules against their recorded digests and makes the cache's folders even where
 * a file blocks them. check_module hashes the module with file_digest, lets read_module_record
 * classify build.json, and compares the two texts. make_cache_dir tries the plain creation first
 * and looks for a blocking path after that fails; at_or_below then decides whether the blocker may
 * be moved. nearest_folder and first_missing change nothing and find the path that an error text
 * should name. The disk is reached through the FileOps that the caller passes in.
 */
#include "kelo_cbuild/cache_files.h"

#include "kelo_base/printable.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelo_cbuild::build {

namespace fs = std::filesystem;

namespace {

// The members that an earlier program wrote in build.json before it recorded the module's digest, and no
// other, and whether each is a number (else a text).
constexpr std::pair<std::string_view, bool> EARLIER_MEMBERS[] = {
    {"key", false},    {"key_extra", false}, {"flags", false}, {"zig_version", false},
    {"commit", false}, {"abi", false},       {"files", true},  {"warnings", true},
};

// True when path is at or below root, component by component.
bool at_or_below(const fs::path& path, const fs::path& root) {
  const fs::path p = path.lexically_normal(), r = root.lexically_normal();
  auto pi = p.begin();
  for (const fs::path& part : r) {
    if (part.empty()) continue;  // the empty last part of a root with a trailing '/'
    if (pi == p.end() || *pi != part) return false;
    ++pi;
  }
  return true;
}

}  // namespace

std::string ModuleRecord::predicate() const {
  switch (state) {
    case State::Recorded: break;
    case State::Earlier: return "records no digest of it";
    case State::Damaged: return fmt::format("is damaged ({})", why);
    case State::Missing: return "is missing";
    case State::Unreadable: return fmt::format("cannot be read ({})", why);
  }
  return {};
}

std::string ModuleRecord::text() const { return fmt::format("{} {}", BUILD_JSON_FILE, predicate()); }

// Tells the states apart in a fixed order: read failure, empty text, broken JSON, a digest member,
// then the older layout. A digest member settles the result by itself, whatever other members the
// record has.
ModuleRecord read_module_record(const fs::path& json, kelo_sys::FileOps& ops) {
  using State = ModuleRecord::State;
  auto text = kelo_sys::files::read_text(json, MAX_BUILD_JSON_BYTES, ops);
  if (!text) {
    switch (text.error().code) {
      case ENOENT: return {State::Missing};
      // No regular file (a folder, a FIFO ...), or one larger than any record: not what a build wrote.
      case EISDIR:
      case EINVAL:
      case EFBIG: return {State::Damaged, {}, text.error().reason};
      default: return {State::Unreadable, {}, text.error().reason};
    }
  }
  // Tested before parsing so that an empty file gets a reason of its own; the parser would reject
  // it just like any other broken text.
  if (text->empty()) return {State::Damaged, {}, "it is empty"};
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value, which the
  // next line tests.
  const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return {State::Damaged, {}, "it is not a whole JSON record"};
  if (const auto it = doc.is_object() ? doc.find(MODULE_DIGEST_MEMBER) : doc.end(); it != doc.end()) {
    // A member that is not a string becomes an empty text here and then fails the length test.
    const std::string digest = it->is_string() ? it->get<std::string>() : std::string();
    // Upper-case digits are refused because check_module compares texts and file_digest writes
    // lower case.
    const bool hex = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    if (!hex) return {State::Damaged, {}, fmt::format("its {} is no SHA-256", MODULE_DIGEST_MEMBER)};
    return {State::Recorded, digest};
  }
  // Without the digest: an earlier program's whole record, its members and no other, or one whose members
  // were changed.
  const bool earlier = doc.is_object() && doc.size() == std::size(EARLIER_MEMBERS) &&
                       std::all_of(std::begin(EARLIER_MEMBERS), std::end(EARLIER_MEMBERS), [&](const auto& member) {
                         const auto it = doc.find(member.first);
                         return it != doc.end() && (member.second ? it->is_number() : it->is_string());
                       });
  if (!earlier) return {State::Damaged, {}, "its members are not those a build writes"};
  return {State::Earlier};
}

// Hashes piece by piece, so memory use stays at one buffer however large the module is. The
// context is freed on every return path by its unique_ptr.
kelo_sys::IoResult<std::string> file_digest(const fs::path& path, kelo_sys::FileOps& ops) {
  auto fd = kelo_sys::files::open_regular(path, ops);
  if (!fd) return kelo::unexpected(fd.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return kelo::unexpected(kelo_sys::io_error(ENOMEM, path.native(), "no SHA-256 context"));
  std::vector<unsigned char> buf(256 * 1024);
  for (;;) {
    const ssize_t n = ops.read(fd->get(), buf.data(), buf.size());
    // ops.read returns the errno as a negative number. An interrupted read has delivered nothing,
    // so it is simply repeated.
    if (n == -EINTR) continue;
    if (n < 0) return kelo::unexpected(kelo_sys::io_error(static_cast<int>(-n), path.native()));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string out;
  out.reserve(2 * len);
  // Two digits for each byte, with a leading zero (10 gives "0a"), turn the 32 bytes into the 64
  // digits that a record must hold.
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

ModuleCheck check_module(const BuildOutput& module, kelo_sys::FileOps& ops) {
  auto actual = file_digest(module.module, ops);
  if (!actual) return {ModuleCheck::Verdict::Unreadable, actual.error().reason, actual.error().code, {}};
  const ModuleRecord record = read_module_record(module.json, ops);
  // Without a recorded digest there is nothing to compare, so the verdict is Unrecorded rather
  // than Damaged, and the text says what is wrong with the record.
  if (record.state != ModuleRecord::State::Recorded) return {ModuleCheck::Verdict::Unrecorded, record.text()};
  if (record.digest != *actual) {
    return {ModuleCheck::Verdict::Damaged, fmt::format("the file is damaged (its SHA-256 is {}, {} records {})",
                                                       *actual, BUILD_JSON_FILE, record.digest)};
  }
  return {ModuleCheck::Verdict::Whole, {}, 0, *actual};
}

// Climbs until a folder is found or the path has no further parent; the root is its own parent,
// which the last condition catches. With just "/a" there, "/a/b/c" gives "/a". A relative path
// with no folder on its way ends at its first component, which is then returned although it is not
// there.
fs::path nearest_folder(const fs::path& path, kelo_sys::FileOps& ops) {
  fs::path at = path;
  while (!kelo_sys::files::is_dir(at, ops) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
  return at;
}

// Builds the path up one component at a time: if "/a" is there and "/a/b" is not, "/a/b/c" gives
// "/a/b".
std::optional<fs::path> first_missing(const fs::path& folder, kelo_sys::FileOps& ops) {
  fs::path at;
  for (const fs::path& part : folder) {
    if (part.empty()) continue;  // the empty last part of a folder with a trailing '/'
    at /= part;
    if (!kelo_sys::files::exists_here(at, ops)) return at;
  }
  return std::nullopt;
}

kelo::Expected<void, CacheDirError> make_cache_dir(const fs::path& dir, const fs::path& cache_root,
                                                   kelo_sys::FileOps& ops) {
  auto made = kelo_sys::files::create_dirs(dir, ops);
  if (made) return {};
  // What stopped it: the first path from the top down that is there but is not a folder.
  std::optional<fs::path> blocker;
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    // A component that is simply absent is no blocker, since create_dirs could have made it.
    if (!kelo_sys::files::is_dir(at, ops) && kelo_sys::files::exists_here(at, ops)) {
      blocker = at;
      break;
    }
  }
  // Nothing is in the way, so the cause lies elsewhere (no permission, a full disk) and the first
  // error is passed on.
  if (!blocker) return kelo::unexpected(CacheDirError{made.error().code, made.error().message, {}, dir});
  // For a cache root "/h/c/kelo", a file at "/h/c" is reported and left alone, while one at
  // "/h/c/kelo" or below it goes on to be moved.
  if (!at_or_below(*blocker, cache_root)) {
    return kelo::unexpected(CacheDirError{
        made.error().code,
        fmt::format("{}: {} is in the way, where a folder belongs", kelo::printable(dir), kelo::printable(*blocker)),
        *blocker});
  }
  // Moved aside rather than removed: whatever it is, it is kept.
  kelo_sys::IoStatus moved = kelo::unexpected(kelo_sys::io_error(EEXIST, blocker->native()));
  fs::path aside;
  for (int n = 1; n <= 9 && !moved && moved.error().code == EEXIST; ++n) {
    // The ending is added to the text of the path, not joined as a component, so the file stays in
    // its own parent folder.
    aside = blocker->native() + (n == 1 ? std::string(".moved-aside") : fmt::format(".moved-aside-{}", n));
    moved = kelo_sys::files::rename_new(*blocker, aside, ops);
    // A file system that cannot rename without replacing: the name is checked first instead.
    if (!moved && moved.error().code == EINVAL) {
      // A plain rename would replace a file of that name. Reporting EEXIST instead sends the loop
      // on to the next number.
      if (kelo_sys::files::exists_here(aside, ops)) {
        moved = kelo::unexpected(kelo_sys::io_error(EEXIST, aside.native()));
      } else if (int r = ops.rename(blocker->c_str(), aside.c_str()); r < 0) {
        moved = kelo::unexpected(kelo_sys::io_error(-r, aside.native()));
      } else {
        moved = {};
      }
    }
  }
  if (!moved) {
    return kelo::unexpected(CacheDirError{
        moved.error().code,
        fmt::format("{} is in the way, where a folder of the cache belongs, and could not be moved aside: {}",
                    kelo::printable(*blocker), moved.error().reason),
        *blocker});
  }
  eprint_line(fmt::format("[cache] {} was in the way of a folder of the cache: moved it to {}",
                          kelo::printable(*blocker), kelo::printable(aside)));
  // Nothing can have existed below a path that was not a folder, so one more attempt is enough. An
  // error now is returned without a blocking path.
  made = kelo_sys::files::create_dirs(dir, ops);
  if (!made) return kelo::unexpected(CacheDirError{made.error().code, made.error().message, {}, dir});
  return {};
}

}  // namespace kelo_cbuild::build
