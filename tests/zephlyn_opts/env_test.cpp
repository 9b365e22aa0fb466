/*
 * Checks how environment variables are read and described: the raw and text readers, the table of
 * known variables, and the rule that decides whether dialogs may open. The tests change the real
 * process environment, so those that read variables first clear the ones they depend on, and a
 * value left behind stays visible to later tests in the same process. The table test reads no
 * variable's value; it looks at the entries and at lookup by name.
 */
#include "zephlyn/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace zephlyn {
namespace {

TEST(Env, RawPresentAndText) {
  // The shell that starts the tests may already have the variable set, so absence has to be forced
  // before it is checked.
  unsetenv("KELO_TEST_VAR");
  EXPECT_FALSE(env::present("KELO_TEST_VAR"));
  EXPECT_EQ(env::raw("KELO_TEST_VAR"), std::nullopt);
  setenv("KELO_TEST_VAR", "", 1);
  EXPECT_TRUE(env::present("KELO_TEST_VAR"));  // a switch acts on an empty value too
  EXPECT_EQ(env::text("KELO_TEST_VAR"), "");
  // The byte 0xFF cannot occur in UTF-8. That makes this value present and readable as raw bytes,
  // while text() answers as if the variable were unset.
  setenv("KELO_TEST_VAR", "/tmp/\xFF", 1);
  EXPECT_TRUE(env::present("KELO_TEST_VAR"));
  EXPECT_EQ(env::raw("KELO_TEST_VAR"), "/tmp/\xFF");  // paths keep their bytes
  EXPECT_EQ(env::text("KELO_TEST_VAR"), std::nullopt);
}

TEST(Env, TableIsComplete) {
  // The set holds views, not copies, so the names in the table must outlive the loop.
  std::set<std::string_view> names;
  for (const env::Variable& v : env::variables()) {
    EXPECT_TRUE(names.insert(v.name).second) << "listed twice: " << v.name;
    EXPECT_FALSE(v.effect.empty()) << v.name;
    EXPECT_FALSE(v.when_unset.empty()) << v.name;
    // Compares addresses, not contents: find() has to return the very entry that variables()
    // lists, so neither may hand out a copy of the table.
    EXPECT_EQ(env::find(v.name), &v);
  }
  // Every variable of the command-line interface is in the table.
  for (const char* n : {"KELO_DATA_DIR",
                        "KELO_RESTARTED",
                        "KELO_RESTART_NOTICE",
                        "KELO_RESTART_REPORT",
                        "KELO_BUILD_ONLY",
                        "KELO_HEADLESS",
                        "KELO_MAX_RETRACES",
                        "KELO_NO_DIALOGS",
                        "KELO_GAME_DLL",
                        "KELO_NO_INPUT",
                        "KELO_ROM",
                        "KELO_NO_FILE_DIALOG",
                        "KELO_DROP_ROM",
                        "KELO_FILTER",
                        "KELO_WIDESCREEN",
                        "KELO_FPS",
                        "KELO_MSAA",
                        "KELO_SCALE",
                        "KELO_SCALE_FILTER",
                        "KELO_DISPLAY_MODE",
                        "KELO_FULLSCREEN_RES",
                        "KELO_VSYNC",
                        "KELO_OLED",
                        "KELO_FILL_SCREEN",
                        "KELO_INFINITE_LOD",
                        "KELO_INFINITE_VIEW_DISTANCE",
                        "KELO_HUD_OFFSETS",
                        "KELO_TEX_PACKS",
                        "KELO_FALLBACK_ADAPTER",
                        "KELO_WIN_SHOT",
                        "KELO_SETTINGS_SHOT",
                        "KELO_SETTINGS_KEYS",
                        "KELO_DUMP_FRAMES",
                        "KELO_GFX_SHOTS",
                        "KELO_FB_SHOTS",
                        "KELO_DUMP_HEIGHT",
                        "KELO_NO_GPU",
                        "KELO_DUMP_DL",
                        "KELO_DUMP_TEX",
                        "KELO_DUMP_HUD_REDRAW",
                        "KELO_DUMP_RDRAM",
                        "KELO_DUMP_PIXEL",
                        "KELO_STOP_MILESTONE",
                        "KELO_NO_THROTTLE",
                        "KELO_WALL_CLOCK",
                        "KELO_PROFILE_RETRACES",
                        "KELO_CAPTURE_DL",
                        "KELO_BLE",
                        "KELO_BLE_LIST",
                        "KELO_P2_INPUT",
                        "KELO_SPLITSCREEN",
                        "KELO_SPLIT_LAYOUT",
                        "KELO_SPLIT_COLLIDE",
                        "KELO_SPLIT_SHARE",
                        "KELO_RECORD_INPUT",
                        "KELO_INPUT_SCRIPT",
                        "KELO_INPUT_SCRIPT_P2",
                        "KELO_NO_AUDIO",
                        "KELO_AUDIO_VIRTUAL",
                        "KELO_DUMP_AUDIO",
                        "KELO_AUDIO_STATS",
                        "KELO_AUDIO_METER",
                        "KELO_RELOC",
                        "KELO_EEP",
                        "KELO_NO_EEPROM",
                        "KELO_START",
                        "KELO_P2_PILOT",
                        "KELO_TRACE_OS",
                        "KELO_WATCH",
                        "KELO_ZIG",
                        "KELO_DECOMP_DIR",
                        "KELO_DECOMP_ZIP",
                        "APPIMAGE",
                        "XDG_DATA_HOME",
                        "XDG_CACHE_HOME"})
    EXPECT_NE(env::find(n), nullptr) << n;
  // An unknown name gives nullptr, not a default entry.
  EXPECT_EQ(env::find("KELO_NOT_A_VARIABLE"), nullptr);
  // One entry of three kinds is pinned here. A Flag is read as 0 or 1, a Switch acts by being
  // present, so KELO_HEADLESS=0 still counts as headless, and a List holds several numbers.
  EXPECT_EQ(env::find("KELO_FILL_SCREEN")->kind, env::Kind::Flag);
  EXPECT_EQ(env::find("KELO_HEADLESS")->kind, env::Kind::Switch);
  EXPECT_EQ(env::find("KELO_DUMP_FRAMES")->kind, env::Kind::List);
}

TEST(Env, DialogsAllowedUnlessAnyOfFourIsPresent) {
  const char* four[] = {"KELO_HEADLESS", "KELO_MAX_RETRACES", "KELO_INPUT_SCRIPT", "KELO_NO_DIALOGS"};
  // One leftover from the caller's environment, such as KELO_HEADLESS in an automated run, would
  // already make the first expectation fail.
  for (const char* n : four) unsetenv(n);
  EXPECT_TRUE(dialogs_allowed());
  for (const char* n : four) {
    // The values "" and "0" prove that presence decides and the text is not parsed; reading these
    // variables as flags would break both cases.
    for (const char* value : {"", "0", "1"}) {
      setenv(n, value, 1);
      EXPECT_FALSE(dialogs_allowed()) << n << "=" << value;
    }
    // Removed before the next name is tried, so that each variable is shown to forbid dialogs by
    // itself. The check after it fails if dialogs_allowed() keeps an earlier answer.
    unsetenv(n);
    EXPECT_TRUE(dialogs_allowed()) << "read afresh after " << n;
  }
  setenv("KELO_NO_INPUT", "1", 1);  // not one of the four
  EXPECT_TRUE(dialogs_allowed());
}

}  // namespace
}  // namespace zephlyn
