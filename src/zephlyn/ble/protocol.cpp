/*
 * Decodes controller advertisements and input reports, and folds the pads' slots into one N64 pad
 * state. read_report checks the length, then scales the sticks and assembles the button word;
 * combine reads such values from the slots and translates each pad's own bits through its row
 * table. Nothing here keeps calibration between calls: the caller owns the StickTravel and must
 * pass the same one for every report of a connection, since a report may widen it.
 */
#include "zephlyn/ble/protocol.h"

#include "kelo_base/ascii.h"
#include "kelo_base/debug_fmt.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace zephlyn::ble {

namespace {

using namespace zephlyn::input;

constexpr uint16_t COMPANY = 0x0553;
constexpr uint16_t VENDOR = 0x057E;

struct ButtonRow {
  // Any one bit of the mask is enough, so several physical buttons can share one N64 button: 0x05
  // covers bits 0 and 2, and either gives BTN_B.
  uint32_t mask;
  uint16_t bit;
};

// The D-pad rows are shared by the left Joy-Con and the Pro controller.
constexpr ButtonRow JOYCON_L_ROWS[] = {
    {0x700000, BTN_L},  {0x800000, BTN_Z},  {0x020000, BTN_DU},
    {0x010000, BTN_DD}, {0x080000, BTN_DL}, {0x040000, BTN_DR},
};
constexpr ButtonRow PRO_ROWS[] = {
    {0x000008, BTN_A},  {0x000005, BTN_B},  {0x000002, BTN_CU},    {0x400000, BTN_L},
    {0x800000, BTN_Z},  {0x0000C0, BTN_R},  {0x000200, BTN_START}, {0x020000, BTN_DU},
    {0x010000, BTN_DD}, {0x080000, BTN_DL}, {0x040000, BTN_DR},
};
constexpr ButtonRow JOYCON_R_ROWS[] = {
    {0x08, BTN_A}, {0x05, BTN_B}, {0x02, BTN_CU}, {0xF0, BTN_R}, {0x200, BTN_START},
};

template <size_t N>
uint16_t map_rows(const ButtonRow (&rows)[N], uint32_t b) {
  uint16_t out = 0;
  for (const ButtonRow& r : rows)
    if (r.mask & b) out |= r.bit;
  return out;
}

uint16_t right_stick_buttons(float x, float y) {
  uint16_t out = 0;  // comparisons with NaN are false: nothing pressed
  if (x >= 0.5f) out |= BTN_CR;
  if (x <= -0.5f) out |= BTN_CL;
  if (y >= 0.5f) out |= BTN_CU;
  if (y <= -0.5f) out |= BTN_CD;
  return out;
}

PadState stick_state(float x, float y) {
  const auto [sx, sy] = map_stick(x, y);
  return PadState{0, sx, sy};
}

// Copies only the stick, so the buttons must be set separately; on equal magnitudes the earlier
// choice stays.
void take_larger(PadState& chosen, PadState candidate) {
  if (candidate.magnitude() > chosen.magnitude()) {
    chosen.stick_x = candidate.stick_x;
    chosen.stick_y = candidate.stick_y;
  }
}

uint16_t le16(std::span<const uint8_t> b, size_t i) { return static_cast<uint16_t>(b[i] | b[i + 1] << 8); }

}  // namespace

std::string_view kind_text(PadKind k) {
  switch (k) {
    case PadKind::JoyConL: return "JoyConL";
    case PadKind::JoyConR: return "JoyConR";
    case PadKind::Pro: return "Pro";
  }
  return "Pro";
}

std::string_view default_name(PadKind k) {
  switch (k) {
    case PadKind::JoyConL: return "Joy-Con 2 (L)";
    case PadKind::JoyConR: return "Joy-Con 2 (R)";
    case PadKind::Pro: return "Pro Controller 2";
  }
  return "Pro Controller 2";
}

std::optional<PadKind> from_advert(const Properties& p) {
  if (p.local_name) {
    const std::string name = kelo::ascii_lower(*p.local_name);
    if (name.find("pro controller 2") != std::string::npos) return PadKind::Pro;
    // A name that gives no side, such as plain "Joy-Con 2", matches neither test below and falls
    // through to the manufacturer data.
    if (name.find("joy-con 2") != std::string::npos || name.find("joycon 2") != std::string::npos) {
      if (name.find("(l)") != std::string::npos || name.ends_with('l')) return PadKind::JoyConL;
      if (name.find("(r)") != std::string::npos || name.ends_with('r')) return PadKind::JoyConR;
    }
  }
  const auto it = p.manufacturer_data.find(COMPANY);
  // The company ID is the map key and not part of the bytes. Seven are needed because the second
  // le16 reads bytes 5 and 6.
  if (it == p.manufacturer_data.end() || it->second.size() < 7) return std::nullopt;
  const std::span<const uint8_t> d(it->second);
  if (le16(d, 3) != VENDOR) return std::nullopt;
  switch (le16(d, 5)) {
    case 0x2066: return PadKind::JoyConR;
    case 0x2067: return PadKind::JoyConL;
    case 0x2069: return PadKind::Pro;
    default: return std::nullopt;
  }
}

PadState combine(const Slots& slots) {
  PadState chosen;
  uint16_t buttons = 0;
  for (size_t k = 0; k < PAD_KINDS; ++k) {
    const BleSlot& s = slots[k];
    if (!s.connected) continue;
    const PadKind kind = static_cast<PadKind>(k);
    switch (kind) {
      case PadKind::JoyConL: buttons |= map_rows(JOYCON_L_ROWS, s.buttons); break;
      case PadKind::JoyConR: buttons |= map_rows(JOYCON_R_ROWS, s.buttons); break;
      case PadKind::Pro: buttons |= map_rows(PRO_ROWS, s.buttons); break;
    }
    if (kind != PadKind::JoyConR) take_larger(chosen, stick_state(s.lx, s.ly));
    if (kind != PadKind::JoyConL) buttons |= right_stick_buttons(s.rx, s.ry);
  }
  // Opposite directions cancel to 0. A diagonal starts as (1, 1) with length 1.414 and is scaled
  // to about (0.707, 0.707), so it is no stronger than a single direction.
  float x = float((buttons & BTN_DR) ? 1 : 0) - float((buttons & BTN_DL) ? 1 : 0);
  float y = float((buttons & BTN_DU) ? 1 : 0) - float((buttons & BTN_DD) ? 1 : 0);
  const float len = std::sqrt(x * x + y * y);
  if (len > 1.0f) {
    x /= len;
    y /= len;
  }
  take_larger(chosen, stick_state(x, y));
  // 0xF0FF drops bits 8 to 11 from the result; x and y above need the D-pad bits, so buttons
  // itself stays unmasked until here.
  chosen.buttons = static_cast<uint16_t>(buttons & 0xF0FF);
  return chosen;
}

bool menu_held(const Slots& slots) {
  for (const BleSlot& s : slots)
    if (s.connected && (s.buttons & 0x3100)) return true;
  return false;
}

Sticks read_sticks(StickTravel& travel, std::span<const uint8_t> r) {
  // Two 12-bit values share three bytes, the middle byte giving its low four bits to the first and
  // its high four to the second: 00 08 80 decodes to 2048 and 2048, the centre of both axes.
  const int raw[4] = {
      r[10] + 256 * (r[11] & 0x0F),
      (r[11] >> 4) + 16 * r[12],
      r[13] + 256 * (r[14] & 0x0F),
      (r[14] >> 4) + 16 * r[15],
  };
  float value[4];
  bool grew = false;
  for (int i = 0; i < 4; ++i) {
    const bool positive = raw[i] >= 2048;
    const int d = std::abs(raw[i] - 2048);
    uint16_t& t = travel[positive ? 4 + i : i];
    // The travel is raised before the division, so a new extreme reads as exactly 1 in size. From
    // 1050, a distance of 1099 raises it without setting grew (10 against 10), while 1100 sets it.
    if (d > t) {
      if (d / 100 > t / 100) grew = true;
      t = static_cast<uint16_t>(d);
    }
    // Raw 1523 lies 525 below the centre and gives -0.5 at a travel of 1050. Travels must start
    // above zero: with 0, a centred stick would compute 0 / 0 and yield NaN.
    const float v = std::min(float(d) / float(t), 1.0f);
    value[i] = positive ? v : -v;
  }
  return {value[0], value[1], value[2], value[3], grew};
}

uint32_t report_buttons(std::span<const uint8_t> r) {
  return uint32_t{r[4]} | uint32_t{r[5]} << 8 | uint32_t{r[6]} << 16 | uint32_t{r[7]} << 24;
}

std::optional<Report> read_report(StickTravel& travel, std::span<const uint8_t> report) {
  // read_sticks and report_buttons index up to byte 15 unchecked, so this test must come first.
  if (report.size() < REPORT_MIN) return std::nullopt;
  return Report{read_sticks(travel, report), report_buttons(report)};
}

std::string travel_text(const StickTravel& travel, int side) {
  const size_t o = side ? 4 : 0;
  return fmt::format("[{}, {}, {}, {}]", travel[o], travel[o + 1], travel[o + 2], travel[o + 3]);
}

const GattUuids& gatt_uuids() {
  static const GattUuids uuids{
      *Uuid::parse("ab7de9be-89fe-49ad-828f-118f09df7fd2"),
      *Uuid::parse("649d4ac9-8eb7-4e6c-af44-1ea54fe5f005"),
      *Uuid::parse("c765a961-d9d8-4d36-a20a-5315b111836a"),
  };
  return uuids;
}

std::string address_text(const Address& a) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", a[0], a[1], a[2], a[3], a[4], a[5]);
}

std::vector<std::string> format_manufacturer_data(const std::map<uint16_t, std::vector<uint8_t>>& data) {
  std::vector<std::string> out;
  for (const auto& [company, bytes] : data) {
    std::string text = fmt::format("{:04x}:", company);
    for (uint8_t b : bytes) text += fmt::format("{:02x}", b);
    out.push_back(std::move(text));
  }
  return out;
}

std::string device_line(const Properties& p) {
  std::string services = "[";
  for (size_t i = 0; i < p.services.size(); ++i) services += (i ? ", " : "") + p.services[i].text();
  services += "]";
  std::string manu;
  // Each entry holds at least its "0553:" style prefix, so manu is empty only before the first one
  // and later entries get a space.
  for (const std::string& m : format_manufacturer_data(p.manufacturer_data)) manu += (manu.empty() ? "" : " ") + m;
  return fmt::format("[ble] {} addr {} rssi {} services {} manu {}", kelo::dbg(p.local_name), address_text(p.address),
                     kelo::dbg(p.rssi), services, manu);
}

}  // namespace zephlyn::ble
