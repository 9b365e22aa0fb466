// Geometry commands of the interpreter: matrices, vertices (transform, lighting, texture coordinate
// generation, fog), triangles and rectangles. There is no clipping: vertices leave as homogeneous
// screen positions and the GPU clips them.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kelo_base/debug_fmt.h"
#include "kelo_gfx/interp.h"

namespace kelo_gfx::interp {

using combiner::DrawMode;

namespace {

enum : unsigned { CYCLE_1 = 0, CYCLE_2 = 1, CYCLE_COPY = 2, CYCLE_FILL = 3 };

inline unsigned cycle_type(std::uint32_t othermode_h) { return (othermode_h >> 20) & 3; }
inline unsigned texture_filter(std::uint32_t othermode_h) { return (othermode_h >> 12) & 3; }

inline float s16(std::uint32_t v) { return static_cast<float>(static_cast<std::int16_t>(v & 0xFFFF)); }

inline void normalize(std::array<float, 3>& v) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len != 0.0f)
    for (float& c : v) c /= len;
}

inline bool whole(float v) { return std::isfinite(v) && std::floor(v) == v; }

// c / 255 for every byte, computed once (the same values as the division).
struct ByteUnit {
  std::array<float, 256> v;
  ByteUnit() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<float>(i) / 255.0f;
  }
};
const ByteUnit BYTE_UNIT;

}  // namespace

void Interp::op_mtx(RunContext& ctx, std::uint32_t w0, std::uint32_t w1) {
  ++merge_epoch_;
  std::array<std::uint8_t, 64> b;
  ctx.memory.read_halves(address(ctx.memory, w1), b);
  matrices.apply(static_cast<std::uint8_t>((w0 >> 16) & 0xFF), kelo_formats::fixed_matrix(b));
}

void Interp::op_popmtx(RunContext&, std::uint32_t, std::uint32_t) {
  ++merge_epoch_;
  matrices.pop();
}

void Interp::op_vtx(RunContext& ctx, std::uint32_t w0, std::uint32_t w1) {
  const unsigned n = ((w0 >> 20) & 15) + 1, f = (w0 >> 16) & 15;
  const std::uint32_t at = address(ctx.memory, w1);
  std::array<std::uint8_t, 16 * 16> a, b;
  const std::size_t len = std::size_t{n} * 16;
  ctx.memory.read_halves(at, std::span<std::uint8_t>(a.data(), len));
  ctx.memory.read_bytes(at, std::span<std::uint8_t>(b.data(), len));
  const matrix::Mat4& m = matrices.product();
  const matrix::Mat4& mv = matrices.current();
  const bool lighting = geometry_mode & GM_LIGHTING, texgen = geometry_mode & GM_TEXTURE_GEN;
  const bool fog = geometry_mode & GM_FOG;

  for (unsigned k = 0; k < n; ++k) {
    const unsigned slot = f + k;
    if (slot >= 16) break;
    const std::uint8_t* v = a.data() + 16 * k;
    const std::uint8_t* c = b.data() + 16 * k;
    auto be16 = [&](int i) { return static_cast<std::uint32_t>(v[i] << 8 | v[i + 1]); };
    const float x = s16(be16(0)), y = s16(be16(2)), z = s16(be16(4));
    float s = s16(be16(8)), t = s16(be16(10));
    std::array<float, 4> clip;
    for (int j = 0; j < 4; ++j) clip[j] = x * m[0][j] + y * m[1][j] + z * m[2][j] + 1.0f * m[3][j];
    const auto& unit = BYTE_UNIT.v;
    std::array<float, 4> colour = {unit[c[12]], unit[c[13]], unit[c[14]], unit[c[15]]};

    if (lighting || texgen) {
      std::array<float, 3> normal = {static_cast<float>(static_cast<std::int8_t>(c[12])),
                                     static_cast<float>(static_cast<std::int8_t>(c[13])),
                                     static_cast<float>(static_cast<std::int8_t>(c[14]))};
      normalize(normal);
      std::array<float, 3> nt;
      for (int j = 0; j < 3; ++j) nt[j] = normal[0] * mv[0][j] + normal[1] * mv[1][j] + normal[2] * mv[2][j];
      normalize(nt);
      if (lighting) {
        std::array<float, 3> sum = lights[num_lights].color;
        for (std::uint64_t i = 0; i < num_lights; ++i) {
          const Light& l = lights[i];
          const float d = std::max(0.0f, nt[0] * l.dir[0] + nt[1] * l.dir[1] + nt[2] * l.dir[2]);
          for (int j = 0; j < 3; ++j) sum[j] += d * l.color[j];
        }
        for (int j = 0; j < 3; ++j) colour[j] = std::min(sum[j], 1.0f);
      }
      if (texgen) {
        s = (nt[0] + 1.0f) * 16384.0f;
        t = (nt[1] + 1.0f) * 16384.0f;
      }
    }
    if (fog) {
      const float q = clip[3] > 0.0f ? clip[2] / clip[3] : -1.0f;
      colour[3] = std::clamp((q * fog_multiplier + fog_offset) / 255.0f, 0.0f, 1.0f);
    }
    if (dump) {
      auto byte = [](float v) { return static_cast<int>(std::clamp(v * 255.0f, 0.0f, 255.0f)); };
      fmt::format_to(std::back_inserter(*dump),
                     "    v{}: obj [{}, {}, {}] clip [{:.1f} {:.1f} {:.1f} {:.1f}] rgba [{}, {}, {}, {}] st [{}, {}]\n",
                     slot, x, y, z, clip[0], clip[1], clip[2], clip[3], byte(colour[0]), byte(colour[1]),
                     byte(colour[2]), byte(colour[3]), kelo::dbg(s / 32.0f), kelo::dbg(t / 32.0f));
    }
    VertexSlot& out = vertex_slots[slot];
    out.x = clip[0] * viewport.scale_x + clip[3] * viewport.translate_x;
    out.y = clip[3] * viewport.translate_y - clip[1] * viewport.scale_y;
    out.z = (clip[3] - clip[2]) / 2.0f;
    out.w = clip[3];
    out.r = colour[0];
    out.g = colour[1];
    out.b = colour[2];
    out.a = colour[3];
    out.s = s / 32.0f * texture.scale_s;
    out.t = t / 32.0f * texture.scale_t;
  }
}

void Interp::op_tri1(RunContext&, std::uint32_t, std::uint32_t w1) {
  const unsigned ia = (((w1 >> 16) & 0xFF) / 10) & 15, ib = (((w1 >> 8) & 0xFF) / 10) & 15,
                 ic = ((w1 & 0xFF) / 10) & 15;
  const unsigned flag = w1 >> 24;
  const unsigned flat = flag == 0 ? ia : flag == 1 ? ib : ic;
  if ((geometry_mode & GM_CULL_BOTH) == GM_CULL_BOTH) return;

  const unsigned cycle = cycle_type(othermode_h);
  const DrawMode mode = cycle == CYCLE_COPY   ? DrawMode::Copy
                        : cycle == CYCLE_FILL ? DrawMode::Fill
                        : color_image == depth_image ? DrawMode::DepthImage
                                                     : DrawMode::Normal;
  if (!draw_state || draw_state->pipeline.shader.mode != mode) {
    draw_state.reset();
    draw_state = build_draw_state(mode, false);
  }
  const bool smooth = geometry_mode & GM_SHADING_SMOOTH;
  const VertexSlot& fv = vertex_slots[flat];
  auto& vertices = draw_list.vertices;
  const auto first = static_cast<std::uint32_t>(vertices.size());
  for (unsigned idx : {ia, ib, ic}) {
    const VertexSlot& v = vertex_slots[idx];
    const VertexSlot& shade = smooth ? v : fv;
    Vertex& out = vertices.emplace_back();
    out.pos = {v.x, v.y, v.z, v.w};
    out.color = {shade.r, shade.g, shade.b, v.a};
    out.st = {v.s, v.t};
    out.st_clamp = NO_CLAMP;
  }
  push_draw(*draw_state, first, true);
  if (dump) fmt::format_to(std::back_inserter(*dump), "    -> draw {}\n", draw_list.draws.size() - 1);
}

void Interp::op_texrect(RunContext& ctx, std::uint32_t w0, std::uint32_t w1) {
  const bool flip = (w0 >> 24) == 0xE5;
  const std::uint32_t st = ctx.memory.read_u32(ctx.cmd_addr + 12);
  const std::uint32_t dsdt = ctx.memory.read_u32(ctx.cmd_addr + 20);
  ctx.pc += 16;
  if (dump) fmt::format_to(std::back_inserter(*dump), "    st {:08X} dsdt {:08X}\n", st, dsdt);

  float lrx = static_cast<float>((w0 >> 12) & 0xFFF) / 4.0f, lry = static_cast<float>(w0 & 0xFFF) / 4.0f;
  const auto tile = static_cast<std::uint8_t>((w1 >> 24) & 7);
  const float ulx = static_cast<float>((w1 >> 12) & 0xFFF) / 4.0f, uly = static_cast<float>(w1 & 0xFFF) / 4.0f;
  const float s = s16(st >> 16) / 32.0f, t = s16(st) / 32.0f;
  float dsdx = s16(dsdt >> 16) / 1024.0f;
  const float dtdy = s16(dsdt) / 1024.0f;

  const unsigned cycle = cycle_type(othermode_h);
  bool exact = false;
  Vec4 box = NO_CLAMP;
  float start_s = s, start_t = t;
  if (cycle == CYCLE_COPY) {
    dsdx = dsdx / 4.0f;
    lrx += 1.0f;
    lry += 1.0f;
  } else if (texture_filter(othermode_h) != 0) {
    const float width = lrx - ulx, height = lry - uly;
    const float a = flip ? height - 1.0f : width - 1.0f, b = flip ? width - 1.0f : height - 1.0f;
    float far_s = s + dsdx * std::max(a, 0.0f), far_t = t + dtdy * std::max(b, 0.0f);
    if (std::isnan(far_s) || std::isnan(far_t)) {
      far_s = s;
      far_t = t;
    }
    const float base_s = flip ? s - uly * dsdx : s - ulx * dsdx;
    const float base_t = flip ? t - ulx * dtdy : t - uly * dtdy;
    float margin = 0.0f;
    if (std::fabs(dsdx) == 1.0f && std::fabs(dtdy) == 1.0f && whole(base_s) && whole(base_t)) {
      exact = true;
      start_s = s + 0.5f - 0.5f * dsdx;
      start_t = t + 0.5f - 0.5f * dtdy;
      margin = 0.5f;
    } else {
      start_s = s - 0.5f * dsdx;
      start_t = t - 0.5f * dtdy;
    }
    box = {std::min(s, far_s) + margin, std::min(t, far_t) + margin, std::max(s, far_s) + margin,
           std::max(t, far_t) + margin};
  }

  const DrawMode mode = cycle == CYCLE_COPY ? DrawMode::Copy
                        : color_image == depth_image ? DrawMode::DepthImage
                                                     : DrawMode::Normal;
  const TextureState saved = texture;
  texture.tile = tile;
  texrect_exact = exact;
  std::unique_ptr<DrawState> state = build_draw_state(mode, true);
  texture = saved;
  texrect_exact = false;

  const float w = lrx - ulx, h = lry - uly, z = 1.0f - prim_depth;
  const float ws = flip ? h * dsdx : w * dsdx;  // s offset at the right (flip: bottom) edge
  const float ht = flip ? w * dtdy : h * dtdy;
  auto vtx = [&](float x, float y, float os, float ot) {
    draw_list.vertices.push_back(Vertex{{x, y, z, 1.0f}, {0, 0, 0, 0}, {start_s + os, start_t + ot}, box});
  };
  const auto first = static_cast<std::uint32_t>(draw_list.vertices.size());
  if (!flip) {
    vtx(ulx, uly, 0, 0);
    vtx(ulx, lry, 0, ht);
    vtx(lrx, lry, ws, ht);
    vtx(ulx, uly, 0, 0);
    vtx(lrx, lry, ws, ht);
    vtx(lrx, uly, ws, 0);
  } else {
    vtx(ulx, uly, 0, 0);
    vtx(ulx, lry, ws, 0);
    vtx(lrx, lry, ws, ht);
    vtx(ulx, uly, 0, 0);
    vtx(lrx, lry, ws, ht);
    vtx(lrx, uly, 0, ht);
  }
  push_draw(*state, first, false);
}

void Interp::op_fillrect(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  const float lrx = static_cast<float>((w0 >> 12) & 0xFFF) / 4.0f, lry = static_cast<float>(w0 & 0xFFF) / 4.0f;
  const float ulx = static_cast<float>((w1 >> 12) & 0xFFF) / 4.0f, uly = static_cast<float>(w1 & 0xFFF) / 4.0f;
  const unsigned cycle = cycle_type(othermode_h);
  const bool into_depth = color_image == depth_image;
  const float add = (cycle == CYCLE_COPY || cycle == CYCLE_FILL) ? 1.0f : 0.0f;
  DrawMode mode = into_depth ? DrawMode::DepthImage : DrawMode::Normal;
  float depth = prim_depth;
  if (cycle == CYCLE_FILL) {
    mode = into_depth ? DrawMode::DepthClear : DrawMode::Fill;
    if (into_depth) {
      static constexpr unsigned kShift[8] = {6, 5, 4, 3, 2, 1, 0, 0};
      static constexpr unsigned kOffset[8] = {0, 0x20000, 0x30000, 0x38000, 0x3C000, 0x3E000, 0x3F000, 0x3F800};
      const unsigned e = fill_word >> 13, m = (fill_word >> 2) & 0x7FF;
      depth = static_cast<float>((m << kShift[e]) + kOffset[e]) / 262143.0f;
    }
  }
  std::unique_ptr<DrawState> state = build_draw_state(mode, true);
  if (mode == DrawMode::DepthClear) state->pipeline.depth = combiner::DepthState{false, true, false};
  const float z = 1.0f - depth;
  const auto first = static_cast<std::uint32_t>(draw_list.vertices.size());
  auto vtx = [&](float x, float y) { draw_list.vertices.push_back(Vertex{{x, y, z, 1.0f}, {}, {}, NO_CLAMP}); };
  vtx(ulx, uly);
  vtx(ulx, lry + add);
  vtx(lrx + add, lry + add);
  vtx(ulx, uly);
  vtx(lrx + add, lry + add);
  vtx(lrx + add, uly);
  push_draw(*state, first, false);
}

}  // namespace kelo_gfx::interp
