#include "zephlyn/firstrun/blocking.h"

#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_build/abi.h"
#include "kelo_cbuild/build.h"
#include "kelo_cbuild/cache_files.h"
#include "kelo_cbuild/embedded.h"
#include "kelo_cbuild/fetch.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/files.h"
#include "kelo_sys/signals.h"
#include "zephlyn/firstrun/module_lookup.h"
#include "zephlyn/lib.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/sys/sys.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

namespace zephlyn::firstrun {

namespace fs = std::filesystem;

namespace {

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

// The answer for the first run's build: the query the start asked, or else one asked now, waited for;
// none when no query could start (the build then asks itself).
ToolchainAnswer build_answer(const Told& tell) {
  start_toolchain_query();
  std::optional<VersionWait> wait = take_version_query();
  if (!wait) return std::nullopt;
  return wait->waited(tell);
}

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
  request.version_limit = toolchain_version_limit();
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

fs::path build_log_path() { return sys::cache_dir() / "build.log"; }

void exit_setup_failed(const SetupFailure& failure) {
  settings::stderr_line(fmt::format("error: game setup failed: {}", failure.details_text()));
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
  set_built_module(std::nullopt);
  const fs::path root = sys::cache_dir();
  if (auto made = kelo_cbuild::build::make_cache_dir(root, root); !made) {
    const kelo_cbuild::build::CacheDirError& e = made.error();
    if (!e.in_the_way.empty())
      return kelo::unexpected(SetupFailure::make(in_the_way_message(root, e.in_the_way, e.text)));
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

  // Stopped by SIGINT or SIGTERM, the run ends by the signal as it would have, saying so first: what it
  // built so far is left for the next start, which removes it and builds again.
  auto module = [&] {
    const kelo_sys::signals::StopNotice stop([](const char* signal) {
      return setup_text(fmt::format("stopped by {} before the game module was built; the next start builds it again",
                                    signal)) +
             "\n";
    });
    return run_pipeline(root, sink);
  }();
  bool logged = true;
  if (module) {
    sink.append(fmt::format("{:6.1f}s done: {}\n", sink.elapsed(), kelo::printable(*module)));
    set_built_module(BuiltModule{*module, sink.log, sink.started});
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
    if (named_module()) exit_setup_failed(loaded.error());
    settings::stderr_line(rebuilding_line(loaded.error()));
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
