// Publishing the merged input to the console's controller ports, and the operations of the input
// sources that lead to it. Every change of the registry is followed by `publish` under the registry
// lock.
//
// Lock order: the registry lock first; under it, one at a time, the player-2 mutex, the
// UI_PAD_STATE mutex and the recorder's mutex. Nothing takes the registry lock while holding one of
// them.
#pragma once

#include "zephlyn/input/bindings.h"
#include "zephlyn/input/names.h"
#include "zephlyn/input/registry.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zephlyn::input {

// The registry and its lock.
std::mutex& registry_lock();
PadRegistry& registry();  // only with registry_lock() held

// Publication; the caller holds registry_lock().
void publish(PadRegistry& reg);

// The keyboard binding map's effect of a key.
std::optional<KeyEffect> key_binding(uint8_t key);
// A key pressed or released in the game window.
void key_event(uint8_t key, bool pressed);
// The game window gained or lost keyboard focus.
void set_focus(bool focused);
// Input goes back to the game after the menu or the HUD editor; without keep_held the buttons held
// now are withheld until released.
void resume_game_input(bool keep_held);
// Forget every held key and every pending latch.
void release_all();
// The pad state the pause menu navigates with.
PadState ui_pad_state();
std::optional<PlayerTwoInput> active_p2_input();
void set_p2_input(std::optional<PlayerTwoInput> input);

// The binding maps (built from the settings on first use; the menu replaces them).
BindingMapRef gamepad_map();
BindingMapRef key_map();
// Replaces a device's override table and rebuilds its map (the pause menu's edits).
void set_gamepad_overrides(BindingTable table);
void set_key_overrides(BindingTable table);
// Copies of the override tables (what the menu saves to kelo.toml).
BindingTable gamepad_overrides();
BindingTable key_overrides();
// The reserved gamepad button that opens the settings screen (Select when unset or unknown).
uint16_t settings_pad_button();

std::vector<std::pair<std::string, std::string>> gamepad_binding_names();
std::vector<std::pair<std::string, std::string>> key_binding_names();
// The current keyboard binding of a slot as the Controls page shows it; "?" for an unknown slot.
std::string key_binding_text(std::string_view slot);

// The gamepad library's view of a pad, as the family needs it.
struct PadInfo {
  std::string name;
  std::optional<uint16_t> vendor;
};
// The gamepad used last, which picks the family of the labels shown.
void family_on_connect(uint64_t id, const PadInfo& pad);
void family_on_button(uint64_t id, const PadInfo& pad);
// `first_connected` is the first pad still connected in the gamepad library's order, if any.
void family_on_disconnect(uint64_t id, const std::optional<std::pair<uint64_t, PadInfo>>& first_connected);
std::optional<std::pair<std::string, PadFamily>> last_pad_family();

// Recorder seam of publication: player 1's published state.
void record_published(PadState state);

}  // namespace zephlyn::input
