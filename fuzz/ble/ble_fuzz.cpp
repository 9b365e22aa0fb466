// Switch 2 adverts and input reports over arbitrary bytes. The input is cut into an advert (a local
// name and manufacturer-data entries) and a run of reports, each as long as its leading byte says;
// recognition never fails, the device line names the advert's own bytes, a report shorter than the
// minimum gives nothing and leaves the travels alone, and every other gives sticks within -1..1 from
// travels that only grow, its own button word, and a combined pad state without D-pad bits and with
// a stick inside the N64 range.
#include "zephlyn/ble/protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

namespace {

using namespace zephlyn::ble;

struct Reader {
  std::span<const uint8_t> rest;
  uint8_t byte() {
    if (rest.empty()) return 0;
    const uint8_t b = rest[0];
    rest = rest.subspan(1);
    return b;
  }
  std::span<const uint8_t> take(size_t n) {
    n = std::min(n, rest.size());
    std::span<const uint8_t> out = rest.first(n);
    rest = rest.subspan(n);
    return out;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{std::span<const uint8_t>(data, size)};
  Properties p;
  const uint8_t name_len = in.byte();
  if (name_len != 0xFF) {
    const std::span<const uint8_t> name = in.take(name_len);
    p.local_name = std::string(name.begin(), name.end());
  }
  for (uint8_t entries = in.byte() & 3; entries > 0; --entries) {
    const uint8_t lo = in.byte();
    const uint16_t company = static_cast<uint16_t>(lo | in.byte() << 8);
    const std::span<const uint8_t> bytes = in.take(in.byte() & 15);
    p.manufacturer_data[company].assign(bytes.begin(), bytes.end());
  }
  const std::optional<PadKind> kind = from_advert(p);
  const std::string line = device_line(p);
  check(line.starts_with("[ble] "));
  const std::vector<std::string> manu = format_manufacturer_data(p.manufacturer_data);
  check(manu.size() == p.manufacturer_data.size());
  for (const std::string& m : manu) check(m.size() >= 5 && m[4] == ':' && line.find(m) != std::string::npos);
  const std::string text = Uuid{}.text();
  check(Uuid::parse(text) == Uuid{});

  StickTravel travel;
  travel.fill(INITIAL_TRAVEL);
  Slots slots{};
  while (!in.rest.empty()) {
    const std::span<const uint8_t> report = in.take(in.byte());
    const StickTravel before = travel;
    const std::optional<Report> r = read_report(travel, report);
    check(r.has_value() == (report.size() >= REPORT_MIN));
    if (!r) {
      check(travel == before);
      continue;
    }
    check(r->buttons ==
          (uint32_t{report[4]} | uint32_t{report[5]} << 8 | uint32_t{report[6]} << 16 | uint32_t{report[7]} << 24));
    const Sticks& s = r->sticks;
    bool grew = false;
    for (size_t i = 0; i < travel.size(); ++i) {
      check(travel[i] >= before[i] && travel[i] >= INITIAL_TRAVEL && travel[i] <= 2048);
      if (travel[i] / 100 > before[i] / 100) grew = true;
    }
    check(grew == s.grew);
    for (float v : {s.lx, s.ly, s.rx, s.ry}) check(v >= -1.0f && v <= 1.0f);
    slots[static_cast<size_t>(kind.value_or(PadKind::Pro))] = BleSlot{1, s.lx, s.ly, s.rx, s.ry, r->buttons};
    const zephlyn::input::PadState st = combine(slots);
    check((st.buttons & 0x0F00) == 0);
    check(st.stick_x >= -80 && st.stick_x <= 80 && st.stick_y >= -80 && st.stick_y <= 80);
  }
  return 0;
}
