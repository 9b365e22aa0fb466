// A surfaceless GL context and a renderer on it, and helpers that build draw lists by hand.
#pragma once

#include "kelo_gfx/gl/context.h"
#include "kelo_gfx/renderer/renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace kelo_test {

using namespace kelo_gfx;
using namespace kelo_gfx::combiner;

inline constexpr CycleSelectors NOTHING = {15, 15, 31, 7, 7, 7, 7, 7};
inline constexpr CycleSelectors SHADE = {15, 15, 31, 4, 7, 7, 7, 4};      // shade colour and alpha
inline constexpr CycleSelectors TEXEL_SHADE = {1, 15, 4, 7, 1, 7, 4, 7};  // texel 0 times shade

using Rgba = std::array<int, 4>;

class RendererTest : public ::testing::Test {
 protected:
  void make(renderer::RenderOptions options = {}) {
    renderer_.reset();
    if (!context_) {
      auto made = gl::Context::create_surfaceless();
      ASSERT_TRUE(made) << made.error();
      context_.emplace(std::move(made).value());
    }
    auto r = renderer::Renderer::create(options);
    ASSERT_TRUE(r) << r.error();
    renderer_ = std::move(r).value();
  }
  void SetUp() override { make(); }
  void TearDown() override { renderer_.reset(); }

  static Rgba at(const std::vector<std::uint8_t>& px, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * width + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }

  std::optional<gl::Context> context_;
  std::unique_ptr<renderer::Renderer> renderer_;
};

inline PipelineKey shade_key(BlendKind blend = BlendKind::Opaque, CycleSelectors sel = SHADE) {
  PipelineKey k;
  k.shader.combiner = {pack_mux(NOTHING, sel), false};
  k.shader.blend = {std::nullopt, {0, 0, 1, 0}, blend, AlphaTest::None};
  return k;
}

// Appends one draw of the given triangles (console pixels, each vertex x, y) at depth z.
inline Draw& add_draw(DrawList& list, const PipelineKey& key, const std::vector<std::array<float, 2>>& points,
                      Vec4 shade, float z = 0.5f, Vec4 scissor = {0, 0, 320, 240}) {
  Draw d;
  d.pipeline = key;
  d.scissor = scissor;
  d.first = std::uint32_t(list.vertices.size());
  d.count = std::uint32_t(points.size());
  d.is_triangle = true;
  for (const auto& p : points) list.vertices.push_back(Vertex{{p[0], p[1], z, 1}, shade, {0.5f, 0.5f}, NO_CLAMP});
  list.draws.push_back(d);
  return list.draws.back();
}

// Two triangles of the rectangle (x0, y0)-(x1, y1), counter-clockwise on screen.
inline std::vector<std::array<float, 2>> rect(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x0, y0}, {x1, y1}, {x1, y0}};
}

}  // namespace kelo_test
