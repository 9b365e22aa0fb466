/*
 * Turns the user's gamepad and keyboard tables into maps from console buttons to input codes, and
 * turns codes back into names for display and for the default settings. Both devices go through
 * the same build step, which differs only in the slot list, the name parser and an optional
 * reserved code. The slot lists are created on first use and then stay fixed; their order is the
 * order of the entries in each resulting map.
 */
#include "zephlyn/input/bindings.h"
#include "kelo_base/ascii.h"

#include "zephlyn/input/names.h"
#include "zephlyn/settings/sort.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "kelo_base/debug_fmt.h"

namespace zephlyn::input {
namespace {

// Dereferences without a check, so each name used in the list below must be one that parse_key
// knows.
uint16_t k(std::string_view name) { return *parse_key(name); }

// Each row is a slot's name, its mask and its default buttons. Rows with empty braces start
// unbound but can still be bound by the user. There are no rows for C_DOWN, C_LEFT and C_RIGHT, so
// build reports those names as unknown for a gamepad.
const std::vector<BindingSlot>& gamepad_list() {
  static const std::vector<BindingSlot> list = {
      {"A", 0x8000, {PAD_SOUTH}},
      {"B", 0x4000, {PAD_WEST, PAD_EAST}},
      {"Z", 0x2000, {PAD_LEFT_TRIGGER2}},
      {"L", 0x0020, {PAD_LEFT_TRIGGER}},
      {"R", 0x0010, {PAD_RIGHT_TRIGGER, PAD_RIGHT_TRIGGER2}},
      {"START", 0x1000, {PAD_START}},
      {"C_UP", 0x0008, {PAD_NORTH}},
      {"UP", 0x0800, {}},
      {"DOWN", 0x0400, {}},
      {"LEFT", 0x0200, {}},
      {"RIGHT", 0x0100, {}},
      {"STICK_UP", STICK_UP, {PAD_DPAD_UP}},
      {"STICK_DOWN", STICK_DOWN, {PAD_DPAD_DOWN}},
      {"STICK_LEFT", STICK_LEFT, {PAD_DPAD_LEFT}},
      {"STICK_RIGHT", STICK_RIGHT, {PAD_DPAD_RIGHT}},
  };
  return list;
}

const std::vector<BindingSlot>& keyboard_list() {
  // Being local, the list is built at the first call, so parse_key does not run during static
  // initialisation. The spans handed out by keyboard_slots stay valid because the list is never
  // changed.
  static const std::vector<BindingSlot> list = {
      {"A", 0x8000, {k("Space")}},
      {"B", 0x4000, {k("ShiftLeft")}},
      {"Z", 0x2000, {k("KeyZ"), k("ControlLeft")}},
      {"L", 0x0020, {k("KeyQ")}},
      {"R", 0x0010, {k("KeyE")}},
      {"START", 0x1000, {k("Enter")}},
      {"C_UP", 0x0008, {k("KeyI")}},
      {"C_DOWN", 0x0004, {k("KeyK")}},
      {"C_LEFT", 0x0002, {k("KeyJ")}},
      {"C_RIGHT", 0x0001, {k("KeyL")}},
      {"UP", 0x0800, {k("KeyT")}},
      {"DOWN", 0x0400, {k("KeyG")}},
      {"LEFT", 0x0200, {k("KeyF")}},
      {"RIGHT", 0x0100, {k("KeyH")}},
      {"STICK_UP", STICK_UP, {k("KeyW"), k("ArrowUp")}},
      {"STICK_DOWN", STICK_DOWN, {k("KeyS"), k("ArrowDown")}},
      {"STICK_LEFT", STICK_LEFT, {k("KeyA"), k("ArrowLeft")}},
      {"STICK_RIGHT", STICK_RIGHT, {k("KeyD"), k("ArrowRight")}},
  };
  return list;
}

// Works in two passes, because a default must give way to a code the user chose for any slot, even
// one further on. With Z set to KeyQ on the keyboard, Z gets KeyQ alone, and L, whose only default
// is KeyQ, ends up unbound.
template <class Parse>
BindingMap build(std::span<const BindingSlot> slots, std::string_view table_name, const BindingTable& table,
                 Parse parse, std::optional<uint16_t> reserved, const settings::LineSink& out) {
  // Pairs of slot index and code, in table order. A rejected entry adds nothing here, which is
  // what leaves its slot with the defaults.
  std::vector<std::pair<size_t, uint16_t>> recorded;
  for (const auto& [key, value] : table) {
    const std::string_view want = settings::trim(key);
    // The size serves as "not found" until a name matches, ignoring case and surrounding blanks.
    size_t slot = slots.size();
    for (size_t i = 0; i < slots.size(); ++i)
      if (kelo::ascii_iequals(slots[i].name, want)) {
        slot = i;
        break;
      }
    if (slot == slots.size()) {
      std::string names;
      for (const BindingSlot& s : slots) {
        if (!names.empty()) names += ' ';
        names += s.name;
      }
      out(fmt::format("[config] [input.{}] unknown slot {} (one of {}); ignored", table_name, kelo::dbg(key), names));
      continue;
    }
    const std::optional<uint16_t> code = parse(value);
    if (!code) {
      out(fmt::format("[config] [input.{}] {} = {}: unknown name; slot keeps its defaults", table_name, key,
                      kelo::dbg(value)));
      continue;
    }
    // Keeps the button that opens the settings screen from also acting as a game button. Only the
    // gamepad passes a reserved code.
    if (reserved && *code == *reserved) {
      out(fmt::format("[config] [input.{}] {} = {} is the settings-screen trigger; slot keeps its defaults", table_name,
                      key, kelo::dbg(value)));
      continue;
    }
    recorded.emplace_back(slot, *code);
  }
  auto used = [&](uint16_t c) {
    return std::any_of(recorded.begin(), recorded.end(), [&](const auto& p) { return p.second == c; });
  };
  BindingMap map;
  map.reserve(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    BindingEntry e{{}, std::string(slots[i].name), slots[i].mask};
    // Collects all codes recorded for the slot, so keys that differ only in case, if the table
    // holds both, add up rather than replace each other.
    for (const auto& [slot, code] : recorded)
      if (slot == i) e.codes.push_back(code);
    // Defaults apply only to a slot with no accepted entry, and are dropped one by one: if A takes
    // PAD_WEST, B still keeps PAD_EAST.
    if (e.codes.empty())
      for (uint16_t c : slots[i].defaults)
        if (!(reserved && c == *reserved) && !used(c)) e.codes.push_back(c);
    map.push_back(std::move(e));
  }
  return map;
}

// Joins a slot's codes with " / ", so the keyboard's Z reads as two names by default. A slot
// without codes still gets a row.
template <class Name>
std::vector<std::pair<std::string, std::string>> names_of(const BindingMap& map, Name name) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(map.size());
  for (const BindingEntry& e : map) {
    std::string text;
    for (uint16_t c : e.codes) {
      if (!text.empty()) text += " / ";
      text += name(c);
    }
    rows.emplace_back(e.slot, text.empty() ? std::string("(unbound)") : text);
  }
  return rows;
}

}  // namespace

std::span<const BindingSlot> gamepad_slots() { return gamepad_list(); }
std::span<const BindingSlot> keyboard_slots() { return keyboard_list(); }

std::vector<std::pair<std::string, std::string>> gamepad_binding_names(const BindingMap& map) {
  return names_of(map, [](uint16_t c) { return pad_button_name(c); });
}

std::vector<std::pair<std::string, std::string>> key_binding_names(const BindingMap& map) {
  // key_name takes an 8-bit code, while the map stores 16 bits so that pad codes can share the
  // type.
  return names_of(map, [](uint16_t c) { return key_name(static_cast<uint8_t>(c)); });
}

// Gives "?" only when the map has no such slot; an unbound slot passes its "(unbound)" text on to
// split_binding_list.
std::string key_binding_text(const BindingMap& map, std::string_view slot) {
  for (const auto& [name, keys] : key_binding_names(map))
    if (name == slot) return split_binding_list(keys, key_display_name);
  return "?";
}

// A rank for sorting slots. The four stick directions share 9, so the rank alone does not order
// them, and unlisted slots such as L or UP get 10 and come last.
int slot_order(std::string_view slot) {
  static constexpr std::pair<std::string_view, int> RANKS[] = {
      {"A", 0},          {"B", 1},          {"Z", 2},           {"R", 3},       {"START", 4},
      {"C_UP", 5},       {"C_DOWN", 6},     {"C_LEFT", 7},      {"C_RIGHT", 8}, {"STICK_UP", 9},
      {"STICK_DOWN", 9}, {"STICK_LEFT", 9}, {"STICK_RIGHT", 9},
  };
  for (const auto& [name, rank] : RANKS)
    if (name == slot) return rank;
  return 10;
}

}  // namespace zephlyn::input

namespace zephlyn::input {

namespace {

// The (slot, name of its first default) pairs of a slot table, skipping slots without a default.
template <class Name>
std::vector<std::pair<std::string, std::string>> first_defaults(std::span<const BindingSlot> slots, Name name) {
  // Takes one name per slot, so the keyboard's Z yields KeyZ but not its second default,
  // ControlLeft. Slots without defaults, such as UP on the gamepad, are left out.
  std::vector<std::pair<std::string, std::string>> out;
  for (const BindingSlot& slot : slots)
    if (!slot.defaults.empty()) out.emplace_back(slot.name, name(slot.defaults.front()));
  return out;
}

settings::BindingMap to_map(std::vector<std::pair<std::string, std::string>> pairs) {
  // Sorted first, so the entries go into the map in that order.
  settings::sort_binding_entries(pairs);
  settings::BindingMap m;
  for (auto& [k, v] : pairs) m.insert_or_assign(std::move(k), std::move(v));
  return m;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> default_keyboard_bindings() {
  return first_defaults(keyboard_slots(), [](std::uint16_t code) { return key_name(std::uint8_t(code)); });
}
std::vector<std::pair<std::string, std::string>> default_gamepad_bindings() {
  return first_defaults(gamepad_slots(), pad_button_name);
}
settings::BindingMap default_keyboard_map() { return to_map(default_keyboard_bindings()); }
settings::BindingMap default_gamepad_map() { return to_map(default_gamepad_bindings()); }

// All or nothing: a map equal to the defaults becomes empty, but a single difference keeps every
// entry. The distinction matters to build: an empty table leaves the keyboard's Z with both KeyZ
// and ControlLeft, while an entry of KeyZ leaves it only that one.
settings::BindingMap saved_bindings(settings::BindingMap map, const settings::BindingMap& defaults) {
  if (map == defaults) map.clear();
  return map;
}

}  // namespace zephlyn::input

namespace zephlyn::settings {

input::BindingMap parse_gamepad_bindings(const input::BindingTable& table, uint16_t settings_button,
                                         const LineSink& out) {
  return input::build(input::gamepad_slots(), "gamepad", table, input::parse_pad_button, settings_button, out);
}

input::BindingMap parse_keyboard_bindings(const input::BindingTable& table, const LineSink& out) {
  // Widens the parsed key code to the 16-bit optional that build expects and passes an unknown
  // name on as none.
  auto parse = [](std::string_view v) -> std::optional<uint16_t> {
    if (auto c = input::parse_key(v)) return uint16_t{*c};
    return std::nullopt;
  };
  return input::build(input::keyboard_slots(), "keyboard", table, parse, std::nullopt, out);
}

}  // namespace zephlyn::settings
