// Start-up: the fixed order of steps from the process entry to the game run.
#include "zephlyn/app/startup.h"
#include "zephlyn/ble/ble.h"
#include "zephlyn/input/gamepad_sdl.h"
#include "zephlyn/input/scripts.h"
#include "zephlyn/input/splitscreen.h"

#include "kelo_base/log.h"
#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/os/crash.h"
#include "kelo_platform/pi_rom.h"
#include "kelo_sys/env.h"
#include "kelo_sys/process.h"
#include "kelo_sys/signals.h"
#include "zephlyn/app/app.h"
#include "zephlyn/env.h"
#include "zephlyn/firstrun/blocking.h"
#include "zephlyn/firstrun/module_lookup.h"
#include "zephlyn/firstrun/rom.h"
#include "zephlyn/hle/hle.h"
#include "zephlyn/lib.h"
#include "zephlyn/message_box.h"
#include "zephlyn/native_crash.h"
#include "zephlyn/settings/display.h"
#include "zephlyn/settings/store.h"
#include "zephlyn/sys/sys.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace zephlyn::app {

namespace fs = std::filesystem;

namespace {

void line(const std::string& text) {
  std::string out = text + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

void main(const std::optional<std::string>& arg) {
  // Nothing the run starts may outlive it, also through a library: on a display without a session bus,
  // SDL's and the dialogs' libraries are kept from launching one (the message boxes too, first of all).
  kelo_sys::env::name_no_session_bus();
  // --version: the version line on stdout (and in a box where dialogs are allowed), and nothing else.
  if (arg && (*arg == "--version" || *arg == "-V")) {
    std::string v = version_line();
    std::fputs((v + "\n").c_str(), stdout);
    std::fflush(stdout);
    if (dialogs_allowed()) show_message_box(MessageBoxKind::Notice, v);
    return;
  }
  // The notice a restart handed over is kept for the game's start, and the way to tell that restart
  // this run has started is kept for the instance lock's step; both leave the environment while this
  // is the only thread, so that none of the tools and programs this run starts inherits them.
  sys::take_restart_notice();
  // A run that a restart started through the running image is called as this one was.
  kelo_sys::process::name_as_called();
  // From here on panics go through the hook, and native faults (in the loader, a library or any
  // thread) through the native crash report; the logger takes its level from the environment.
  install_panic_hook();
  kelo_platform::os::crash::install();
  kelo_sys::signals::ensure_alt_stack();  // as every thread the program starts has one
  kelo::log::init_from_env();

  // The data folder. One that cannot be made or written to is told once here, in both texts (its box
  // once the restart that started this run, if one did, has its word).
  line(fmt::format("[paths] data dir: {}", kelo::printable(sys::data_dir())));
  const std::optional<sys::DataDirProblem> problem = sys::data_dir_problem();
  if (problem) {
    line(fmt::format("[paths] {}", problem->technical));
    line(fmt::format("[paths] {}", problem->user));
  }
  // A portable install that cannot be written keeps its files elsewhere: said here, and in the
  // window when the game starts.
  if (std::optional<sys::DataDirProblem> install = sys::unwritable_install()) {
    line(fmt::format("[paths] {}", install->technical));
    line(fmt::format("[paths] {}", install->user));
  }
  // The console OS's save and crash files live in the data folder; panic entries carry the
  // native stack text.
  connect_native_crash_report(sys::data_dir());

  // One interactive run per data folder: the instance lock (headless and scripted runs take none). A
  // restart that started this run waits until the run is this far, before anything here can wait on
  // the player: it then ends, and the lock is ours.
  if (dialogs_allowed()) sys::take_instance_lock();
  sys::confirm_restart();
  if (problem && dialogs_allowed()) show_message_box(MessageBoxKind::Notice, problem->user);

  // The console address windows, reserved before anything else can take their ranges; the summary line.
  line(kelo_game::memmap::init());

  // Asking for the game build alone: the cached module or the first run's build, without a window;
  // its path on stdout.
  if ((arg && *arg == "--build-game") || env::present("KELO_BUILD_ONLY")) {
    const fs::path module = firstrun::build_blocking();
    std::fputs((module.string() + "\n").c_str(), stdout);
    std::fflush(stdout);
    return;
  }
  // Bluetooth listing: scans, prints and ends the process.
  if (env::present("KELO_BLE_LIST")) ble::list_devices();

  // A program started from inside its zip file cannot keep its files beside it: refused with what to do.
  {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      fs::path temp = fs::temp_directory_path(ec);
      if (!ec && sys::running_from_zip(exe, temp))
        fatal(
            "Zephlyn is running from inside the zip file. Right-click the zip, choose \"extract it\", then start "
            "zephlyn from the extracted folder.");
    }
  }

  // The toolchain's version for the module lookup below, asked while the ROM is read and checked.
  firstrun::start_toolchain_query();

  // The ROM to play; one that cannot be used ends the run with its error.
  const bool headless = env::present("KELO_HEADLESS") || env::present("KELO_MAX_RETRACES");
  const firstrun::RomChoice rom = firstrun::choose_rom(arg ? std::optional<fs::path>(*arg) : std::nullopt);
  if (const auto* failed = rom.get<firstrun::RomChoice::Error>()) fatal(failed->error.text());
  const bool no_rom = rom.get<firstrun::RomChoice::None>() != nullptr;
  // A file's name may hold control characters: shown escaped, as every path is.
  if (const auto* chosen = rom.get<firstrun::RomChoice::Path>())
    line(fmt::format("ROM: {}", kelo::printable(chosen->path)));

  // The game module: a headless run loads the cached one or builds it here (ending on failure); a
  // windowed run loads a cached one and otherwise opens on the first-run screen, which builds it. A
  // lookup that would wait for the toolchain's version is left to the window, which opens at once and
  // shows the wait.
  bool needs_build = false;
  std::shared_ptr<firstrun::ModuleLookup> lookup;
  if (headless) {
    (void)firstrun::build_blocking();
  } else {
    lookup = std::make_shared<firstrun::ModuleLookup>();
    if (lookup->poll(std::chrono::nanoseconds(0), {})) {
      needs_build = !load_start_module(lookup->module());
      lookup.reset();
    }
  }

  // Input: the scripts and the recording, then split-screen when asked for, then the gamepad
  // thread (which reads the Switch 2 pads too) and Bluetooth support armed (its thread starts when
  // the Switch 2 controllers are first switched on). A windowed run starts the gamepads once its
  // window has shown its first frame, so that the window comes up sooner.
  input::setup_scripts();
  input::start_splitscreen();
  const auto start_gamepads = [headless] {
    if (env::present("KELO_NO_INPUT")) return;
    input::InputThreadStart start = input::sdl_input_start(!headless);
    start.switch_pads = {ble::pad_state, ble::menu_button_held, ble::any_connected};
    input::spawn_thread(std::move(start));
    ble::start();
  };

  // Hand-over: interactive runs go to the window's loop; headless ones run the game here until it stops.
  if (!headless) run(needs_build, no_rom, start_gamepads, std::move(lookup));
  start_gamepads();
  opts::FpsSetting fps = opts::fps(false);
  std::optional<link::PresentPacing> pacing = hle::headless_pacing(fps);
  line(fmt::format("[kelo] fps {} → present tick {}", kelo::dbg(fps), link::debug_text(pacing)));
  hle::StopReason reason = hle::run(std::nullopt, pacing, link::PacingSlot::make());
  std::fflush(stdout);
  std::fflush(stderr);
  kelo::exit_now(reason == hle::StopReason::RetraceLimit ? 0 : 1);
}

}  // namespace zephlyn::app
