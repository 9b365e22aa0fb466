// KELO_BLE_LIST: eight one-second scan passes per adapter, every device printed once per adapter.
#include "kelo_base/panic.h"
#include "zephlyn/ble/ble.h"
#include "zephlyn/ble/internal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace zephlyn::ble {

namespace {

constexpr uint64_t PASS_NS = 1'000'000'000;
constexpr int PASSES = 8;

// Logs the reason and returns the exit code, so callers can end with one return statement.
int failed(const std::string& why) {
  line(fmt::format("[ble] scan failed: {}", why));
  return 1;
}

}  // namespace

// Adapters are scanned one after another, so two of them take 16 s. The first failed lookup, scan
// start or listing ends the whole run with code 1; otherwise the result is 0, even if no device
// was found.
int list_devices_with(BleCentral& central, Clock& clock) {
  line("[ble] KELO_BLE_LIST: scanning for 8 s (bring the pads into range) \xE2\x80\xA6");
  kelo::Result<std::vector<std::shared_ptr<Adapter>>> adapters = central.adapters();
  if (!adapters) return failed(adapters.error());
  for (const std::shared_ptr<Adapter>& adapter : *adapters) {
    if (kelo::Status st = adapter->start_scan(); !st) return failed(st.error());
    // Starts empty for each adapter, so a device in range of two is printed under both.
    std::vector<Address> printed;
    for (int pass = 0; pass < PASSES; ++pass) {
      clock.sleep_ns(PASS_NS);
      kelo::Result<std::vector<std::shared_ptr<Peripheral>>> list = adapter->peripherals();
      if (!list) return failed(list.error());
      for (const std::shared_ptr<Peripheral>& p : *list) {
        const Address address = p->address();
        if (std::find(printed.begin(), printed.end(), address) != printed.end()) continue;
        kelo::Result<std::optional<Properties>> props = p->properties();
        if (!props || !*props) continue;  // tried again on the next pass
        // Marked only once its properties were read, so a device that had none yet still gets its
        // line in a later pass.
        printed.push_back(address);
        line(device_line(**props));
        if (const std::optional<PadKind> kind = from_advert(**props))
          line(
              fmt::format("[ble]   ^ Switch 2 pad ({}) \xE2\x80\x94 switch on Settings > Controls > Switch 2 "
                          "controllers (or KELO_BLE=1) to use it",
                          kind_text(*kind)));
      }
    }
  }
  line("[ble] scan complete");
  return 0;
}

void list_devices() {
  const int code = list_devices_with(*backend().central(), *backend().clock);
  // Flushed first, so the listing is written out before exit_now is called.
  std::fflush(stderr);
  kelo::exit_now(code);
}

}  // namespace zephlyn::ble
