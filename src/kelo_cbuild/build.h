// The game build driver: from the verified source tree to the installed module game/<key>/kelogame.so.
// In a fresh folder build/<key>.tmp-<pid> below the cache root it unpacks the kit, copies and patches
// the tree, compiles the manifest's C files of the game folders and the kit's native sources in
// parallel with the shim, links the module at 0xB0000000, writes build.log, c-warnings.log and
// build.json, and moves the module folder into the cache.
#pragma once

#include "kelo_cbuild/cache.h"
#include "kelo_cbuild/error.h"
#include "kelo_cbuild/progress.h"
#include "kelo_cbuild/retry.h"
#include "kelo_cbuild/tool.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo_cbuild::build {

// The game folders whose C files are compiled, in this order; only files directly in each folder.
inline constexpr std::array<std::string_view, 4> SOURCE_DIRS = {"src/kernel", "src/app", "src/libultra/audio",
                                                                "src/libultra/sp"};

// Tells a line of what the build waits for ("waiting for ..."), for the player to read.
using Tell = std::function<void(std::string_view line)>;
// How long the build waits for another process before it tells the wait.
inline constexpr std::uint64_t INSTALL_WAIT_NOTICE_NS = 1'000'000'000;

struct BuildRequest {
  std::filesystem::path zig;     // the toolchain executable
  std::filesystem::path source;  // root of the verified source; holds src and include
  std::filesystem::path cache_root;
  std::string abi;                    // "1.5.1-" and the build stamp
  std::string key_extra;              // first part of the cache key; the callers pass the ABI string
  std::string commit;                 // the source's pinned commit
  std::vector<std::string> files;     // the manifest's paths: only these game files are compiled
  std::span<const std::uint8_t> kit;  // the build kit container
  // The SHA-256 of each module the caller could not load: a module folder of the key that holds one of
  // them is replaced, however whole its bytes are, never kept as another process's finished build.
  std::vector<std::string> refused = {};
  // The toolchain's answer to `zig version` when the caller asked for it already (the call may wait for
  // an answer under way): the version, or the failure of the query. A query that was stopped for giving
  // no answer fails the build with its error; none, no function, an empty version or another failure:
  // the build asks.
  std::function<std::optional<BuildResult<std::string>>()> toolchain_answer;
  std::chrono::nanoseconds tool_limit = TOOL_LIMIT;
  std::chrono::nanoseconds version_limit = VERSION_LIMIT;  // for `zig version`
  unsigned workers = 0;                                    // 0: min(processors, 8)
  RetryTiming retry = real_timing();
  // Lines worth keeping in the first run's own log (output a tool had beyond the capture limit); called
  // on the build's thread or a compile worker's, one call at a time.
  std::function<void(std::string_view)> log;
  // What the build waits for, once the wait has taken INSTALL_WAIT_NOTICE_NS (another process's install
  // of a module); called on the build's thread.
  Tell tell;
};

// The cache root's record of the last build's compile times, which orders the next build's jobs.
inline constexpr std::string_view COMPILE_TIMES_FILE = "compile-times.txt";
// Its text: a "<ns> <object file name>" line per job (names with a line break are left out).
std::string compile_times_text(const std::vector<std::pair<std::string, std::uint64_t>>& times);
// The times in such a text by object file name; lines that do not read as one are skipped.
std::map<std::string, std::uint64_t, std::less<>> parse_compile_times(std::string_view text);

// Builds and installs the module; blocks until done. The build runs in build/<key>.tmp-<pid> below the
// (absolute) cache root, a folder that goes when the build ends, failed or installed; build folders
// there whose process is gone are removed first. The source's listed files below src/ and include/ are
// copied as an extraction writes them (CR bytes dropped, a symbolic link refused); the tools run with
// the build folder as their working folder, and the forced header is named relative to it (clang
// cannot include a path that holds a double quote). The files and the shim compile in one pool, the
// longest first by the cache root's compile-times.txt (else by size), and a build that compiled writes
// its own times there.
BuildResult<BuildOutput> build(const BuildRequest& request, const Progress& progress);

// The toolchain's version: `zig version`'s output, trimmed, as one line of text (kelo::printable;
// asked at the program's own priority, at most VERSION_OUTPUT_BYTES of it).
// BuildError::Toolchain "the toolchain {what became of it}: {the tool runner's text}" when the run
// fails, with BuildError::stopped when it was stopped for giving no answer within limit or flooding its
// output (BuildError::flooded: an answer too long to be a version; BuildError::stalled: one that stayed
// stopped by a signal), else BuildError::ended from the runner (not started, failed, ended by a signal);
// "the toolchain gave no version: ..." (BuildError::Ended::NoVersion) when it printed none. Each text
// names the toolchain at zig and ends with what it printed, quoted.
BuildResult<std::string> toolchain_version(const std::filesystem::path& zig,
                                           std::chrono::nanoseconds limit = VERSION_LIMIT);

// The last step of a build: moves build_dir/game, a finished module folder, to game/<key> below the
// (absolute) cache root and removes build_dir. A finished module already there (its bytes those its
// build recorded, and none of `refused`) is kept; anything else there is replaced. Installs run one at
// a time, in this process or another (a lock on the game folder, waited for up to 60 s, the wait told
// through `tell` once it has taken INSTALL_WAIT_NOTICE_NS by the timing's clock). Once the module is in
// place the install has succeeded: a build folder that cannot be removed is said on stderr.
BuildResult<BuildOutput> install(const std::filesystem::path& build_dir, const std::filesystem::path& cache_root,
                                 std::string_view key, const std::vector<std::string>& refused,
                                 const RetryTiming& timing = real_timing(), const Tell& tell = {});

// Removes the build folders "<key>.tmp-<pid>" below builds whose process is no longer running (left by a
// killed build), never this process's own.
void remove_dead_builds(const std::filesystem::path& builds, const RetryTiming& timing = real_timing());

// Copies the listed files below src/ and include/ of source into tree, as the source extraction writes
// them: CR bytes dropped, read through the regular-file guard, a symbolic link on the way refused.
// BuildError::Io "{}: {}" on the first failure.
BuildStatus copy_listed(const std::filesystem::path& source, const std::filesystem::path& tree,
                        const std::vector<std::string>& files);

// The listed paths whose file name has the extension "c" exactly.
std::vector<std::filesystem::path> keep_c_sources(const std::vector<std::filesystem::path>& paths);
// The compile jobs: the listed .c files directly in each of SOURCE_DIRS (below tree, sorted), then the
// kit's native/src .c files (below native/src, sorted); objects in obj named after their source.
std::vector<CompileJob> compile_jobs(const std::filesystem::path& tree, const std::vector<std::string>& listed,
                                     const std::filesystem::path& native_src,
                                     const std::vector<std::string>& kit_native, const std::filesystem::path& obj);
// The object of every job, in job order.
std::vector<std::filesystem::path> object_paths(const std::vector<CompileJob>& jobs);
// The link arguments after the linker's name, then every object as a tool path.
std::vector<std::string> link_rsp_args(const std::vector<std::string>& args,
                                       const std::vector<std::filesystem::path>& objects);

}  // namespace kelo_cbuild::build
