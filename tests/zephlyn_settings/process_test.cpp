// SETTINGS of the process, the display-option readers over the environment, the data folder's
// kelo.toml and SOFTWARE_GPU, and the renderer's options built from them. Each case runs in its own
// process (data folder chosen once).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "zephlyn/settings/display.h"
#include "zephlyn/settings/render.h"
#include "zephlyn/settings/store.h"

namespace fs = std::filesystem;
namespace zo = zephlyn::opts;
namespace zs = zephlyn::settings;

namespace {

// A data folder holding a kelo.toml with `text`, chosen through KELO_DATA_DIR before first use.
fs::path data_folder_with(std::string_view text) {
  // mkdtemp writes the name it chose over the six X characters, so it needs a string that can be
  // changed, not a literal.
  std::string t = (fs::temp_directory_path() / "kelo-process-XXXXXX").string();
  const fs::path dir = mkdtemp(t.data());
  // The stream is a temporary and closes at the end of this statement, so the text is on disk
  // before anything reads it.
  std::ofstream(dir / "kelo.toml") << text;
  // Must run before the first use of SETTINGS or of an option, because the folder is chosen once
  // and a later change of the variable has no effect. The 1 replaces a value inherited from the
  // shell.
  setenv("KELO_DATA_DIR", dir.c_str(), 1);
  return dir;
}

// Reads the bytes without any conversion of line ends, so a comparison shows exactly what a save
// wrote. A file that can't be opened gives an empty string.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SettingsProcess, LoadedOnceFromAnyThreadAndNeverChangedBySaves) {
  const fs::path dir = data_folder_with("graphics = 5\n[ui]\nsettings_hint_shown = true\n");
  // The loading happens at the first use of SETTINGS, inside the threads, so the capture must
  // already be on.
  testing::internal::CaptureStderr();
  // Holds addresses, not values: one entry at the end means that all eight threads were given the
  // same object.
  std::set<const zs::Settings*> seen;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Taken before the lock, so that the threads can really meet at the first use. The mutex
      // guards only the set.
      const zs::Settings* s = &*zs::SETTINGS;
      std::lock_guard g(m);
      seen.insert(s);
    });
  // After the joins no thread writes to the set or to stderr, so both are read without the lock. A
  // single warning in the output shows that the file was loaded once.
  for (auto& t : threads) t.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[config] kelo.toml: graphics = 5 (must be a [graphics] table); ignored\n");
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(zs::SETTINGS->ignored_keys, std::vector<std::string>{"graphics"});
  EXPECT_TRUE(zs::SETTINGS->settings_hint_shown);

  // The save fails on the wrong table and leaves the file; a fixed file saves; SETTINGS stays.
  zs::SettingsEdit e;
  e.msaa = 8;
  const std::string before = bytes_of(dir / "kelo.toml");
  // The edit is valid, but the file on disk still has graphics as a number, and a save doesn't
  // replace it with a table.
  auto r = zs::save(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "[graphics] is not a table in kelo.toml; not saved");
  EXPECT_EQ(bytes_of(dir / "kelo.toml"), before);

  // The same edit now succeeds although SETTINGS still holds the result of the first load, so save
  // works from the file as it stands on disk.
  std::ofstream(dir / "kelo.toml") << "[graphics]\nmsaa = 4\n";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(zs::save(e));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[config] saved " + (dir / "kelo.toml").string() + "\n");
  EXPECT_EQ(bytes_of(dir / "kelo.toml"), "[graphics]\nmsaa = 8\n");
  // SETTINGS comes from the first text, where graphics was not a table, so msaa stays unset even
  // though the file now says 8.
  EXPECT_EQ(zs::SETTINGS->msaa, std::nullopt);
  EXPECT_EQ(zs::SETTINGS->ignored_keys, std::vector<std::string>{"graphics"});
  fs::remove_all(dir);
}

// A value equal to its default is removed from the file instead of being written, and the defaults
// depend on SOFTWARE_GPU. With the flag on, 0.75 is the default scale, so the scale line goes; the
// default rate is 60, so "monitor" has to be written.
TEST(SettingsProcess, SaveFollowsTheSoftwareGpuFlag) {
  const fs::path dir = data_folder_with("[graphics]\nscale = 2.0\nfps = 30\n");
  zephlyn::SOFTWARE_GPU = true;
  zs::SettingsEdit e;
  e.scale = 0.75f;
  e.fps = "monitor";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(zs::save(e));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(bytes_of(dir / "kelo.toml"), "[graphics]\nfps = \"monitor\"\n");
  fs::remove_all(dir);
}

// The order is variable, then file, then default. A variable that isn't understood counts as not
// set, so KELO_MSAA=2 gives a warning and the file's 4 applies.
TEST(DisplayOptions, VariablesOverTheFileOverDefaults) {
  const fs::path dir = data_folder_with(
      "[graphics]\nmsaa = 4\nfilter = 'n64'\nwidescreen = '21:9'\nfps = 144\ndisplay_mode = 'borderless'\n"
      "vsync = true\ninfinite_lod = true\n[oled]\ndrift = true\nbrightness = 0.85\n");
  setenv("KELO_MSAA", "2", 1);
  setenv("KELO_FILTER", "bilinear", 1);
  setenv("KELO_INFINITE_LOD", "0", 1);
  setenv("KELO_OLED", "1", 1);
  // A value left in the shell would win over the file, so the variables of the settings that are
  // to come from the file are removed.
  unsetenv("KELO_FPS");
  unsetenv("KELO_WIDESCREEN");
  testing::internal::CaptureStderr();
  EXPECT_EQ(zo::msaa(), 4u);
  EXPECT_EQ(zo::msaa(), 4u);  // read afresh, but the warning is not repeated
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings, zo::not_understood_line("KELO_MSAA", "2", "use 1, 4 or 8") + "\n");
  EXPECT_EQ(zo::texture_filter(), zo::TextureFilter::Bilinear);
  EXPECT_EQ(zo::display_mode(), zo::DisplayMode::Borderless);
  // 21:9 reduces to 7:3, about 2.333.
  EXPECT_EQ(zo::widescreen(), zo::WidescreenSetting::on(7.0f / 3.0f));
  EXPECT_EQ(zo::fps(true), zo::FpsSetting::rate(144));
  EXPECT_TRUE(zo::vsync());
  EXPECT_FALSE(zo::infinite_lod());
  EXPECT_FALSE(zo::infinite_view_distance());
  // KELO_OLED=1 replaces the drift and the brightness together: the result has 0.8 and not the
  // file's 0.85.
  EXPECT_EQ(zo::oled(), (zo::OledOptions{true, 0.8f}));
  // Neither the file nor a variable sets this here, so the argument is returned.
  EXPECT_TRUE(zo::fill_screen(true));
  setenv("KELO_FILL_SCREEN", "0", 1);
  EXPECT_FALSE(zo::fill_screen(true));
  // Empty and unset differ here: an empty KELO_WIDESCREEN turns the file's 21:9 off, whereas an
  // unset one would let it through. For KELO_TEX_PACKS below, empty counts as not set.
  setenv("KELO_WIDESCREEN", "", 1);
  EXPECT_EQ(zo::widescreen(), zo::WidescreenSetting::off());  // set but empty: off
  setenv("KELO_TEX_PACKS", "", 1);
  EXPECT_FALSE(zo::tex_packs_env());
  setenv("KELO_TEX_PACKS", "packs/x", 1);
  EXPECT_TRUE(zo::tex_packs_env());
  fs::remove_all(dir);
}

TEST(DisplayOptions, SoftwareGpuDefaultsAndTheRuntimeWidescreen) {
  const fs::path dir = data_folder_with("");
  for (const char* v : {"KELO_FPS", "KELO_SCALE", "KELO_WIDESCREEN"}) unsetenv(v);
  EXPECT_EQ(zo::fps(true), zo::FpsSetting::monitor());
  EXPECT_EQ(zo::render_scale(), 1.0f);
  EXPECT_EQ(zo::widescreen(), zo::WidescreenSetting::off());
  // The flag is read at each call, so the same process can check both sets of defaults.
  zephlyn::SOFTWARE_GPU = true;
  EXPECT_EQ(zo::fps(true), zo::FpsSetting::rate(60));
  EXPECT_EQ(zo::render_scale(), 0.75f);
  zo::set_runtime_widescreen(1920, 1080);
  EXPECT_EQ(zo::runtime_widescreen(), zo::WidescreenSetting::on(1.7777778f));
  EXPECT_EQ(zo::widescreen(), zo::WidescreenSetting::on(1.7777778f));
  // 1280 / 1024 is 1.25, narrower than 4:3, so there is nothing to widen and the earlier 16:9 is
  // cleared.
  zo::set_runtime_widescreen(1280, 1024);
  EXPECT_EQ(zo::widescreen(), zo::WidescreenSetting::off());
  fs::remove_all(dir);
}

TEST(DisplayOptions, OverlayConfigFromTheFileUntilStored) {
  const fs::path dir = data_folder_with("[graphics]\nshow_fps = true\n[perf]\nlows = true\ncorner = 'top_left'\n");
  zo::PerfOverlayConfig first = zo::perf_overlay_config();
  EXPECT_TRUE(first.shown);
  EXPECT_TRUE(first.lows);
  EXPECT_EQ(first.corner, zephlyn::PerfCorner::TopLeft);
  zo::PerfOverlayConfig moved = first;
  moved.position = std::pair(0.5f, 0.25f);
  // From here on the stored configuration is returned instead of the one from the file. It lives
  // in the process only: the file checked below is unchanged.
  zo::set_perf_overlay_config(moved);
  EXPECT_EQ(zo::perf_overlay_config(), moved);
  EXPECT_EQ(bytes_of(dir / "kelo.toml"), "[graphics]\nshow_fps = true\n[perf]\nlows = true\ncorner = 'top_left'\n");
  fs::remove_all(dir);
}

TEST(DisplayOptions, SupportedMsaa) {
  // Bit n of a mask stands for n samples, and a count must be in both masks to be usable. The 8 is
  // in just one of them, so a request for 8 falls to 4, the next lower count that both have.
  // Requests that can be met print nothing.
  zo::MsaaFormats only4{"Bgra8UnormSrgb", (1u << 1) | (1u << 4), (1u << 1) | (1u << 4) | (1u << 8)};
  testing::internal::CaptureStderr();
  EXPECT_EQ(zo::supported_msaa(only4, 8), 4u);
  EXPECT_EQ(zo::supported_msaa(only4, 4), 4u);
  EXPECT_EQ(zo::supported_msaa(only4, 1), 1u);
  zo::MsaaFormats none{"Rgba16Float", 1u << 1, (1u << 1) | (1u << 4)};
  EXPECT_EQ(zo::supported_msaa(none, 4), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[kelo] MSAA 8\u00d7 not supported for Bgra8UnormSrgb here; using 4\u00d7\n"
            "[kelo] MSAA 4\u00d7 not supported for Rgba16Float here; using 1\u00d7\n");
}

// The variables over the settings that a renderer's options read.
void unset_render_variables() {
  // Inherited variables would win over the kelo.toml that a test writes.
  for (const char* v :
       {"KELO_MSAA", "KELO_FILTER", "KELO_WIDESCREEN", "KELO_FILL_SCREEN", "KELO_OLED", "KELO_HUD_OFFSETS"})
    unsetenv(v);
}

TEST(RenderOptions, DriftCirclesEvery240Seconds) {
  struct Case {
    double t;
    float x, y;
  };
  // The offset moves on a circle of radius 2 with a full turn in 240 seconds: 60 seconds are a
  // quarter turn, from (2, 0) to (0, 2), and 120 are half a turn. A negative time gives the
  // starting point instead of running backwards.
  for (const Case& c : {Case{0, 2, 0}, Case{60, 0, 2}, Case{120, -2, 0}, Case{-5, 2, 0}}) {
    const auto [x, y] = zo::drift_offset(c.t);
    EXPECT_NEAR(x, c.x, 1e-5) << c.t;
    EXPECT_NEAR(y, c.y, 1e-5) << c.t;
  }
}

TEST(RenderOptions, FollowTheDisplaySettings) {
  const fs::path dir = data_folder_with(
      "[graphics]\nmsaa = 8\nfilter = 'n64'\nwidescreen = '21:9'\n[oled]\ndrift = true\nbrightness = 0.85\n"
      "[hud]\nradar = [3, -4]\n");
  unset_render_variables();
  zo::MsaaFormats four;  // 8 samples not offered: lowered to 4
  four.colour_counts = four.depth_counts = 1u << 1 | 1u << 4;
  // Lowering 8 samples to 4 prints a line, which is caught here to keep it out of the test's
  // output.
  testing::internal::CaptureStderr();
  const kelo_gfx::renderer::RenderOptions ro = zo::render_options(four);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ro.aspect_mode, 2u);
  EXPECT_FLOAT_EQ(ro.aspect, 7.0f / 3.0f);
  EXPECT_TRUE(ro.fill_screen);  // follows widescreen when not set
  EXPECT_EQ(ro.msaa, 4u);
  EXPECT_TRUE(ro.n64_filter);
  EXPECT_EQ(ro.brightness, 0.85f);
  EXPECT_NEAR(ro.hud_drift.first, 2.0f, 1e-5);  // the drift's start
  EXPECT_NEAR(ro.hud_drift.second, 0.0f, 1e-5);
  kelo_gfx::renderer::HudOffsets offsets{};
  // radar is the element at index 6. The comparison covers the whole array, so it also shows that
  // no other element was moved.
  offsets[6] = {3, -4};
  EXPECT_EQ(ro.hud_offsets, offsets);
  fs::remove_all(dir);
}

TEST(RenderOptions, DefaultsLeaveTheRendererAsItStarts) {
  const fs::path dir = data_folder_with("");
  unset_render_variables();
  testing::internal::CaptureStderr();
  const kelo_gfx::renderer::RenderOptions ro = zo::render_options(zo::MsaaFormats{});
  testing::internal::GetCapturedStderr();
  // The expected values come from a default-built RenderOptions, not from numbers written here.
  // The defaults of the settings and of the renderer therefore have to be changed together.
  const kelo_gfx::renderer::RenderOptions fresh;
  EXPECT_EQ(ro.aspect_mode, fresh.aspect_mode);
  EXPECT_EQ(ro.aspect, fresh.aspect);
  EXPECT_EQ(ro.msaa, fresh.msaa);
  EXPECT_EQ(ro.fill_screen, fresh.fill_screen);
  EXPECT_EQ(ro.n64_filter, fresh.n64_filter);
  EXPECT_EQ(ro.brightness, fresh.brightness);
  EXPECT_EQ(ro.hud_drift, fresh.hud_drift);
  EXPECT_EQ(ro.hud_offsets, fresh.hud_offsets);
  fs::remove_all(dir);
}

}  // namespace
