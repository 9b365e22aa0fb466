// The toolchain that the first run runs: where it is, how the texts name it, and its `zig version`,
// asked on a thread of its own while the start does other work, with the wait for the answer told once
// it has taken TOOLCHAIN_WAIT_NOTICE; and the "[setup] " line in which the first run's steps say on
// stderr what they do.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_cbuild/error.h"
#include "kelo_cbuild/progress.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

namespace zephlyn::firstrun {

// KELO_ZIG when set (it must name a file), else <executable's folder>/toolchain/zig/zig; Err holds the
// path that was looked for.
kelo::Expected<std::filesystem::path, std::filesystem::path> find_zig();
// The toolchain that the first run runs, as its texts name it.
struct Toolchain {
  std::filesystem::path path;
  bool named = false;  // KELO_ZIG names it, rather than the bundled one beside the program
  // "the bundled compiler ({path})", or "the compiler that KELO_ZIG names ({path})".
  std::string name() const;
};
// The toolchain at path (one that find_zig gave or looked for), named by whether KELO_ZIG is set.
Toolchain toolchain_at(const std::filesystem::path& path);
// A stage as the first run tells it (kelo_cbuild::stage_text for where the source comes from), with
// the toolchain named as it is: "Checking the compiler that KELO_ZIG names" when KELO_ZIG names it.
std::string stage_line(kelo_cbuild::Stage stage, const kelo_cbuild::SourceFrom& source);

// A line of the game's setup, as the first run, the module lookup and the wait for the toolchain say
// on stderr what they do: "[setup] " and the text. setup_text gives it without its line break.
std::string setup_text(std::string_view text);
void setup_line(std::string_view text);

// Sees each line the first run or the module lookup says of what it waits for (the toolchain's
// version), after that line went to stderr with its "[setup] ".
using Told = std::function<void(const std::string& line)>;

// The longest the toolchain may take to tell its version, at the start and in the first run's build
// (kelo_cbuild::build::VERSION_LIMIT unless set; tests shorten it).
void set_toolchain_version_limit(std::chrono::nanoseconds limit);
std::chrono::nanoseconds toolchain_version_limit();
// How long the lookup and the first run's build wait for the toolchain's version before they say so on
// stderr: "[setup] waiting for {toolchain} to tell its version (up to {limit} s)", the toolchain named
// as Toolchain::name names it; the first-run screen and the window's wait for the lookup say it too.
inline constexpr std::chrono::seconds TOOLCHAIN_WAIT_NOTICE{1};
// The monotonic clock (in nanoseconds) that times that wait; an empty one is the system's. Tests pass
// their own.
void set_toolchain_wait_clock(std::function<std::uint64_t()> now_ns);

// The toolchain's answer to `zig version`: its version or the failure of the run; none without a
// toolchain.
using ToolchainAnswer = std::optional<kelo_cbuild::build::BuildResult<std::string>>;
// The version in an answer, none when it gave none.
std::optional<std::string> answered_version(const ToolchainAnswer& answer);
// Asks the toolchain now, on the calling thread.
ToolchainAnswer ask_toolchain_version();
// What became of a query that was stopped for giving no answer (its time, an answer too long to be a
// version, a stop by a signal that lasted), after the toolchain's name: "{toolchain} did not tell its
// version within {limit} s and was stopped", "{toolchain} answered with more than {bytes} bytes when
// asked for its version, too long to be one, and was stopped", or "{toolchain} was stopped by a signal
// when asked for its version and did not go on within {seconds} s, so it was ended"; none for any other
// answer.
std::optional<std::string> stopped_query_text(const ToolchainAnswer& answer);

// How long a caller that may block waits for an answer between two looks at the clock.
inline constexpr std::chrono::milliseconds VERSION_WAIT_STEP{50};

// The wait for the answer of a query under way on a thread of its own, in steps: once it has taken
// TOOLCHAIN_WAIT_NOTICE by the wait clock, what it waits for and for how long at most is said (once).
class VersionWait {
 public:
  // Waits up to step for the answer; true once it is there. The wait, once long enough to be told, is
  // said on stderr and then to `tell` (when there is one).
  bool poll(std::chrono::nanoseconds step, const Told& tell);
  // The answer, once poll said it is there.
  ToolchainAnswer answer() const { return query_.get(); }
  // Polls until the answer is there (the query ends within its limit) and returns it.
  ToolchainAnswer waited(const Told& tell);

 private:
  friend std::optional<VersionWait> take_version_query();
  explicit VersionWait(std::shared_future<ToolchainAnswer> query);

  std::shared_future<ToolchainAnswer> query_;
  std::function<std::uint64_t()> now_;
  std::uint64_t since_ = 0;
  bool told_ = false;
};

// Asks the toolchain for its version on a thread of its own, unless a query begun so is still to be
// taken; nothing is asked when no thread can start.
void start_version_query();
// The query that start_version_query began, taken once (by the module lookup, or by the first run's
// build when the lookup did not need it); none when none is under way.
std::optional<VersionWait> take_version_query();

}  // namespace zephlyn::firstrun
