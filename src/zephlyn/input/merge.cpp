/*
 * Combines keyboard, gamepads, Switch 2 state and scripted input into one pad state per player.
 * key_binding() resolves a single held key, and merge_players() adds up those effects and then
 * routes each source by player 2's input choice. Neither keeps state, so the caller must hold the
 * registry steady during the call.
 */
#include "zephlyn/input/registry.h"

#include <cmath>

namespace zephlyn::input {

std::optional<KeyEffect> key_binding(uint8_t key, const BindingMap& keymap) {
  uint32_t mask = 0;
  for (const BindingEntry& e : keymap)
    for (uint16_t c : e.codes)
      if (c == key) {
        mask |= e.mask;
        break;
      }
  KeyEffect eff;
  eff.buttons = static_cast<uint16_t>(mask & 0xFFFF);
  // A key bound to both up and down gives 0, and with no other effect it counts as unbound.
  eff.y = static_cast<int8_t>(((mask & STICK_UP) ? 1 : 0) - ((mask & STICK_DOWN) ? 1 : 0));
  eff.x = static_cast<int8_t>(((mask & STICK_RIGHT) ? 1 : 0) - ((mask & STICK_LEFT) ? 1 : 0));
  if (eff.buttons == 0 && eff.x == 0 && eff.y == 0) return std::nullopt;
  return eff;
}

std::pair<PadState, PadState> merge_players(const PadRegistry& reg, const std::optional<PlayerTwoInput>& p2,
                                            bool focused, const BindingMap& keymap) {
  using Kind = PlayerTwoInput::Kind;
  // Keyboard state.
  uint16_t kbuttons = 0;
  int sx = 0;
  int sy = 0;
  for (uint8_t key : reg.held_keys) {
    const std::optional<KeyEffect> eff = key_binding(key, keymap);
    if (!eff) continue;
    kbuttons = static_cast<uint16_t>(kbuttons | eff->buttons);
    sx += eff->x;
    sy += eff->y;
  }
  // Several keys in one direction count once, and diagonals are scaled to length 1: right and up
  // give (1, 1), then about (0.71, 0.71). The minimum length of 1 avoids dividing by zero.
  float fx = static_cast<float>((sx > 0) - (sx < 0));
  float fy = static_cast<float>((sy > 0) - (sy < 0));
  const float len = std::max(std::sqrt(fx * fx + fy * fy), 1.0f);
  fx /= len;
  fy /= len;
  const auto [kx, ky] = map_stick(fx, fy);
  const PadState keyboard{kbuttons, kx, ky};
  const bool keys_to_p2 = p2 && p2->kind == Kind::Keyboard;

  PadState s1;
  PadState s2;
  if (!focused) {
    (keys_to_p2 ? s2 : s1) = keyboard;
  } else {
    const bool pads_split = p2 && p2->is_gamepad();
    for (const GamepadEntry& pad : reg.pads) {
      bool to_p2 = false;
      // A pad without an assignment entry stays with player 1.
      if (pads_split)
        for (const AssignmentEntry& a : reg.assignment)
          if (a.id == pad.id) {
            to_p2 = a.player2;
            break;
          }
      PadState& s = to_p2 ? s2 : s1;
      s = PadState::merge(s, pad.state);
    }
    PadState& b = (p2 && p2->kind == Kind::Ble) ? s2 : s1;
    b = PadState::merge(b, reg.ble);
    PadState& k = keys_to_p2 ? s2 : s1;
    k = PadState::merge(k, keyboard);
  }
  s1 = PadState::merge(s1, reg.script1);
  s2 = PadState::merge(s2, reg.script2);
  return {s1, s2};
}

}  // namespace zephlyn::input
