#include "kelo_cbuild/build.h"

#include "kelo_base/printable.h"
#include "kelo_base/utf8.h"
#include "kelo_cbuild/cache_files.h"
#include "kelo_cbuild/file_io.h"
#include "kelo_cbuild/flags.h"
#include "kelo_cbuild/kit.h"
#include "kelo_cbuild/ops.h"
#include "kelo_cbuild/source.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/files.h"
#include "kelo_sys/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>
#include <thread>

namespace kelo_cbuild::build {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view KIT_NATIVE_SRC = "native/src/";

bool has_c_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  return name.substr(dot + 1) == "c";
}

// "src/libultra/audio" and "env.c" give "libultra_audio_env.obj".
std::string object_name(std::string_view folder, std::string_view file) {
  std::string name = fmt::format("{}/{}", folder, file);
  if (name.starts_with("src/")) name.erase(0, 4);
  while (name.ends_with(".c")) name.resize(name.size() - 2);
  std::replace(name.begin(), name.end(), '/', '_');
  return fmt::format("{}.{}", name, "obj");
}

// The tool runner's failure in a step of the build: a tool's failure names the step and its file.
BuildError of_step(BuildError e, BuildError::Step step, const fs::path& file) {
  if (e.kind != BuildError::Kind::Tool) return e;
  e.step = step;
  e.file = kelo::printable(file);
  return e;
}

BuildStatus write_or_fail(const fs::path& path, std::string_view text) {
  if (std::error_code ec = write_file(path, text)) return kelo::unexpected(io_error(path, ec));
  return {};
}

// The module's digest comes last: a start checks the module against it before loading it.
std::string build_json(std::string_view key, const BuildRequest& r, std::string_view zig_version, size_t files,
                       unsigned warnings, std::string_view module_digest) {
  return fmt::format(
      "{{\n  \"key\": \"{}\",\n  \"key_extra\": \"{}\",\n  \"flags\": \"{}\",\n  \"zig_version\": \"{}\",\n"
      "  \"commit\": \"{}\",\n  \"abi\": \"{}\",\n  \"files\": {},\n  \"warnings\": {},\n  \"{}\": \"{}\"\n}}\n",
      json_escape(key), json_escape(r.key_extra), json_escape(flags_hash(HOST_TARGET)), json_escape(zig_version),
      json_escape(r.commit), json_escape(r.abi), files, warnings, MODULE_DIGEST_MEMBER, module_digest);
}

// Whether the module folder holds a module whose bytes are the ones its build recorded, and that is
// none of those that failed to load: the one test of every install path that keeps a folder.
bool finished(const fs::path& module_dir, const std::vector<std::string>& refused) {
  const ModuleCheck checked = check_module(BuildOutput::make(module_dir));
  return checked.verdict == ModuleCheck::Verdict::Whole &&
         std::find(refused.begin(), refused.end(), checked.digest) == refused.end();
}

// rename_new's and exchange's words for a file system that cannot do them.
bool unsupported(const std::error_code& ec) {
  return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported;
}

// Where renameat2 cannot move without replacing or exchange: a finished module that is there is kept;
// anything else there goes first (a folder gone meanwhile counts as removed), then ours is moved in. A
// process that looks meanwhile finds no module, where there was none it could use. An old folder that
// cannot be removed, or a move that fails, keeps what is there only when it is finished.
BuildResult<BuildOutput> replace_in_two_steps(const fs::path& ours, const fs::path& module_dir,
                                              const std::vector<std::string>& refused, const RetryTiming& timing) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(module_dir, ec);
  if (!ec && fs::exists(st)) {
    if (finished(module_dir, refused)) return BuildOutput::make(module_dir);
    if (std::error_code rm = remove_dir_retrying(module_dir, timing);
        rm && rm != std::errc::no_such_file_or_directory) {
      if (!finished(module_dir, refused)) return kelo::unexpected(io_error(module_dir, rm));
      return BuildOutput::make(module_dir);
    }
  }
  if (std::error_code mv = rename_retrying(ours, module_dir, timing)) {
    if (!finished(module_dir, refused)) return kelo::unexpected(io_error(module_dir, mv));
  }
  return BuildOutput::make(module_dir);
}

// How long an install waits for another process's install to end, and how often it
// looks. A holder takes seconds at most (its retried moves and removals); past the limit the install
// goes on without the lock, the rules above still keeping a finished module.
constexpr std::uint64_t INSTALL_LOCK_WAIT_NS = 60'000'000'000;
constexpr std::uint64_t INSTALL_LOCK_POLL_NS = 10'000'000;

// The lock on the cache's game folder that makes one install at a time, in this process or another:
// without renameat2 the check of what is there and its replacement are two steps, and another install
// between them would have its finished module removed while its start loads it. Empty when it could
// not be had. A wait that has taken INSTALL_WAIT_NOTICE_NS is told, once.
std::optional<kelo_sys::files::LockFile> install_lock(const fs::path& game, const RetryTiming& timing,
                                                      const Tell& tell) {
  auto lock = kelo_sys::files::LockFile::open_folder(game);
  if (!lock) return std::nullopt;
  const std::uint64_t since = timing.now_ns();
  const std::uint64_t deadline = since + INSTALL_LOCK_WAIT_NS;
  bool told = false;
  for (;;) {
    switch (lock->try_lock()) {
      case kelo_sys::files::LockResult::Locked: return std::move(*lock);
      case kelo_sys::files::LockResult::Failed: return std::nullopt;
      case kelo_sys::files::LockResult::HeldElsewhere: break;
    }
    const std::uint64_t now = timing.now_ns();
    if (now >= deadline) return std::nullopt;
    if (!told && now - since >= INSTALL_WAIT_NOTICE_NS && tell) {
      told = true;
      tell(fmt::format("waiting for another Zephlyn that is installing the game module (up to {} s)",
                       INSTALL_LOCK_WAIT_NS / 1'000'000'000));
    }
    timing.sleep_ns(INSTALL_LOCK_POLL_NS);
  }
}

}  // namespace

// The module folder's path never names nothing once a module is there, for another process may be
// loading it: ours is moved in where nothing is; a finished module that is there is kept (the same key
// built from the same source, perhaps by another process a moment ago) unless it is one the caller
// could not load; anything else there (a damaged or refused module, a folder without one, a file) is
// exchanged for ours in one step and leaves with the build folder. A process that has the old module
// mapped keeps its pages: removing the file only unlinks it.
BuildResult<BuildOutput> install(const fs::path& build_dir, const fs::path& cache_root, std::string_view key,
                                 const std::vector<std::string>& refused, const RetryTiming& timing, const Tell& tell) {
  const fs::path module_dir = cache_root / "game" / std::string(key);
  const fs::path ours = build_dir / "game";
  if (auto made = make_cache_dir(cache_root / "game", cache_root); !made)
    return kelo::unexpected(cache_dir_io_error<BuildError>(made.error(), cache_root));
  const std::optional<kelo_sys::files::LockFile> lock = install_lock(cache_root / "game", timing, tell);
  // Once the module is in place the install has taken place: a build folder that cannot be removed
  // (the old module exchanged into it may hold a file that cannot be deleted) is only left behind.
  const auto installed = [&](BuildResult<BuildOutput> out) -> BuildResult<BuildOutput> {
    if (!out) return out;
    if (auto cleared = clear_dir_retrying(build_dir, timing); !cleared)
      eprint_line(fmt::format("[cache] the game module is installed, but its build folder was left behind: {}",
                              cleared.error().display()));
    return out;
  };
  std::error_code ec;
  // Twice at most: what was there may be gone by the time it is exchanged.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ec = rename_new_retrying(ours, module_dir, timing);
    if (!ec) return installed(BuildOutput::make(module_dir));
    if (unsupported(ec)) return installed(replace_in_two_steps(ours, module_dir, refused, timing));
    if (finished(module_dir, refused)) return installed(BuildOutput::make(module_dir));
    if (ec != std::errc::file_exists && ec != std::errc::directory_not_empty) break;
    ec = exchange_retrying(ours, module_dir, timing);
    if (!ec) return installed(BuildOutput::make(module_dir));
    if (unsupported(ec)) return installed(replace_in_two_steps(ours, module_dir, refused, timing));
    if (finished(module_dir, refused)) return installed(BuildOutput::make(module_dir));
    if (ec != std::errc::no_such_file_or_directory) break;
  }
  return kelo::unexpected(io_error(module_dir, ec));
}

namespace {

// The most of compile-times.txt that is read (a line per compile job).
constexpr std::uint64_t MAX_COMPILE_TIMES_BYTES = std::uint64_t{1} << 20;

// The forced header's argument, relative to the build folder in which the tools run.
constexpr std::string_view FORCED_HEADER = "kit/native/kelo_native.h";

// The wall time of each step of one build, for the first run's log.
class StepTimes {
 public:
  // Ends the step under way: the time since the previous mark is its time.
  void mark(std::string_view step) {
    const std::uint64_t now = kelo_sys::monotonic_ns();
    steps_.emplace_back(step, now - last_);
    last_ = now;
  }
  void note_longest(std::string name, std::uint64_t ns) { longest_ = fmt::format("{}, {} ms", name, ns / 1'000'000); }
  // "step times: toolchain 3 ms, ..., compile 480 ms (longest kelo_audio_load.obj, 470 ms), ..."
  std::string text() const {
    std::string out = "step times:";
    for (size_t i = 0; i < steps_.size(); ++i) {
      out += fmt::format("{} {} {} ms", i ? "," : "", steps_[i].first, steps_[i].second / 1'000'000);
      if (steps_[i].first == "compile" && !longest_.empty()) out += fmt::format(" (longest {})", longest_);
    }
    return out;
  }

 private:
  std::uint64_t last_ = kelo_sys::monotonic_ns();
  std::vector<std::pair<std::string_view, std::uint64_t>> steps_;
  std::string longest_;
};

}  // namespace

std::string compile_times_text(const std::vector<std::pair<std::string, std::uint64_t>>& times) {
  std::string text;
  for (const auto& [name, ns] : times)
    if (!name.empty() && name.find('\n') == std::string::npos) text += fmt::format("{} {}\n", ns, name);
  return text;
}

std::map<std::string, std::uint64_t, std::less<>> parse_compile_times(std::string_view text) {
  std::map<std::string, std::uint64_t, std::less<>> times;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos || space + 1 == line.size()) continue;
    std::uint64_t ns = 0;
    bool digits = true;
    for (char c : line.substr(0, space)) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (c < '0' || c > '9' || ns > (UINT64_MAX - digit) / 10) {
        digits = false;
        break;
      }
      ns = ns * 10 + digit;
    }
    if (digits) times.insert_or_assign(std::string(line.substr(space + 1)), ns);
  }
  return times;
}

BuildResult<std::string> toolchain_version(const fs::path& zig, std::chrono::nanoseconds limit) {
  // At the program's own priority: a start waits for the answer.
  auto run = run_tool(zig, {"version"}, limit, {}, 0, VERSION_OUTPUT_BYTES);
  if (!run) {
    // What became of the run first; its text, which names the toolchain, ends with what it printed.
    const BuildError& e = run.error();
    std::string what = "could not be started";
    if (e.flooded) {
      what = fmt::format("answered with more than {} bytes when asked for its version, too long to be one",
                         VERSION_OUTPUT_BYTES);
    } else if (e.stalled) {
      what = "was stopped by a signal when asked for its version and did not go on";
    } else if (e.stopped) {
      what = "did not answer when asked for its version";
    } else if (e.ended == BuildError::Ended::Killed) {
      what = "was ended by a signal when asked for its version";
    } else if (e.ended == BuildError::Ended::Failed) {
      what = "failed when asked for its version";
    }
    BuildError failed = BuildError::toolchain(fmt::format("the toolchain {}: {}", what, e.display()));
    failed.stopped = e.stopped;
    failed.flooded = e.flooded;
    failed.stalled = e.stalled;
    failed.ended = e.ended;
    return kelo::unexpected(std::move(failed));
  }
  // One line of the logs and of build.json: no control character of it is kept.
  std::string version = kelo::printable(kelo::trim_white_space(run->out.bytes));
  if (version.empty()) {
    const std::string quoted = quoted_output(run->out, run->err);
    BuildError none = BuildError::toolchain(
        fmt::format("the toolchain gave no version: {} version exited with 0 {}", kelo::printable(zig),
                    quoted.empty() ? "and printed nothing" : "and printed no version:\n" + quoted));
    none.ended = BuildError::Ended::NoVersion;
    return kelo::unexpected(std::move(none));
  }
  return version;
}

void remove_dead_builds(const fs::path& builds, const RetryTiming& timing) {
  std::vector<fs::path> dead;
  std::error_code ec;
  for (fs::directory_iterator it(builds, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const size_t at = name.rfind(".tmp-");
    if (at == std::string::npos) continue;
    const std::string_view id = std::string_view(name).substr(at + 5);
    if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(id)));
    if (pid == kelo_sys::process::id() || kelo_sys::process::is_running(pid)) continue;
    dead.push_back(it->path());
  }
  for (const fs::path& d : dead) (void)remove_dir_retrying(d, timing);
}

BuildStatus copy_listed(const fs::path& source, const fs::path& tree, const std::vector<std::string>& files) {
  for (const fs::path& d : {tree / "src", tree / "include"}) {
    std::error_code ec;
    fs::create_directories(d, ec);
    if (ec) return kelo::unexpected(io_error(d, ec));
  }
  for (const std::string& rel : files) {
    if (!rel.starts_with("src/") && !rel.starts_with("include/")) continue;
    const fs::path from = source / rel, to = tree / rel;
    if (std::optional<fs::path> link = link_below(source, rel)) {
      return kelo::unexpected(
          BuildError::io(fmt::format("{}: {} is a symbolic link", kelo::printable(from), kelo::printable(*link))));
    }
    auto bytes = kelo_sys::files::read(from, fetch::MAX_ENTRY_BYTES);
    if (!bytes) return kelo::unexpected(BuildError::io(bytes.error().message));
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return kelo::unexpected(io_error(to, ec));
    ec = write_file(to, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), true);
    if (ec) return kelo::unexpected(io_error(to, ec));
  }
  return {};
}

std::vector<fs::path> keep_c_sources(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  for (const fs::path& p : paths)
    if (has_c_extension(p)) out.push_back(p);
  return out;
}

std::vector<CompileJob> compile_jobs(const fs::path& tree, const std::vector<std::string>& listed,
                                     const fs::path& native_src, const std::vector<std::string>& kit_native,
                                     const fs::path& obj) {
  std::vector<CompileJob> jobs;
  for (std::string_view folder : SOURCE_DIRS) {
    std::vector<std::string> names;
    for (const std::string& path : listed) {
      if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/') continue;
      std::string name = path.substr(folder.size() + 1);
      if (name.find('/') == std::string::npos && has_c_extension(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names)
      jobs.push_back({tree / std::string(folder) / name, obj / object_name(folder, name)});
  }
  std::vector<std::string> natives;
  for (const std::string& name : kit_native)
    if (name.find('/') == std::string::npos && has_c_extension(name)) natives.push_back(name);
  std::sort(natives.begin(), natives.end());
  for (const std::string& name : natives) {
    jobs.push_back({native_src / name, obj / fmt::format("native_{}.{}", name.substr(0, name.rfind('.')), "obj")});
  }
  return jobs;
}

std::vector<fs::path> object_paths(const std::vector<CompileJob>& jobs) {
  std::vector<fs::path> out;
  out.reserve(jobs.size());
  for (const CompileJob& j : jobs) out.push_back(j.obj);
  return out;
}

std::vector<std::string> link_rsp_args(const std::vector<std::string>& args, const std::vector<fs::path>& objects) {
  std::vector<std::string> out = args;
  for (const fs::path& o : objects) out.push_back(slash_path(o));
  return out;
}

namespace {

// What the caller's own `zig version` (asked while the program started) gives the build.
enum class EarlyVersion {
  Answered,  // a version: the build takes it
  NoAnswer,  // none asked, an empty version or a failure of another kind: the build asks itself
  Stopped,   // stopped for giving no answer in time: the build fails with it, not waiting a second time
};

EarlyVersion early_version(const std::optional<BuildResult<std::string>>& answer) {
  if (!answer) return EarlyVersion::NoAnswer;
  if (*answer) return (*answer)->empty() ? EarlyVersion::NoAnswer : EarlyVersion::Answered;
  return answer->error().stopped ? EarlyVersion::Stopped : EarlyVersion::NoAnswer;
}

}  // namespace

BuildResult<BuildOutput> build(const BuildRequest& r, const Progress& progress) {
  const auto report = [&](float f, Stage s) {
    if (progress) progress(f, s);
  };
  std::mutex log_lock;
  const auto note = [&](const std::string& line) {
    if (line.empty() || !r.log) return;
    std::lock_guard g(log_lock);
    r.log(line);
  };
  report(0.0f, Stage::FindZig);
  StepTimes times;

  // The toolchain and the key: the caller's answer when it has one, else asked here.
  std::optional<BuildResult<std::string>> answered = r.toolchain_answer ? r.toolchain_answer() : std::nullopt;
  BuildResult<std::string> version = [&]() -> BuildResult<std::string> {
    switch (early_version(answered)) {
      case EarlyVersion::Answered:
      case EarlyVersion::Stopped: return std::move(*answered);
      case EarlyVersion::NoAnswer: break;
    }
    return toolchain_version(r.zig, r.version_limit);
  }();
  if (!version) return kelo::unexpected(version.error());
  const std::string& zig_version = *version;
  const std::string key = build_key(r.key_extra, zig_version, r.commit);
  times.mark("toolchain");

  // A fresh build folder, named absolutely: the tools run inside it.
  std::error_code root_ec;
  const fs::path root = fs::absolute(r.cache_root, root_ec);
  if (root_ec) return kelo::unexpected(io_error(r.cache_root, root_ec));
  if (auto made = make_cache_dir(root / "build", root); !made)
    return kelo::unexpected(cache_dir_io_error<BuildError>(made.error(), root / "build"));
  remove_dead_builds(root / "build", r.retry);
  const fs::path dir = root / "build" / fmt::format("{}.tmp-{}", key, kelo_sys::process::id());
  if (auto st = clear_dir_retrying(dir, r.retry); !st) return kelo::unexpected(st.error());
  // A build that fails takes its folder with it (what went wrong is in the failure): on a full drive its
  // objects would keep the room that the next try needs. A successful install removes it itself.
  struct RemovedUnlessInstalled {
    const fs::path& dir;
    const RetryTiming& timing;
    bool installed = false;
    ~RemovedUnlessInstalled() {
      if (!installed) (void)clear_dir_retrying(dir, timing);
    }
  } build_folder{dir, r.retry};
  const fs::path tree = dir / "tree", obj = dir / "obj", game = dir / "game", kit_dir = dir / "kit";
  for (const fs::path& d : {tree, obj, game}) {
    std::error_code ec;
    fs::create_directories(d, ec);
    if (ec) return kelo::unexpected(io_error(d, ec));
  }
  times.mark("folder");

  // The kit, the tree and the patches.
  auto sections = prepare_kit(r.kit, kit_dir);
  if (!sections) return kelo::unexpected(sections.error());
  times.mark("kit");
  if (auto st = copy_listed(r.source, tree, r.files); !st) return kelo::unexpected(st.error());
  times.mark("tree");
  if (auto st = ops::apply_to_tree(tree, *sections); !st) return kelo::unexpected(st.error());
  report(0.25f, Stage::ApplyPatches);
  times.mark("patches");

  const fs::path native = kit_dir / "native";
  const fs::path flags_rsp = dir / "flags.rsp";
  std::vector<std::string> flags = expand_placeholders(game_flags(HOST_TARGET), native, tree);
  for (size_t i = 0; i + 1 < flags.size(); ++i)
    if (flags[i] == "-include") flags[i + 1] = FORCED_HEADER;
  if (auto st = write_or_fail(flags_rsp, write_rsp(flags)); !st) return kelo::unexpected(st.error());

  // The jobs: what the manifest lists (a file planted in the source is never compiled) and the kit's own.
  std::vector<std::string> kit_native;
  if (auto entries = ops::read_kit(r.kit.data(), r.kit.size())) {
    for (const ops::KitEntry& e : *entries)
      if (e.path.starts_with(KIT_NATIVE_SRC)) kit_native.emplace_back(e.path.substr(KIT_NATIVE_SRC.size()));
  }
  const std::vector<CompileJob> files = compile_jobs(tree, r.files, native / "src", kit_native, obj);

  // The shim compiles in the same pool, with its short list of flags on the command line.
  const fs::path dylib = kit_dir / "dylib";
  const fs::path shim_src = dylib / "kelo_dll_shim.c", shim_obj = obj / "kelo_dll_shim.obj";
  std::vector<std::string> shim_flags = base_flags(HOST_TARGET);
  shim_flags.push_back(fmt::format("-DKELO_DLL_ABI=\"{}\"", r.abi));
  shim_flags.push_back("-I" + slash_path(dylib));

  CompileShared shared;
  shared.jobs = files;
  shared.jobs.push_back({shim_src, shim_obj, std::move(shim_flags)});
  shared.zig = r.zig;
  shared.flags_rsp = flags_rsp;
  shared.sink = progress;
  shared.limit = r.tool_limit;
  shared.workers = r.workers;
  shared.cwd = dir;
  // The longest first, so that no long file starts last: by the last build's times, else by size.
  const fs::path times_file = root / COMPILE_TIMES_FILE;
  auto times_text = kelo_sys::files::read_text(times_file, MAX_COMPILE_TIMES_BYTES);
  const auto previous = parse_compile_times(times_text ? *times_text : std::string());
  std::vector<JobCost> costs;
  for (const CompileJob& job : shared.jobs) {
    JobCost& c = costs.emplace_back();
    if (auto it = previous.find(job.obj.filename().native()); it != previous.end()) c.previous_ns = it->second;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(job.src, ec);
    c.source_bytes = ec ? 0 : static_cast<std::uint64_t>(size);
  }
  shared.order = longest_first(costs);
  times.mark("jobs");
  // The stage is named as its compiles start: the first of them to end may take a while.
  report(0.25f, Stage::Compile);
  compile_all(shared);
  for (const std::string& n : shared.notes) note(n);
  // A compiler that ended well but left its object unwritten compiled nothing: its own step says so,
  // before the link would find the object missing.
  if (shared.failures.empty() && shared.own_failures.empty()) {
    for (const CompileJob& job : shared.jobs) {
      if (kelo_sys::files::is_file(job.obj)) continue;
      shared.failures.push_back(BuildError::compile(
          kelo::printable(job.src),
          fmt::format("{} clang exited with 0 but wrote no {}", kelo::printable(r.zig), kelo::printable(job.obj))));
    }
  }
  if (!shared.failures.empty()) {
    for (const BuildError& e : shared.failures) eprint_line(e.display());
    return kelo::unexpected(shared.failures.front());
  }
  // The shim's failure counts once every file has compiled, as the tool runner's error with its step.
  if (!shared.own_failures.empty())
    return kelo::unexpected(of_step(shared.own_failures.front(), BuildError::Step::Compile, shim_src));
  std::vector<std::pair<std::string, std::uint64_t>> compile_times;
  for (size_t i = 0; i < shared.jobs.size(); ++i)
    compile_times.emplace_back(shared.jobs[i].obj.filename().native(), shared.elapsed_ns[i]);
  if (auto longest = std::max_element(compile_times.begin(), compile_times.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
      longest != compile_times.end())
    times.note_longest(longest->first, longest->second);
  times.mark("compile");
  // Only a hint for the next build.
  (void)kelo_sys::files::write_atomic_here(times_file, compile_times_text(compile_times));

  // The link: exports by the version script, no import the loader does not bind. Its stage is named
  // as it starts, and goes on through the logs and the install.
  report(0.97f, Stage::Link);
  const BuildOutput built = BuildOutput::make(game);
  const fs::path version_script = dir / "kelogame.ver";
  if (auto st = write_or_fail(version_script, ELF_VERSION_SCRIPT); !st) return kelo::unexpected(st.error());
  std::vector<std::string> link = link_args(HOST_TARGET);
  const std::string linker = link.front();
  link.erase(link.begin());
  link.insert(link.end(), {"-z", "defs", "--version-script=" + slash_path(version_script),
                           "-Map=" + slash_path(built.map), "-o", slash_path(built.module)});
  std::vector<fs::path> objects = object_paths(files);
  objects.push_back(shim_obj);
  const fs::path link_rsp = dir / "link.rsp";
  if (auto st = write_or_fail(link_rsp, write_rsp(link_rsp_args(link, objects))); !st)
    return kelo::unexpected(st.error());
  auto linked = run_tool(r.zig, {linker, "@" + slash_path(link_rsp)}, r.tool_limit, dir);
  if (!linked) return kelo::unexpected(of_step(linked.error(), BuildError::Step::Link, built.module));
  // A linker that ended well but left its output unwritten linked nothing.
  for (const fs::path& output : {built.module, built.map}) {
    if (!kelo_sys::files::is_file(output)) {
      return kelo::unexpected(BuildError::link(
          fmt::format("{} {} exited with 0 but wrote no {}", kelo::printable(r.zig), linker, kelo::printable(output))));
    }
  }
  note(linked->dropped_note);
  times.mark("link");

  // The logs.
  WarningsLog warnings_log;
  for (const CompileJob& job : files) {
    fs::path log = job.obj;
    log.replace_extension("log");
    std::error_code ec;
    std::vector<std::uint8_t> bytes = read_file(log, ec);
    std::string text(bytes.begin(), bytes.end());
    if (!ec && kelo::is_utf8(text)) warnings_log.add(text);
  }
  const unsigned warnings = warnings_log.warnings();
  // What the linker printed follows, each of its lines marked as the linker's.
  const std::string linker_said = quoted_output(linked->out, linked->err);
  const std::string summary =
      fmt::format("zig {} ({})\nkey {}\nabi {}\ncommit {}\n{} files, {} warnings\n", zig_version,
                  kelo::printable(r.zig), key, r.abi, r.commit, files.size(), warnings) +
      (linker_said.empty() ? "" : linker_said + "\n");
  if (auto st = write_or_fail(dir / "build.log", summary); !st) return kelo::unexpected(st.error());
  if (auto st = write_or_fail(built.warnings, warnings_log.text()); !st) return kelo::unexpected(st.error());
  auto digest = file_digest(built.module);
  if (!digest)
    return kelo::unexpected(io_error(built.module, std::error_code(digest.error().code, std::generic_category())));
  if (auto st = write_or_fail(built.json, build_json(key, r, zig_version, files.size(), warnings, *digest)); !st)
    return kelo::unexpected(st.error());
  // The installed files reach the disk first; the three flushes run at once, so that they can share the
  // file system's commit.
  const std::array<fs::path, 3> durable = {built.module, built.map, built.json};
  std::array<kelo_sys::IoStatus, 3> synced;
  {
    std::vector<std::jthread> flushes;
    for (size_t i = 1; i < durable.size(); ++i) {
      try {
        flushes.emplace_back([&, i] { synced[i] = kelo_sys::files::sync_file(durable[i]); });
      } catch (const std::system_error&) {  // no thread to be had: flushed here
        synced[i] = kelo_sys::files::sync_file(durable[i]);
      }
    }
    synced[0] = kelo_sys::files::sync_file(durable[0]);
  }
  for (size_t i = 0; i < durable.size(); ++i) {
    if (!synced[i])
      return kelo::unexpected(io_error(durable[i], std::error_code(synced[i].error().code, std::generic_category())));
  }
  times.mark("logs");
  auto installed = install(dir, root, key, r.refused, r.retry, r.tell);
  build_folder.installed = installed.has_value();
  times.mark("install");
  if (installed) note(times.text());
  return installed;
}

}  // namespace kelo_cbuild::build
