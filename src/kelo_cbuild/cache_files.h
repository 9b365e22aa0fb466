// The module cache's own file work over the platform layer: its folders, made also where a file is in
// their way, and the check of an installed module's bytes against the digest that its build recorded
// in build.json.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_base/printable.h"
#include "kelo_cbuild/cache.h"
#include "kelo_cbuild/error.h"
#include "kelo_sys/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kelo_cbuild::build {

// build.json's member that holds the SHA-256 of the module beside it.
inline constexpr std::string_view MODULE_DIGEST_MEMBER = "module_sha256";

// The SHA-256 of a regular file's bytes, as 64 lower-case hex digits, read in pieces.
kelo_sys::IoResult<std::string> file_digest(const std::filesystem::path& path,
                                            kelo_sys::FileOps& ops = kelo_sys::file_ops());

// The most of build.json that is read: a build writes a few hundred bytes.
inline constexpr std::uint64_t MAX_BUILD_JSON_BYTES = 64 * 1024;

// What a build.json records of the module beside it.
struct ModuleRecord {
  enum class State : std::uint8_t {
    Recorded,    // the module's SHA-256
    Earlier,     // a whole record of an earlier program, which kept no digest: every member but it, no other
    Damaged,     // no record a build wrote: not JSON (cut short, binary, trailing bytes), members changed,
                 // larger than MAX_BUILD_JSON_BYTES, or no regular file
    Missing,     // no build.json
    Unreadable,  // build.json cannot be read (no permission, a failing drive)
  };
  State state = State::Missing;
  std::string digest = {};  // Recorded: 64 lower-case hex digits
  // Damaged, Unreadable: why ("it is empty", "it is not a whole JSON record", "its members are not those
  // a build writes", "its module_sha256 is no SHA-256", the system's reason).
  std::string why = {};
  // What is wrong with the record, after its name: "records no digest of it", "is damaged ({why})", "is
  // missing", "cannot be read ({why})"; empty when Recorded.
  std::string predicate() const;
  // "build.json {predicate}", for a text about the module beside it.
  std::string text() const;
};
// build.json read (at most MAX_BUILD_JSON_BYTES of it) and told by what it records.
ModuleRecord read_module_record(const std::filesystem::path& json, kelo_sys::FileOps& ops = kelo_sys::file_ops());

// What an installed module's bytes are, measured against the digest its build recorded.
struct ModuleCheck {
  enum class Verdict : std::uint8_t {
    Whole,       // the module's digest is the recorded one
    Damaged,     // another digest: the file was changed after it was built
    Unrecorded,  // build.json records no digest (missing, damaged, unreadable, or written by an older program)
    Unreadable,  // the module cannot be read (gone, or not a regular file)
  };
  Verdict verdict = Verdict::Whole;
  // Why, for all but Whole: "the file is damaged (its SHA-256 is ..., build.json records ...)", what the
  // record is (ModuleRecord::text), or the system's text for the failed read.
  std::string text;
  int code = 0;             // Unreadable: the errno
  std::string digest = {};  // Whole: the SHA-256 of the module's bytes (which a caller may refuse)
};
// The module is read before its record, so that a module that is gone reads as Unreadable whatever is
// left of its folder.
ModuleCheck check_module(const BuildOutput& module, kelo_sys::FileOps& ops = kelo_sys::file_ops());

// A folder of the cache that could not be made.
struct CacheDirError {
  int code = 0;                      // the errno
  std::string text;                  // "{}: {}": what failed and the system's text
  std::filesystem::path in_the_way;  // a file where a folder belongs, when that is what stopped it
  std::filesystem::path at = {};     // the folder that could not be made
};

// Makes dir with its missing parents. The cache is the program's own: a file (or a link to anything but
// a folder) where cache_root or a folder below it belongs is moved aside to "<name>.moved-aside" ("-2" ...
// "-9" when that is taken), with a line on stderr, and the folder is made. A file in the way above
// cache_root is not the cache's to move, and one that cannot be moved stays: either way the error names it.
kelo::Expected<void, CacheDirError> make_cache_dir(const std::filesystem::path& dir,
                                                   const std::filesystem::path& cache_root,
                                                   kelo_sys::FileOps& ops = kelo_sys::file_ops());

// The failure as the Io error of the build or of the source acquisition (BuildError, FetchError): with
// a file in the way, its text and that file; otherwise "{}: {}" with `named` and the system's text, or
// without `named` the failure's own text (which names the folder that could not be made). The error
// carries the failure's code, at `named` when given, else at the folder that could not be made.
template <class Error>
Error cache_dir_io_error(const CacheDirError& e, const std::optional<std::filesystem::path>& named = std::nullopt) {
  Error out = Error::io(e.in_the_way.empty() && named
                            ? fmt::format("{}: {}", kelo::printable(*named),
                                          os_error_text(std::error_code(e.code, std::generic_category())))
                            : e.text);
  out.in_the_way = e.in_the_way.native();
  out.code = e.code;
  out.at = (named ? *named : e.at).native();
  return out;
}

// The folder to name for a change that failed at path (a read-only file system, no permission): the
// nearest folder at or above it that is there (the folder itself when it is there, else the one that
// was to hold it).
std::filesystem::path nearest_folder(const std::filesystem::path& path, kelo_sys::FileOps& ops = kelo_sys::file_ops());

// The first folder on the way down to `folder` (itself included) that is not there, for a change that
// failed because a folder went away (moved or deleted while the first run ran); none when each is.
std::optional<std::filesystem::path> first_missing(const std::filesystem::path& folder,
                                                   kelo_sys::FileOps& ops = kelo_sys::file_ops());

}  // namespace kelo_cbuild::build
