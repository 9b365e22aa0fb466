/*
 * Moves the setup window from a worker's outcome to a loaded game module and draws each frame on
 * the way. start_worker clears the last run's state and starts the setup thread, whose progress
 * and outcome are read from shared under its mutex. setup_update takes the outcome or a pending
 * reload and tries the load; redraw copies the progress, draws it and acts on the player's
 * requests. The buttons and the pad only set request flags on FirstRun, which redraw then consumes
 * or, for quitting, returns.
 */
#include "zephlyn/firstrun/first_run.h"

#include "kelo_base/printable.h"
#include "kelo_cbuild/fetch.h"
#include "zephlyn/firstrun/module_lookup.h"
#include "zephlyn/firstrun/toolchain.h"
#include "zephlyn/hle/hle.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/sys/sys.h"
#include "zephlyn/window/gfx.h"
#include "zephlyn/window/pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace zephlyn::firstrun {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t PAD_A = 0x8000, PAD_B = 0x4000;

}  // namespace

void FirstRun::start_worker() {
  failure.reset();
  pending_load.reset();
  built_module.reset();
  folder_status.reset();
  source = kelo_cbuild::fetch::source_from();
  {
    // Emptied before the new thread starts, so that setup_update cannot take an outcome left from
    // the run before.
    std::lock_guard g(shared->mutex);
    shared->outcome.reset();
    shared->fraction = 0.0f;
    shared->stage = kelo_cbuild::Stage::FindZig;
    shared->notice.clear();
  }
  start_setup_thread(shared, wake);
}

void FirstRun::retry() {
  // A reload needs a built module as well as the hint. start_worker empties built_module and only
  // a successful outcome fills it, so a failed worker always leads to a whole new run.
  if (!failure || !failure->retry_hint || !built_module) {
    start_worker();
    return;
  }
  // Load the same module again; the failure stays on screen until it loads.
  pending_load = built_module;
  // Nothing is loaded here: pending_load waits for the next setup_update, which this call is there
  // to bring about.
  if (wake) wake();
}

void FirstRun::show_failure(SetupFailure f) {
  settings::stderr_line(fmt::format("error: game setup failed: {}", f.details_text()));
  failure = std::move(f);
  // Buttons already down count as seen. With A held as the failure appears, last_pad holds 0x8000
  // and redraw sees no new press until A is released and pressed again.
  last_pad = input::ui_pad_state().word();
}

// A pending reload goes first and leaves shared untouched. False means either that there was
// nothing to do or that a failure is now on screen.
bool FirstRun::setup_update() {
  std::optional<fs::path> load = std::exchange(pending_load, std::nullopt);
  if (!load) {
    std::optional<kelo::Expected<fs::path, SetupFailure>> outcome;
    {
      std::lock_guard g(shared->mutex);
      // Taken out, so that one outcome is handled once; the lock ends here and is not held during
      // the load.
      outcome = std::exchange(shared->outcome, std::nullopt);
    }
    if (!outcome) return false;
    if (!*outcome) {
      show_failure(std::move(*outcome).error());
      return false;
    }
    // Kept before the load is tried, since retry needs it when that load fails.
    built_module = **outcome;
    load = **outcome;
  }
  auto loaded = load_game_module(*load, ShownOn::Screen);
  if (loaded) return true;
  show_failure(std::move(loaded).error());
  return false;
}

std::optional<std::string> setup_shot_name(bool failed, kelo_cbuild::Stage stage, float fraction) {
  if (failed) return std::string("error");
  if (stage == kelo_cbuild::Stage::Compile && fraction < 0.6f) return std::nullopt;
  return std::string(kelo_cbuild::stage_name(stage));
}

void failed_panel(const ScreenGui& ui, bool show_log, bool& quit, bool& retry, bool& open_log) {
  // Centres the row: 324 is the widths 90 + 120 + 90 with 12 for each of two gaps, 192 is 90 + 90
  // with one. A width of 500 with the log button gives a lead of 88; a window narrower than the
  // row gives 0.
  const float lead = std::max(ui.available_width() - (show_log ? 324.0f : 192.0f), 0.0f) / 2;
  std::vector<ScreenGui::Button> row{{"Retry", 90}};
  if (show_log) row.push_back({"Open log folder", 120});
  row.push_back({"Quit", 90});
  // The index follows the row as built, so 1 is the log button when there is a log and Quit when
  // there is none. The flags are only ever set here, which keeps a request made elsewhere.
  const int clicked = ui.buttons(lead, row);
  if (clicked == 0) retry = true;
  if (show_log && clicked == 1) open_log = true;
  if (clicked == int(row.size()) - 1) quit = true;
}

std::string setup_intro(const kelo_cbuild::SourceFrom& source) {
  if (source.kind == kelo_cbuild::SourceFrom::Kind::Download)
    return fmt::format(
        "Zephlyn downloads the game's open-source code from GitHub (about 1 MB) and builds it on your {}. Your ROM "
        "never leaves your {}. This usually takes under a minute; next time the game starts right away.",
        "PC", "PC");
  return fmt::format(
      "Zephlyn builds the game on your {} from its open-source code in {}. Your ROM never leaves your {}. This "
      "usually takes under a minute; next time the game starts right away.",
      "PC", kelo::printable(source.path), "PC");
}

void setup_screen(const ScreenGui& ui, FirstRun& run, kelo_cbuild::Stage stage, float fraction,
                  std::string_view notice) {
  ui.space(std::max(0.22f * ui.available_height(), 8.0f));
  ui.text(fmt::format("Preparing Zephlyn for your {}", "PC"), 26, STRONG_TEXT);
  ui.text("One-time setup", 16, WEAK_TEXT);
  ui.space(20);
  if (!run.failure) {
    ui.text(setup_intro(run.source), BODY_SIZE, NORMAL_TEXT);
    ui.space(24);
    // What the worker waits for says more than the stage it was in when the wait began.
    ui.text(notice.empty() ? stage_line(stage, run.source) : std::string(notice), 17, NORMAL_TEXT);
    ui.space(8);
    ui.progress_bar(std::clamp(fraction, 0.0f, 1.0f), 22);
    return;
  }
  ui.text("Setup couldn't finish", 19, ERROR_COLOUR);
  ui.space(10);
  ui.text(run.failure->message, BODY_SIZE, NORMAL_TEXT);
  // A run that failed before it wrote its log has none to name or show.
  const bool logged = !run.failure->log.empty();
  if (logged) {
    ui.space(10);
    ui.text(fmt::format("Details: {}", kelo::printable(run.failure->log)), BODY_SIZE, WEAK_TEXT);
  }
  ui.space(20);
  // These flags are set while the frame is drawn: Quit takes effect as this redraw returns, the
  // other two at the start of the next one.
  failed_panel(ui, logged, run.quit_requested, run.retry_requested, run.open_log_requested);
  // Under the buttons, so that they never move.
  if (run.folder_status) {
    ui.space(8);
    ui.text(*run.folder_status, BODY_SIZE, ERROR_COLOUR);
  }
  ui.space(8);
  ui.text("Enter or A = Retry, Esc or B = Quit", 12, WEAK_TEXT);
}

bool FirstRun::redraw(window::Gfx& gfx) {
  if (failure) {
    const uint32_t pad = input::ui_pad_state().word();
    // Only the change from up to down counts: 0 then 0x8000 asks for one retry, and holding the
    // button asks for no more.
    if ((pad & PAD_A) && !(last_pad & PAD_A)) retry_requested = true;
    if ((pad & PAD_B) && !(last_pad & PAD_B)) quit_requested = true;
    last_pad = pad;
  }
  // Runs before the log request is looked at: a retry that starts a new worker clears failure, and
  // a log request of the same frame is then dropped.
  if (std::exchange(retry_requested, false)) retry();
  // The log folder, asked for by the last frame; an opener that failed since says so.
  if (std::exchange(open_log_requested, false) && failure && failure->log.has_parent_path()) {
    const fs::path folder = failure->log.parent_path();
    folder_status.reset();
    if (kelo::Result<sys::OpenerId> shown = opener.open(folder); !shown)
      folder_status = sys::folder_not_shown(shown.error(), folder);
  }
  // The opener's failure is taken even with no failure on screen, so an old one does not turn up
  // under a later failure.
  if (std::optional<sys::OpenerFailure> f = opener.take_newest_failure(); f && failure)
    folder_status = sys::folder_not_shown(f->why, f->path);
  gui.set_zoom(screen_zoom(gfx.config.height, gfx.scale_factor()));
  float fraction;
  kelo_cbuild::Stage stage;
  std::string notice;
  {
    // Copied together, so that the three values belong to one moment and drawing does not hold the
    // lock.
    std::lock_guard g(shared->mutex);
    fraction = shared->fraction;
    stage = shared->stage;
    notice = shared->notice;
  }
  const window::PassTarget target = surface_target(gfx);
  gui.frame(target, [&] { setup_screen(gui, *this, stage, fraction, notice); });
  // One shot for each change of name; a reload that fails again is still "error" and gives no
  // second shot. A frame without a name leaves last_shot as it was.
  if (std::optional<std::string> name = setup_shot_name(failure.has_value(), stage, fraction);
      name && name != last_shot) {
    last_shot = name;
    if (shots_wanted(gfx)) hle::window_shot(target.device, target.texture, fmt::format("tmp/win_setup_{}.png", *name));
  }
  present(gfx, target);
  return !quit_requested;
}

}  // namespace zephlyn::firstrun
