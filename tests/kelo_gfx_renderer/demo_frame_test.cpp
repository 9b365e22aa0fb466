// The demo-style frame of the interpreter tests, interpreted and rendered at 640 x 480 into its
// framebuffer, read back as the framebuffer dump would and compared with the checked-in picture
// (set KELO_UPDATE_GOLDEN=1 to rewrite it). The picture of this run is written next to the test
// binary as demo_frame.png.
#include "demo_image.h"
#include "kelo_gfx/renderer/png.h"
#include "renderer_fixture.h"

#include <cstdlib>

using namespace kelo_gfx;

namespace {

class DemoFrame : public kelo_test::RendererTest {};

TEST_F(DemoFrame, MatchesTheReferencePicture) {
  const kelo_test::Image img = kelo_test::demo_image();
  interp::Interp in;
  in.wide_bracketed = true;
  auto list = std::make_shared<const DrawList>(kelo_test::interpret(in, img, 0x1000));
  ASSERT_EQ(list->draws.size(), 5u);

  renderer_->set_resolution(640, 480);
  renderer_->apply({FbCommand::Frame{DEMO_FRAMEBUFFER, list}});
  auto pixels = renderer_->read_framebuffer(DEMO_FRAMEBUFFER);
  ASSERT_TRUE(pixels);
  const renderer::RgbaImage got{640, 480, std::move(*pixels)};
  ASSERT_TRUE(renderer::write_png("demo_frame.png", got));

  const std::string path = std::string(KELO_SOURCE_DIR) + "/tests/kelo_gfx_renderer/golden/demo_frame.png";
  if (std::getenv("KELO_UPDATE_GOLDEN")) {
    auto written = renderer::write_png(path, got);
    ASSERT_TRUE(written) << written.error();
  }
  auto want = renderer::read_png(path);
  ASSERT_TRUE(want) << want.error();
  ASSERT_EQ(want->width, got.width);
  ASSERT_EQ(want->height, got.height);
  int worst = 0;
  std::size_t worst_at = 0;
  for (std::size_t i = 0; i < got.rgba.size(); ++i) {
    const int d = std::abs(int(got.rgba[i]) - int(want->rgba[i]));
    if (d > worst) worst = d, worst_at = i;
  }
  EXPECT_LE(worst, 3) << "pixel (" << (worst_at / 4) % 640 << ", " << (worst_at / 4) / 640 << ") channel "
                      << worst_at % 4;

  // Facts of the frame that do not depend on the reference: the clear colour at the centre-left of
  // the world view's background, the black band at the bottom, the dump's cleared first rows.
  auto px = [&](std::uint32_t x, std::uint32_t y) { return kelo_test::RendererTest::at(got.rgba, 640, x, y); };
  EXPECT_EQ(px(320, 0), (kelo_test::Rgba{0, 0, 0, 0})) << "the dump clears the top rows";
  EXPECT_EQ(px(320, 470), (kelo_test::Rgba{0, 0, 0, 255})) << "the letterbox band";
}

}  // namespace
