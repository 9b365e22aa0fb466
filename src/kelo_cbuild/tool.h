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
#include <string>
#include <vector>

namespace kelo_cbuild::build {

// The longest one tool run may take before it is stopped.
inline constexpr std::chrono::nanoseconds TOOL_LIMIT = std::chrono::minutes(10);

// A command that exited with status 0.
struct ToolOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int status = 0;
};

// Runs program with args (empty input, both streams captured, below-normal priority, ended with the
// program). Failures: BuildError::Io "running {} {:?}: {}" when it cannot start; BuildError::Io
// "{} {} failed: {}{}" when its output names a full disk, a denied access or a file in use;
// BuildError::Tool "{} {} failed (exit {}): {}{}" for any other failure, and "{} {} timed out after {} s
// and was stopped: {}{}" when it outlives limit.
BuildResult<ToolOutput> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 std::chrono::nanoseconds limit = TOOL_LIMIT);

// One C file to compile.
struct CompileJob {
  std::filesystem::path src;
  std::filesystem::path obj;
  bool operator==(const CompileJob&) const = default;
};

// What the compile workers share; lives on the caller's stack for one compile step.
struct CompileShared {
  std::atomic<size_t> next_job{0};
  std::vector<CompileJob> jobs;
  size_t total = 0;
  std::atomic<std::uint64_t> progress{0};  // in 1/10000 of the whole first run; only raised
  std::filesystem::path zig;
  std::filesystem::path flags_rsp;
  std::mutex sink_lock;
  Progress sink;
  std::mutex failures_lock;
  std::vector<BuildError> failures;
  std::chrono::nanoseconds limit = TOOL_LIMIT;
  unsigned workers = 0;  // 0: min(processors, 8), 4 when the system reports none
};

// The worker count for a processor count.
unsigned worker_count(unsigned processors);
// Compiles every job on the worker threads and returns when all have ended; failures are in
// shared.failures, in the order they were recorded.
void compile_all(CompileShared& shared);
// The loop of one worker.
void compile_worker(CompileShared& shared);

// The lines of text that contain ": warning:".
unsigned count_warnings(std::string_view text);

}  // namespace kelo_cbuild::build
