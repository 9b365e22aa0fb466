// Binding slots (the bindable N64 controls of the keyboard and of gamepads, with their defaults)
// and binding maps, built from a slot list and the override table of kelo.toml.
#pragma once

#include "zephlyn/settings/edit.h"
#include "zephlyn/settings/settings.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zephlyn::input {

// Stick directions that exist only in bindings (beside the N64 button bits of a mask).
inline constexpr uint32_t STICK_UP = 0x10000;
inline constexpr uint32_t STICK_DOWN = 0x20000;
inline constexpr uint32_t STICK_LEFT = 0x40000;
inline constexpr uint32_t STICK_RIGHT = 0x80000;

struct BindingSlot {
  std::string_view name;
  uint32_t mask;
  std::vector<uint16_t> defaults;  // PadButton codes (gamepad) or key codes (keyboard)
};

// The constant slot lists.
std::span<const BindingSlot> gamepad_slots();
std::span<const BindingSlot> keyboard_slots();

struct BindingEntry {
  std::vector<uint16_t> codes;
  std::string slot;
  uint32_t mask = 0;
  bool operator==(const BindingEntry&) const = default;
};
// One entry per slot, in slot-list order. Built once, shared immutable.
using BindingMap = std::vector<BindingEntry>;
using BindingMapRef = std::shared_ptr<const BindingMap>;

// A binding table of kelo.toml: slot name -> one key or button name.
using BindingTable = std::unordered_map<std::string, std::string>;

// Per slot, in list order, (slot name, bound names joined with " / " or "(unbound)").
std::vector<std::pair<std::string, std::string>> gamepad_binding_names(const BindingMap& map);
std::vector<std::pair<std::string, std::string>> key_binding_names(const BindingMap& map);
// The keys bound to a keyboard slot as the Controls page shows them ("Space", "Z / Left Ctrl",
// "(unbound)"); "?" for a slot the map does not have.
std::string key_binding_text(const BindingMap& map, std::string_view slot);

// Rank of a slot for sorting the rows of the Controls page.
int slot_order(std::string_view slot);

// The (slot, first default name) pairs of the keyboard and gamepad slot tables, in slot-table
// order, skipping slots without a default.
std::vector<std::pair<std::string, std::string>> default_keyboard_bindings();
std::vector<std::pair<std::string, std::string>> default_gamepad_bindings();

// The binding map a table holds when nothing was changed.
settings::BindingMap default_keyboard_map();
settings::BindingMap default_gamepad_map();
// The map to save for a binding table: empty (the table removed) when it holds the defaults.
settings::BindingMap saved_bindings(settings::BindingMap map, const settings::BindingMap& defaults);

}  // namespace zephlyn::input

namespace zephlyn::settings {

// Build the binding maps; problems are warnings through `out`, building never fails. The
// settings-screen button is reserved and never bound.
input::BindingMap parse_gamepad_bindings(const input::BindingTable& table, uint16_t settings_button,
                                         const LineSink& out = stderr_line);
input::BindingMap parse_keyboard_bindings(const input::BindingTable& table, const LineSink& out = stderr_line);

}  // namespace zephlyn::settings
