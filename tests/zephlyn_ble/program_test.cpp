// The programs as their users start them: the listing of the built program on a machine without a
// Bluetooth stack and without its Bluetooth backend, and a Switch 2 pad's report reaching the demo game
// through the test build whose central is the in-memory one.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/program.h"

#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

using kelo_test::Outcome;
using kelo_test::slurp;

class Program : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zephlyn_ble_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cwd");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(Program, ListingWithoutABusEndsAtOnce) {
  // No system bus at that address: no Bluetooth stack, so no adapter.
  Outcome o = kelo_test::run_program(
      dir_, ZEPHLYN_EXE, {}, {{"KELO_BLE_LIST", ""}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("\n[ble] KELO_BLE_LIST: scanning for 8 s (bring the pads into range) \xE2\x80\xA6\n"
                       "[ble] scan complete\n"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(o.err.ends_with("[ble] scan complete\n")) << o.err;
  EXPECT_EQ(o.err.find("ROM"), std::string::npos) << "start-up went on after the listing";
}

TEST_F(Program, AProgramWithoutItsBluetoothBackendSaysWhichFileIsMissing) {
  // The backend is opened beside the executable; a copy of the program alone has none there.
  const fs::path lone = dir_ / "bin" / "zephlyn";
  fs::create_directories(lone.parent_path());
  fs::copy_file(ZEPHLYN_EXE, lone);
  Outcome o = kelo_test::run_program(dir_, lone.string(), {}, {{"KELO_BLE_LIST", ""}});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_TRUE(
      o.err.ends_with("[ble] KELO_BLE_LIST: scanning for 8 s (bring the pads into range) \xE2\x80\xA6\n"
                      "[ble] scan failed: the Bluetooth support could not be loaded: " +
                      (lone.parent_path() / "kelo_bluez.so").string() +
                      ": cannot open shared object file: No such file or directory\n"))
      << o.err;
}

TEST_F(Program, APadsReportReachesTheGame) {
  std::map<std::string, std::string> vars = {{"KELO_HEADLESS", "1"},     {"KELO_MAX_RETRACES", "60"},
                                             {"KELO_NO_THROTTLE", "1"},  {"KELO_GAME_DLL", DEMO_MODULE},
                                             {"KELO_DUMP_FRAMES", "60"}, {"KELO_NO_AUDIO", "1"}};
  const fs::path eep = dir_ / "data" / "Zephlyn" / "kelo.eep";
  const fs::path frame = dir_ / "cwd" / "tmp" / "frame_00060.png";
  std::string frames[2], saves[2];
  for (int on = 0; on < 2; ++on) {
    fs::remove(eep);
    vars["KELO_BLE"] = on ? "1" : "0";
    Outcome o = kelo_test::run_program(dir_, E2E_EXE, {DEMO_ROM}, vars);
    ASSERT_EQ(o.code, 0) << o.err;
    // Other threads print too, so the two lines need not be next to each other.
    const size_t connecting = o.err.find("[ble] connecting to \"Pro Controller 2\" (Pro)\n");
    const size_t streaming = o.err.find("[ble] Pro: streaming input reports\n");
    if (on) {
      EXPECT_NE(connecting, std::string::npos) << o.err;
      EXPECT_NE(streaming, std::string::npos) << o.err;
      EXPECT_LT(connecting, streaming) << o.err;
    } else {
      EXPECT_EQ(connecting, std::string::npos) << o.err;
      EXPECT_EQ(streaming, std::string::npos) << o.err;
    }
    saves[on] = slurp(eep);
    ASSERT_EQ(saves[on].size(), 2048u);
    if (o.err.find("[hle] no GPU adapter") == std::string::npos) frames[on] = slurp(frame);
  }
  // The demo's save record (from byte 52 of the first save file: magic, version, the most buttons held
  // at once, boots, the buttons ever pressed) keeps what the pad pressed.
  EXPECT_EQ(saves[0].substr(56, 6), std::string("\x02\x00\x00\x01\x00\x00", 6));
  EXPECT_EQ(saves[1].substr(56, 6), std::string("\x02\x01\x00\x01\x80\x00", 6)) << "A did not reach the game";
  if (frames[0].empty()) GTEST_SKIP() << "no GL: the frame dumps were not made";
  ASSERT_GT(frames[1].size(), 8u);
  EXPECT_TRUE(frames[0] != frames[1]) << "the held A did not change the frame";
}

}  // namespace
