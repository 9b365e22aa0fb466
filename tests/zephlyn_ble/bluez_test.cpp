// The BlueZ central against the stand-in BlueZ that bluez_mock.py puts on a private system bus: the
// listing of its adapter and devices, and one pad's connection from the feature commands to its
// disconnection.
#include "support.h"
#include "support/wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace ble_test;

// Standard error sent to a file while the object lives, readable as it grows (the connection's
// lines are the events the test waits for).
class StderrToFile {
 public:
  StderrToFile() : path_(std::filesystem::temp_directory_path() / ("kelo_bluez_stderr_" + std::to_string(::getpid()))) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::filesystem::remove(path_);
  }
  std::string text() const {
    std::fflush(stderr);
    std::stringstream s;
    s << std::ifstream(path_).rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

TEST(Bluez, ListsTheAdapterAndItsDevices) {
  auto central = kelo_sys::ble::bluez_central();
  auto adapters = central->adapters();
  ASSERT_TRUE(adapters) << adapters.error();
  ASSERT_EQ(adapters->size(), 1u);
  ManualClock clock;
  testing::internal::CaptureStderr();
  EXPECT_EQ(list_devices_with(*central, clock), 0);
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{
                "[ble] KELO_BLE_LIST: scanning for 8 s (bring the pads into range) \xE2\x80\xA6",
                "[ble] Some(\"Speaker\") addr 00:11:22:33:44:55 rssi Some(-79) services [] manu ",
                "[ble] Some(\"Pro Controller 2\") addr 98:B6:E9:00:00:01 rssi Some(-62) services "
                "[0000180f-0000-1000-8000-00805f9b34fb] manu 0553:0100037e056920",
                "[ble]   ^ Switch 2 pad (Pro) \xE2\x80\x94 switch on Settings > Controls > Switch 2 controllers "
                "(or KELO_BLE=1) to use it",
                "[ble] scan complete",
            }));
  // A peripheral is found by its address; an unknown address finds none.
  auto found = (*adapters)[0]->find_peripheral(addr(1));
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->address(), addr(1));
  auto missing = (*adapters)[0]->find_peripheral(addr(9));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(*missing);
  EXPECT_TRUE((*adapters)[0]->stop_scan());
}

TEST(Bluez, ABusWithoutBluezHasNoAdapter) {
  const char* empty = std::getenv("KELO_TEST_EMPTY_BUS");
  ASSERT_NE(empty, nullptr);
  auto central = kelo_sys::ble::bluez_central(empty);
  auto adapters = central->adapters();
  ASSERT_TRUE(adapters) << adapters.error();
  EXPECT_TRUE(adapters->empty());
  ManualClock clock;
  testing::internal::CaptureStderr();
  EXPECT_EQ(list_devices_with(*central, clock), 0);
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{"[ble] KELO_BLE_LIST: scanning for 8 s (bring the pads into range) \xE2\x80\xA6",
                                      "[ble] scan complete"}));
}

TEST(Bluez, APadConnectsStreamsAndEndsWithItsDisconnection) {
  BLE_ENABLED = true;
  auto central = kelo_sys::ble::bluez_central();
  auto adapters = central->adapters();
  ASSERT_TRUE(adapters && adapters->size() == 1u);
  std::shared_ptr<Adapter> adapter = (*adapters)[0];
  auto pad = adapter->find_peripheral(addr(1));
  ASSERT_TRUE(pad && *pad);
  std::optional<StderrToFile> err(std::in_place);
  kelo::Status result;
  std::thread t([&] { result = connection(*adapter, **pad, PadKind::Pro, system_clock()); });
  // The stand-in answers the input subscription with one report holding A.
  kelo_test::wait_until([] { return slots()[size_t(PadKind::Pro)].connected != 0; }, std::chrono::seconds(60));
  const BleSlot seen = slots()[size_t(PadKind::Pro)];
  // The LED command goes out with that report and its answer follows at once; it is handled before
  // the disconnection ends the stream.
  kelo_test::wait_until([&] { return err->text().find("player LED set") != std::string::npos; },
                        std::chrono::seconds(60));
  EXPECT_TRUE((*pad)->disconnect());
  t.join();
  const std::string text = err->text();
  err.reset();
  const std::vector<std::string> lines = lines_of(text);
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(seen.connected, 1u);
  EXPECT_EQ(seen.buttons, 0x08u);
  EXPECT_EQ(pad_state().buttons, zephlyn::input::BTN_A);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[ble] Pro: streaming input reports",
                                      "[ble] Pro: player LED set (after 1 send(s))", "[ble] Pro: disconnected"}));
}

}  // namespace
