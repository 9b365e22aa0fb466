// The failures of the game build (BuildError) and of the source acquisition (FetchError), each with
// its display text, the error texts of file operations they carry, and the line that puts such a text
// on standard error.
#pragma once

#include "kelo_base/expected.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kelo_cbuild {

// The system's text for a failed file or process operation: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);

namespace build {

struct BuildError {
  enum class Kind : std::uint8_t { Toolchain, Compile, Link, Patches, Tool, Kit, Io };

  // The step of the build whose tool failed: Compile for every Compile error; for a Tool error the
  // step where the build knows it (the shim's compile, the link).
  enum class Step : std::uint8_t { Unknown, Compile, Link };

  Kind kind = Kind::Io;
  std::string text;  // Compile: the compiler output
  // Compile: the source path as displayed; Tool: the file of its step, where known (the source that the
  // shim's compile compiles, the module that the link writes), as displayed.
  std::string file;
  // Tool, Toolchain, Compile: the tool was stopped, for running past its time limit, staying stopped by
  // a signal or printing past its output limit (a `zig version` that hangs or floods has given no
  // answer); flooded: for printing past it; stalled: for staying stopped by a signal.
  bool stopped = false;
  bool flooded = false;
  bool stalled = false;
  Step step = Step::Unknown;
  // Tool, Toolchain, and Io from a tool's words: how a tool that ran and was not stopped ended: it
  // exited with a failure, or a signal ended it; Toolchain: or it exited well without printing a
  // version. NotRun for a tool that could not be started, and for every other failure.
  enum class Ended : std::uint8_t { NotRun, Failed, Killed, NoVersion };
  Ended ended = Ended::NotRun;
  // Io: a file where a folder of the cache belongs that could not be moved aside (make_cache_dir).
  std::string in_the_way = {};
  // Io: the errno of the change to the program's own files that failed and the path it failed at, by
  // which the player is told the cause (a read-only file system, no permission, a folder gone ...); 0
  // and empty when the failure tells no more (a tool's own words).
  int code = 0;
  std::string at = {};

  static BuildError toolchain(std::string t) { return {Kind::Toolchain, std::move(t), {}}; }
  static BuildError compile(std::string file, std::string output) {
    BuildError e{Kind::Compile, std::move(output), std::move(file)};
    e.step = Step::Compile;
    return e;
  }
  static BuildError link(std::string t) { return {Kind::Link, std::move(t), {}}; }
  static BuildError patches(std::string t) { return {Kind::Patches, std::move(t), {}}; }
  static BuildError tool(std::string t) { return {Kind::Tool, std::move(t), {}}; }
  static BuildError kit(std::string t) { return {Kind::Kit, std::move(t), {}}; }
  static BuildError io(std::string t) { return {Kind::Io, std::move(t), {}}; }

  // "compiling {} failed:\n{}" (the output shortened to 30 lines), "the game patches don't apply: {}", ...
  std::string display() const;
  bool operator==(const BuildError&) const = default;
};

template <class T>
using BuildResult = kelo::Expected<T, BuildError>;
using BuildStatus = kelo::Expected<void, BuildError>;

// BuildError::Io with "{}: {}" of the path and the system's error text, carrying the error's code and
// the path.
BuildError io_error(const std::filesystem::path& path, const std::error_code& ec);
// BuildError::Kit with "ops.txt: {}" and the parser's message.
BuildError ops_text_error(std::string_view message);
// A compiler's output as a compile failure shows it: trailing white space removed, at most 30 lines,
// then "... (N more lines)".
std::string shorten_output(std::string_view output);
// Writes text and a line break to standard error; a failed write is ignored.
void eprint_line(std::string_view text);

}  // namespace build

namespace fetch {

struct FetchError {
  enum class Kind : std::uint8_t { Download, Status, Mismatch, Archive, Io };

  Kind kind = Kind::Io;
  std::string text;          // Download, Archive, Io
  std::uint16_t status = 0;  // Status
  // Mismatch: the file, its manifest digest and the digest it has. Io: the file of the game's source that
  // could not be read, empty for a failure to write. The name as it is: every text shows it escaped.
  std::string path;
  std::string expected;
  std::string actual;
  // Io: a file where a folder of the cache belongs that could not be moved aside (make_cache_dir), as it
  // is named.
  std::string in_the_way = {};
  // Io: for a failure to write, the errno and the path, as in BuildError.
  int code = 0;
  std::string at = {};

  static FetchError download(std::string t) { return {Kind::Download, std::move(t), 0, {}, {}, {}}; }
  static FetchError http_status(std::uint16_t code) { return {Kind::Status, {}, code, {}, {}, {}}; }
  static FetchError mismatch(std::string path, std::string expected, std::string actual) {
    return {Kind::Mismatch, {}, 0, std::move(path), std::move(expected), std::move(actual)};
  }
  static FetchError archive(std::string t) { return {Kind::Archive, std::move(t), 0, {}, {}, {}}; }
  static FetchError io(std::string t) { return {Kind::Io, std::move(t), 0, {}, {}, {}}; }
  // FetchError::Io with the text t for a change to the cache at `at` that failed with ec.
  static FetchError io(std::string t, const std::filesystem::path& at, const std::error_code& ec);
  // FetchError::Io "reading {}: {}" for a file of the source (a zip or a tree's file) that cannot be read.
  static FetchError unreadable(std::string path, std::string_view reason);

  std::string display() const;
  bool operator==(const FetchError&) const = default;
};

template <class T>
using FetchResult = kelo::Expected<T, FetchError>;
using FetchStatus = kelo::Expected<void, FetchError>;

}  // namespace fetch
}  // namespace kelo_cbuild
