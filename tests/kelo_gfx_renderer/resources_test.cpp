// The renderer's CPU-side resource rules (software rasteriser names, transparent-texel fix, mip
// chains, picture rectangle) and the framebuffer images' lifecycle.
#include "renderer_fixture.h"

using namespace kelo_test;
using kelo_gfx::renderer::bleed_transparent;
using kelo_gfx::renderer::Level;
using kelo_gfx::renderer::mip_chain;
using kelo_gfx::renderer::picture_rect;
using kelo_gfx::renderer::PixelRectU;

namespace {

// The match looks for a known name anywhere inside the driver's longer string and ignores case, so
// version text around it does no harm.
TEST(SoftwareRenderer, TheRasterisersNamesInAnyCase) {
  for (const char* name :
       {"llvmpipe (LLVM 15.0.6, 256 bits)", "Gallium softpipe", "Google SwiftShader", "MICROSOFT BASIC RENDER Driver"})
    EXPECT_TRUE(kelo_gfx::gl::Device::software_renderer(name)) << name;
  // The name must appear unbroken: the space in "llvm pipe" prevents a match. An empty string
  // counts as hardware.
  for (const char* name : {"AMD Radeon RX 6600 (radeonsi)", "llvm pipe", ""})
    EXPECT_FALSE(kelo_gfx::gl::Device::software_renderer(name)) << name;
}

// A texel with alpha 0 takes the average colour of its opaque direct neighbours and keeps alpha 0,
// so linear filtering across the edge does not pull in the hidden colour.
TEST(Bleed, TransparentTexelsTakeTheirOpaqueNeighboursColour) {
  const std::vector<std::uint8_t> row = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255};
  // The middle texel lies between red and blue: (255 + 0) / 2 rounds down to 127 in both channels,
  // and its alpha stays 0.
  EXPECT_EQ(bleed_transparent(3, 1, row), (std::vector<std::uint8_t>{255, 0, 0, 255, 127, 0, 127, 0, 0, 0, 255, 255}));
  // x = 0 takes its left neighbour from the last column (and its right one).
  const std::vector<std::uint8_t> edge = {0, 0, 0, 0, 100, 0, 0, 255, 0, 0, 0, 0, 0, 200, 0, 255};
  const auto fixed = bleed_transparent(4, 1, edge);
  // Texel 0 averages (100, 0, 0) from column 1 and (0, 200, 0) from column 3, which gives (50,
  // 100, 0). Only its four bytes are compared, because texel 2 is transparent between the same two
  // colours.
  EXPECT_EQ(std::vector<std::uint8_t>(fixed.begin(), fixed.begin() + 4), (std::vector<std::uint8_t>{50, 100, 0, 0}));
  // Intensity images, fully opaque and fully transparent images are unchanged.
  const std::vector<std::uint8_t> intensity = {0, 0, 0, 0, 9, 9, 9, 9};
  // In this image each texel has four equal bytes, so alpha 0 goes with colour 0. Taking a
  // neighbour's colour would break that equality.
  EXPECT_EQ(bleed_transparent(2, 1, intensity), intensity);
  const std::vector<std::uint8_t> clear = {1, 2, 3, 0, 4, 5, 6, 0};
  // With no opaque texel there is no colour to take, so even the differing hidden colours survive
  // byte for byte.
  EXPECT_EQ(bleed_transparent(2, 1, clear), clear);
  // Only direct neighbours count: the fix spreads one texel.
  const std::vector<std::uint8_t> far = {9, 9, 9, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Byte 8 is the red of texel 2. Its neighbours, texels 1 and 3, are both transparent in the
  // source, and the colour that texel 1 receives from texel 0 must not travel on.
  EXPECT_EQ(bleed_transparent(5, 1, far)[8], 0);
}

// The chain includes the base level and goes on until both sides are 1. Each side is halved
// separately, rounded down and held at 1: 5 x 3 gives 2 x 1, then 1 x 1, where the height has
// already stopped shrinking.
TEST(MipChain, HalvesDownToOneTexelRoundingDown) {
  struct Case {
    std::uint32_t w, h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  };
  for (const Case& c :
       {Case{5, 3, {{5, 3}, {2, 1}, {1, 1}}}, Case{1, 1, {{1, 1}}}, Case{4, 1, {{4, 1}, {2, 1}, {1, 1}}}}) {
    const auto chain = mip_chain({c.w, c.h, std::vector<std::uint8_t>(std::size_t(c.w) * c.h * 4, 7)});
    ASSERT_EQ(chain.size(), c.sizes.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(chain[i].width, c.sizes[i].first);
      EXPECT_EQ(chain[i].height, c.sizes[i].second);
    }
  }
  // The four red values add up to 7, and 7 / 4 = 1.75 must be cut to 1; rounding to nearest would
  // give 2.
  const auto chain = mip_chain({2, 2, {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}});
  EXPECT_EQ(chain[1].rgba[0], 1) << "(1 + 2 + 2 + 2) >> 2";
}

TEST(PictureRect, LetterboxesAndPillarboxes) {
  // Mode 0 fits a 4:3 picture: 1080 * 4 / 3 = 1440 wide, with (1920 - 1440) / 2 = 240 left on each
  // side. The square target below is limited by its width instead: 1024 * 3 / 4 = 768 high,
  // starting at (1024 - 768) / 2 = 128.
  EXPECT_EQ(picture_rect(0, 0, 1920, 1080), (PixelRectU{240, 0, 1440, 1080}));
  EXPECT_EQ(picture_rect(0, 0, 1024, 1024), (PixelRectU{0, 128, 1024, 768}));
  // Mode 2 takes its aspect ratio from the second argument, raised to 4:3 when it is smaller. A
  // ratio of 1.0 therefore gives the same rectangle as mode 0.
  EXPECT_EQ(picture_rect(2, 16.0f / 9.0f, 1920, 1080), (PixelRectU{0, 0, 1920, 1080}));
  EXPECT_EQ(picture_rect(2, 1.0f, 1920, 1080), (PixelRectU{240, 0, 1440, 1080})) << "never narrower than 4:3";
  // A target of zero height must still give a rectangle of at least one pixel each way.
  const PixelRectU flat = picture_rect(0, 0, 100, 0);
  EXPECT_GE(flat.width, 1u);
  EXPECT_EQ(flat.height, 1u);
}

TEST_F(RendererTest, SamplersAndTexturesAreMadeOncePerKey) {
  // Addresses are compared, not settings, because the point is that an equal key returns the very
  // same sampler object.
  const auto* a = &renderer_->sampler({1, 1, 2});
  EXPECT_EQ(a, &renderer_->sampler({1, 1, 2}));
  EXPECT_NE(a, &renderer_->sampler({0, 1, 2}));
  renderer_->upload_texture(5, {{1, 1, {1, 2, 3, 4}}});
  // A second upload under a key in use replaces the texels without adding an entry, so the count
  // stays 1 while the read-back shows the new bytes.
  renderer_->upload_texture(5, {{1, 1, {9, 8, 7, 6}}});
  EXPECT_EQ(renderer_->texture_count(), 1u);
  EXPECT_EQ(at(renderer_->readback(*renderer_->texture(5)), 1, 0, 0), (Rgba{9, 8, 7, 6})) << "the second upload";
}

TEST_F(RendererTest, FramebufferImagesLiveByAddress) {
  // The first image while the size is (0, 0) is 1 x 1 and black.
  renderer_->apply({FbCommand::Frame{0x1000, std::make_shared<const DrawList>()}});
  // Even a frame with an empty list creates its image, and that first use raises the size from (0,
  // 0) to 1 x 1.
  EXPECT_EQ(renderer_->size(), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_EQ(at(renderer_->readback(renderer_->framebuffer(0x1000)->target), 1, 0, 0), (Rgba{0, 0, 0, 255}));

  renderer_->set_resolution(320, 240);
  DrawList list;
  add_draw(list, shade_key(), rect(0, 0, 320, 240), {0, 1, 0, 1});
  auto shared = std::make_shared<const DrawList>(list);
  renderer_->apply({FbCommand::Frame{0x1000, shared}});
  // The pointers are compared: the image holds on to the submitted list itself, which a later
  // redraw needs.
  EXPECT_EQ(renderer_->framebuffer(0x1000)->last_list, shared);
  // An empty frame leaves the image and its kept list alone.
  renderer_->apply({FbCommand::Frame{0x1000, std::make_shared<const DrawList>()}});
  EXPECT_EQ(renderer_->framebuffer(0x1000)->last_list, shared);
  EXPECT_EQ(at(renderer_->readback(renderer_->framebuffer(0x1000)->target), 320, 100, 100), (Rgba{0, 255, 0, 255}));

  // Copies: to itself nothing, from an address without an image a black image.
  renderer_->apply({FbCommand::Copy{0x1000, 0x1000}});
  // The destination comes first in a copy. The kept list travels with the pixels, so 0x2000 now
  // refers to the same list as 0x1000.
  renderer_->apply({FbCommand::Copy{0x2000, 0x1000}});
  EXPECT_EQ(renderer_->framebuffer(0x2000)->last_list, shared);
  EXPECT_EQ(at(renderer_->readback(renderer_->framebuffer(0x2000)->target), 320, 100, 100), (Rgba{0, 255, 0, 255}));
  renderer_->apply({FbCommand::Copy{0x3000, 0x9000}});
  EXPECT_FALSE(renderer_->framebuffer(0x3000)->last_list);
  EXPECT_EQ(at(renderer_->readback(renderer_->framebuffer(0x3000)->target), 320, 100, 100), (Rgba{0, 0, 0, 255}));
  // Redrawing needs a kept list. The image at 0x3000 exists but came from an address without one,
  // so it has none and the call reports false.
  EXPECT_FALSE(renderer_->redraw(0x3000));
  EXPECT_TRUE(renderer_->redraw(0x1000));

  // A new render size keeps every picture, scaled.
  renderer_->set_resolution(640, 480);
  EXPECT_EQ(renderer_->framebuffer(0x2000)->target.width(), 640u);
  EXPECT_EQ(at(renderer_->readback(renderer_->framebuffer(0x2000)->target), 640, 300, 300), (Rgba{0, 255, 0, 255}));

  // The dump clears the first rows and, in 4:3, the last columns: 2 of each at 480 lines.
  const auto dump = *renderer_->read_framebuffer(0x1000);
  // The probes sit on both sides of each border: row 1 is cleared and row 2 kept, column 638 is
  // cleared and column 637 kept. Cleared pixels have alpha 0, unlike the opaque black of an
  // undrawn image.
  EXPECT_EQ(at(dump, 640, 100, 1), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(at(dump, 640, 100, 2), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(at(dump, 640, 638, 100), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(at(dump, 640, 637, 100), (Rgba{0, 255, 0, 255}));
  // An address without an image gives an empty result, not a black picture.
  EXPECT_FALSE(renderer_->read_framebuffer(0x7000));
}

TEST_F(RendererTest, MarginsBesideThePictureAreClearedOnWideImages) {
  // A green 4:3 image stretched over a 16:9 render size by the resize is green edge to edge.
  renderer_->set_resolution(320, 240);
  DrawList green;
  add_draw(green, shade_key(), rect(0, 0, 320, 240), {0, 1, 0, 1});
  renderer_->draw_frame(0x1000, std::make_shared<const DrawList>(green));
  // The resize stretches the old picture over the full width, which puts green where the margins
  // will be. Without it, a cleared margin could not be told from one never drawn.
  renderer_->set_resolution(1280, 720);
  EXPECT_EQ(at(renderer_->readback(renderer_->framebuffer(0x1000)->target), 1280, 10, 300), (Rgba{0, 255, 0, 255}));
  // A pixel fill clears no margin.
  DrawList small;
  add_draw(small, shade_key(), rect(100, 100, 110, 110), {1, 0, 0, 1});
  renderer_->draw_over(0x1000, small);
  EXPECT_EQ(at(renderer_->readback(renderer_->framebuffer(0x1000)->target), 1280, 10, 300), (Rgba{0, 255, 0, 255}));
  // A frame of plain draws does: the 4:3 picture is [160, 1120).
  renderer_->draw_frame(0x1000, std::make_shared<const DrawList>(small));
  const auto px = renderer_->readback(renderer_->framebuffer(0x1000)->target);
  EXPECT_EQ(at(px, 1280, 159, 300), (Rgba{0, 0, 0, 255})) << "left margin";
  EXPECT_EQ(at(px, 1280, 1120, 300), (Rgba{0, 0, 0, 255})) << "right margin";
  EXPECT_EQ(at(px, 1280, 160, 300), (Rgba{0, 255, 0, 255})) << "inside the picture the image is kept";
  EXPECT_EQ(at(px, 1280, 1119, 300), (Rgba{0, 255, 0, 255}));
}

TEST_F(RendererTest, BackFacesAreCulled) {
  DrawList list;
  PipelineKey back = shade_key();
  back.cull = 2;
  // Counter-clockwise on screen (front) on the left, clockwise (back) on the right.
  add_draw(list, back, rect(0, 0, 100, 100), {1, 1, 1, 1});
  // This has the opposite winding to rect(). The probe at (290, 20) lies well inside the triangle,
  // so black there means it was culled, not missed.
  add_draw(list, back, {{200, 0}, {300, 0}, {300, 100}}, {1, 1, 1, 1});
  PipelineKey both = shade_key();
  both.cull = 3;  // culls nothing
  // The winding is clockwise again, so this triangle would vanish if cull 3 removed back faces.
  add_draw(list, both, {{0, 150}, {100, 150}, {100, 230}}, {1, 1, 1, 1});
  const auto px = renderer_->screenshot(list, 320, 240);
  EXPECT_EQ(at(px, 320, 50, 50)[0], 255) << "front face drawn";
  EXPECT_EQ(at(px, 320, 290, 20)[0], 0) << "back face culled";
  EXPECT_EQ(at(px, 320, 90, 160)[0], 255) << "cull 3 draws";
}

TEST_F(RendererTest, PresentLetterboxesAndClearsTheMargins) {
  renderer_->set_resolution(320, 240);
  DrawList list;
  add_draw(list, shade_key(), rect(0, 0, 320, 240), {1, 1, 1, 1});
  renderer_->draw_frame(0x1000, std::make_shared<const DrawList>(list));
  auto surface = renderer_->color_target(400, 240, "test surface");
  // On a 400 x 240 surface the 4:3 picture spans columns 40 to 359. The last argument blacks out
  // one line at its top and right, so white ends at column 358 and begins at row 1.
  renderer_->present(true, 0x1000, surface, 1);
  const auto px = renderer_->readback(surface);
  // Picture (40, 0, 320, 240): one line of margin, top and right.
  EXPECT_EQ(at(px, 400, 39, 100), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(at(px, 400, 40, 100), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(at(px, 400, 358, 100), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(at(px, 400, 359, 100), (Rgba{0, 0, 0, 255})) << "right strip";
  EXPECT_EQ(at(px, 400, 100, 0), (Rgba{0, 0, 0, 255})) << "top strip";
  EXPECT_EQ(at(px, 400, 100, 1), (Rgba{255, 255, 255, 255}));
  renderer_->present(true, 0x5000, surface, 1);
  EXPECT_EQ(at(renderer_->readback(surface), 400, 100, 100), (Rgba{0, 0, 0, 255})) << "no image: black";
  // Presenting an address without an image must not create one, and the surface itself is not
  // counted: only 0x1000 remains.
  EXPECT_EQ(renderer_->color_image_count(), 1u);
}

}  // namespace

namespace {

TEST_F(RendererTest, RestoredStateSurvivesForeignGlCalls) {
  DrawList list;
  add_draw(list, shade_key(), rect(0, 0, 320, 240), {1, 0, 0, 1});
  (void)renderer_->screenshot(list, 320, 240);
  // Other code on the context: blending towards zero, a colour mask, a scissor, lower-left origin.
  glEnable(GL_BLEND);
  // Each foreign setting would spoil the next picture in its own way: this blend gives black, the
  // mask drops red, the scissor leaves one pixel, and the lower-left origin flips the image.
  glBlendFunc(GL_ZERO, GL_ZERO);
  glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, 1);
  glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  glUseProgram(0);
  // This must run after foreign GL calls and before the next draw. The renderer skips binding a
  // program it believes is current, and the draw below uses the same pipeline key as the first, so
  // the unbound program would otherwise go unnoticed.
  renderer_->restore_gl_state();
  DrawList top;
  // Red reveals a leftover colour mask, and covering just the top half reveals a flipped origin.
  add_draw(top, shade_key(), rect(0, 0, 320, 120), {1, 0, 0, 1});
  const auto px = renderer_->screenshot(top, 320, 240);
  EXPECT_EQ(at(px, 320, 160, 60), (Rgba{255, 0, 0, 255})) << "drawn as before, in the top half";
  EXPECT_EQ(at(px, 320, 160, 180), (Rgba{0, 0, 0, 255}));
}

}  // namespace

namespace {

TEST_F(RendererTest, FullScreenNeedsAWidenedDrawReachingTheEdges) {
  struct Case {
    bool fill_screen;
    DrawKind kind;
    Vec4 scissor;
    bool full;
  };
  // All conditions must hold together: the option is on, the draw is Widened and its scissor comes
  // close enough to the sides. A left edge of 16 still counts and 17 does not, while the gaps
  // above 10 and below 220 do not matter.
  const Case cases[] = {
      {true, DrawKind::Widened, {16, 10, 304, 220}, true}, {true, DrawKind::Widened, {17, 10, 304, 220}, false},
      {true, DrawKind::Plain, {0, 0, 320, 240}, false},    {true, DrawKind::FullWidth, {0, 0, 320, 240}, false},
      {false, DrawKind::Widened, {0, 0, 320, 240}, false},
  };
  for (const Case& c : cases) {
    renderer::RenderOptions o;
    o.fill_screen = c.fill_screen;
    // The options are fixed when the renderer is created, so each case builds a new one, which
    // also starts without images from the case before.
    make(o);
    renderer_->set_resolution(320, 240);
    DrawList list;
    // The rectangle itself is tiny in each case, so the result depends on the scissor and not on
    // the area covered.
    add_draw(list, shade_key(), rect(20, 20, 30, 30), {1, 1, 1, 1}, 0.5f, c.scissor).kind = c.kind;
    renderer_->draw_frame(0x1000, std::make_shared<const DrawList>(list));
    EXPECT_EQ(renderer_->framebuffer(0x1000)->full_screen, c.full)
        << "kind " << int(c.kind) << " x0 " << c.scissor[0] << " fill " << c.fill_screen;
  }
}

}  // namespace

namespace {

TEST_F(RendererTest, DepthImageDrawsWriteDepthOnlyWhereTheyCover) {
  PipelineKey zk = shade_key();
  zk.depth = {true, true, false};
  DrawList list;
  add_draw(list, zk, rect(0, 0, 320, 240), {0, 0, 1, 1}, 0.9f);
  // The game drawing into its depth image: black with alpha 0 is the nearest depth word here, 1.0.
  PipelineKey depth_image = shade_key(BlendKind::Opaque, NOTHING);
  depth_image.shader.mode = DrawMode::DepthImage;
  // The stored depth comes from the combiner's output, not from the vertex depth of 0.0. If 0.0
  // were stored, the green draw at 0.95 would pass and the left half would turn green.
  add_draw(list, depth_image, rect(0, 0, 160, 240), {1, 1, 1, 1}, 0.0f);
  // A depth-tested draw at 0.95 passes against 0.9 but not against 1.0.
  add_draw(list, zk, rect(0, 0, 320, 240), {0, 1, 0, 1}, 0.95f);
  const auto px = renderer_->screenshot(list, 320, 240);
  EXPECT_EQ(at(px, 320, 80, 100), (Rgba{0, 0, 255, 255})) << "depth image draw: no colour, depth 1.0 kept it out";
  EXPECT_EQ(at(px, 320, 240, 100), (Rgba{0, 255, 0, 255})) << "outside it the depth stayed 0.9";
}

}  // namespace
