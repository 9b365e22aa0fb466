// One N64 controller state, the value every input source is reduced to, and the stick mapping of
// analog positions into the N64 stick range.
#pragma once

#include <cstdint>
#include <utility>

namespace zephlyn::input {

// N64 button bits.
inline constexpr uint16_t BTN_A = 0x8000;
inline constexpr uint16_t BTN_B = 0x4000;
inline constexpr uint16_t BTN_Z = 0x2000;
inline constexpr uint16_t BTN_START = 0x1000;
inline constexpr uint16_t BTN_DU = 0x0800;
inline constexpr uint16_t BTN_DD = 0x0400;
inline constexpr uint16_t BTN_DL = 0x0200;
inline constexpr uint16_t BTN_DR = 0x0100;
inline constexpr uint16_t BTN_L = 0x0020;
inline constexpr uint16_t BTN_R = 0x0010;
inline constexpr uint16_t BTN_CU = 0x0008;
inline constexpr uint16_t BTN_CD = 0x0004;
inline constexpr uint16_t BTN_CL = 0x0002;
inline constexpr uint16_t BTN_CR = 0x0001;

struct PadState {
  uint16_t buttons = 0;
  int8_t stick_x = 0;  // positive to the right
  int8_t stick_y = 0;  // positive upwards

  // Buttons in bits 0-15, stick x in bits 16-23, stick y in bits 24-31.
  constexpr uint32_t word() const {
    return uint32_t{buttons} | (uint32_t{static_cast<uint8_t>(stick_x)} << 16) |
           (uint32_t{static_cast<uint8_t>(stick_y)} << 24);
  }
  static constexpr PadState from_word(uint32_t w) {
    return PadState{static_cast<uint16_t>(w & 0xFFFF), static_cast<int8_t>(static_cast<uint8_t>(w >> 16)),
                    static_cast<int8_t>(static_cast<uint8_t>(w >> 24))};
  }
  constexpr int magnitude() const { return (stick_x < 0 ? -stick_x : stick_x) + (stick_y < 0 ? -stick_y : stick_y); }

  // Merges a later state into an earlier one: buttons OR-ed; the later stick replaces the earlier
  // one (whole) only when its |x| + |y| is strictly larger.
  static constexpr PadState merge(PadState earlier, PadState later) {
    PadState out = earlier;
    out.buttons = static_cast<uint16_t>(earlier.buttons | later.buttons);
    if (later.magnitude() > earlier.magnitude()) {
      out.stick_x = later.stick_x;
      out.stick_y = later.stick_y;
    }
    return out;
  }

  constexpr bool operator==(const PadState&) const = default;
};

// An analog stick position (each axis nominally -1..1, y positive upwards) in N64 stick values
// -80..80: radial dead zone 0.12, octagonal gate, 7 as the least nonzero magnitude.
std::pair<int8_t, int8_t> map_stick(float x, float y);

}  // namespace zephlyn::input
