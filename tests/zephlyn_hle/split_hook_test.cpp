// The retrace hook's split-screen follow-up, driven through the demo module's globals.
#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/pad_port.h"
#include "zephlyn/hle/hle.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/input/splitscreen.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace zi = zephlyn::input;

TEST(RetraceHook, FollowsTheGamesSplitScreen) {
  std::string t = (fs::temp_directory_path() / "kelo-split-hook-XXXXXX").string();
  const fs::path dir = mkdtemp(t.data());
  setenv("KELO_DATA_DIR", dir.c_str(), 1);
  unsetenv("KELO_SPLITSCREEN");
  unsetenv("KELO_P2_INPUT");
  kelo_game::memmap::init();
  ASSERT_TRUE(kelo_game::dylib::load(KELO_DEMO_MODULE));
  const kelo_game::dylib::GameModule& m = *kelo_game::dylib::game_module();

  zephlyn::hle::HleState state;
  auto slot = zephlyn::link::PacingSlot::make();
  uint64_t n = 0;
  auto retrace = [&] {
    testing::internal::CaptureStderr();
    zephlyn::hle::retrace_hook(*slot, state, {++n, 0, 0});
    return testing::internal::GetCapturedStderr();
  };

  // A request the game has not taken up keeps the settings row's pending value; none clears it.
  *m.split_req = 1;
  zephlyn::SPLIT_PENDING = 2;
  EXPECT_EQ(retrace(), "");
  EXPECT_EQ(zephlyn::SPLIT_PENDING.load(), 2);
  *m.split_req = -1;
  EXPECT_EQ(retrace(), "");
  EXPECT_EQ(zephlyn::SPLIT_PENDING.load(), 0);
  EXPECT_FALSE(zi::SPLITSCREEN_ACTIVE.load());

  // The game turns split-screen on with no gamepad: two ports, player 2 on any gamepad, the hint.
  *m.split = 1;
  *m.split_hint = 0;
  const std::string on = retrace();
  EXPECT_TRUE(on.starts_with("[input] split-screen on\n[config] saved ")) << on;
  EXPECT_TRUE(zi::SPLITSCREEN_ACTIVE.load());
  EXPECT_EQ(kelo_platform::PAD_PORT_COUNT.load(), 2);
  EXPECT_EQ(zi::active_p2_input(), zi::PlayerTwoInput::any_gamepad());
  EXPECT_EQ(*m.split_hint, 1);
  std::ifstream toml(dir / "kelo.toml");
  const std::string saved(std::istreambuf_iterator<char>(toml), {});
  EXPECT_EQ(saved, "[splitscreen]\nenabled = true\n");

  // A gamepad arrives: it goes to player 2 and the hint goes away at the next retrace, which
  // switches nothing.
  {
    std::lock_guard lock(zi::registry_lock());
    zi::registry().pads.push_back({"Pad", 7, {}});
    zi::registry().reassign = true;
    zi::publish(zi::registry());
  }
  EXPECT_EQ(retrace(), "");
  EXPECT_EQ(*m.split_hint, 0);

  // Off again: one port, no player 2; the hint is left as it was.
  *m.split = 0;
  *m.split_hint = 5;
  EXPECT_TRUE(retrace().starts_with("[input] split-screen off\n"));
  EXPECT_FALSE(zi::SPLITSCREEN_ACTIVE.load());
  EXPECT_EQ(kelo_platform::PAD_PORT_COUNT.load(), 1);
  EXPECT_EQ(zi::active_p2_input(), std::nullopt);
  EXPECT_EQ(*m.split_hint, 5);
  fs::remove_all(dir);
}

}  // namespace
