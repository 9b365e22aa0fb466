// The display-option decisions: variable, then key, then default, with the option warning.
#include <gtest/gtest.h>

#include "zephlyn/settings/display.h"

namespace zo = zephlyn::opts;
namespace zr = zephlyn::opts::rules;
namespace zs = zephlyn::settings;

namespace {

// Pins how the display rules settle on a value when a variable's text, a settings record and a
// fallback compete. The inputs are passed as arguments, so a case sets no real environment
// variable and reads no file: nullopt stands for an unset variable, and a default-built Settings
// for a file with no keys. Key cases go through the settings loader with a callback that drops its
// messages. Warning cases capture stderr around the call and compare the whole text, so a missing,
// repeated or extra line fails as surely as a wrong value.
zs::Settings with(std::string_view toml) {
  return zs::from_text(toml, [](const std::string&) {});
}

std::string warning(std::string_view name, std::string_view value, std::string_view hint) {
  return zo::not_understood_line(name, value, hint) + "\n";
}

TEST(DisplayRules, VariableThenKeyThenDefault) {
  const zs::Settings none;
  // The odd capitals and the leading space are deliberate: names in keys must match regardless of
  // case and of space around them.
  const zs::Settings keys = with(
      "[graphics]\nfilter = 'N64'\nscale_filter = ' Nearest'\ndisplay_mode = 'exclusive'\n"
      "fullscreen_resolution = '1920x1080'\n");
  EXPECT_EQ(zr::texture_filter(std::nullopt, none), zo::TextureFilter::Bilinear);
  EXPECT_EQ(zr::texture_filter(std::nullopt, keys), zo::TextureFilter::N64);
  EXPECT_EQ(zr::texture_filter(" bilinear ", keys), zo::TextureFilter::Bilinear);
  EXPECT_EQ(zr::scale_filter(std::nullopt, keys), zo::ScaleFilter::Nearest);
  EXPECT_EQ(zr::scale_filter(std::nullopt, none), zo::ScaleFilter::Linear);
  EXPECT_EQ(zr::display_mode(std::nullopt, keys), zo::DisplayMode::Exclusive);
  EXPECT_EQ(zr::display_mode("borderless", keys), zo::DisplayMode::Borderless);
  EXPECT_EQ(zr::fullscreen_resolution(std::nullopt, none), std::nullopt);
  // Without an @ part the refresh rate stays empty. The outer parentheses stop the macro from
  // splitting the braced list at its commas.
  EXPECT_EQ(zr::fullscreen_resolution(std::nullopt, keys), (zo::FullscreenResolution{1920, 1080, std::nullopt}));
  EXPECT_EQ(zr::fullscreen_resolution("800x600@75", keys), (zo::FullscreenResolution{800, 600, 75}));
}

TEST(DisplayRules, BadVariablesWarnAndFallBack) {
  const zs::Settings keys = with("[graphics]\nwidescreen = '21:9'\nfps = 144\nmsaa = 4\nfilter = 'n64'\n");
  // Each row carries its own value check in the lambda, next to the exact stderr text that the
  // call must produce. Rejected values sit near a limit where there is one: 29 is just under the
  // lowest rate of 30, and 0.4 just under the scale of 0.5. The warning quotes the variable
  // untrimmed, as " 2" shows.
  struct Case {
    std::function<void()> read;
    std::string stderr_text;
  } cases[] = {
      {[&] {
         // 4:3 is refused because the ratio must be wider than that. The key's 21:9 then wins,
         // giving 7/3, and the off() fallback is not reached.
         EXPECT_EQ(zr::widescreen("4:3", keys, zo::WidescreenSetting::off()), zo::WidescreenSetting::on(7.0f / 3.0f));
       },
       warning("KELO_WIDESCREEN", "4:3", "use 0, 1, 16:9, 21:9, \u2026 (wider than 4:3, \u2264 8)")},
      {[&] {
         // Just past the limit of 8, and with no key set, so the caller's fallback of 2.0 comes
         // back.
         EXPECT_EQ(zr::widescreen("8.01", zs::Settings{}, zo::WidescreenSetting::on(2.0f)),
                   zo::WidescreenSetting::on(2.0f));
       },
       warning("KELO_WIDESCREEN", "8.01", "use 0, 1, 16:9, 21:9, \u2026 (wider than 4:3, \u2264 8)")},
      {[&] { EXPECT_EQ(zr::fps("29", keys, true, false), zo::FpsSetting::rate(144)); },
       warning("KELO_FPS", "29", "use monitor, 0 (uncapped) or 30..1000")},
      {[&] { EXPECT_EQ(zr::msaa(" 2", keys), 4u); }, warning("KELO_MSAA", " 2", "use 1, 4 or 8")},
      {[&] { EXPECT_EQ(zr::msaa("2", zs::Settings{}), 1u); }, warning("KELO_MSAA", "2", "use 1, 4 or 8")},
      {[&] { EXPECT_EQ(zr::texture_filter("cubic", keys), zo::TextureFilter::N64); },
       warning("KELO_FILTER", "cubic", "use bilinear or n64")},
      {[&] { EXPECT_EQ(zr::render_scale("0.4", zs::Settings{}, false), 1.0f); },
       warning("KELO_SCALE", "0.4", "a float \u2265 0.5")},
      {[&] { EXPECT_EQ(zr::fullscreen_resolution("1920*1080", zs::Settings{}), std::nullopt); },
       warning("KELO_FULLSCREEN_RES", "1920*1080", "use WxH or WxH@Hz (no zeros)")},
      // Good values print nothing.
      {[&] { EXPECT_EQ(zr::widescreen("", keys, zo::WidescreenSetting::on(2.0f)), zo::WidescreenSetting::off()); }, ""},
      {[&] { EXPECT_EQ(zr::msaa("+8", keys), 8u); }, ""},
      {[&] { EXPECT_EQ(zr::render_scale(" 2.5 ", keys, true), 2.5f); }, ""},
  };
  for (const Case& c : cases) {
    // Capture starts afresh for each row, so one row's warning can't leak into the next
    // comparison.
    testing::internal::CaptureStderr();
    c.read();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
  }
}

TEST(DisplayRules, SoftwareGpuDefaults) {
  const zs::Settings none;
  EXPECT_EQ(zr::fps(std::nullopt, none, true, true), zo::FpsSetting::rate(60));
  EXPECT_EQ(zr::fps(std::nullopt, none, true, false), zo::FpsSetting::monitor());
  EXPECT_EQ(zr::fps(std::nullopt, none, false, false), zo::FpsSetting::rate(60));  // headless
  EXPECT_EQ(zr::render_scale(std::nullopt, none, true), 0.75f);
  EXPECT_EQ(zr::render_scale(std::nullopt, none, false), 1.0f);
  // Keys beat the lowered defaults: 1.25 replaces 0.75, and uncapped replaces 60.
  const zs::Settings keys = with("[graphics]\nscale = 1.25\nfps = 'uncapped'\n");
  EXPECT_EQ(zr::render_scale(std::nullopt, keys, true), 1.25f);
  EXPECT_EQ(zr::fps(std::nullopt, keys, true, true), zo::FpsSetting::uncapped());
}

// Whether the player's own frame rate and render scale are in use (so the software GPU's lowered
// defaults are not): a variable or a key that its reader takes; a bad variable falls back silently.
TEST(DisplayRules, TheFrameRateAndScaleAreThePlayersOwnWhenAVariableOrKeyDecides) {
  const zs::Settings none;
  const zs::Settings keys = with("[graphics]\nscale = 0.6\nfps = 47\n");
  const zs::Settings bad_fps = with("[graphics]\nfps = 12\n");
  // One text feeds both readers, so each value must get the same answer from both: 120 is a valid
  // rate and a valid scale, while 0.1 is too low for either.
  const struct {
    const char* what;
    zr::Env env;
    const zs::Settings& settings;
    bool own;
  } cases[] = {
      {"nothing set", std::nullopt, none, false},
      {"kelo.toml", std::nullopt, keys, true},
      {"a variable", " 120 ", none, true},
      {"a variable the reader refuses", "0.1", none, false},
      {"a refused variable over kelo.toml", "0.1", keys, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zr::fps_is_own(c.env, c.settings), c.own);
    EXPECT_EQ(zr::render_scale_is_own(c.env, c.settings), c.own);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_FALSE(zr::fps_is_own(std::nullopt, bad_fps)) << "a key out of range is not taken";
  // "uncapped" is a frame rate but not a scale, so the two answers differ and can't share a table
  // row.
  EXPECT_TRUE(zr::fps_is_own("uncapped", none));
  EXPECT_FALSE(zr::render_scale_is_own("uncapped", none));
}

TEST(DisplayRules, RuntimeWidescreen) {
  EXPECT_EQ(zr::runtime_widescreen_for(1920, 1080), zo::WidescreenSetting::on(1.7777778f));
  // 3440/1440 is about 2.389, yet the expected ratio is that of 21:9, 7/3.
  EXPECT_EQ(zr::runtime_widescreen_for(3440, 1440), zo::WidescreenSetting::on(2.3333333f));
  EXPECT_EQ(zr::runtime_widescreen_for(1280, 1024), zo::WidescreenSetting::off());
  // Exactly 4:3 counts as not wide, like the narrower 1280x1024. A zero height also gives off.
  EXPECT_EQ(zr::runtime_widescreen_for(1024, 768), zo::WidescreenSetting::off());
  EXPECT_EQ(zr::runtime_widescreen_for(1, 0), zo::WidescreenSetting::off());
}

TEST(DisplayRules, Oled) {
  const zs::Settings s = with("[oled]\ndrift = true\nbrightness = 0.85\n");
  EXPECT_EQ(zr::oled(std::nullopt, s), (zo::OledOptions{true, 0.85f}));
  // Switching on by argument holds brightness to 0.8 here, below the key's 0.85, while the 0.7 in
  // the next case is already lower and stays. Switching off clears the drift but keeps 0.85.
  EXPECT_EQ(zr::oled(true, s), (zo::OledOptions{true, 0.8f}));
  EXPECT_EQ(zr::oled(true, with("[oled]\nbrightness = 0.7\n")), (zo::OledOptions{true, 0.7f}));
  EXPECT_EQ(zr::oled(false, s), (zo::OledOptions{false, 0.85f}));
}

TEST(DisplayRules, OverlayFromSettings) {
  // Visibility comes from the graphics table and the rest from perf. With both corner and pos
  // given, both are carried through.
  const zs::Settings s =
      with("[graphics]\nshow_fps = true\n[perf]\ngraph = true\ncorner = 'bottom_right'\npos = [0.25, 0.75]\n");
  const zo::PerfOverlayConfig c = zr::perf_overlay_config(s);
  EXPECT_EQ(c.position, std::pair(0.25f, 0.75f));
  EXPECT_TRUE(c.shown);
  EXPECT_TRUE(c.frame_time_graph);
  EXPECT_FALSE(c.frame_time);
  EXPECT_EQ(c.corner, zephlyn::PerfCorner::BottomRight);
}

}  // namespace
