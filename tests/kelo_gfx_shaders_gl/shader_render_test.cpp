// Draws with generated shaders on the GL driver and reads the pixels back: the combiner, blender,
// alpha tests, screen transform and depth word behave as the generated text says.
#include "kelo_gfx/combiner.h"
#include "kelo_gfx/gl/context.h"
#include "kelo_gfx/placement.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using namespace kelo_gfx::combiner;
namespace gl = kelo_gfx::gl;

// The same size as the console screen that draw_rect places, so console pixels and target pixels
// coincide.
constexpr int W = 320, H = 240;
using Vec4 = std::array<float, 4>;

// Interleaved layout for attribute locations 0 to 3: offsets 0, 16, 32 and 40, stride 56 bytes.
struct Vertex {
  Vec4 pos;
  Vec4 color;
  std::array<float, 2> st;
  Vec4 st_clamp;
};

// Mirror of the shader's per-draw block, uploaded byte for byte. Thirteen four-float members make
// 208 bytes without padding. The size check below would not notice two members swapped, so their
// order has to follow the block by hand.
struct Uniforms {
  Vec4 screen{}, prim{}, env{}, fog{}, blend{}, fill{}, lod{};
  Vec4 tile0{1, 1, 0, 0}, size0{1, 1, 0, 0}, tile1{1, 1, 0, 0}, size1{1, 1, 0, 0};
  Vec4 lodp{}, filt{};
};
static_assert(sizeof(Uniforms) == UNIFORM_BLOCK_SIZE);

// A 320 x 240 colour and depth target drawn with the renderer's clip control (upper-left origin,
// depth 0..1), so that rows read back top first.
class ShaderRender : public ::testing::Test {
 protected:
  // Leaves the framebuffer, vertex array and samplers bound for draw_rect and the pixel readers. A
  // failed ASSERT makes gtest skip the test body but still run TearDown.
  void SetUp() override {
    auto made = gl::Context::create_surfaceless();
    ASSERT_TRUE(made) << made.error();
    context_.emplace(std::move(made).value());
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glGenTextures(1, &color_);
    glBindTexture(GL_TEXTURE_2D, color_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenTextures(1, &depth_);
    glBindTexture(GL_TEXTURE_2D, depth_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, W, H, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth_, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, W, H);
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenBuffers(1, &vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    const GLsizei stride = sizeof(Vertex);
    // An attribute pointer records the buffer bound to GL_ARRAY_BUFFER at the time of the call, so
    // vbo_ is bound first; draw_rect can then refill that buffer without setting the pointers
    // again.
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, pos)));
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, color)));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, st)));
    glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, st_clamp)));
    for (GLuint i = 0; i < 4; ++i) glEnableVertexAttribArray(i);
    glGenBuffers(1, &ubo_);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo_);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(Uniforms), nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, UNIFORM_BINDING, ubo_);
    glGenTextures(2, textures_);
    glGenSamplers(1, &sampler_);
    // GL's default minifying filter wants mipmaps, which the 1 x 1 textures lack. A bound sampler
    // object overrides the texture's own filter.
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindSampler(TEXTURE0_UNIT, sampler_);
    glBindSampler(TEXTURE1_UNIT, sampler_);
    // White leaves a product unchanged, so a test sets just the textures it cares about.
    set_texture(0, {255, 255, 255, 255});
    set_texture(1, {255, 255, 255, 255});
  }

  void TearDown() override {
    // Without a context no GL call can be made. After a SetUp that stopped halfway, names that are
    // still 0 are ignored by the delete calls.
    if (!context_) return;
    glDeleteSamplers(1, &sampler_);
    glDeleteTextures(2, textures_);
    glDeleteBuffers(1, &ubo_);
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteTextures(1, &depth_);
    glDeleteTextures(1, &color_);
  }

  // A 1 x 1 texture on texel unit `unit`.
  void set_texture(int unit, std::array<std::uint8_t, 4> rgba) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, textures_[unit]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }

  void clear(Vec4 colour, float depth) {
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glClearDepth(depth);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

  // Draws the console-pixel rectangle (x0, y0)-(x1, y1) with shade `shade` through `stage`.
  void draw_rect(const ShaderKey& key, Uniforms u, std::array<float, 4> r, Vec4 shade, Stage stage = Stage::FsMain) {
    const std::string text = shader_source(key, false);
    auto program = gl::build_program(
        {{GL_VERTEX_SHADER, {stage_prelude(Stage::VsMain), text}}, {GL_FRAGMENT_SHADER, {stage_prelude(stage), text}}});
    ASSERT_TRUE(program) << program.error();
    glUseProgram(program->id);
    glUniformBlockBinding(program->id, glGetUniformBlockIndex(program->id, "Draw"), UNIFORM_BINDING);
    // A key that samples no texture has no such uniform: its location is -1, which glUniform1i
    // ignores.
    glUniform1i(glGetUniformLocation(program->id, "tex0"), TEXTURE0_UNIT);
    glUniform1i(glGetUniformLocation(program->id, "tex1"), TEXTURE1_UNIT);
    kelo_gfx::renderer::PlacementMarkers markers;
    markers.scissor = {0, 0, 320, 240};
    const auto placement = kelo_gfx::renderer::place_markers(0, 0, false, markers, W, H, {0, 0});
    u.screen = placement.screen;
    glBindBuffer(GL_UNIFORM_BUFFER, ubo_);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(Uniforms), &u);
    const Vec4 no_clamp = {-1e9f, -1e9f, 1e9f, 1e9f};
    auto v = [&](float x, float y) { return Vertex{{x, y, 0.5f, 1}, shade, {0.5f, 0.5f}, no_clamp}; };
    // Two triangles share the diagonal from upper right to lower left. GL's fill rule gives a
    // pixel on that edge to one of them, so it is not drawn twice.
    const Vertex quad[6] = {v(r[0], r[1]), v(r[2], r[1]), v(r[0], r[3]), v(r[2], r[1]), v(r[2], r[3]), v(r[0], r[3])};
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glFinish();
    glDeleteProgram(program->id);
    // Also catches errors from earlier calls, as GL keeps its error flag until it is read.
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  std::array<int, 4> pixel(int x, int y) {
    std::uint8_t p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
  }
  float depth(int x, int y) {
    // Lies outside 0..1, so a failed read cannot pass for a depth.
    float d = -1;
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
    return d;
  }

  std::optional<gl::Context> context_;
  GLuint color_ = 0, depth_ = 0, fbo_ = 0, vao_ = 0, vbo_ = 0, ubo_ = 0, sampler_ = 0;
  GLuint textures_[2] = {};
};

// Allows one step of slack: 0.5 * 255 = 127.5 may land on 127 or 128.
void expect_pixel(std::array<int, 4> got, std::array<int, 4> want, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1) << what << " channel " << i;
}

// The selectors are a, b, c, d of (a - b) * c + d, four for colour and then four for alpha.
// NOTHING yields zero in both and fills the first set, which one-cycle keys leave unused.
constexpr CycleSelectors NOTHING = {15, 15, 31, 7, 7, 7, 7, 7};
constexpr CycleSelectors MODULATE = {1, 15, 4, 7, 1, 7, 4, 7};

ShaderKey alpha_key(CombinerKey combiner) {
  ShaderKey k;
  k.combiner = combiner;
  k.blend = {std::nullopt, {0, 0, 1, 0}, BlendKind::Alpha, AlphaTest::None};  // colour and alpha as combined
  return k;
}

TEST_F(ShaderRender, ModulateAndScreenTransform) {
  set_texture(0, {255, 128, 0, 255});
  clear({0, 0, 0, 0}, 1);
  // The top-left quarter of the console screen.
  draw_rect(alpha_key({pack_mux(NOTHING, MODULATE), false}), {}, {0, 0, 160, 120}, {0.5f, 1.0f, 1.0f, 0.5f});
  // Red is 1.0 * 0.5 = 127.5, green 128 / 255 * 1.0 = 128, blue 0 and alpha 1.0 * 0.5.
  expect_pixel(pixel(10, 10), {128, 128, 0, 128}, "texel 0 times shade");
  // The centre of pixel 159 is at 159.5, inside the edge at 160; the next centre, 160.5, is
  // outside. Rows 119 and 120 work the same way.
  expect_pixel(pixel(159, 119), {128, 128, 0, 128}, "last covered pixel");
  expect_pixel(pixel(160, 10), {0, 0, 0, 0}, "right of the rectangle");
  expect_pixel(pixel(10, 120), {0, 0, 0, 0}, "below the rectangle");
}

TEST_F(ShaderRender, TwoCycleSwapAndConstants) {
  set_texture(0, {255, 0, 0, 255});
  set_texture(1, {0, 0, 255, 51});
  Uniforms u;
  u.env = {0, 1, 0, 1};
  clear({0, 0, 0, 0}, 1);
  // Cycle 0: TEXEL0 + ENV on colour, one on alpha; cycle 1: COMBINED * TEXEL0 (= texel 1) alpha.
  const CycleSelectors c0 = {1, 15, 6, 5, 7, 7, 7, 6};  // (t0 - 0) * 0 + env: colour C 6 is zero
  const CycleSelectors c1 = {0, 15, 8, 7, 0, 7, 1, 7};  // comb.rgb * t1.a, comb.a * t1.a
  draw_rect(alpha_key({pack_mux(c0, c1), true}), u, {0, 0, 320, 240}, {0, 0, 0, 0});
  // Cycle 0 gives green with alpha 1, and cycle 1 scales both by 51 / 255 = 0.2, which is 51
  // again. Texel 0 has alpha 255, so without the swap both would read 255.
  expect_pixel(pixel(100, 100), {0, 51, 0, 51}, "env * texel 1 alpha");
}

TEST_F(ShaderRender, AlphaCoverageSelectGivesOpaqueAlpha) {
  clear({0, 0, 0, 0}, 1);
  ShaderKey k = alpha_key({pack_mux(NOTHING, {4, 15, 6, 4, 7, 7, 7, 7}), false});  // shade colour, alpha 0
  k.alpha_cvg_sel = true;
  draw_rect(k, {}, {0, 0, 320, 240}, {0.2f, 0.4f, 0.6f, 0.3f});
  // The combined alpha is 0 and the shade's is 0.3, so 255 can come from neither.
  expect_pixel(pixel(5, 5), {51, 102, 153, 255}, "alpha_cvg_sel with a = pixel alpha");
}

TEST_F(ShaderRender, CopyThresholdDiscards) {
  set_texture(0, {10, 20, 30, 51});  // alpha 0.2
  ShaderKey k;
  k.mode = DrawMode::Copy;
  k.blend.alpha_test = AlphaTest::Threshold;
  Uniforms u;
  // The threshold is the blend colour's alpha: texel alpha 51 / 255 = 0.2 fails against 0.5 and
  // passes against 0.1.
  u.blend = {0, 0, 0, 0.5f};
  clear({1, 1, 1, 1}, 1);
  draw_rect(k, u, {0, 0, 320, 240}, {});
  expect_pixel(pixel(7, 7), {255, 255, 255, 255}, "alpha below the threshold is discarded");
  u.blend[3] = 0.1f;
  draw_rect(k, u, {0, 0, 320, 240}, {});
  expect_pixel(pixel(7, 7), {10, 20, 30, 51}, "alpha above the threshold is drawn");
  k.blend.alpha_test = AlphaTest::CoverageEdge;  // Copy discards only with the threshold test
  u.blend[3] = 0.5f;
  // New texel colours, so the previous draw's pixel cannot pass for this one.
  set_texture(0, {40, 50, 60, 51});
  draw_rect(k, u, {0, 0, 320, 240}, {});
  expect_pixel(pixel(7, 7), {40, 50, 60, 51}, "no threshold test, no discard");
}

TEST_F(ShaderRender, DepthImageWritesTheDepthWord) {
  ShaderKey k = alpha_key({pack_mux(NOTHING, {15, 15, 31, 6, 7, 7, 7, 6}), false});  // constant (1, 1, 1, 1)
  k.mode = DrawMode::DepthImage;
  // GL writes depth just while the depth test is enabled; GL_ALWAYS then keeps the comparison from
  // rejecting a fragment.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  // 0.5 is neither of the expected depths, so a half left undrawn fails the test.
  clear({0, 0, 0, 0}, 0.5f);
  draw_rect(k, {}, {0, 0, 160, 240}, {}, Stage::FsDepth);
  // Black with alpha 0 is the farthest depth.
  ShaderKey black = alpha_key({pack_mux(NOTHING, NOTHING), false});
  black.mode = DrawMode::DepthImage;
  draw_rect(black, {}, {160, 0, 320, 240}, {}, Stage::FsDepth);
  glDisable(GL_DEPTH_TEST);
  // Depth runs against the word: it is 1 - z18 / 0x3FFFF, so the largest z18 lands on 0 and a zero
  // word on 1.
  EXPECT_FLOAT_EQ(depth(20, 20), 0.0f) << "opaque white";
  EXPECT_FLOAT_EQ(depth(200, 20), 1.0f) << "black, alpha 0";
}

TEST_F(ShaderRender, DepthWordOfAMidColour) {
  // r = 0.5 -> 128 -> 16, g = 0.25 -> 64 -> 8, b = 0 , alpha bit 1:
  // word = 16 << 11 | 8 << 6 | 1 = 0x8201, z14 = 0x2080, e = 4, z18 = (0x80 << 2) + 0x3C000.
  Uniforms u;
  u.prim = {0.5f, 0.25f, 0.0f, 1.0f};
  ShaderKey k = alpha_key({pack_mux(NOTHING, {15, 15, 31, 3, 7, 7, 7, 3}), false});
  k.mode = DrawMode::DepthImage;
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  clear({0, 0, 0, 0}, 0.5f);
  draw_rect(k, u, {0, 0, 320, 240}, {}, Stage::FsDepth);
  glDisable(GL_DEPTH_TEST);
  const double z18 = (0x80 << 2) + 0x3C000;
  // z18 is 0x3C200 = 246272, which gives 1 - 246272 / 262143, about 0.0605. One step of z18 is
  // about 3.8e-6, so a tolerance of 1e-6 catches an error of a single step.
  EXPECT_NEAR(depth(30, 30), 1.0 - z18 / 0x3FFFF, 1e-6);
}

}  // namespace
