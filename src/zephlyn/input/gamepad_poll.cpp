/*
 * Turns the connected pads of a cycle into player states and into one state for the menu. Callers
 * gather the pads with connected_pads and pass that list on; poll_gamepads runs each pad through
 * the binding map, while ui_state_from_gamepads uses a fixed button table and merges the pads.
 * Both paths share the D-pad axis conversion and map_stick, and nothing is remembered between
 * calls.
 */
#include "zephlyn/input/gamepad.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zephlyn::input {
namespace {

// Triggers count from this analog value on, whatever the library's pressed state says.
constexpr float TRIGGER_THRESHOLD = 0.3f;
// The D-pad axes and the right stick give their buttons from half way.
constexpr float HALF = 0.5f;

// The two axes are judged separately, so a diagonal sets two bits: x 0.5 with y -0.7 gives right
// and down.
uint16_t axis_bits(float x, float y, uint16_t right, uint16_t left, uint16_t up, uint16_t down) {
  uint16_t bits = 0;
  if (x >= HALF) bits |= right;
  if (x <= -HALF) bits |= left;
  if (y >= HALF) bits |= up;
  if (y <= -HALF) bits |= down;
  return bits;  // NaN compares false everywhere and gives nothing
}

bool code_pressed(const GamepadState& pad, uint16_t code, uint16_t dpad) {
  switch (code) {
    case PAD_LEFT_TRIGGER2:
    case PAD_RIGHT_TRIGGER2: {
      const std::optional<float> v = pad.analog(code);
      // A trigger without an analog value never counts here, even with its pressed bit set; one at
      // 0.4 counts although the library's press threshold is 0.75.
      return v && *v >= TRIGGER_THRESHOLD;
    }
    case PAD_DPAD_UP: return pad.is_pressed(code) || (dpad & BTN_DU) != 0;
    case PAD_DPAD_DOWN: return pad.is_pressed(code) || (dpad & BTN_DD) != 0;
    case PAD_DPAD_LEFT: return pad.is_pressed(code) || (dpad & BTN_DL) != 0;
    case PAD_DPAD_RIGHT: return pad.is_pressed(code) || (dpad & BTN_DR) != 0;
    default: return pad.is_pressed(code);
  }
}

// Widened to int because a sum such as 100 + 100 does not fit in int8_t.
int stick_sum(std::pair<int8_t, int8_t> s) { return std::abs(int{s.first}) + std::abs(int{s.second}); }

PadState pad_state(const GamepadState& pad, const BindingMap& map) {
  const uint16_t dpad = dpad_axis_bits(pad);
  uint32_t mask = 0;
  for (const BindingEntry& slot : map)
    for (uint16_t code : slot.codes)
      if (code_pressed(pad, code, dpad)) {
        mask |= slot.mask;
        // One held code is enough for the slot; the outer loop goes on, so several slots can add
        // their bits.
        break;
      }
  const std::pair<int8_t, int8_t> analog = map_stick(pad.axes[AXIS_LEFT_X], pad.axes[AXIS_LEFT_Y]);
  // The bound stick directions, a diagonal scaled like a diagonal of the real stick.
  const float x = static_cast<float>(((mask & STICK_RIGHT) != 0) - ((mask & STICK_LEFT) != 0));
  // Opposite directions held together cancel to 0.
  const float y = static_cast<float>(((mask & STICK_UP) != 0) - ((mask & STICK_DOWN) != 0));
  // Up and right give a length of about 1.41, so each axis becomes about 0.71. The lower limit of
  // 1 leaves a single direction at full travel and avoids dividing by zero when none is held.
  const float r = std::max(std::sqrt(x * x + y * y), 1.0f);
  const std::pair<int8_t, int8_t> digital = map_stick(x / r, y / r);
  // Compares |x| + |y|, not the true length; on a tie the bound directions win.
  const std::pair<int8_t, int8_t> stick = stick_sum(digital) >= stick_sum(analog) ? digital : analog;
  const uint16_t c = axis_bits(pad.axes[AXIS_RIGHT_X], pad.axes[AXIS_RIGHT_Y], BTN_CR, BTN_CL, BTN_CU, BTN_CD);
  // The stick directions lie above bit 15 and are cut off here, having already gone into the stick
  // value. The C bits from the right stick are added whatever the map binds.
  return PadState{static_cast<uint16_t>((mask | c) & 0xFFFFu), stick.first, stick.second};
}

}  // namespace

std::string_view mapping_source_text(MappingSource source) {
  switch (source) {
    case MappingSource::SdlMappings: return "SdlMappings";
    case MappingSource::Driver: return "Driver";
    case MappingSource::None: break;
  }
  return "None";
}

std::vector<ConnectedPad> connected_pads(const GamepadBackend& backend) {
  std::vector<ConnectedPad> out;
  const size_t n = backend.slot_count();
  // The entries point into the backend's own slots, so they show later changes and must not
  // outlive the backend.
  for (uint64_t id = 0; id < n; ++id)
    if (const GamepadState& pad = backend.pad(id); pad.connected) out.push_back({id, &pad});
  return out;
}

std::vector<ConnectedPad> pads_named_like(const GamepadBackend& backend, const GamepadState& pad) {
  std::vector<ConnectedPad> out;
  for (const ConnectedPad& p : connected_pads(backend))
    if (p.pad->name == pad.name) out.push_back(p);
  return out;
}

uint16_t dpad_axis_bits(const GamepadState& pad) {
  return axis_bits(pad.axes[AXIS_DPAD_X], pad.axes[AXIS_DPAD_Y], BTN_DR, BTN_DL, BTN_DU, BTN_DD);
}

void poll_gamepads(const std::vector<ConnectedPad>& pads, const BindingMap& map, std::vector<GamepadEntry>& out) {
  // Entries left from the last cycle are reused, so id, name and state must all be written below.
  out.resize(pads.size());
  for (size_t i = 0; i < pads.size(); ++i) {
    GamepadEntry& e = out[i];
    e.name.assign(pads[i].pad->name);  // keeps the entry's buffer from the last cycle
    e.id = pads[i].id;
    e.state = pad_state(*pads[i].pad, map);
  }
}

std::vector<GamepadEntry> poll_gamepads(const std::vector<ConnectedPad>& pads, const BindingMap& map) {
  std::vector<GamepadEntry> out;
  poll_gamepads(pads, map, out);
  return out;
}

PadState ui_state_from_gamepads(const std::vector<ConnectedPad>& pads) {
  static constexpr std::pair<uint16_t, uint16_t> FIXED[] = {
      {PAD_SOUTH, BTN_A},      {PAD_EAST, BTN_B},       {PAD_START, BTN_START},   {PAD_DPAD_UP, BTN_DU},
      {PAD_DPAD_DOWN, BTN_DD}, {PAD_DPAD_LEFT, BTN_DL}, {PAD_DPAD_RIGHT, BTN_DR},
  };
  PadState ui;
  for (const ConnectedPad& p : pads) {
    // Each pad starts from its own D-pad axis bits; with no pads the default state is returned.
    uint16_t buttons = dpad_axis_bits(*p.pad);
    for (const auto& [code, bit] : FIXED)
      if (p.pad->is_pressed(code)) buttons |= bit;
    const auto [x, y] = map_stick(p.pad->axes[AXIS_LEFT_X], p.pad->axes[AXIS_LEFT_Y]);
    ui = PadState::merge(ui, PadState{buttons, x, y});
  }
  return ui;
}

bool same_pads(const std::vector<GamepadEntry>& a, const std::vector<GamepadEntry>& b) {
  // Must come first, since the loop indexes b by a's size. Entries are compared by position, so
  // the same pads in another order count as different.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].state != b[i].state || a[i].name != b[i].name) return false;
  return true;
}

}  // namespace zephlyn::input
