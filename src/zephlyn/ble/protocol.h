// Switch 2 controllers over Bluetooth LE, the pure part: the three pad kinds and how an advertisement
// is recognised as one, the slot a pad's reports land in, the mapping of the slots to one N64 pad
// state, the stick calibration of input reports, the commands written to a pad, and the text forms
// of the device listing.
#pragma once

#include "kelo_sys/ble.h"
#include "zephlyn/input/pad_state.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zephlyn::ble {

using kelo_sys::ble::Address;
using kelo_sys::ble::Properties;
using kelo_sys::ble::Uuid;

// The kind of a pad; its number is the index of its slot.
enum class PadKind : uint8_t { JoyConL = 0, JoyConR = 1, Pro = 2 };
inline constexpr size_t PAD_KINDS = 3;

// "JoyConL", "JoyConR", "Pro": how every diagnostic line names the pad.
std::string_view kind_text(PadKind k);
// The name shown when the advertisement carries none: "Joy-Con 2 (L)", "Joy-Con 2 (R)", "Pro Controller 2".
std::string_view default_name(PadKind k);
// Classifies advertised properties (local name first, then company 0x0553's manufacturer data).
std::optional<PadKind> from_advert(const Properties& p);

// One pad's last input report.
struct BleSlot {
  uint32_t connected = 0;  // 0 or 1
  float lx = 0, ly = 0, rx = 0, ry = 0;
  uint32_t buttons = 0;  // report bytes 4..7, little-endian
};
using Slots = std::array<BleSlot, PAD_KINDS>;

// The connected slots combined into one N64 pad state (buttons, left stick, right stick as C
// buttons, the D-pad as a stick deflection).
input::PadState combine(const Slots& slots);
// Whether a connected slot holds a menu button (bits 8, 12 or 13).
bool menu_held(const Slots& slots);

// The stick calibration of one connection: the travel of lx, ly, rx, ry on the negative side, then
// on the positive side.
using StickTravel = std::array<uint16_t, 8>;
inline constexpr uint16_t INITIAL_TRAVEL = 1050;
inline constexpr size_t REPORT_MIN = 16;

struct Sticks {
  float lx, ly, rx, ry;
  bool grew;  // a travel passed a multiple of 100
};
// The calibrated sticks of a report of at least REPORT_MIN bytes; updates the travels.
Sticks read_sticks(StickTravel& travel, std::span<const uint8_t> report);
// The button word of a report of at least REPORT_MIN bytes.
uint32_t report_buttons(std::span<const uint8_t> report);

// What one input report gives the pad's slot.
struct Report {
  Sticks sticks;
  uint32_t buttons;
};
// An input report of any length as the connection reads it: none (the travels untouched) for one
// shorter than REPORT_MIN bytes, which carries no pad state; bytes past REPORT_MIN are not read.
std::optional<Report> read_report(StickTravel& travel, std::span<const uint8_t> report);
// "[a, b, c, d]" of one side of the travels (0 negative, 1 positive).
std::string travel_text(const StickTravel& travel, int side);

// The three characteristics, in this order: input reports, commands, command responses.
struct GattUuids {
  Uuid input, command, response;
};
const GattUuids& gatt_uuids();

inline constexpr std::array<uint8_t, 12> FEATURE_COMMAND_1 = {0x0c, 0x91, 0x01, 0x02, 0x00, 0x04,
                                                              0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
inline constexpr std::array<uint8_t, 12> FEATURE_COMMAND_2 = {0x0c, 0x91, 0x01, 0x04, 0x00, 0x04,
                                                              0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
inline constexpr std::array<uint8_t, 16> LED_COMMAND = {0x09, 0x91, 0x01, 0x07, 0x00, 0x08, 0x00, 0x00,
                                                        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr uint8_t LED_ACK = 0x09;

// "AA:BB:CC:DD:EE:FF".
std::string address_text(const Address& a);
// One "{:04x}:{bytes in hex}" text per entry, in the map's order.
std::vector<std::string> format_manufacturer_data(const std::map<uint16_t, std::vector<uint8_t>>& data);
// The listing's device line: [ble] Some("name") addr .. rssi Some(-62) services [..] manu ...
std::string device_line(const Properties& p);

}  // namespace zephlyn::ble
