/*
 * `write` runs only for a readable surface; otherwise one line goes to `out`, and the return value
 * becomes the exit code.
 */
#include "zephlyn/window/settings_shot.h"

namespace zephlyn::window {

int settings_shot(bool readable, const std::function<void()>& write, const LineSink& out) {
  if (!readable) {
    out("[window] surface can't be read back; KELO_SETTINGS_SHOT capture skipped");
    return 1;
  }
  write();
  return 0;
}

}  // namespace zephlyn::window
