// The first-run and build-failed screens: while the first-run worker downloads and builds the game
// module the window shows what it is doing with a progress bar; when the worker or the module load
// fails, the same screen shows the failure with Retry, Open log folder and Quit. Once the module is
// built and loaded the screen goes away and the game starts.
#pragma once

#include "kelo_cbuild/progress.h"
#include "zephlyn/firstrun/failure_text.h"
#include "zephlyn/firstrun/screen.h"
#include "zephlyn/firstrun/setup.h"
#include "zephlyn/sys/sys.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zephlyn::firstrun {

class FirstRun {
 public:
  ScreenGui gui;                                      // its pointer events, painter, clock, context and zoom
  std::optional<SetupFailure> failure;                // present: the build-failed screen
  std::optional<std::filesystem::path> pending_load;  // the next SetupUpdate loads it (a Retry's reload)
  std::optional<std::filesystem::path> built_module;  // the module of the last successful worker
  std::optional<std::string> last_shot;
  std::shared_ptr<SetupShared> shared = std::make_shared<SetupShared>();
  Wake wake;
  // Where the worker takes the game's source from, as the screen says it (read at each start).
  kelo_cbuild::SourceFrom source;
  // Shows the log folder; a folder it could not show is said under the buttons.
  sys::FolderOpener opener;
  std::optional<std::string> folder_status;
  uint32_t last_pad = 0;  // the UI pad buttons at the last check
  bool quit_requested = false;
  bool retry_requested = false;
  bool open_log_requested = false;

  explicit FirstRun(Wake wake_up) : wake(std::move(wake_up)) {}

  // Starts (or restarts) the worker on a thread of its own, after clearing the failure, the pending
  // load, the built module and the shared progress.
  void start_worker();
  // One frame into the window; false when the user asked to quit.
  bool redraw(window::Gfx& gfx);
  // A primary-button press or release at window coordinates; the caller requests a redraw.
  void pointer_event(float x, float y, float scale, bool pressed) { gui.pointer_button(x, y, scale, pressed); }
  // AppEvent::SetupUpdate: loads a pending or freshly built module, or shows the worker's failure.
  // True once the module is loaded (the game may start).
  bool setup_update();
  // Retry: a new worker (download and build), or, after a load failure worth retrying, the built
  // module loaded again by the next SetupUpdate.
  void retry();
  // Shows a failure (from the worker or from a load).
  void show_failure(SetupFailure f);
};

// The screen's content, and the row of buttons of its build-failed form. A notice (what the worker waits
// for) stands in place of the stage's text.
void setup_screen(const ScreenGui& ui, FirstRun& run, kelo_cbuild::Stage stage, float fraction,
                  std::string_view notice = {});
void failed_panel(const ScreenGui& ui, bool show_log, bool& quit, bool& retry, bool& open_log);
// What the progress screen says the first run does: downloads the source, or builds from the zip or
// folder it was given.
std::string setup_intro(const kelo_cbuild::SourceFrom& source);

// The window shot's name for a frame: "error" with a failure, else the stage's name (Compile only
// from 60 %).
std::optional<std::string> setup_shot_name(bool failed, kelo_cbuild::Stage stage, float fraction);

}  // namespace zephlyn::firstrun
