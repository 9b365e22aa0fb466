// The demo game played headless in this process with SDL virtual joysticks as its gamepads: a
// press goes through the input thread, the controller ports and the game's osContGetReadData, and
// the demo's HUD bar (as long as 40 + 16 per button held on port 0, in N64 pixels from x 16, rows
// 12-20) shows it in the frame dump.
#include "kelo_base/panic.h"
#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/cont.h"
#include "kelo_platform/eeprom.h"
#include "kelo_platform/pad_port.h"
#include "kelo_platform/pi_rom.h"
#include "support/program.h"
#include "support/virtual_pad.h"
#include "support/wait.h"
#include "zephlyn/hle/hle.h"
#include "zephlyn/input/gamepad_sdl.h"
#include "zephlyn/input/splitscreen.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kelo_platform::PAD_PORTS;
using namespace zephlyn::input;

constexpr int RETRACES = 30;

class Play : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zephlyn_gamepad_play_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    setenv("KELO_DATA_DIR", dir_.c_str(), 1);
    setenv("KELO_NO_THROTTLE", "1", 1);
    setenv("KELO_NO_AUDIO", "1", 1);
    setenv("KELO_MAX_RETRACES", std::to_string(RETRACES).c_str(), 1);
    setenv("KELO_DUMP_FRAMES", std::to_string(RETRACES).c_str(), 1);
    kelo_game::memmap::init();
    ASSERT_TRUE(kelo_game::dylib::load(DEMO_MODULE));
    auto rom = kelo_platform::pi::load_rom(fs::path(DEMO_ROM));
    ASSERT_TRUE(rom) << rom.error().text();
    kelo_platform::headless::set_eeprom_path(dir_ / "kelo.eep");
    start_ = sdl_input_start(false);  // SDL set up here, as start-up does on the main thread
  }
  void TearDown() override {
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir_);
  }

  SDL_Joystick* pad(const char* name) { return kelo_test::open_virtual_pad(kelo_test::attach_virtual_pad(name)); }

  // Waits (bounded) until the input thread has published `want` on the port.
  static bool published(size_t port, uint32_t want) {
    return kelo_test::wait_until([&] { return PAD_PORTS[port].held.load() == want; }, std::chrono::seconds(60));
  }

  void play() {
    EXPECT_EQ(zephlyn::hle::run(std::nullopt, std::nullopt, zephlyn::link::PacingSlot::make()),
              zephlyn::hle::StopReason::RetraceLimit);
  }

  // The HUD bar of the dumped frame: how many held buttons its length shows; none without a frame
  // (no GL here).
  std::optional<int> bar_buttons() {
    uint32_t w = 0, h = 0;
    const fs::path frame = dir_ / "tmp" / fmt::format("frame_{:05}.png", RETRACES);
    const std::vector<uint8_t> rgba = kelo_test::read_png(frame, w, h);
    if (rgba.empty()) return std::nullopt;
    const auto px = [&](int n64_x) {
      const size_t x = static_cast<size_t>(n64_x) * w / 320, y = size_t{16} * h / 240;
      const uint8_t* p = &rgba[(y * w + x) * 4];
      return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    const auto bar = px(20);
    int buttons = 0;
    while (buttons < 16 && px(16 + 40 + 16 * buttons + 8) == bar) ++buttons;
    return buttons;
  }

  // The buttons ever pressed on port 0 in the demo's save record (at byte 52 of the first save file,
  // the buttons at 8-9 of the record).
  uint16_t saved_buttons() const {
    const std::string eep = kelo_test::slurp(dir_ / "kelo.eep");
    constexpr size_t at = 52 + 8;
    return eep.size() < at + 2 ? 0xFFFF : static_cast<uint16_t>(uint8_t(eep[at]) << 8 | uint8_t(eep[at + 1]));
  }

  fs::path dir_;
  InputThreadStart start_;
};

TEST_F(Play, PressReachesTheGame) {
  SDL_Joystick* j = pad("First");
  SDL_JoystickSetVirtualButton(j, 0, SDL_PRESSED);  // A
  SDL_JoystickSetVirtualAxis(j, kelo_test::VAXIS_LX, 32767);
  spawn_thread(std::move(start_));
  ASSERT_TRUE(published(0, PadState{BTN_A, 80, 0}.word())) << PAD_PORTS[0].held.load();
  play();
  // The game read it on port 0 and saved it among the buttons ever pressed.
  EXPECT_EQ(PAD_PORTS[0].delivered.load(), BTN_A);
  EXPECT_EQ(saved_buttons(), BTN_A);
  const std::optional<int> bar = bar_buttons();
  if (!bar) GTEST_SKIP() << "no frame dump (no GL)";
  EXPECT_EQ(*bar, 1);
}

TEST_F(Play, PlayerTwosPadDrivesPortOneOnly) {
  setenv("KELO_SPLITSCREEN", "1", 1);
  setenv("KELO_P2_INPUT", "gamepad", 1);
  start_splitscreen();
  SDL_Joystick* first = pad("First");
  SDL_Joystick* second = pad("Second");
  SDL_JoystickSetVirtualButton(first, 0, SDL_PRESSED);   // A on player 1's pad
  SDL_JoystickSetVirtualButton(second, 1, SDL_PRESSED);  // B on player 2's
  SDL_JoystickSetVirtualButton(second, 6, SDL_PRESSED);  // and Start
  spawn_thread(std::move(start_));
  ASSERT_TRUE(published(1, BTN_B | BTN_START)) << PAD_PORTS[1].held.load();
  ASSERT_TRUE(published(0, BTN_A)) << PAD_PORTS[0].held.load();
  play();
  EXPECT_EQ(PAD_PORTS[0].delivered.load(), BTN_A);
  EXPECT_EQ(PAD_PORTS[1].delivered.load(), uint32_t{BTN_B | BTN_START});
  // In split screen each player's HUD sits in its own view, so the ports and the save carry the check.
  EXPECT_EQ(saved_buttons(), BTN_A) << "port 0 carries player 1's A alone";
}

}  // namespace

// The input thread runs until the process ends, as in the program: the process ends without running
// static destructors under it.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  kelo::exit_now(RUN_ALL_TESTS());
}
