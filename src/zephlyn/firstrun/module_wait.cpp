/*
 * Draws the waiting screen while a shared lookup is polled without blocking: the line the lookup
 * tells becomes the notice that later redraws show.
 */
#include "zephlyn/firstrun/module_wait.h"

#include "zephlyn/hle/hle.h"
#include "zephlyn/window/gfx.h"
#include "zephlyn/window/pass.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace zephlyn::firstrun {

bool ModuleWait::poll() {
  return lookup_->poll(std::chrono::nanoseconds(0),
                       [this](const std::string& line) { notice_ = screen_sentence(line); });
}

void module_wait_screen(const ScreenGui& ui, std::string_view notice) {
  // A height of 600 gives a space of 132; below about 36 the least, 8, holds.
  ui.space(std::max(0.22f * ui.available_height(), 8.0f));
  ui.text("Starting Zephlyn", 26, STRONG_TEXT);
  if (notice.empty()) return;
  ui.space(24);
  ui.text(notice, 17, NORMAL_TEXT);
  ui.space(8);
  ui.text("Zephlyn goes on as soon as it answers, or once that time is up.", BODY_SIZE, WEAK_TEXT);
}

void ModuleWait::redraw(window::Gfx& gfx) {
  gui.set_zoom(screen_zoom(gfx.config.height, gfx.scale_factor()));
  const window::PassTarget target = surface_target(gfx);
  gui.frame(target, [&] { module_wait_screen(gui, notice_); });
  // The notice is tested first, so frames without it leave shot_taken_ unset; the first with it
  // sets the flag even when no shot is wanted.
  if (!notice_.empty() && !std::exchange(shot_taken_, true) && shots_wanted(gfx))
    hle::window_shot(target.device, target.texture, "tmp/win_setup_version.png");
  present(gfx, target);
}

}  // namespace zephlyn::firstrun
