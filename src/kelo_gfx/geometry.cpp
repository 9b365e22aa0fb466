// Geometry commands of the interpreter: matrices, vertices (transform, lighting, texture coordinate
// generation, fog), triangles and rectangles. There is no clipping: vertices leave as homogeneous
// screen positions and the GPU clips them.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
constexpr bool SIMD_VERTICES = true;
#else
constexpr bool SIMD_VERTICES = false;
#endif

// Whether n more vertices fit in the storage as it is (measured in bytes: the count of vertices
// between two addresses costs a division).
inline bool has_room(const std::vector<Vertex>& vertices, std::size_t n) {
  const auto* end = reinterpret_cast<const char*>(vertices.data() + vertices.size());
  const auto* limit = reinterpret_cast<const char*>(vertices.data() + vertices.capacity());
  return static_cast<std::size_t>(limit - end) >= n * sizeof(Vertex);
}
// Room for n more vertices, growing the storage as appending them one by one would at most.
inline void make_room(std::vector<Vertex>& vertices, std::size_t n) {
  if (!has_room(vertices, n)) [[unlikely]]
    vertices.reserve(std::max(vertices.size() + n, 2 * vertices.capacity()));
}
// Appends v where room for it was made sure of: the append never grows the storage (telling the
// compiler so keeps the growth and its calls out of the callers' paths).
inline void append_in_room(std::vector<Vertex>& vertices, const Vertex& v) {
  if (vertices.size() == vertices.capacity()) __builtin_unreachable();
  vertices.push_back(v);
}
// The same for a vertex of the given fields, built in place where the compiler can (clang 14
// cannot initialise an aggregate from parentheses).
inline void append_in_room(std::vector<Vertex>& vertices, const Vec4& pos, const Vec4& color,
                           const std::array<float, 2>& st, const Vec4& clamp) {
  if (vertices.size() == vertices.capacity()) __builtin_unreachable();
#if defined(__cpp_aggregate_paren_init)
  vertices.emplace_back(pos, color, st, clamp);
#else
  vertices.push_back(Vertex{pos, color, st, clamp});
#endif
}

#if defined(__SSE2__)
// The lanes of v in the order Imm names (as _mm_shuffle_ps(v, v, Imm), without a copy first).
template <int Imm>
inline __m128 permute(__m128 v) {
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), Imm));
}
#endif

inline bool whole(float v) { return std::isfinite(v) && std::floor(v) == v; }

// The LOD fraction of a texture rectangle from its steps (texels a pixel, below 32), by the rule for
// triangles: the larger step l picks tile level floor(log2 l), taken as 0 while magnifying. From the
// highest level on (levels, the G_TEXTURE level count) the fraction is 1, magnified or not; below it
// a magnified rectangle has 0 and a minified one the part of l past its level, l / 2^level - 1.
float rect_lod_fraction(float dsdx, float dtdy, unsigned levels) {
  const float l = std::max(std::fabs(dsdx), std::fabs(dtdy));
  int e = 0;
  const float m = std::frexp(l, &e);  // l = m 2^e with 0.5 <= m < 1
  const int level = l < 1.0f ? 0 : e - 1;
  if (level >= static_cast<int>(levels)) return 1.0f;
  if (l < 1.0f) return 0.0f;
  return 2.0f * m - 1.0f;
}

// Gives the kept rectangle state (of LOD mode LOD_RECT: the combiner reads the fraction) the
// rectangle's LOD fraction; where it differs, the state counts as a new one, so rectangles in a row
// of one fraction still share it.
void take_rect_lod(DrawState& kept, std::uint64_t& draw_serial, float fraction) {
  if (kept.uniforms.lodp[0] != LOD_RECT || kept.uniforms.lodp[2] == fraction) return;
  kept.uniforms.lodp[2] = fraction;
  kept.serial = ++draw_serial;
}

// Where a point-sampled rectangle samples a row: the GPU interpolates at pixel centres, half a row
// below the row the console samples, so the coordinate that runs down starts half a step back and a
// bias is added. The console's coordinates lie on a grid of 1/1024 texel (a 10.5 start plus whole
// 5.10 steps), so a bias below that grid leaves every sample's texel as it is, and a sample on a
// texel boundary is not rounded down by the interpolation.
constexpr float POINT_ROW_BIAS = 1.0f / 2048.0f;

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
  ctx.halves(address(ctx.memory, w1), b);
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
  // the vertices as 16-bit data and as raw bytes, in place where the memory allows
  const std::uint8_t* halves = a.data();
  const std::uint8_t* raw = b.data();
  // In place from a stretch of native words, the 16-bit data lies as host-order units at the raw
  // bytes (its high-byte-first form is those units byte-swapped).
  bool native_units = false;
  const RunContext::Direct d = ctx.direct(at, len);
  if (d.bytes) {
    raw = halves = d.bytes;
    native_units = d.range->native_words;
  } else {
    ctx.memory.read_halves(at, std::span<std::uint8_t>(a.data(), len));
    ctx.memory.read_bytes(at, std::span<std::uint8_t>(b.data(), len));
  }
  if (native_units && (geometry_mode & (GM_LIGHTING | GM_TEXTURE_GEN | GM_FOG) || dump || !SIMD_VERTICES)) {
    // the scalar loop reads high-byte-first units
    d.range->halves(d.bytes, std::span<std::uint8_t>(a.data(), len));
    halves = a.data();
    native_units = false;
  }
  // Copies, so that the stores into the slots cannot make the compiler reload them.
  const matrix::Mat4 m = matrices.product();
  const matrix::Mat4& mv = matrices.current();
  const Viewport vp = viewport;
  const float scale_s = texture.scale_s, scale_t = texture.scale_t;
  const bool lighting = geometry_mode & GM_LIGHTING, texgen = geometry_mode & GM_TEXTURE_GEN;
  const bool fog = geometry_mode & GM_FOG;
#if defined(__SSE2__)
  if (!lighting && !texgen && !fog && !dump) {
    // Unlit, unfogged vertices, four lanes at a time. Every lane is the scalar loop's operation:
    // lane j of the clip position is ((x * m[0][j] + y * m[1][j]) + z * m[2][j]) + 1 * m[3][j],
    // the screen position (c0 * sx + c3 * tx, c3 * ty - c1 * sy, (c3 - c2) / 2, c3) comes from
    // (c0, c3, c3, c3) * (sx, ty, 1, 1) and (c3, c1, c2) * (tx, sy, 1) with a last lane of +0
    // (multiplying and dividing by 1 is exact), the colour is the bytes over 255 (as BYTE_UNIT holds them), st is st /
    // 32 * scale.
    const __m128 vp_left = _mm_setr_ps(vp.scale_x, vp.translate_y, 1.0f, 1.0f);
    const __m128 vp_right = _mm_setr_ps(vp.translate_x, vp.scale_y, 1.0f, 1.0f);
    const __m128 halve_z = _mm_setr_ps(1.0f, 1.0f, 2.0f, 1.0f);
    const __m128 by_255 = _mm_set1_ps(255.0f), by_32 = _mm_set1_ps(32.0f);
    const __m128 st_scale = _mm_setr_ps(scale_s, scale_t, 1.0f, 1.0f);
    const __m128i zero = _mm_setzero_si128();
    const __m128 row0 = _mm_loadu_ps(m[0].data()), row1 = _mm_loadu_ps(m[1].data()), row2 = _mm_loadu_ps(m[2].data()),
                 row3 = _mm_mul_ps(_mm_set1_ps(1.0f), _mm_loadu_ps(m[3].data()));
    const __m128 keep_xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const unsigned count = std::min(n, 16 - f);
    auto convert = [&]<bool NativeUnits>() {
      for (unsigned k = 0; k < count; ++k) {
        const unsigned slot = f + k;
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(halves + 16 * k));
        __m128i le = units;
        if constexpr (!NativeUnits) le = _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8));
        const __m128 obj = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(le, le), 16));
        const __m128 tc = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(le, le), 16));
        const __m128 clip = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(permute<0x00>(obj), row0), _mm_mul_ps(permute<0x55>(obj), row1)),
                       _mm_mul_ps(permute<0xAA>(obj), row2)),
            row3);
        // right's last lane is +0, so that the difference's is c3 itself (c3 - +0 is c3 for every c3)
        const __m128 left = _mm_mul_ps(permute<_MM_SHUFFLE(3, 3, 3, 0)>(clip), vp_left);
        const __m128 right = _mm_and_ps(_mm_mul_ps(permute<_MM_SHUFFLE(0, 2, 1, 3)>(clip), vp_right), keep_xyz);
        const __m128 pos = _mm_div_ps(_mm_move_ss(_mm_sub_ps(left, right), _mm_add_ps(left, right)), halve_z);
        std::int32_t rgba;
        std::memcpy(&rgba, raw + 16 * k + 12, 4);
        const __m128i bytes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(rgba), zero), zero);
        Vertex& sv = slot_vertices_[slot];
        _mm_storeu_ps(sv.pos.data(), pos);
        _mm_storeu_ps(sv.color.data(), _mm_div_ps(_mm_cvtepi32_ps(bytes), by_255));
        _mm_storel_pi(reinterpret_cast<__m64*>(sv.st.data()), _mm_mul_ps(_mm_div_ps(tc, by_32), st_scale));
        // st_clamp stays NO_CLAMP: slots start with it and nothing else is ever stored there
      }
    };
    if (native_units) convert.template operator()<true>();
    else convert.template operator()<false>();
    return;
  }
#endif

  for (unsigned k = 0; k < n; ++k) {
    const unsigned slot = f + k;
    if (slot >= 16) break;
    const std::uint8_t* v = halves + 16 * k;
    const std::uint8_t* c = raw + 16 * k;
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
    Vertex& sv = slot_vertices_[slot];
    sv.pos = {clip[0] * vp.scale_x + clip[3] * vp.translate_x, clip[3] * vp.translate_y - clip[1] * vp.scale_y,
              (clip[3] - clip[2]) / 2.0f, clip[3]};
    sv.color = colour;
    sv.st = {s / 32.0f * scale_s, t / 32.0f * scale_t};
  }
}

namespace {
// The vertex slot of a G_TRI1 index byte (the byte is ten times the index).
constexpr std::array<std::uint8_t, 256> TRI_SLOT = [] {
  std::array<std::uint8_t, 256> slot{};
  for (unsigned i = 0; i < 256; ++i) slot[i] = static_cast<std::uint8_t>((i / 10) & 15);
  return slot;
}();
// The same slot as the byte offset of its vertex among the slots.
constexpr std::array<std::uint16_t, 256> TRI_OFFSET = [] {
  std::array<std::uint16_t, 256> offset{};
  for (unsigned i = 0; i < 256; ++i) offset[i] = static_cast<std::uint16_t>(TRI_SLOT[i] * sizeof(Vertex));
  return offset;
}();

}  // namespace

void Interp::op_tri1(RunContext&, std::uint32_t, std::uint32_t w1) {
  // While plain_triangles_ holds, the draw state stands for the triangle's mode (every command that
  // changes the mode, the culling or the shading drops both) and the triangle needs nothing but its
  // vertices and its draw.
  auto& vertices = draw_list.vertices;
  if (!plain_triangles_ || !has_room(vertices, 3)) [[unlikely]]
    return triangle(w1);
  const auto first = static_cast<std::uint32_t>(vertices.size());
  // Room for the three was made sure of above.
  auto append = [&vertices](const Vertex& v) { append_in_room(vertices, v); };
  const auto* slots = reinterpret_cast<const std::uint8_t*>(slot_vertices_.data());
  append(*reinterpret_cast<const Vertex*>(slots + TRI_OFFSET[(w1 >> 16) & 0xFF]));
  append(*reinterpret_cast<const Vertex*>(slots + TRI_OFFSET[(w1 >> 8) & 0xFF]));
  append(*reinterpret_cast<const Vertex*>(slots + TRI_OFFSET[w1 & 0xFF]));
  // push_draw's shortcut, with the count the triangle adds known
  const DrawState& state = build_memo_[0].state;
  if (state.serial == last_serial && fast_epoch_ == merge_epoch_) {
    Draw& d = draw_list.draws.back();
    if (d.first + d.count == first) {
      d.count += 3;
      return;
    }
  }
  push_new_draw(state, first, true);
}

void Interp::triangle(std::uint32_t w1) {
  if ((geometry_mode & GM_CULL_BOTH) == GM_CULL_BOTH) return;
  const unsigned cycle = cycle_type(othermode_h);
  const DrawMode mode = cycle == CYCLE_COPY          ? DrawMode::Copy
                        : cycle == CYCLE_FILL        ? DrawMode::Fill
                        : color_image == depth_image ? DrawMode::DepthImage
                                                     : DrawMode::Normal;
  const DrawState& state = kept_state(mode, false);
  const bool shaded = !(geometry_mode & GM_SHADING_SMOOTH) || mode == DrawMode::Fill;
  plain_triangles_ = !shaded && !dump;
  auto& vertices = draw_list.vertices;
  const auto first = static_cast<std::uint32_t>(vertices.size());
  vertices.push_back(slot_vertices_[TRI_SLOT[(w1 >> 16) & 0xFF]]);
  vertices.push_back(slot_vertices_[TRI_SLOT[(w1 >> 8) & 0xFF]]);
  vertices.push_back(slot_vertices_[TRI_SLOT[w1 & 0xFF]]);
  if (shaded) shade_triangle(first, w1, mode);
  push_draw(state, first, true);
  if (dump) fmt::format_to(std::back_inserter(*dump), "    -> draw {}\n", draw_list.draws.size() - 1);
}

void Interp::shade_triangle(std::uint32_t first, std::uint32_t w1, DrawMode mode) {
  auto& vertices = draw_list.vertices;
  if (!(geometry_mode & GM_SHADING_SMOOTH)) {
    // flat shading: the colour of the vertex the flag names
    const unsigned flag = w1 >> 24;
    const unsigned flat = TRI_SLOT[(w1 >> (flag == 0 ? 16 : flag == 1 ? 8 : 0)) & 0xFF];
    const Vec4& fc = slot_vertices_[flat].color;
    for (std::size_t k = first; k < vertices.size(); ++k)
      vertices[k].color = {fc[0], fc[1], fc[2], vertices[k].color[3]};
  }
  if (mode == DrawMode::Fill) {
    // A filled triangle's odd columns, as a filled rectangle's.
    for (std::size_t k = first; k < vertices.size(); ++k) {
      Vertex& v = vertices[k];
      v.color = fill_odd;
      v.st = {v.pos[0] / v.pos[3], v.pos[1] / v.pos[3]};
    }
  }
}

void Interp::op_texrect(RunContext& ctx, std::uint32_t w0, std::uint32_t w1) {
  const bool flip = gbi::opcode(w0) == gbi::TEXRECTFLIP;
  // the w1 words of the next two commands
  const std::uint32_t st = ctx.word(ctx.pc + 4);
  const std::uint32_t dsdt = ctx.word(ctx.pc + 12);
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
  // The rows: in one or two cycles a rectangle covers pixel row y when uly <= y < lry, and the
  // coordinate that runs down it (t, or s when flipped) is at row y its start + (y - floor(uly))
  // steps. In copy mode it takes its lower right edge in: the rows run while y < lry + 1 rounded
  // down. top and bottom are the vertex rows, rows_top and rows_bottom their steps from the start.
  // (floor and ceiling of the quarter-pixel edges in integers)
  const auto first_row = static_cast<float>((w1 & 0xFFF) >> 2);
  float top = uly, bottom = lry, rows_top = 0.0f, rows_bottom = lry - uly;
  if (cycle == CYCLE_COPY) {
    dsdx = dsdx / 4.0f;
    lrx += 1.0f;
    bottom = static_cast<float>(((w0 & 0xFFF) >> 2) + 1);
    rows_bottom = bottom - uly;
  } else {
    top = static_cast<float>(((w1 & 0xFFF) + 3) >> 2);
    bottom = static_cast<float>(((w0 & 0xFFF) + 3) >> 2);
    rows_top = top - first_row;
    rows_bottom = bottom - first_row;
  }
  if (cycle != CYCLE_COPY && texture_filter(othermode_h) == 0) {
    // Point sampled: row y samples exactly start + (y - floor(uly)) steps.
    (flip ? start_s : start_t) += POINT_ROW_BIAS - 0.5f * (flip ? dsdx : dtdy);
  } else if (cycle != CYCLE_COPY) {
    const float width = lrx - ulx, height = rows_bottom;
    const float a = flip ? height - 1.0f : width - 1.0f, b = flip ? width - 1.0f : height - 1.0f;
    float far_s = s + dsdx * std::max(a, 0.0f), far_t = t + dtdy * std::max(b, 0.0f);
    if (std::isnan(far_s) || std::isnan(far_t)) {
      far_s = s;
      far_t = t;
    }
    const float base_s = flip ? s - first_row * dsdx : s - ulx * dsdx;
    const float base_t = flip ? t - ulx * dtdy : t - first_row * dtdy;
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

  const DrawMode mode = cycle == CYCLE_COPY          ? DrawMode::Copy
                        : color_image == depth_image ? DrawMode::DepthImage
                                                     : DrawMode::Normal;
  const TextureState saved = texture;
  texture.tile = tile;
  texrect_exact = exact;
  DrawState& state = rect_state(mode);
  texture = saved;
  texrect_exact = false;
  if (state.uniforms.lodp[0] == LOD_RECT)
    take_rect_lod(state, draw_serial, rect_lod_fraction(dsdx, dtdy, texture.levels));

  const float w = lrx - ulx, z = 1.0f - prim_depth;
  // The offsets of the coordinate that runs across the rectangle (s, or t when flipped) at its right
  // edge and of the one that runs down it at its top and bottom rows; left edge 0.
  const float across = flip ? w * dtdy : w * dsdx;
  const float down_top = rows_top * (flip ? dsdx : dtdy), down_bottom = rows_bottom * (flip ? dsdx : dtdy);
  auto st_at = [flip](float a, float d) { return flip ? std::array<float, 2>{d, a} : std::array<float, 2>{a, d}; };
  const std::array<float, 2> top_left = st_at(0, down_top), bottom_left = st_at(0, down_bottom),
                             bottom_right = st_at(across, down_bottom), top_right = st_at(across, down_top);
  // the two triangles' corners: x, y and the s, t offsets
  const float corners[6][4] = {{ulx, top, top_left[0], top_left[1]},
                               {ulx, bottom, bottom_left[0], bottom_left[1]},
                               {lrx, bottom, bottom_right[0], bottom_right[1]},
                               {ulx, top, top_left[0], top_left[1]},
                               {lrx, bottom, bottom_right[0], bottom_right[1]},
                               {lrx, top, top_right[0], top_right[1]}};
  auto& vertices = draw_list.vertices;
  const auto first = static_cast<std::uint32_t>(vertices.size());
  make_room(vertices, 6);
  for (const auto& c : corners)
    append_in_room(vertices, {c[0], c[1], z, 1.0f}, {0, 0, 0, 0}, {start_s + c[2], start_t + c[3]}, box);
  push_draw(state, first, false);
}

void Interp::op_fillrect(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  const float lrx = static_cast<float>((w0 >> 12) & 0xFFF) / 4.0f;
  const float ulx = static_cast<float>((w1 >> 12) & 0xFFF) / 4.0f, uly = static_cast<float>(w1 & 0xFFF) / 4.0f;
  const unsigned cycle = cycle_type(othermode_h);
  const bool into_depth = color_image == depth_image;
  const float add = (cycle == CYCLE_COPY || cycle == CYCLE_FILL) ? 1.0f : 0.0f;
  DrawMode mode = into_depth ? DrawMode::DepthImage : DrawMode::Normal;
  float depth = prim_depth;
  if (cycle == CYCLE_FILL) {
    mode = into_depth ? DrawMode::DepthClear : DrawMode::Fill;
    if (into_depth) {
      static constexpr unsigned SHIFT[8] = {6, 5, 4, 3, 2, 1, 0, 0};
      static constexpr unsigned OFFSET[8] = {0, 0x20000, 0x30000, 0x38000, 0x3C000, 0x3E000, 0x3F000, 0x3F800};
      const unsigned e = fill_word >> 13, m = (fill_word >> 2) & 0x7FF;
      depth = static_cast<float>((m << SHIFT[e]) + OFFSET[e]) / 262143.0f;
    }
  }
  const float z = 1.0f - depth;
  // In one or two cycles the rectangle covers the rows uly <= y < lry; in copy and fill cycles it
  // takes its lower right edge in, and its rows run while y < lry + 1 rounded down.
  const float top = add == 0.0f ? static_cast<float>(((w1 & 0xFFF) + 3) >> 2) : uly;
  const float bottom = static_cast<float>(add == 0.0f ? ((w0 & 0xFFF) + 3) >> 2 : ((w0 & 0xFFF) >> 2) + 1);
  const float corners[6][2] = {{ulx, top}, {ulx, bottom},       {lrx + add, bottom},
                               {ulx, top}, {lrx + add, bottom}, {lrx + add, top}};
  auto& vertices = draw_list.vertices;
  const auto first = static_cast<std::uint32_t>(vertices.size());
  make_room(vertices, 6);
  if (mode == DrawMode::Fill) {
    // The fill shader takes the odd columns' colour from the vertices and the column from st.
    for (const auto& c : corners) append_in_room(vertices, {c[0], c[1], z, 1.0f}, fill_odd, {c[0], c[1]}, NO_CLAMP);
  } else {
    for (const auto& c : corners) append_in_room(vertices, {c[0], c[1], z, 1.0f}, {}, {}, NO_CLAMP);
  }
  if (mode == DrawMode::DepthClear) {
    DrawState clear = rect_state(mode);
    clear.pipeline.depth = combiner::DepthState{false, true, false};
    push_draw(clear, first, false);
  } else {
    // A filled rectangle has no texture steps: its LOD fraction stays 0.
    DrawState& state = rect_state(mode);
    take_rect_lod(state, draw_serial, 0.0f);
    push_draw(state, first, false);
  }
}

}  // namespace kelo_gfx::interp
