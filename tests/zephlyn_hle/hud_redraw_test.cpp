// The frame dump of a retrace with KELO_DUMP_HUD_REDRAW, on the host renderer over the machine's
// OpenGL driver: the dumped picture shows the test offsets, the framebuffer and the renderer keep
// their own, and the HUD bounds are printed.
#include "host_renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include "support/program.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace kelo_test;

using kelo_test::read_png;

Rgba at(const std::vector<uint8_t>& px, uint32_t width, uint32_t x, uint32_t y) {
  const size_t i = (size_t(y) * width + x) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

TEST(HudRedraw, DumpShowsTestOffsetsAndTheFramebufferKeepsItsOwn) {
  zephlyn::hle::HleState s;
  std::string why;
  if (!add_host_renderer(s, why)) GTEST_SKIP() << why;
  s.dump_width = 640;
  s.dump_height = 480;
  s.renderer->set_resolution(640, 480);
  s.renderer->options.hud_offsets[2] = {0, 1};  // the renderer's own offsets, kept across the dump

  // A blue background and the speed element (slot 1), a red box at console (100, 100)-(120, 110).
  auto list = std::make_shared<DrawList>();
  add_draw(*list, shade_key(), rect(0, 0, 320, 240), {0, 0, 1, 1});
  Draw& speed = add_draw(*list, shade_key(), rect(100, 100, 120, 110), {1, 0, 0, 1});
  speed.hud = true;
  speed.hud_element = 1;
  const uint32_t fb = 0x100000;
  s.renderer->apply(FbCommand{FbCommand::Frame{fb, list}});
  s.last_present = fb;
  s.known_framebuffers.push_back({list, fb, "display list\n"});
  s.dump_spec = zephlyn::hle::parse_dump_spec("60");
  s.vi_logged = s.fb_milestone_done = true;

  const fs::path dir = fs::temp_directory_path() / ("zephlyn_hud_redraw_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path was = fs::current_path();
  fs::current_path(dir);
  ::setenv("KELO_DUMP_HUD_REDRAW", "speed=10,0", 1);
  ::setenv("KELO_DUMP_PIXEL", "250,210", 1);
  static uint16_t shown[4];
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  zephlyn::hle::vi_present(s, {60, reinterpret_cast<uint64_t>(&shown[0]), 0});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("KELO_DUMP_HUD_REDRAW");
  ::unsetenv("KELO_DUMP_PIXEL");
  fs::current_path(was);

  // Bounds in target pixels (twice the console's at 640 x 480), without the offsets.
  EXPECT_EQ(err, "[hud] retrace 60 bounds 1:[200, 200, 240, 220]\n");
  EXPECT_EQ(out, "[hle] wrote tmp/frame_00060.png\n");
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> png = read_png(dir / "tmp" / "frame_00060.png", w, h);
  ASSERT_EQ(png.size(), 640u * 480u * 4u);
  // 10 console pixels to the right: 20 target pixels.
  EXPECT_EQ(at(png, w, 250, 210), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at(png, w, 210, 210), (Rgba{0, 0, 255, 255}));
  const std::optional<std::vector<uint8_t>> now = s.renderer->read_framebuffer(fb);
  ASSERT_TRUE(now);
  EXPECT_EQ(at(*now, 640, 210, 210), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at(*now, 640, 250, 210), (Rgba{0, 0, 255, 255}));
  renderer::HudOffsets own{};
  own[2] = {0, 1};
  EXPECT_EQ(s.renderer->options.hud_offsets, own);

  // The draw-list file: both draws, the trace (rendered with the renderer's own offsets), the text.
  std::ifstream in(dir / "tmp" / "frame_00060_dl.txt");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind("draw 0: verts 0+6 3d=true wide Fixed Centre hud false elem 0 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("draw 1: verts 6+6 3d=true wide Fixed Centre hud true elem 1 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "pixel (250,210) after draw -1: [0, 0, 0, 255]");
  EXPECT_EQ(lines[3], "pixel (250,210) after draw 0: [0, 0, 255, 255]");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "display list");
  fs::remove_all(dir);
}

}  // namespace
