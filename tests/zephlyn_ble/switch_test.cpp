// The switch and its start-up, the slot table, and the KELO_BLE_LIST listing over the in-memory
// central. Every case runs in a process of its own, so the once-per-process state starts fresh.
#include "support.h"
#include "zephlyn/input/split.h"
#include "zephlyn/menu/ble_switch.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace ble_test;
namespace fs = std::filesystem;
namespace zi = zephlyn::input;

// Gives each case an empty data folder, no KELO_BLE and a backend that records thread starts
// instead of making threads. The switch works on process-wide state, so a case sets its variables,
// kelo.toml and thread_error_ before it calls start().
class Switch : public testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kelo-ble-XXXXXX").string();
    // mkdtemp writes the final name over the X's in t's own buffer and returns a pointer into it,
    // so t has to be a writable string; dir_ takes its own copy before t goes away.
    dir_ = mkdtemp(t.data());
    setenv("KELO_DATA_DIR", dir_.c_str(), 1);
    unsetenv("KELO_BLE");
    // The thread's body is the unnamed second argument and is dropped, so no pad code runs beside
    // the test. The name is recorded before the error is returned, so a failed start counts in
    // started_ too.
    set_backend({nullptr, nullptr, [this](const std::string& name, std::function<void()>) -> kelo::Status {
                   started_.push_back(name);
                   if (thread_error_) return kelo::unexpected(*thread_error_);
                   return {};
                 }});
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // start() looks for it.
  void toml(const std::string& text) { std::ofstream(dir_ / "kelo.toml") << text; }

  fs::path dir_;
  std::vector<std::string> started_;
  // Read at each thread start, not when the backend is set, so a case can fill it in after SetUp.
  std::optional<std::string> thread_error_;
};

TEST_F(Switch, WithoutStartNothingSwitchesOn) {
  EXPECT_EQ(forced_by(), "KELO_NO_INPUT");
  set_enabled(true);
  EXPECT_FALSE(BLE_ENABLED.load());
  EXPECT_TRUE(started_.empty());
}

// The blanks around the 0 are trimmed before the word is read.
TEST_F(Switch, TheVariableWinsOverTheSettingAndNamesItself) {
  toml("[input.ble]\nenabled = true\n");
  setenv("KELO_BLE", " 0 ", 1);
  start();
  EXPECT_FALSE(BLE_ENABLED.load());
  EXPECT_EQ(forced_by(), "KELO_BLE");
  EXPECT_TRUE(started_.empty()) << "switching off before the first switch-on started the thread";
}

TEST_F(Switch, AnUnknownWordWarnsOnceAndTheSettingDecides) {
  toml("[input.ble]\nenabled = true\n");
  setenv("KELO_BLE", "maybe", 1);
  testing::internal::CaptureStderr();
  start();
  // Still inside the capture: asking for the variable again after start() must not print the
  // warning a second time.
  EXPECT_EQ(env_ble(), zephlyn::opts::Flag::Unset);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ble] KELO_BLE=\"maybe\" not understood (use 1 or 0); ignoring\n");
  EXPECT_TRUE(BLE_ENABLED.load());
  EXPECT_EQ(forced_by(), std::nullopt);
  EXPECT_EQ(started_, (std::vector<std::string>{"kelo-ble"}));
  // Off and on again: the thread is started once per process.
  set_enabled(false);
  set_enabled(true);
  EXPECT_EQ(started_.size(), 1u);
}

// flag_word takes its word as an argument and leaves the variable unread, so the first env_ble()
// below is the one whose answer is kept. Words match in lower case only, and an unknown one gives
// nullopt, not false.
TEST_F(Switch, WordsOfTheVariableAreReadOnce) {
  for (const char* on : {"1", "on", "yes", "true"}) EXPECT_EQ(zi::flag_word(on), true) << on;
  for (const char* off : {"0", "no", "off", "false"}) EXPECT_EQ(zi::flag_word(off), false) << off;
  for (const char* other : {"On", "TRUE", "2", "", "y"}) EXPECT_EQ(zi::flag_word(other), std::nullopt) << other;
  setenv("KELO_BLE", "\tyes\n", 1);
  EXPECT_EQ(env_ble(), zephlyn::opts::Flag::On);
  setenv("KELO_BLE", "0", 1);
  EXPECT_EQ(env_ble(), zephlyn::opts::Flag::On) << "KELO_BLE was read again";
}

TEST_F(Switch, WithoutSettingOrVariableTheControllersAreOff) {
  start();
  EXPECT_FALSE(BLE_ENABLED.load());
  EXPECT_EQ(forced_by(), std::nullopt);
}

TEST_F(Switch, AThreadThatCannotStartSaysSoAndSetsTheStatus) {
  thread_error_ = "Resource temporarily unavailable";
  setenv("KELO_BLE", "on", 1);
  testing::internal::CaptureStderr();
  start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ble] could not start thread: Resource temporarily unavailable\n");
  // The switch keeps the wanted state although no thread runs; the failure shows in the adapter
  // status alone.
  EXPECT_TRUE(BLE_ENABLED.load());
  EXPECT_EQ(BLE_ADAPTER_STATUS.load(), 2);
  set_enabled(true);
  EXPECT_EQ(started_.size(), 1u) << "the start was tried again";
}

TEST_F(Switch, SlotsFollowTheSwitch) {
  // Stands in for start(), without which set_enabled(true) changes nothing.
  BLE_STARTED = true;
  set_enabled(true);
  store_slot(PadKind::JoyConL, BleSlot{1, 0, 0, 0, 0, 0x100000});
  store_slot(PadKind::Pro, BleSlot{1, 0, 0, 0, 0, 0x08 | 0x1000});
  EXPECT_TRUE(any_connected());
  EXPECT_TRUE(menu_button_held());
  // Both pads are merged into one state: A comes from one slot and L from the other. The held menu
  // button is not among these buttons and is told by menu_button_held() alone.
  EXPECT_EQ(pad_state().buttons, zi::BTN_A | zi::BTN_L);
  // Off: nothing is connected at once, before the pad threads have ended.
  set_enabled(false);
  EXPECT_FALSE(any_connected());
  EXPECT_FALSE(menu_button_held());
  EXPECT_EQ(pad_state().word(), 0u);
  EXPECT_EQ(slots()[0].connected, 0u);
  // A connected report of an ending connection is dropped; a disconnected slot is stored.
  store_slot(PadKind::Pro, BleSlot{1, 0, 0, 0, 0, 0x08});
  EXPECT_EQ(slots()[2].connected, 0u);
  store_slot(PadKind::Pro, BleSlot{0, 0, 0, 0, 0, 0x77});
  EXPECT_EQ(slots()[2].buttons, 0x77u);
  // Switching off cleared the slots rather than hiding them, so a pad counts as connected again
  // only after a new report.
  set_enabled(true);
  EXPECT_FALSE(any_connected()) << "switching on brought slots back";
}

TEST_F(Switch, TheMenuSeesTheSwitchAndTheSlots) {
  zephlyn::menu::MenuSwitch menu;
  EXPECT_EQ(menu.ble_forced_by(), "KELO_NO_INPUT");
  start();
  menu.set_ble_enabled(true);
  EXPECT_EQ(started_.size(), 1u);
  store_slot(PadKind::JoyConR, BleSlot{1, 0, 0, 0, 0, 0});
  BLE_ADAPTER_STATUS = 1;
  // A snapshot: it has to be taken again after the switch changes. Its connected flags are in slot
  // order, left Joy-Con, right Joy-Con, Pro.
  zephlyn::menu::BleStatus s = menu.ble_status();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.adapter_status, 1);
  EXPECT_FALSE(s.connected[0]);
  EXPECT_TRUE(s.connected[1]);
  EXPECT_FALSE(s.connected[2]);
  menu.set_ble_enabled(false);
  s = menu.ble_status();
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.connected[1]);
}

class Listing : public testing::Test {
 protected:
  // Runs one listing and returns its stderr lines. A wrong exit code is a non-fatal failure, so
  // the lines are still compared. The central outlives the call, so a case can change its faults
  // between two listings.
  std::vector<std::string> list(int want_code) {
    testing::internal::CaptureStderr();
    const int code = list_devices_with(central_, clock_);
    std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
    EXPECT_EQ(code, want_code);
    return lines;
  }
  FakeCentral central_;
  ManualClock clock_;
};

const std::string FIRST = "[ble] KELO_BLE_LIST: scanning for 8 s (bring the pads into range) \xE2\x80\xA6";

TEST_F(Listing, NoAdapterEndsAtOnce) {
  EXPECT_EQ(list(0), (std::vector<std::string>{FIRST, "[ble] scan complete"}));
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(Listing, EachDeviceOncePerAdapterAndPadsRecognised) {
  auto a = central_.add_adapter();
  auto b = central_.add_adapter();
  // This pad has no name and is recognised by its manufacturer data, where the product number
  // stands low byte first: 0x2069 ends the printed data as 6920.
  auto pro = pad(1, std::nullopt, 0x2069);
  pro->props.rssi = -62;
  a->add(pro);
  auto hidden = pad(2, "Joy-Con 2 (R)");
  // A device without properties, or whose properties fail to read, is left out without a line and
  // does not end the listing.
  hidden->no_properties = true;
  a->add(hidden);
  auto broken = pad(3, "Joy-Con 2 (R)");
  broken->properties_error = "gone";
  a->add(broken);
  b->add(pro);
  auto speaker = pad(4, "Speaker");
  speaker->props.rssi.reset();
  speaker->props.manufacturer_data[0x004c] = {0x02, 0x15};
  b->add(speaker);
  const std::string pro_line = "[ble] None addr 98:B6:E9:00:00:01 rssi Some(-62) services [] manu 0553:0100037e056920";
  const std::string pad_line =
      "[ble]   ^ Switch 2 pad (Pro) \xE2\x80\x94 switch on Settings > Controls > Switch 2 controllers (or KELO_BLE=1) "
      "to use it";
  EXPECT_EQ(list(0), (std::vector<std::string>{FIRST, pro_line, pad_line, pro_line, pad_line,
                                               "[ble] Some(\"Speaker\") addr 98:B6:E9:00:00:04 rssi None services [] "
                                               "manu 004c:0215",
                                               "[ble] scan complete"}));
  // Each of the two adapters gets its own 8 s, in steps of one second: 2 x 8 = 16 sleeps. The pads
  // are seen at many steps but printed once per adapter.
  EXPECT_EQ(clock_.sleeps, std::vector<uint64_t>(16, 1000 * MS));
  EXPECT_TRUE(a->scanning()) << "the scan is left running";
}

// Fails three stages in turn: finding the adapters, starting the scan and listing the devices.
// Each fault is cleared before the next is set, so the last line belongs to the new one.
TEST_F(Listing, FailuresEndWithExitCodeOne) {
  central_.adapters_error = "org.freedesktop.DBus.Error.AccessDenied";
  EXPECT_EQ(list(1), (std::vector<std::string>{FIRST, "[ble] scan failed: org.freedesktop.DBus.Error.AccessDenied"}));
  central_.adapters_error.reset();
  auto a = central_.add_adapter();
  a->scan_error = "org.bluez.Error.NotReady";
  EXPECT_EQ(list(1).back(), "[ble] scan failed: org.bluez.Error.NotReady");
  a->scan_error.reset();
  a->list_error = "no reply";
  EXPECT_EQ(list(1).back(), "[ble] scan failed: no reply");
}

}  // namespace
