// Split-screen at run time: start-up, the switch the game host makes, the settings page's choice and
// the missing-controller hint. Each case runs in its own process: the data folder and its kelo.toml
// are chosen before the settings are first read.
#include "zephlyn/input/splitscreen.h"
#include "kelo_platform/pad_port.h"
#include "kelo_sys/files.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/input/scripts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace zephlyn::input;
using kelo_platform::PAD_PORT_COUNT;
namespace fs = std::filesystem;

namespace {

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class F>
std::string captured_stderr(F&& fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// A fresh data folder whose kelo.toml holds `toml` (no file when empty), the environment cleared of
// the split-screen variables, and split-screen off.
class Split : public ::testing::Test {
 protected:
  void use_settings(std::string_view toml) {
    if (!dir_.empty()) fs::remove_all(dir_);
    std::string t = (fs::temp_directory_path() / "kelo-split-XXXXXX").string();
    dir_ = mkdtemp(t.data());
    if (!toml.empty()) std::ofstream(dir_ / "kelo.toml") << toml;
    setenv("KELO_DATA_DIR", dir_.c_str(), 1);
  }
  void SetUp() override {
    for (const char* v : {"KELO_SPLITSCREEN", "KELO_P2_INPUT"}) unsetenv(v);
    use_settings("[graphics]\nmsaa = 4\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path toml() const { return dir_ / "kelo.toml"; }
  std::string saved_line() const { return "[config] saved " + toml().string() + "\n"; }

  fs::path dir_;
};

TEST_F(Split, OnAndOffCarryTheChoiceAndSaveTheState) {
  // A page choice while split-screen is off waits in the page's slot.
  set_configured_p2_input(PlayerTwoInput::keyboard());
  EXPECT_EQ(active_p2_input(), std::nullopt);
  EXPECT_EQ(p2_input(), PlayerTwoInput::keyboard());

  EXPECT_EQ(captured_stderr([] { follow_split(true); }), "[input] split-screen on\n" + saved_line());
  EXPECT_TRUE(SPLITSCREEN_ACTIVE.load());
  EXPECT_EQ(PAD_PORT_COUNT.load(), 2);
  EXPECT_EQ(active_p2_input(), PlayerTwoInput::keyboard());
  EXPECT_EQ(page_p2_choice(), std::nullopt);
  EXPECT_EQ(bytes_of(toml()), "[graphics]\nmsaa = 4\n\n[splitscreen]\nenabled = true\n");

  // While it runs a page choice applies at once.
  set_configured_p2_input(PlayerTwoInput::gamepad("Arcade Stick"));
  EXPECT_EQ(active_p2_input(), PlayerTwoInput::gamepad("Arcade Stick"));
  EXPECT_EQ(page_p2_choice(), std::nullopt);

  EXPECT_EQ(captured_stderr([] { follow_split(false); }), "[input] split-screen off\n" + saved_line());
  EXPECT_FALSE(SPLITSCREEN_ACTIVE.load());
  EXPECT_EQ(PAD_PORT_COUNT.load(), 1);
  EXPECT_EQ(active_p2_input(), std::nullopt);
  EXPECT_EQ(page_p2_choice(), PlayerTwoInput::gamepad("Arcade Stick"));
  // false is the default: the key goes, and the table it leaves empty with it.
  EXPECT_EQ(bytes_of(toml()), "[graphics]\nmsaa = 4\n\n");

  // Entering again offers the choice that was in force when it was left.
  captured_stderr([] { follow_split(true); });
  EXPECT_EQ(active_p2_input(), PlayerTwoInput::gamepad("Arcade Stick"));
}

TEST_F(Split, WithoutAPageChoiceTheConfiguredInputIsUsed) {
  setenv("KELO_P2_INPUT", "ble", 1);
  captured_stderr([] { follow_split(true); });
  EXPECT_EQ(active_p2_input(), PlayerTwoInput::ble());
  EXPECT_EQ(p2_input(), PlayerTwoInput::ble());
}

TEST_F(Split, TheVariableSetLeavesTheFileAlone) {
  struct Case {
    const char* value;
    bool saved;
    std::string_view warning;
  } cases[] = {
      {"1", false, ""},
      {"off", false, ""},
      {"maybe", true, "[input] KELO_SPLITSCREEN=\"maybe\" not understood (use 1 or 0); ignoring\n"},
  };
  bool on = false;
  for (const Case& c : cases) {
    setenv("KELO_SPLITSCREEN", c.value, 1);
    on = !on;
    const std::string before = bytes_of(toml());
    const std::string line = fmt::format("[input] split-screen {}\n", on ? "on" : "off");
    EXPECT_EQ(captured_stderr([&] { follow_split(on); }),
              line + std::string(c.warning) + (c.saved ? saved_line() : std::string()))
        << c.value;
    EXPECT_EQ(SPLITSCREEN_ACTIVE.load(), on) << c.value;
    if (c.saved) EXPECT_NE(bytes_of(toml()), before) << c.value;
    else EXPECT_EQ(bytes_of(toml()), before) << c.value;
  }
}

// File operations whose rename fails, as a full disk or a lost permission would.
struct FailingRename : kelo_sys::FileOps {
  int rename(const char*, const char*) override { return -ENOSPC; }
};

TEST_F(Split, AFailedSaveIsReportedAndTheSwitchStands) {
  const std::string before = bytes_of(toml());
  FailingRename ops;
  std::string err;
  {
    kelo_sys::ScopedFileOps scoped(ops);
    err = captured_stderr([] { follow_split(true); });
  }
  EXPECT_EQ(err, "[input] split-screen on\n[input] split-screen not saved: writing kelo.toml: renaming " +
                     kelo_sys::files::temp_path(toml(), ".new").native() + " to " + toml().native() + ": " +
                     kelo_sys::os_error_text(ENOSPC) + "\n");
  EXPECT_TRUE(SPLITSCREEN_ACTIVE.load());
  EXPECT_EQ(PAD_PORT_COUNT.load(), 2);
  EXPECT_EQ(bytes_of(toml()), before);
  EXPECT_FALSE(fs::exists(dir_ / "kelo.toml.new"));
}

TEST_F(Split, StartFollowsTheVariableOnly) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"yes", true}, {"YES", false}, {"0", false}, {nullptr, false}};
  for (const Case& c : cases) {
    if (c.value) setenv("KELO_SPLITSCREEN", c.value, 1);
    else unsetenv("KELO_SPLITSCREEN");
    SPLITSCREEN_ACTIVE = false;
    PAD_PORT_COUNT = 1;
    set_p2_input(std::nullopt);
    captured_stderr([] { start_splitscreen(); });
    EXPECT_EQ(SPLITSCREEN_ACTIVE.load(), c.on) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(PAD_PORT_COUNT.load(), c.on ? 2 : 1) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(active_p2_input(), c.on ? std::optional(PlayerTwoInput::any_gamepad()) : std::nullopt);
  }
}

TEST_F(Split, StartFallsBackToTheSettings) {
  use_settings("[splitscreen]\nenabled = true\np2_input = \"Keyboard\"\n");
  setenv("KELO_SPLITSCREEN", "false", 1);
  start_splitscreen();
  EXPECT_FALSE(SPLITSCREEN_ACTIVE.load());
  unsetenv("KELO_SPLITSCREEN");
  start_splitscreen();
  EXPECT_TRUE(SPLITSCREEN_ACTIVE.load());
  EXPECT_EQ(PAD_PORT_COUNT.load(), 2);
  EXPECT_EQ(active_p2_input(), PlayerTwoInput::keyboard());
}

TEST_F(Split, ControllerMissingHint) {
  using P = PlayerTwoInput;
  struct Case {
    P p2;
    std::vector<std::string> pads;
    bool missing;
  } cases[] = {
      {P::ble(), {}, false},
      {P::keyboard(), {}, true},
      {P::keyboard(), {"Pad"}, false},
      {P::any_gamepad(), {}, true},
      {P::any_gamepad(), {"Pad"}, false},  // a lone pad goes to player 2
      {P::any_gamepad(), {"Pad", "Pad"}, false},
      {P::gamepad("Arcade Stick"), {"Pad"}, true},
      {P::gamepad("Arcade Stick"), {"Pad", "Arcade Stick"}, false},
      {P::gamepad("Pad#2"), {"Pad"}, true},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(registry_lock());
      PadRegistry& reg = registry();
      reg.pads.clear();
      for (size_t i = 0; i < c.pads.size(); ++i) reg.pads.push_back({c.pads[i], i + 1, {}});
    }
    set_p2_input(c.p2);  // a fresh assignment
    EXPECT_EQ(p2_controller_missing(), c.missing) << c.pads.size() << " pads, " << c.p2.name;
    EXPECT_EQ(pad_names(), c.pads);
  }
  // Player 2's script counts as player 2's controller, for a gamepad choice only.
  {
    std::lock_guard lock(registry_lock());
    registry().pads.clear();
  }
  install_script(1, {});
  set_p2_input(P::any_gamepad());
  EXPECT_FALSE(p2_controller_missing());
  set_p2_input(P::keyboard());
  EXPECT_TRUE(p2_controller_missing());
}

}  // namespace
