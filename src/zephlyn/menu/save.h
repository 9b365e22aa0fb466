// The pieces of the menu's save: the patch of what differs between two settings values, the
// overlay configuration's equality and the text form of player 2's input.
#pragma once

#include <string>

#include "zephlyn/input/registry.h"
#include "zephlyn/settings/display.h"
#include "zephlyn/settings/edit.h"
#include "zephlyn/settings/settings.h"

namespace zephlyn::menu {

// "keyboard", "gamepad", "gamepad:<name>" or "ble".
std::string p2_input_text(const input::PlayerTwoInput& input);

// Equal when the seven flag bytes are and both have no moved position or the same one (exactly).
bool perf_config_eq(const opts::PerfOverlayConfig& a, const opts::PerfOverlayConfig& b);

// The keys of the menu's settings that differ from `before` (texts by bytes, floats exactly, the
// binding tables entry by entry, the overlay by perf_config_eq); Fill screen goes along with a new
// widescreen text. Every other key is left alone.
settings::SettingsEdit settings_patch(const settings::Settings& now, const settings::Settings& before);
bool patch_is_empty(const settings::SettingsEdit& edit);

}  // namespace zephlyn::menu
