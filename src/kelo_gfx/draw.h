// The records a display list is turned into: screen-space vertices, runs of vertices drawn with one
// pipeline state (`Draw`), the draw state a primitive is built with, and texture references.
//
// Everything here is built on the game thread while one graphics task is interpreted; the finished
// records are only read afterwards (by the renderer on the window thread).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "kelo_gfx/combiner.h"

namespace kelo_gfx {

using Vec4 = std::array<float, 4>;

// One vertex of a draw list: 14 floats, the shader's vertex inputs 0..3.
struct Vertex {
  Vec4 pos{};                 // x, y in console pixels times w; z the depth term; w the clip w (1 for rectangles)
  Vec4 color{};               // shade colour 0..1 (zero for rectangles)
  std::array<float, 2> st{};  // texture coordinate in tile texels, before the tile's shift and offset
  Vec4 st_clamp{};            // box the fragment shader clamps st into
};
static_assert(sizeof(Vertex) == 14 * sizeof(float));

// A clamp box that never clamps (triangles, fills).
inline constexpr Vec4 NO_CLAMP = {-1e9f, -1e9f, 1e9f, 1e9f};

// The uniform block of one draw: 13 vec4, laid out as the shader's `Draw` block.
struct DrawUniforms {
  Vec4 screen{};  // filled by the frame pass: the screen transform
  Vec4 prim{}, env{}, fog{}, blend{}, fill{};
  Vec4 lod{};  // (primitive LOD fraction, 1 - HUD brightness (frame pass), 0, 0)
  Vec4 tile0{1, 1, 0, 0};
  Vec4 size0{1, 1, 0, 0};
  Vec4 tile1{1, 1, 0, 0};
  Vec4 size1{1, 1, 0, 0};
  // (LOD mode 0 off / 1 tile / 2 chain / 3 rectangle (LOD_RECT), maximum level, half-texel offset
  // (chain) or the rectangle's LOD fraction, texture LOD on)
  Vec4 lodp{};
  Vec4 filt{};  // filled by the frame pass: filter and wrap codes
};
static_assert(sizeof(DrawUniforms) == 208);

// The LOD mode of a texture rectangle whose combiner reads the LOD fraction: the fraction is given.
inline constexpr float LOD_RECT = 3.0f;

// One texture reference; absent when `bilinear` is 2.
struct TextureRef {
  std::uint64_t key = 0;  // texture key, or the chain key in LOD mode 2
  Vec4 tile{1, 1, 0, 0};  // scale s, scale t, offset s, offset t: uv = (st * scale - offset) / size
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bilinear = 2;  // 1 bilinear, 0 point, 2 no texture
  std::uint8_t wrap_s = 0;    // 0 clamp, 1 repeat, 2 mirror
  std::uint8_t wrap_t = 0;
  bool present() const { return bilinear != 2; }
};

enum class DrawKind : std::uint32_t { Plain = 0, Widened = 1, FullWidth = 2 };

// The split-screen view rectangle of the markers, in console pixels with rows top-down.
struct SplitView {
  std::uint32_t active = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The state one primitive is drawn with.
struct DrawState {
  DrawUniforms uniforms;
  TextureRef tex0, tex1;
  std::uint64_t serial = 0;  // 1 for the first state of a task
  combiner::PipelineKey pipeline;
};

// A run of vertices drawn with one state.
struct Draw {
  DrawUniforms uniforms;
  Vec4 scissor{};  // x0, y0, x1, y1 in console pixels
  TextureRef tex0, tex1;
  std::array<float, 2> band_y{};  // FullWidth only: smallest and largest y
  combiner::PipelineKey pipeline;
  std::uint32_t first = 0;  // first vertex in DrawList.vertices
  std::uint32_t count = 0;  // vertices, a multiple of 3
  DrawKind kind = DrawKind::Plain;
  std::array<float, 2> band_x{};  // FullWidth only: smallest and largest x (widened by merging)
  SplitView split_view;
  std::uint8_t hud_element = 0;  // movable HUD element (0 none)
  std::uint8_t anchor = 1;       // 0 left, 1 centre, 2 right
  std::uint8_t vanchor = 1;      // 0 top, 1 middle, 2 bottom
  bool is_triangle = false;
  bool hud = false;
};

// Exact equality predicates of draw merging (and of the capture replay check); NaN equals nothing.
bool same_pipeline(const combiner::PipelineKey& a, const combiner::PipelineKey& b);
bool same_uniforms(const DrawUniforms& a, const DrawUniforms& b);
bool same_textures(const TextureRef& a0, const TextureRef& a1, const TextureRef& b0, const TextureRef& b1);

}  // namespace kelo_gfx

namespace kelo_gfx::renderer {

// Where a vertex lands in a target of W x H pixels under the screen transform `screen`.
std::pair<float, float> vertex_to_pixel(const Vertex& v, const Vec4& screen, float width, float height);

// The pixel interval on `axis` (0 x, 1 y) that texture coordinates lo..hi cover in a draw whose
// vertices are given, under the tile transform and size (as in the `tile0` and `size0` uniforms).
std::optional<std::pair<float, float>> uv_span_to_pixels(std::span<const Vertex> vertices, const Vec4& screen,
                                                         float width, float height, const Vec4& tile,
                                                         const std::array<float, 2>& size, int axis, float lo,
                                                         float hi);

}  // namespace kelo_gfx::renderer
