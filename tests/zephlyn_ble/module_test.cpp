// The BlueZ central without its backend: the program opens kelo_bluez.so at the first adapter lookup,
// and a missing one is an error of the lookup that names the file, seen by the listing as a failed scan.
#include "support.h"

#include "kelo_sys/module.h"

#include <gtest/gtest.h>

namespace {

using namespace ble_test;

TEST(BluezModule, AMissingBackendFailsTheLookupWithItsName) {
  kelo_sys::module::substitute(kelo_sys::ble::BLUEZ_MODULE, "kelo_absent_bluez.so");
  auto central = kelo_sys::ble::bluez_central();
  const std::string why =
      "the Bluetooth support could not be loaded: kelo_absent_bluez.so: cannot open shared object file: No such file "
      "or directory";
  for (int ask = 0; ask < 2; ++ask) {
    auto adapters = central->adapters();
    ASSERT_FALSE(adapters);
    EXPECT_EQ(adapters.error(), why) << "ask " << ask;
  }
  ManualClock clock;
  testing::internal::CaptureStderr();
  EXPECT_EQ(list_devices_with(*central, clock), 1);
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{"[ble] KELO_BLE_LIST: scanning for 8 s (bring the pads into range) \xE2\x80\xA6",
                                      "[ble] scan failed: " + why}));
}

}  // namespace
