// Running the toolchain: one command with its output captured (run_tool), the parallel compile of the
// game's C files (compile_all) and the warning count over the compile logs.
#pragma once

#include "kelo_cbuild/error.h"
#include "kelo_cbuild/progress.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelo_cbuild::build {

// The longest one tool run may take before it is stopped.
inline constexpr std::chrono::nanoseconds TOOL_LIMIT = std::chrono::minutes(10);
// The longest `zig version` may take, and the most it may print on each stream. It answers in a line
// within milliseconds (a cold start from a slow disk, or a virus scanner looking at it first, in a few
// seconds); one that has not answered by then is not going to, and the start or the first run waits
// for it.
inline constexpr std::chrono::nanoseconds VERSION_LIMIT = std::chrono::seconds(10);
inline constexpr std::uint64_t VERSION_OUTPUT_BYTES = 4096;
// How much lower than the program's a tool's priority is (the build runs beside a responsive window).
inline constexpr int TOOL_NICE = 10;
// The most a tool may print on one stream: far more than any compile or link of the game prints,
// warnings and all (a file with a warning on each of its lines gives a few MiB). A tool that prints
// more prints without end, and is stopped as soon as it passes this.
inline constexpr std::uint64_t TOOL_OUTPUT_LIMIT = std::uint64_t{64} << 20;
// What a text of ours (an error, a log) quotes of each stream of a tool: its first QUOTED_BYTES and
// its last QUOTED_BYTES.
inline constexpr std::size_t QUOTED_BYTES = 8192;
// Stands before each line of a tool's output that a text of ours quotes, so that no line a tool prints
// can pass for one of ours.
inline constexpr std::string_view TOOL_LINE_MARK = "  | ";
// A drive with less than this free counts as full when a tool that works on it is killed by a signal:
// far more than any one file a tool writes (an object, the module, its map), far less than a build
// needs in all.
inline constexpr std::uint64_t FULL_DRIVE_BYTES = std::uint64_t{64} << 20;

// What a tool printed on one stream, as far as it was kept (kelo_sys::process::MAX_CAPTURE_BYTES of it):
// all of it, or its first bytes and its last ones, with `left_out` bytes read and dropped between them,
// at `cut`.
struct ToolStream {
  std::string bytes;
  std::size_t cut = 0;  // bytes.size() when nothing was left out
  std::uint64_t left_out = 0;
  bool operator==(const ToolStream&) const = default;
};

// A command that exited with status 0.
struct ToolOutput {
  ToolStream out;  // its standard output
  ToolStream err;  // its standard error
  int status = 0;
  // Set when bytes were left out: "{} {}: {} bytes of its output were left out of its log, which keeps
  // the first and the last {} bytes of each stream" (program, first argument, count, half the capture
  // limit), for the build's log.
  std::string dropped_note;
};

// A tool's output as a log of its own keeps it (a compile's log, whose warnings are counted): standard
// output then standard error, each as kelo::printable_output shows it, with the line "[... {} bytes
// left out ...]" where bytes were left out.
std::string output_log(const ToolOutput& output);
// A tool's output quoted in a text of ours: each line it printed (standard output, then standard error
// directly after it) after TOOL_LINE_MARK, as kelo::printable_output shows it (a line without text as
// the mark without its blank); of each stream its first and last QUOTED_BYTES, with the line "  [... {}
// bytes left out ...]" of ours where bytes were left out. The lines are joined by line breaks, with none
// at the end (nor blank lines there); "" when it printed nothing.
std::string quoted_output(const ToolStream& out, const ToolStream& err);

// A tool as the texts name it: "{program} {first argument}" (the step it runs: "clang", "version"), each
// escaped as kelo::printable escapes a name.
std::string tool_name(const std::filesystem::path& program, std::string_view first);
// The note for a run whose output was cut, or "" when nothing was dropped.
std::string dropped_output_note(const std::filesystem::path& program, std::string_view first, std::uint64_t dropped);

// Runs program with args (empty input, both streams captured as ToolStream keeps them, nice added to
// its priority, its whole process group ended when it exits, times out, stays stopped for
// kelo_sys::process::STOPPED_LIMIT_NS, prints more than output_limit bytes on a stream (0: no limit), is
// no longer needed (a stop requested through `stop`) or the program ends; with cwd as its working folder
// when given). Failures, each text followed by what the tool printed, quoted (quoted_output) after a
// colon and a line break, when it printed anything:
//   BuildError::Io "running {} {:?}: {}" when it cannot start;
//   BuildError::Io "{} {} failed" when its output names a full disk or quota, a denied access or a file
//     in use (a full disk or quota with the BuildError::code ENOSPC or EDQUOT, at cwd);
//   BuildError::Io "{} {} failed (signal: {}) with {} KiB free on the drive of {}" when it was killed by
//     a signal while the drive of cwd had less than FULL_DRIVE_BYTES free (BuildError::code ENOSPC);
//   BuildError::Tool "{} {} failed ({})" for any other failure, with "exit code: {}" or "signal: {}";
//   BuildError::Tool "{} {} timed out after {} s and was stopped" when it outlives limit;
//   BuildError::Tool "{} {} was stopped by a signal and did not go on within {} s, so it was ended"
//     when it stays stopped (SIGSTOP, or a terminal's stop signal for a tool that waits for one);
//   BuildError::Tool "{} {} printed more than {} bytes and was stopped" when it passes output_limit.
// The failures of a tool stopped for its time (the limit, a stop that lasts) or its output are
// BuildError::stopped (and BuildError::stalled, BuildError::flooded); the others tell how it ended
// (BuildError::ended). A tool ended through `stop` fails as one killed by a signal: its caller, which
// asked for the stop, has the cause.
BuildResult<ToolOutput> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 std::chrono::nanoseconds limit = TOOL_LIMIT, const std::filesystem::path& cwd = {},
                                 int nice = TOOL_NICE, std::uint64_t output_limit = TOOL_OUTPUT_LIMIT,
                                 std::stop_token stop = {});

// One C file to compile.
struct CompileJob {
  std::filesystem::path src;
  std::filesystem::path obj;
  // Arguments of its own between "clang" and "-c", on the command line (the shim's); empty: the
  // build's "@flags.rsp". A job with its own arguments fails with the tool runner's error unchanged,
  // recorded in CompileShared::own_failures.
  std::vector<std::string> args = {};
  bool operator==(const CompileJob&) const = default;
};

// What a job's place in the start order goes by: its time in the previous build when known, and the
// size of its source.
struct JobCost {
  std::optional<std::uint64_t> previous_ns;
  std::uint64_t source_bytes = 0;
};
// The order in which the jobs start (indices into costs), the longest first, so that the last job to
// start is a short one. A job with a previous time goes by it; one without is estimated from its size
// at the rate (ns per byte) of the jobs with one, or goes by its size alone when no job has a time.
// Equal costs keep the jobs' own order.
std::vector<size_t> longest_first(const std::vector<JobCost>& costs);

// What the compile workers share; lives on the caller's stack for one compile step.
struct CompileShared {
  std::atomic<size_t> next_job{0};
  std::vector<CompileJob> jobs;
  std::vector<size_t> order;              // the start order (indices into jobs); empty: the jobs' own order
  std::vector<std::uint64_t> elapsed_ns;  // each job's compile time, set by compile_all
  size_t total = 0;
  std::atomic<std::uint64_t> progress{0};  // in 1/10000 of the whole first run; only raised
  std::filesystem::path zig;
  std::filesystem::path flags_rsp;
  std::mutex sink_lock;
  Progress sink;
  std::mutex failures_lock;
  std::vector<BuildError> failures;      // of the jobs with the build's flags
  std::vector<BuildError> own_failures;  // of the jobs with arguments of their own, under failures_lock
  std::vector<std::string> notes;        // dropped-output notes of successful compiles, under failures_lock
  std::filesystem::path cwd;             // the compiles' working folder
  std::chrono::nanoseconds limit = TOOL_LIMIT;
  // Requested by the first job that was stopped (timed out, stayed stopped or printed without end): no
  // job starts after it, and the jobs under way are ended.
  std::stop_source stop;
  unsigned workers = 0;  // 0: min(processors, 8), 4 when the system reports none
};

// The worker count for a processor count.
unsigned worker_count(unsigned processors);
// Compiles every job on the worker threads, started in shared.order, and returns when all have ended;
// failures are in shared.failures, in the order they were recorded, and each job's time in
// shared.elapsed_ns. A job that fails goes on the list and the others go on, except a job whose tool
// outlived its limit, stayed stopped or printed without end: then the step ends at once, as every job
// after it would wait as long (or flood as much); the jobs under way are ended and left off the list,
// and the rest never start.
void compile_all(CompileShared& shared);
// The loop of one worker.
void compile_worker(CompileShared& shared);

// The lines of text that contain ": warning:".
unsigned count_warnings(std::string_view text);

// The line of ours that stands in a log where bytes were left out: "[... {} bytes left out ...]".
std::string left_out_line(std::uint64_t bytes);

// The most of the compile logs that c-warnings.log keeps: their first half of it and their last half. A
// build whose every file prints warnings without end (each compile's own log keeping up to 8 MiB) would
// otherwise leave hundreds of MiB in the cache for good.
inline constexpr std::size_t WARNINGS_LOG_BYTES = std::size_t{4} << 20;

// The compile logs, added one after another in job order, as c-warnings.log keeps them: all of them, or
// their first and their last WARNINGS_LOG_BYTES / 2 (cut between characters) with left_out_line on a
// line of its own between them; and the count of the lines of all of them that contain ": warning:",
// those left out too, as count_warnings counts them over the whole text.
class WarningsLog {
 public:
  void add(std::string_view log);
  std::string text() const;
  unsigned warnings() const { return warnings_ + (line_counted_ ? 1 : 0); }

 private:
  std::string head_, tail_;  // the first bytes, and the last ones (trimmed from time to time)
  std::uint64_t total_ = 0;  // every byte added
  unsigned warnings_ = 0;    // the finished lines with a warning
  // The line under way at the end of what was added: whether it holds a warning, and its last bytes,
  // which a warning mark split between two logs begins in.
  bool line_counted_ = false;
  std::string line_end_;
};

}  // namespace kelo_cbuild::build
