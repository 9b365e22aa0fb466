#include "zephlyn/firstrun/module_lookup.h"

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
#include "zephlyn/env.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/sys/sys.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace zephlyn::firstrun {

namespace fs = std::filesystem;

namespace {

// What this process keeps of its lookups and loads of the cache's modules, behind one lock: the lookup
// runs on the main thread, the first-run worker records what it built and what its build must replace.
struct Records {
  std::mutex lock;
  // The toolchain version that the last lookup went by (none: any version's), so that a module looked
  // up again is of the same toolchain.
  std::optional<std::string> version;
  // What the last lookup said of a query that was stopped, when it took a module (lookup_notice).
  std::optional<std::string> stopped_line;
  // The digests of the modules that were whole but did not load.
  std::vector<std::string> refused;
  std::optional<BuiltModule> built;
};

Records& records() {
  static Records r;
  return r;
}

template <class T>
T read_record(T Records::*field) {
  std::lock_guard g(records().lock);
  return records().*field;
}

template <class T>
void write_record(T Records::*field, T value) {
  std::lock_guard g(records().lock);
  records().*field = std::move(value);
}

// A module folder of the cache for this program, its flags and the manifest's commit, as `find` finds
// it (kelo_cbuild::build::find_cached, find_unusable); with a version, only that toolchain version's.
using CacheFind = std::optional<kelo_cbuild::build::BuildOutput> (*)(const fs::path&, std::string_view,
                                                                     std::string_view, std::string_view,
                                                                     const std::optional<std::string>&);
std::optional<kelo_cbuild::build::BuildOutput> in_cache(CacheFind find, const std::optional<std::string>& version) {
  auto manifest = kelo_cbuild::fetch::Manifest::parse(kelo_cbuild::embedded_manifest());
  if (!manifest) return std::nullopt;
  return find(sys::cache_dir(), KELO_ABI_STRING, kelo_cbuild::build::flags_hash(kelo_cbuild::build::HOST_TARGET),
              manifest->commit, version);
}

// The newest module in the cache for this program, its flags and the manifest's commit.
std::optional<kelo_cbuild::build::BuildOutput> cache_lookup(const std::optional<std::string>& version) {
  return in_cache(kelo_cbuild::build::find_cached, version);
}

// A lookup that found no module to load: a module folder of the cache whose module is no file at all
// (gone, a folder, a FIFO) is said as a cached module that does not load is, for the first run that
// builds it again.
void tell_unusable(const std::optional<std::string>& version) {
  const std::optional<kelo_cbuild::build::BuildOutput> broken = in_cache(kelo_cbuild::build::find_unusable, version);
  if (!broken) return;
  const kelo_cbuild::build::ModuleCheck checked = kelo_cbuild::build::check_module(*broken);
  if (checked.verdict != kelo_cbuild::build::ModuleCheck::Verdict::Unreadable) return;
  const std::string error = fmt::format("could not load {}: {}", kelo::printable(broken->module), checked.text);
  settings::stderr_line(rebuilding_line(load_failure_text(broken->module, error, check_error_class(checked))));
}

void refuse(const std::string& digest) {
  std::lock_guard g(records().lock);
  std::vector<std::string>& refused = records().refused;
  if (std::find(refused.begin(), refused.end(), digest) == refused.end()) refused.push_back(digest);
}

// The failure of the module that this process's first run built goes into that run's log, which it
// then names; any other failure names no log (none was written for it).
SetupFailure logged_if_built(SetupFailure failure, const fs::path& module, const std::string& error) {
  const std::optional<BuiltModule> built = read_record(&Records::built);
  if (!built || built->module != module) return failure;
  const float elapsed = static_cast<float>(kelo_sys::monotonic_ns() - built->started) / 1e9f;
  if (kelo_sys::files::append(built->log, fmt::format("{:6.1f}s FAILED: {}\n\n{}\n", elapsed, failure.message, error)))
    failure.log = built->log;
  return failure;
}

// The module of the cache for the toolchain's answer (any version's when it gave none), one whose
// build recorded its digest; a query that was stopped is said on stderr, and kept for lookup_notice
// when a module is taken.
std::optional<fs::path> module_for(const ToolchainAnswer& answer) {
  write_record(&Records::stopped_line, std::optional<std::string>());
  std::optional<std::string> stopped;
  if (std::optional<std::string> what = stopped_query_text(answer)) {
    std::string line =
        fmt::format("{}; the newest game module in the cache is taken, whichever compiler version built it", *what);
    setup_line(line);
    stopped = std::move(line);
  }
  const std::optional<std::string> version = answered_version(answer);
  write_record(&Records::version, version);
  std::optional<kelo_cbuild::build::BuildOutput> found = cache_lookup(version);
  if (!found) {
    tell_unusable(version);
    return std::nullopt;
  }
  // A module without the digest of its bytes cannot be checked before it is mapped: a program that kept
  // none built it, or its record is damaged or gone, and it is built again (the build replaces it).
  using Record = kelo_cbuild::build::ModuleRecord;
  if (const Record record = kelo_cbuild::build::read_module_record(found->json);
      record.state != Record::State::Recorded) {
    setup_line(record.state == Record::State::Earlier
                   ? fmt::format("{} records no digest of the game module beside it (an earlier Zephlyn built it), so "
                                 "the module is built again",
                                 kelo::printable(found->json))
                   : fmt::format("the game module's record {} {}, so the module is built again",
                                 kelo::printable(found->json), record.predicate()));
    return std::nullopt;
  }
  write_record(&Records::stopped_line, std::move(stopped));
  return found->module;
}

}  // namespace

std::optional<fs::path> named_module() {
  if (std::optional<std::string> dll = env::raw("KELO_GAME_DLL"); dll && !dll->empty()) return fs::path(*dll);
  return std::nullopt;
}

std::vector<std::string> refused_modules() { return read_record(&Records::refused); }

void set_built_module(std::optional<BuiltModule> built) { write_record(&Records::built, std::move(built)); }

void start_toolchain_query() {
  if (named_module()) return;
  start_version_query();
}

ModuleLookup::ModuleLookup() {
  done_ = true;
  if (std::optional<fs::path> dll = named_module()) {
    module_ = std::move(dll);
    return;
  }
  // No module of this source at all (a first run): there is nothing to tell apart by version, so the
  // lookup ends here, and the toolchain's answer, perhaps still under way, is left to the build.
  write_record(&Records::version, std::optional<std::string>());
  if (!cache_lookup(std::nullopt)) {
    tell_unusable(std::nullopt);
    return;
  }
  // A module built by the toolchain as it is now: a compiler update rebuilds. Without a toolchain that
  // answers, any version's module will do. Asked on a thread of its own when the start did not ask
  // already, so that a long wait can be told (and need not hold the caller).
  pending_ = take_version_query();
  if (!pending_) {
    start_version_query();
    pending_ = take_version_query();
  }
  if (!pending_) {
    module_ = module_for(ask_toolchain_version());
    return;
  }
  done_ = false;
}

bool ModuleLookup::poll(std::chrono::nanoseconds step, const Told& tell) {
  if (done_) return true;
  if (!pending_->poll(step, tell)) return false;
  module_ = module_for(pending_->answer());
  pending_.reset();
  done_ = true;
  return true;
}

std::optional<std::string> lookup_notice() { return read_record(&Records::stopped_line); }

std::optional<fs::path> cached_game_module() {
  ModuleLookup lookup;
  while (!lookup.poll(VERSION_WAIT_STEP, {})) {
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
  const bool named = named_module() == path;
  fs::path at = path;
  for (int lookups = 0;; ++lookups) {
    auto loaded = named ? open_and_load(at, load) : check_and_load(at, load);
    if (loaded) {
      setup_line(fmt::format("game module: {}", kelo::printable(at)));
      settings::stderr_line(*loaded);
      return at;
    }
    // The cache's module that the system cannot open: another start may have replaced or pruned it a
    // moment ago, so the cache is asked again, for a module of the toolchain the lookup went by. One
    // that stays missing is what the antivirus text is for.
    const LoadErrorClass cls = loaded.error().cls;
    if (!named && lookups < 2 && (cls == LoadErrorClass::Unreadable || cls == LoadErrorClass::Missing)) {
      if (std::optional<kelo_cbuild::build::BuildOutput> again = cache_lookup(read_record(&Records::version));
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

}  // namespace zephlyn::firstrun
