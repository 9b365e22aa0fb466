/*
 * Finds the compiler and asks it for its version on a separate thread, so that other work can go
 * on meanwhile. start_version_query() leaves a shared future in the one Queries object;
 * take_version_query() hands it to the first caller as a VersionWait, whose polling also says once
 * that the answer is slow. The version limit and the wait clock live in the same object under the
 * same lock.
 */
#include "zephlyn/firstrun/toolchain.h"

#include "kelo_base/printable.h"
#include "kelo_cbuild/build.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/files.h"
#include "kelo_sys/process.h"
#include "kelo_sys/thread.h"
#include "zephlyn/env.h"
#include "zephlyn/settings/settings.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace zephlyn::firstrun {

namespace fs = std::filesystem;

namespace {

// What the program's queries of the toolchain share: the limit of each, the clock that times the wait
// for an answer, and the query the start began that is still to be taken. The main thread begins the
// query; the lookup takes it there, or the first run's build on the first-run worker.
struct Queries {
  std::mutex lock;
  std::chrono::nanoseconds limit = kelo_cbuild::build::VERSION_LIMIT;
  std::function<std::uint64_t()> clock;
  std::shared_future<ToolchainAnswer> started;
};

Queries& queries() {
  static Queries q;
  return q;
}

// The toolchain as the texts name it.
std::string zig_text() {
  auto zig = find_zig();
  return toolchain_at(zig ? *zig : zig.error()).name();
}

double seconds(std::chrono::nanoseconds ns) { return std::chrono::duration<double>(ns).count(); }

}  // namespace

std::string setup_text(std::string_view text) { return fmt::format("[setup] {}", text); }

void setup_line(std::string_view text) { settings::stderr_line(setup_text(text)); }

kelo::Expected<fs::path, fs::path> find_zig() {
  fs::path candidate;
  // A KELO_ZIG that names no file is an error; the bundled compiler is not tried instead.
  if (std::optional<std::string> set = env::raw("KELO_ZIG")) {
    candidate = *set;
  } else {
    auto exe = kelo_sys::process::exe_path();
    candidate = (exe ? exe->parent_path() : fs::path()) / "toolchain" / "zig" / "zig";
  }
  if (kelo_sys::files::is_file(candidate)) return candidate;
  return kelo::unexpected(candidate);
}

std::string Toolchain::name() const {
  return named ? fmt::format("the compiler that KELO_ZIG names ({})", kelo::printable(path))
               : fmt::format("the bundled compiler ({})", kelo::printable(path));
}

Toolchain toolchain_at(const fs::path& path) { return {path, env::raw("KELO_ZIG").has_value()}; }

std::string stage_line(kelo_cbuild::Stage stage, const kelo_cbuild::SourceFrom& source) {
  if (stage == kelo_cbuild::Stage::FindZig && env::raw("KELO_ZIG")) return "Checking the compiler that KELO_ZIG names";
  return kelo_cbuild::stage_text(stage, source);
}

void set_toolchain_version_limit(std::chrono::nanoseconds limit) {
  std::lock_guard g(queries().lock);
  queries().limit = limit;
}

std::chrono::nanoseconds toolchain_version_limit() {
  std::lock_guard g(queries().lock);
  return queries().limit;
}

void set_toolchain_wait_clock(std::function<std::uint64_t()> now_ns) {
  std::lock_guard g(queries().lock);
  queries().clock = std::move(now_ns);
}

std::optional<std::string> answered_version(const ToolchainAnswer& answer) {
  // The outer optional is empty without a toolchain, the inner result holds an error when the run
  // failed; neither has a version.
  if (!answer || !*answer) return std::nullopt;
  return **answer;
}

ToolchainAnswer ask_toolchain_version() {
  auto zig = find_zig();
  if (!zig) return std::nullopt;
  return kelo_cbuild::build::toolchain_version(*zig, toolchain_version_limit());
}

std::optional<std::string> stopped_query_text(const ToolchainAnswer& answer) {
  if (!answer || *answer || !answer->error().stopped) return std::nullopt;
  const kelo_cbuild::build::BuildError& e = answer->error();
  std::string what =
      fmt::format("did not tell its version within {} s and was stopped", seconds(toolchain_version_limit()));
  // Later cases replace earlier ones: the time limit is the default text, flooded overrides it,
  // and stalled overrides both.
  if (e.flooded)
    what = fmt::format(
        "answered with more than {} bytes when asked for its version, too long to be one, and was "
        "stopped",
        kelo_cbuild::build::VERSION_OUTPUT_BYTES);
  if (e.stalled)
    what = fmt::format(
        "was stopped by a signal when asked for its version and did not go on within {} s, so it "
        "was ended",
        seconds(std::chrono::nanoseconds(kelo_sys::process::STOPPED_LIMIT_NS)));
  return fmt::format("{} {}", zig_text(), what);
}

VersionWait::VersionWait(std::shared_future<ToolchainAnswer> query) : query_(std::move(query)) {
  {
    // The clock is copied, so a later set_toolchain_wait_clock() does not disturb a wait under
    // way. The wait is timed from here, not from the start of the query.
    std::lock_guard g(queries().lock);
    now_ = queries().clock;
  }
  if (!now_) now_ = [] { return kelo_sys::monotonic_ns(); };
  since_ = now_();
}

bool VersionWait::poll(std::chrono::nanoseconds step, const Told& tell) {
  // An answer that is there returns before the notice is considered, so it is never announced as
  // awaited.
  if (query_.wait_for(step) == std::future_status::ready) return true;
  const auto notice = static_cast<std::uint64_t>(std::chrono::nanoseconds(TOOLCHAIN_WAIT_NOTICE).count());
  if (!told_ && now_() - since_ >= notice) {
    told_ = true;
    const std::string line =
        fmt::format("waiting for {} to tell its version (up to {} s)", zig_text(), seconds(toolchain_version_limit()));
    setup_line(line);
    if (tell) tell(line);
  }
  return false;
}

ToolchainAnswer VersionWait::waited(const Told& tell) {
  while (!poll(VERSION_WAIT_STEP, tell)) {
  }
  return answer();
}

void start_version_query() {
  Queries& q = queries();
  std::lock_guard g(q.lock);
  if (q.started.valid()) return;
  // The thread shares ownership of the promise, so it can still deliver after this function has
  // returned. It takes the queries' lock itself to read the limit, which works because nothing
  // here waits for its answer while holding that lock.
  auto answer = std::make_shared<std::promise<ToolchainAnswer>>();
  std::shared_future<ToolchainAnswer> query = answer->get_future().share();
  kelo::Result<std::thread> asker =
      kelo_sys::start_thread("kelo-zig-version", [answer] { answer->set_value(ask_toolchain_version()); });
  if (!asker) return;
  // Detached: a start that ends before its lookup does not wait for the answer.
  asker->detach();
  q.started = std::move(query);
}

std::optional<VersionWait> take_version_query() {
  std::shared_future<ToolchainAnswer> query;
  {
    std::lock_guard g(queries().lock);
    // Swapping in an empty future under the lock lets just one caller have the query, and allows a
    // new one to be started.
    query = std::exchange(queries().started, {});
  }
  if (!query.valid()) return std::nullopt;
  // Built after the lock is released, because the VersionWait constructor takes the same mutex.
  return VersionWait(std::move(query));
}

}  // namespace zephlyn::firstrun
