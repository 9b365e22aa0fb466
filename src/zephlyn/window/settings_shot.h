// The settings screenshot run's last step.
#pragma once

#include <functional>
#include <string>

namespace zephlyn::window {

using LineSink = std::function<void(const std::string&)>;

// The shot instead of the present: `write` saves the surface when it can be read back and the exit
// code is 0; a surface that cannot be read back gives the line "[window] surface can't be read back;
// KELO_SETTINGS_SHOT capture skipped" and exit code 1, so a run that asked for a picture never
// reports success without one.
int settings_shot(bool readable, const std::function<void()>& write, const LineSink& out);

}  // namespace zephlyn::window
