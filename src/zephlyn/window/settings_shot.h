// The settings screenshot run: the keys it feeds the menu, and its last step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zephlyn::window {

using LineSink = std::function<void(const std::string&)>;

// The key codes of a comma-separated list of key names (KELO_SETTINGS_KEYS), in order: pieces are
// trimmed, empty ones skipped, and a name that is no key is skipped after the line
// "[window] KELO_SETTINGS_KEYS: unknown key {}".
std::vector<uint8_t> settings_keys(std::string_view text, const LineSink& out);

// The shot instead of the present: `write` saves the surface when it can be read back and the exit
// code is 0; a surface that cannot be read back gives the line "[window] surface can't be read back;
// KELO_SETTINGS_SHOT capture skipped" and exit code 1, so a run that asked for a picture never
// reports success without one.
int settings_shot(bool readable, const std::function<void()>& write, const LineSink& out);

}  // namespace zephlyn::window
