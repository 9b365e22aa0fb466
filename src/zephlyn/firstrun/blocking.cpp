#include "zephlyn/firstrun/blocking.h"

#include "kelo_base/ascii.h"
#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_build/abi.h"
#include "kelo_cbuild/build.h"
#include "kelo_cbuild/cache_files.h"
#include "kelo_cbuild/embedded.h"
#include "kelo_cbuild/fetch.h"
#include "kelo_cbuild/flags.h"
#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/files.h"
#include "kelo_sys/process.h"
#include "kelo_sys/thread.h"
#include "zephlyn/env.h"
#include "zephlyn/firstrun/failure_text.h"
#include "zephlyn/lib.h"
#include "zephlyn/sys/sys.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zephlyn::firstrun {

namespace fs = std::filesystem;

namespace {

void eprint(const std::string& text) {
  std::string line = text + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

// A line of the game's setup on stderr: "[setup] " and the text.
void setup_line(std::string_view text) { eprint(fmt::format("[setup] {}", text)); }

// The progress of one run: the largest fraction wins; stage changes go to build.log, and every
// accepted report to the driver's own sink.
struct RunSink {
  fs::path log;
  std::uint64_t started = kelo_sys::monotonic_ns();
  float largest = 0.0f;
  int last_logged = -1;
  const Accepted& accepted;
  const Told& told;

  float elapsed() const { return static_cast<float>(kelo_sys::monotonic_ns() - started) / 1e9f; }
  void append(const std::string& text) { (void)kelo_sys::files::append(log, text); }
  // A line of what the run waits for (on stderr already): in build.log and to the driver.
  void tell(const std::string& line) {
    append(fmt::format("{:6.1f}s {}\n", elapsed(), line));
    if (told) told(line);
  }

  void report(float fraction, kelo_cbuild::Stage stage) {
    if (largest > fraction) return;
    largest = fraction;
    const int s = static_cast<int>(stage);
    if (s != last_logged) {
      last_logged = s;
      append(fmt::format("{:6.1f}s {}\n", elapsed(), kelo_cbuild::stage_name(stage)));
    }
    if (accepted) accepted(fraction, stage);
  }
};

struct Failed {
  SetupFailure failure;
  std::string detail;
};

// Says one line of a wait.
using Tell = std::function<void(const std::string& line)>;
std::optional<kelo_cbuild::build::BuildResult<std::string>> build_answer(const Tell& tell);
std::chrono::nanoseconds version_limit();
std::vector<std::string> refused_modules();

// The failure of a step that ran after the cache root was made: when the root or a folder above it is
// gone, that folder went away while the run went on, which is what the step failed for.
SetupFailure or_gone(SetupFailure failure, const fs::path& root, const std::string& error) {
  if (std::optional<fs::path> gone = kelo_cbuild::build::first_missing(root))
    return SetupFailure::make(gone_message(root, *gone, error));
  return failure;
}

kelo::Expected<fs::path, Failed> run_pipeline(const fs::path& root, RunSink& sink) {
  const kelo_cbuild::Progress progress = [&sink](float f, kelo_cbuild::Stage s) { sink.report(f, s); };
  progress(0.0f, kelo_cbuild::Stage::FindZig);
  auto zig = find_zig();
  if (!zig) {
    // KELO_ZIG names the player's own: nothing of it is there.
    const Toolchain looked_for = toolchain_at(zig.error());
    return kelo::unexpected(Failed{
        SetupFailure::make(
            looked_for.named
                ? fmt::format("The compiler that KELO_ZIG names ({}) isn't there: no file is at that path. Check "
                              "KELO_ZIG, or unset it so that Zephlyn uses its own, then try again.",
                              kelo::printable(zig.error()))
                : fmt::format("The bundled compiler ({}) is missing or was blocked, often by antivirus software. "
                              "Extract the Zephlyn zip again, or allow Zephlyn in your antivirus, then try again.",
                              kelo::printable(zig.error()))),
        fmt::format("zig not found at {}", kelo::printable(zig.error()))});
  }
  auto manifest = kelo_cbuild::fetch::Manifest::parse(kelo_cbuild::embedded_manifest());
  if (!manifest)
    return kelo::unexpected(Failed{SetupFailure::make("This copy of Zephlyn is damaged."), manifest.error()});
  const std::uint64_t acquiring = kelo_sys::monotonic_ns();
  auto source = kelo_cbuild::fetch::acquire_source(*manifest, root, progress);
  if (!source) {
    const kelo_cbuild::fetch::FetchError& e = source.error();
    SetupFailure failure = fetch_failure_text(e, root, kelo_cbuild::fetch::source_from());
    // (A source of the player's own that cannot be read is no folder of the cache.)
    if (e.kind == kelo_cbuild::fetch::FetchError::Kind::Io && e.path.empty())
      failure = or_gone(std::move(failure), root, e.display());
    return kelo::unexpected(Failed{std::move(failure), e.display()});
  }
  sink.append(fmt::format("{:6.1f}s source ready in {} ms\n", sink.elapsed(),
                          (kelo_sys::monotonic_ns() - acquiring) / 1'000'000));

  kelo_cbuild::build::BuildRequest request;
  request.zig = *zig;
  request.source = *source;
  request.cache_root = root;
  request.abi = KELO_ABI_STRING;
  request.key_extra = KELO_ABI_STRING;
  request.commit = manifest->commit;
  for (const auto& f : manifest->files) request.files.push_back(f.path);
  request.kit = kelo_cbuild::embedded_kit();
  request.refused = refused_modules();
  // The answer the start asked for while it read the ROM, when the lookup left it, or one asked now; a
  // wait for it is told.
  request.toolchain_answer = [&sink] { return build_answer([&sink](const std::string& line) { sink.tell(line); }); };
  request.version_limit = version_limit();
  request.log = [&sink](std::string_view line) { sink.append(fmt::format("{:6.1f}s {}\n", sink.elapsed(), line)); };
  // (The build's own waits are said on stderr here; the toolchain's wait says itself.)
  request.tell = [&sink](std::string_view line) {
    setup_line(line);
    sink.tell(std::string(line));
  };
  auto built = kelo_cbuild::build::build(request, progress);
  if (!built) {
    const kelo_cbuild::build::BuildError& e = built.error();
    SetupFailure failure = build_failure_text(e, root, toolchain_at(*zig));
    // A file operation's failure is quoted; another step's output stays in the log.
    if (e.kind != kelo_cbuild::build::BuildError::Kind::Toolchain)
      failure = or_gone(std::move(failure), root,
                        e.kind == kelo_cbuild::build::BuildError::Kind::Io ? e.display() : std::string());
    return kelo::unexpected(Failed{std::move(failure), e.display()});
  }
  kelo_cbuild::build::prune(root, built->dir);
  progress(1.0f, kelo_cbuild::Stage::Load);
  return built->module;
}

}  // namespace

SetupFailure SetupFailure::make(std::string message) { return {std::move(message), {}, false}; }

std::string SetupFailure::details_text() const {
  if (log.empty()) return message;
  return fmt::format("{}\n\nDetails: {}", message, kelo::printable(log));
}

std::string rebuilding_line(const SetupFailure& failure) {
  return fmt::format("cached game module unusable, rebuilding: {}",
                     failure.problem.empty() ? failure.message : failure.problem);
}

fs::path build_log_path() { return sys::cache_dir() / "build.log"; }

kelo::Expected<fs::path, fs::path> find_zig() {
  fs::path candidate;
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

namespace {

// An empty value counts as unset: an empty path would load the program itself as the module.
std::optional<fs::path> game_dll_override() {
  if (std::optional<std::string> dll = env::raw("KELO_GAME_DLL"); dll && !dll->empty()) return fs::path(*dll);
  return std::nullopt;
}

std::atomic<std::int64_t> version_limit_ns{kelo_cbuild::build::VERSION_LIMIT.count()};

std::chrono::nanoseconds version_limit() { return std::chrono::nanoseconds(version_limit_ns.load()); }

// The toolchain's answer; none without a toolchain.
using Answer = std::optional<kelo_cbuild::build::BuildResult<std::string>>;

Answer ask_toolchain_version() {
  auto zig = find_zig();
  if (!zig) return std::nullopt;
  return kelo_cbuild::build::toolchain_version(*zig, version_limit());
}

// The version in an answer, none when it gave none.
std::optional<std::string> answered_version(const Answer& answer) {
  if (!answer || !*answer) return std::nullopt;
  return **answer;
}

// The answer of start_toolchain_query, taken once: by the lookup, or by the first run's build when the
// lookup did not need it. The main thread starts it; the build may take it on the first-run worker.
using Query = std::shared_future<Answer>;
std::mutex query_lock;
Query started_query;

Query take_started_query() {
  std::lock_guard g(query_lock);
  return std::exchange(started_query, {});
}

std::mutex wait_clock_lock;
std::function<std::uint64_t()> wait_clock;

// The toolchain as the texts name it.
std::string zig_text() {
  auto zig = find_zig();
  return toolchain_at(zig ? *zig : zig.error()).name();
}

// The wait for a query's answer, in steps: once it has taken TOOLCHAIN_WAIT_NOTICE by the wait clock,
// tell says (once) what it is waiting for and for how long at most (the limit of the query can be
// seconds).
class AnswerWait {
 public:
  explicit AnswerWait(Query query) : query_(std::move(query)) {
    std::lock_guard g(wait_clock_lock);
    now_ = wait_clock ? wait_clock : [] { return kelo_sys::monotonic_ns(); };
    since_ = now_();
  }
  // Waits up to step for the answer; true once it is there. The wait, once long enough to be told, is
  // said on stderr and then to `tell` (when there is one).
  bool poll(std::chrono::nanoseconds step, const Tell& tell) {
    if (query_.wait_for(step) == std::future_status::ready) return true;
    const auto notice = static_cast<std::uint64_t>(std::chrono::nanoseconds(TOOLCHAIN_WAIT_NOTICE).count());
    if (!told_ && now_() - since_ >= notice) {
      told_ = true;
      const std::string line = fmt::format("waiting for {} to tell its version (up to {} s)", zig_text(),
                                           std::chrono::duration<double>(version_limit()).count());
      setup_line(line);
      if (tell) tell(line);
    }
    return false;
  }
  Answer answer() const { return query_.get(); }

 private:
  Query query_;
  std::function<std::uint64_t()> now_;
  std::uint64_t since_ = 0;
  bool told_ = false;
};

// How long a caller that may block waits between two looks at the clock.
constexpr std::chrono::milliseconds WAIT_STEP{50};

// A query's answer, waited for, the wait told.
Answer waited_answer(const Query& query, const Tell& tell) {
  AnswerWait wait(query);
  while (!wait.poll(WAIT_STEP, tell)) {
  }
  return wait.answer();
}

// The answer for the first run's build: the query the start asked, or else one asked now, waited for;
// none when no query could start (the build then asks itself).
Answer build_answer(const Tell& tell) {
  Query query = take_started_query();
  if (!query.valid()) {
    start_toolchain_query();
    query = take_started_query();
  }
  if (!query.valid()) return std::nullopt;
  return waited_answer(query, tell);
}

}  // namespace

void set_toolchain_version_limit(std::chrono::nanoseconds limit) { version_limit_ns.store(limit.count()); }

void set_toolchain_wait_clock(std::function<std::uint64_t()> now_ns) {
  std::lock_guard g(wait_clock_lock);
  wait_clock = std::move(now_ns);
}

void start_toolchain_query() {
  if (game_dll_override()) return;
  std::lock_guard g(query_lock);
  if (started_query.valid()) return;
  auto answer = std::make_shared<std::promise<Answer>>();
  Query query = answer->get_future().share();
  kelo::Result<std::thread> asker =
      kelo_sys::start_thread("kelo-zig-version", [answer] { answer->set_value(ask_toolchain_version()); });
  if (!asker) return;
  // Detached: a start that ends before its lookup does not wait for the answer.
  asker->detach();
  started_query = std::move(query);
}

namespace {

// The newest module in the cache for this program, its flags and the manifest's commit; with a version,
// only that toolchain version's.
std::optional<kelo_cbuild::build::BuildOutput> cache_lookup(const std::optional<std::string>& version) {
  auto manifest = kelo_cbuild::fetch::Manifest::parse(kelo_cbuild::embedded_manifest());
  if (!manifest) return std::nullopt;
  return kelo_cbuild::build::find_cached(sys::cache_dir(), KELO_ABI_STRING,
                                         kelo_cbuild::build::flags_hash(kelo_cbuild::build::HOST_TARGET),
                                         manifest->commit, version);
}

// The toolchain version that the last lookup of the cache's module went by (none: any version's), so
// that a module looked up again is of the same toolchain.
std::mutex lookup_lock;
std::optional<std::string> lookup_version;

void set_lookup_version(std::optional<std::string> version) {
  std::lock_guard g(lookup_lock);
  lookup_version = std::move(version);
}

std::optional<std::string> last_lookup_version() {
  std::lock_guard g(lookup_lock);
  return lookup_version;
}

// The digests of the cache's modules that were whole but did not load in this process: a build of their
// key replaces them rather than keeping them.
std::mutex refused_lock;
std::vector<std::string> refused_digests;

void refuse(const std::string& digest) {
  std::lock_guard g(refused_lock);
  if (std::find(refused_digests.begin(), refused_digests.end(), digest) == refused_digests.end())
    refused_digests.push_back(digest);
}

std::vector<std::string> refused_modules() {
  std::lock_guard g(refused_lock);
  return refused_digests;
}

// The module that this process's last first run built, with that run's build.log and start: a failure to
// load that module belongs in that log. The first-run worker sets it, the main thread reads it.
struct BuiltBy {
  fs::path module;
  fs::path log;
  std::uint64_t started = 0;
};
std::mutex built_lock;
std::optional<BuiltBy> last_built;

void set_last_built(std::optional<BuiltBy> built) {
  std::lock_guard g(built_lock);
  last_built = std::move(built);
}

// The failure of the module that this process's first run built goes into that run's log, which it
// then names; any other failure names no log (none was written for it).
SetupFailure logged_if_built(SetupFailure failure, const fs::path& module, const std::string& error) {
  std::optional<BuiltBy> built;
  {
    std::lock_guard g(built_lock);
    built = last_built;
  }
  if (!built || built->module != module) return failure;
  const float elapsed = static_cast<float>(kelo_sys::monotonic_ns() - built->started) / 1e9f;
  if (kelo_sys::files::append(built->log, fmt::format("{:6.1f}s FAILED: {}\n\n{}\n", elapsed, failure.message, error)))
    failure.log = built->log;
  return failure;
}

}  // namespace

namespace {

// What the last lookup said of a query that was stopped (lookup_notice).
std::mutex stopped_lock;
std::optional<std::string> stopped_line;

void set_stopped_line(std::optional<std::string> line) {
  std::lock_guard g(stopped_lock);
  stopped_line = std::move(line);
}

// The module of the cache for the toolchain's answer (any version's when it gave none), one whose
// build recorded its digest; a query that was stopped is said on stderr, and kept for lookup_notice
// when a module is taken.
std::optional<fs::path> module_for(const Answer& answer) {
  set_stopped_line(std::nullopt);
  std::optional<std::string> stopped;
  if (answer && !*answer && answer->error().stopped) {
    const kelo_cbuild::build::BuildError& e = answer->error();
    const auto seconds = [](std::chrono::nanoseconds ns) { return std::chrono::duration<double>(ns).count(); };
    std::string what = fmt::format("did not tell its version within {} s and was stopped", seconds(version_limit()));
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
    std::string line = fmt::format(
        "{} {}; the newest game module in the cache is taken, whichever compiler version built it", zig_text(), what);
    setup_line(line);
    stopped = std::move(line);
  }
  const std::optional<std::string> version = answered_version(answer);
  set_lookup_version(version);
  std::optional<kelo_cbuild::build::BuildOutput> found = cache_lookup(version);
  if (!found) return std::nullopt;
  // A module without the digest of its bytes cannot be checked before it is mapped: a program that kept
  // none built it, and it is built again (the build replaces it).
  if (!kelo_cbuild::build::recorded_digest(found->json)) {
    setup_line(
        fmt::format("{} records no digest of the game module beside it (an earlier Zephlyn built it), so the module "
                    "is built again",
                    kelo::printable(found->json)));
    return std::nullopt;
  }
  set_stopped_line(std::move(stopped));
  return found->module;
}

}  // namespace

struct ModuleLookup::Pending {
  AnswerWait wait;
};

ModuleLookup::ModuleLookup() {
  done_ = true;
  if (std::optional<fs::path> dll = game_dll_override()) {
    module_ = std::move(dll);
    return;
  }
  // No module of this source at all (a first run): there is nothing to tell apart by version, so the
  // lookup ends here, and the toolchain's answer, perhaps still under way, is left to the build.
  set_lookup_version(std::nullopt);
  if (!cache_lookup(std::nullopt)) return;
  // A module built by the toolchain as it is now: a compiler update rebuilds. Without a toolchain that
  // answers, any version's module will do. Asked on a thread of its own when the start did not ask
  // already, so that a long wait can be told (and need not hold the caller).
  Query query = take_started_query();
  if (!query.valid()) {
    start_toolchain_query();
    query = take_started_query();
  }
  if (!query.valid()) {
    module_ = module_for(ask_toolchain_version());
    return;
  }
  pending_ = std::make_unique<Pending>(Pending{AnswerWait(std::move(query))});
  done_ = false;
}

ModuleLookup::~ModuleLookup() = default;

bool ModuleLookup::poll(std::chrono::nanoseconds step, const Told& tell) {
  if (done_) return true;
  if (!pending_->wait.poll(step, tell)) return false;
  module_ = module_for(pending_->wait.answer());
  pending_.reset();
  done_ = true;
  return true;
}

std::optional<std::string> lookup_notice() {
  std::lock_guard g(stopped_lock);
  return stopped_line;
}

std::optional<fs::path> cached_game_module() {
  ModuleLookup lookup;
  while (!lookup.poll(WAIT_STEP, {})) {
  }
  return lookup.module();
}

namespace {

// A load that failed: the text the player reads in the message, and what it means for them.
struct LoadError {
  std::string text;
  LoadErrorClass cls;
};

// The loader's failure, classified by its text (the module's path left out).
kelo::Expected<std::string, LoadError> loaded_by(const fs::path& path, const ModuleLoader& load) {
  auto loaded = load(path);
  if (!loaded) {
    const LoadErrorClass cls = classify_load_error(loaded.error(), kelo::printable(path));
    return kelo::unexpected(LoadError{std::move(loaded).error(), cls});
  }
  return std::move(*loaded);
}

// The module that the player named, opened as the cache's modules are before it is loaded: a file that
// cannot be opened, or is no regular file (a FIFO would keep the system's loader waiting for good), is
// told by the system's error.
kelo::Expected<std::string, LoadError> open_and_load(const fs::path& path, const ModuleLoader& load) {
  if (auto opened = kelo_sys::files::open_regular(path); !opened) {
    return kelo::unexpected(
        LoadError{fmt::format("could not load {}: {}", kelo::printable(path), opened.error().reason),
                  open_error_class(opened.error().code)});
  }
  return loaded_by(path, load);
}

// The cache's module checked against the digest its build recorded, then loaded: the image report, or
// the failure, classified by the check's verdict or by the loader's text. A module that is whole but
// does not load is refused: the build that follows replaces it.
kelo::Expected<std::string, LoadError> check_and_load(const fs::path& path, const ModuleLoader& load) {
  using Verdict = kelo_cbuild::build::ModuleCheck::Verdict;
  kelo_cbuild::build::BuildOutput files = kelo_cbuild::build::BuildOutput::make(path.parent_path());
  files.module = path;
  const kelo_cbuild::build::ModuleCheck checked = kelo_cbuild::build::check_module(files);
  switch (checked.verdict) {
    case Verdict::Whole: break;
    case Verdict::Unreadable:
      return kelo::unexpected(LoadError{fmt::format("could not load {}: {}", kelo::printable(path), checked.text),
                                        check_error_class(checked)});
    case Verdict::Damaged:
    case Verdict::Unrecorded:
      return kelo::unexpected(
          LoadError{fmt::format("could not load {}: {}; delete it to rebuild", kelo::printable(path), checked.text),
                    check_error_class(checked)});
  }
  auto loaded = loaded_by(path, load);
  if (!loaded) refuse(checked.digest);
  return loaded;
}

kelo::Expected<std::string, std::string> system_load(const fs::path& path) {
  kelo::Status loaded = kelo_game::dylib::load(path);
  if (!loaded) return kelo::unexpected(std::move(loaded).error());
  return kelo_game::memmap::check_image();
}

}  // namespace

kelo::Expected<fs::path, SetupFailure> load_game_module(const fs::path& path, ShownOn on) {
  return load_game_module(path, system_load, on);
}

kelo::Expected<fs::path, SetupFailure> load_game_module(const fs::path& path, const ModuleLoader& load, ShownOn on) {
  const bool named = game_dll_override() == path;
  fs::path at = path;
  for (int lookups = 0;; ++lookups) {
    auto loaded = named ? open_and_load(at, load) : check_and_load(at, load);
    if (loaded) {
      setup_line(fmt::format("game module: {}", kelo::printable(at)));
      eprint(*loaded);
      return at;
    }
    // The cache's module that the system cannot open: another start may have replaced or pruned it a
    // moment ago, so the cache is asked again, for a module of the toolchain the lookup went by. One
    // that stays missing is what the antivirus text is for.
    const LoadErrorClass cls = loaded.error().cls;
    if (!named && lookups < 2 && (cls == LoadErrorClass::Unreadable || cls == LoadErrorClass::Missing)) {
      if (std::optional<kelo_cbuild::build::BuildOutput> again = cache_lookup(last_lookup_version());
          again && (again->module != at || kelo_sys::files::exists_here(at))) {
        setup_line(fmt::format("{}; looking in the cache again", loaded.error().text));
        at = again->module;
        continue;
      }
    }
    return kelo::unexpected(
        logged_if_built(load_failure_text(at, loaded.error().text, cls, named, on), at, loaded.error().text));
  }
}

void exit_setup_failed(const SetupFailure& failure) {
  eprint(fmt::format("error: game setup failed: {}", failure.details_text()));
  std::fflush(stderr);
  kelo::exit_now(1);
}

namespace {

// The cache root, or `at` in it, could not be written (errno code): told by its cause. A read-only file
// system refuses every change, whichever step meets it first: the folder it was to go in is named, as
// the save names it.
SetupFailure unwritable(const fs::path& root, const fs::path& at, int code) {
  return SetupFailure::make(unwritable_message(root, at, code, kelo_sys::os_error_text(code), false));
}

}  // namespace

kelo::Expected<fs::path, SetupFailure> first_run(const Accepted& accepted, const Told& told) {
  set_last_built(std::nullopt);
  const fs::path root = sys::cache_dir();
  if (auto made = kelo_cbuild::build::make_cache_dir(root, root); !made) {
    const kelo_cbuild::build::CacheDirError& e = made.error();
    if (!e.in_the_way.empty())
      return kelo::unexpected(SetupFailure::make(in_the_way_message(root, kelo::printable(e.in_the_way), e.text)));
    return kelo::unexpected(unwritable(root, root, e.code));
  }
  RunSink sink{build_log_path(), kelo_sys::monotonic_ns(), 0.0f, -1, accepted, told};
  // The log starts anew as the program's other files are replaced: a new file renamed over the path, so
  // a link planted there is replaced and never followed; the lines after it are appended without
  // following a link either.
  sink.started = kelo_sys::monotonic_ns();
  if (kelo_sys::IoStatus made =
          kelo_sys::files::write_atomic_here(sink.log, fmt::format("{}\nabi {}\n", version_line(), KELO_ABI_STRING));
      !made) {
    // A folder where the log goes is no full or read-only drive.
    if (made.error().code == EISDIR)
      return kelo::unexpected(SetupFailure::make(log_in_the_way_message(sink.log, made.error().message)));
    return kelo::unexpected(unwritable(root, sink.log, made.error().code));
  }

  auto module = run_pipeline(root, sink);
  bool logged = true;
  if (module) {
    sink.append(fmt::format("{:6.1f}s done: {}\n", sink.elapsed(), kelo::printable(*module)));
    set_last_built(BuiltBy{*module, sink.log, sink.started});
  } else {
    // A log that cannot take the failure (its folder gone meanwhile) does not hold it.
    logged = static_cast<bool>(
        kelo_sys::files::append(sink.log, fmt::format("{:6.1f}s FAILED: {}\n\n{}\n", sink.elapsed(),
                                                      module.error().failure.message, module.error().detail)));
  }
  setup_line(fmt::format("{:.1f}s, log: {}", sink.elapsed(), kelo::printable(build_log_path())));
  if (!module) {
    setup_line(module.error().detail);
    // The log this run wrote holds the failure.
    SetupFailure failure = std::move(module).error().failure;
    if (logged) failure.log = sink.log;
    return kelo::unexpected(std::move(failure));
  }
  return *module;
}

fs::path build_blocking() {
  if (std::optional<fs::path> cached = cached_game_module()) {
    auto loaded = load_game_module(*cached);
    if (loaded) return *loaded;
    // The module KELO_GAME_DLL names is the player's: its failure ends the run. The cache's own is
    // built again, as a windowed start does; nothing is lost by that.
    if (game_dll_override()) exit_setup_failed(loaded.error());
    eprint(rebuilding_line(loaded.error()));
  }
  // The blocking run's sink: each new stage's text on stderr.
  int last_printed = -1;
  const kelo_cbuild::SourceFrom source = kelo_cbuild::fetch::source_from();
  auto module = first_run([&last_printed, &source](float, kelo_cbuild::Stage stage) {
    if (std::exchange(last_printed, static_cast<int>(stage)) != static_cast<int>(stage))
      setup_line(stage_line(stage, source));
  });
  if (!module) exit_setup_failed(module.error());
  auto loaded = load_game_module(*module);
  if (!loaded) exit_setup_failed(loaded.error());
  return *loaded;
}

}  // namespace zephlyn::firstrun
