// The settings screenshot's keys and its last step.
#include "zephlyn/window/settings_shot.h"

#include <gtest/gtest.h>

#include "zephlyn/input/names.h"

namespace zephlyn::window {
namespace {

TEST(SettingsKeys, NamesInOrderBlanksSkippedUnknownsReported) {
  std::vector<std::string> lines;
  const auto sink = [&](const std::string& l) { lines.push_back(l); };
  const auto k = [](std::string_view n) { return *input::parse_key(n); };
  EXPECT_EQ(settings_keys("ArrowDown, ArrowDown,, Enter", sink),
            (std::vector<uint8_t>{k("ArrowDown"), k("ArrowDown"), k("Enter")}));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(settings_keys(" Nope ,Escape,", sink), std::vector<uint8_t>{k("Escape")});
  EXPECT_EQ(lines, std::vector<std::string>{"[window] KELO_SETTINGS_KEYS: unknown key Nope"});
  EXPECT_TRUE(settings_keys("", sink).empty());
}

TEST(SettingsShot, AnUnreadableSurfaceFailsTheRun) {
  std::vector<std::string> lines;
  int writes = 0;
  const auto sink = [&](const std::string& l) { lines.push_back(l); };
  EXPECT_EQ(settings_shot(true, [&] { ++writes; }, sink), 0);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(settings_shot(false, [&] { ++writes; }, sink), 1);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(lines, std::vector<std::string>{"[window] surface can't be read back; KELO_SETTINGS_SHOT capture skipped"});
}

}  // namespace
}  // namespace zephlyn::window
