// Resources, the frame pass and the read-backs of the renderer on the GL driver.
#include "renderer_fixture.h"

#include <set>
#include <string>
#include <vector>

using namespace kelo_test;
using kelo_gfx::renderer::GpuTexture;

namespace {

void expect_near(Rgba got, Rgba want, int tolerance, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

TEST_F(RendererTest, WhiteReadsBackOpaqueWhite) {
  const auto px = renderer_->readback(renderer_->white());
  ASSERT_EQ(px.size(), 4u);
  EXPECT_EQ(at(px, 1, 0, 0), (Rgba{255, 255, 255, 255}));
}

TEST_F(RendererTest, FlatTriangleCoversKnownPixels) {
  DrawList list;
  // Right angle at the top left: covers x + y < 200.
  add_draw(list, shade_key(), {{0, 0}, {0, 200}, {200, 0}}, {1.0f, 0.5f, 0.0f, 1.0f});
  const auto px = renderer_->screenshot(list, 320, 240);
  ASSERT_EQ(px.size(), 320u * 240 * 4);
  expect_near(at(px, 320, 10, 10), {255, 128, 0, 255}, 1, "inside");
  expect_near(at(px, 320, 90, 90), {255, 128, 0, 255}, 1, "near the hypotenuse, inside");
  expect_near(at(px, 320, 110, 110), {0, 0, 0, 255}, 0, "beyond the hypotenuse");
  expect_near(at(px, 320, 300, 10), {0, 0, 0, 255}, 0, "right of it");
  expect_near(at(px, 320, 10, 230), {0, 0, 0, 255}, 0, "below it");
}

TEST_F(RendererTest, DepthTestKeepsTheNearerDraw) {
  PipelineKey k = shade_key();
  k.depth = {true, true, false};
  DrawList list;
  // Reversed depth: larger z is nearer. The far quad is drawn last and must lose.
  add_draw(list, k, rect(0, 0, 200, 240), {1, 0, 0, 1}, 0.8f);
  add_draw(list, k, rect(100, 0, 320, 240), {0, 1, 0, 1}, 0.2f);
  PipelineKey no_test = shade_key();
  no_test.depth = {false, false, false};
  add_draw(list, no_test, rect(300, 0, 320, 240), {0, 0, 1, 1}, 0.0f);
  const auto px = renderer_->screenshot(list, 320, 240);
  expect_near(at(px, 320, 50, 100), {255, 0, 0, 255}, 0, "near quad alone");
  expect_near(at(px, 320, 150, 100), {255, 0, 0, 255}, 0, "overlap: the near quad wins");
  expect_near(at(px, 320, 250, 100), {0, 255, 0, 255}, 0, "far quad alone");
  expect_near(at(px, 320, 310, 100), {0, 0, 255, 255}, 0, "no depth test draws over");
}

TEST_F(RendererTest, AlphaBlendingMixesWithTheTarget) {
  DrawList list;
  add_draw(list, shade_key(), rect(0, 0, 320, 240), {1, 0, 0, 1});
  add_draw(list, shade_key(BlendKind::Alpha), rect(0, 0, 160, 240), {0, 0, 1, 0.25f});
  PipelineKey keep = shade_key(BlendKind::KeepDst);
  add_draw(list, keep, rect(160, 0, 320, 240), {0, 1, 0, 1});
  const auto px = renderer_->screenshot(list, 320, 240);
  // colour: 0.25 * blue + 0.75 * red; alpha: 0.25 + 1 * 0.75.
  expect_near(at(px, 320, 80, 100), {191, 0, 64, 255}, 1, "blended");
  expect_near(at(px, 320, 240, 100), {255, 0, 0, 255}, 0, "KeepDst writes no colour");
}

TEST_F(RendererTest, ScissorLimitsEachDraw) {
  DrawList list;
  add_draw(list, shade_key(), rect(0, 0, 320, 240), {1, 1, 1, 1}, 0.5f, {40, 30, 120, 90});
  add_draw(list, shade_key(), rect(0, 0, 320, 240), {0, 1, 0, 1}, 0.5f, {200, 100, 200, 200});  // empty
  // A 640 x 480 target: two target pixels per console pixel.
  const auto px = renderer_->screenshot(list, 640, 480);
  expect_near(at(px, 640, 80, 60), {255, 255, 255, 255}, 0, "first scissor pixel");
  expect_near(at(px, 640, 239, 179), {255, 255, 255, 255}, 0, "last scissor pixel");
  expect_near(at(px, 640, 79, 60), {0, 0, 0, 255}, 0, "left of the scissor");
  expect_near(at(px, 640, 240, 179), {0, 0, 0, 255}, 0, "right of the scissor");
  expect_near(at(px, 640, 80, 180), {0, 0, 0, 255}, 0, "below the scissor");
  expect_near(at(px, 640, 400, 300), {0, 0, 0, 255}, 0, "an empty scissor draws nothing");
}

TEST_F(RendererTest, MsaaResolvesEdgesAndKeepsTheImageInsideThePicture) {
  renderer::RenderOptions o;
  o.msaa = 4;
  make(o);
  renderer_->set_resolution(320, 240);
  DrawList list;
  add_draw(list, shade_key(), {{0, 0}, {0, 240}, {320, 0}}, {1, 1, 1, 1});
  auto shared = std::make_shared<const DrawList>(list);
  renderer_->apply({FbCommand::Frame{0x100000, shared}});
  const auto px = renderer_->readback(renderer_->framebuffer(0x100000)->target);
  expect_near(at(px, 320, 20, 20), {255, 255, 255, 255}, 0, "covered");
  expect_near(at(px, 320, 300, 230), {0, 0, 0, 255}, 0, "uncovered");
  // Pixels the diagonal crosses are resolved to grey levels.
  int partial = 0;
  for (std::uint32_t x = 0; x < 320; ++x) {
    const int r = at(px, 320, x, 120)[0];
    if (r > 0 && r < 255) ++partial;
  }
  EXPECT_GE(partial, 1) << "an anti-aliased edge";
  // A second frame that covers only the bottom right keeps the first picture where it draws nothing.
  DrawList second;
  add_draw(second, shade_key(), rect(280, 200, 320, 240), {0, 0, 1, 1});
  renderer_->apply({FbCommand::Frame{0x100000, std::make_shared<const DrawList>(second)}});
  const auto px2 = renderer_->readback(renderer_->framebuffer(0x100000)->target);
  expect_near(at(px2, 320, 20, 20), {255, 255, 255, 255}, 0, "reloaded from the image");
  expect_near(at(px2, 320, 300, 230), {0, 0, 255, 255}, 0, "second frame's draw");
}

TEST_F(RendererTest, EachProgramIsBuiltOnce) {
  DrawList list;
  // 300 distinct pipeline keys (primitive-colour constants in different selectors and blend kinds),
  // each drawn three times in one frame, and then the frame again. Keys whose modules are the same
  // text (a colour A selector with no operand, a C that drops the product) share one program.
  int keys = 0;
  std::vector<std::string> texts;  // the module text of each key, in drawing order
  for (std::uint8_t a = 0; a < 10 && keys < 300; ++a) {
    for (std::uint8_t c = 0; c < 10 && keys < 300; ++c) {
      for (BlendKind b : {BlendKind::Opaque, BlendKind::Alpha, BlendKind::KeepDst}) {
        PipelineKey k = shade_key(b, {a, 15, c, 4, 7, 7, 7, 4});
        for (int rep = 0; rep < 3; ++rep)
          add_draw(list, k, rect(float(keys % 32) * 10, 0, float(keys % 32) * 10 + 10, 10), {1, 1, 1, 1});
        texts.push_back(kelo_gfx::combiner::shader_source(k.shader, false));
        ++keys;
      }
    }
  }
  ASSERT_EQ(keys, 300);
  const std::size_t modules = std::set<std::string>(texts.begin(), texts.end()).size();
  ASSERT_LT(modules, 300u);
  std::size_t changes = 0;  // changes of module from draw to draw over both frames
  for (std::size_t i = 0; i < 2 * texts.size(); ++i) {
    if (i == 0 || texts[i % texts.size()] != texts[(i - 1) % texts.size()]) ++changes;
  }
  renderer_->device().reset_stats();
  (void)renderer_->screenshot(list, 320, 240);
  (void)renderer_->screenshot(list, 320, 240);
  const auto& stats = renderer_->device().stats();
  EXPECT_EQ(renderer_->pipeline_count(), 300u);
  EXPECT_EQ(renderer_->program_count(), modules);
  // One combiner program per module text; the screenshot path uses no helper program.
  EXPECT_EQ(stats.programs_created, modules);
  // One program bind per change of program (draws of one key are consecutive), none redundant.
  EXPECT_EQ(stats.program_binds, changes);
}

TEST_F(RendererTest, BlitScalesIntoTheViewportAndBlacksTheRest) {
  const std::vector<std::uint8_t> red(4 * 4 * 4, 0);
  std::vector<std::uint8_t> img(16 * 4);
  for (int i = 0; i < 16; ++i) img[std::size_t(i) * 4] = 255, img[std::size_t(i) * 4 + 3] = 255;
  renderer_->upload_texture(7, {{4, 4, img}});
  GpuTexture dest = renderer_->color_target(64, 32, "test dest");
  renderer_->blit(*renderer_->texture(7), dest, 0, renderer::PixelRectU{16, 8, 32, 16});
  const auto px = renderer_->readback(dest);
  expect_near(at(px, 64, 16, 8), {255, 0, 0, 255}, 0, "viewport start");
  expect_near(at(px, 64, 47, 23), {255, 0, 0, 255}, 0, "viewport end");
  expect_near(at(px, 64, 15, 8), {0, 0, 0, 255}, 0, "left of the viewport");
  expect_near(at(px, 64, 16, 24), {0, 0, 0, 255}, 0, "below the viewport");
  (void)red;
}

}  // namespace
