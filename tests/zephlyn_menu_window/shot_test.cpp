// The settings screenshot's last step.
#include "zephlyn/window/settings_shot.h"

#include <gtest/gtest.h>

namespace zephlyn::window {
namespace {

// The first argument says whether the surface can be read back: true runs the write callback and
// returns 0 silently, false logs one line and returns 1.
TEST(SettingsShot, AnUnreadableSurfaceFailsTheRun) {
  std::vector<std::string> lines;
  int writes = 0;
  const auto sink = [&](const std::string& l) { lines.push_back(l); };
  EXPECT_EQ(settings_shot(
                true, [&] { ++writes; }, sink),
            0);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(settings_shot(
                false, [&] { ++writes; }, sink),
            1);
  // Still 1 from the first call: the failing call wrote nothing.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(lines, std::vector<std::string>{"[window] surface can't be read back; KELO_SETTINGS_SHOT capture skipped"});
}

}  // namespace
}  // namespace zephlyn::window
