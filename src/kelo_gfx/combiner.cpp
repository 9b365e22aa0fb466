#include "kelo_gfx/combiner.h"

#include <algorithm>

namespace kelo_gfx::combiner {

namespace {

struct Field {
  int shift;
  int width;
};

// Bit positions of the eight selectors (colour A, B, C, D, alpha A, B, C, D) of each cycle.
constexpr Field FIELDS[2][8] = {
    {{52, 4}, {28, 4}, {47, 5}, {15, 3}, {44, 3}, {12, 3}, {41, 3}, {9, 3}},
    {{37, 4}, {24, 4}, {32, 5}, {6, 3}, {21, 3}, {3, 3}, {18, 3}, {0, 3}},
};

constexpr std::uint64_t mix64(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 29;
  return h;
}

std::uint64_t blend_bits(const BlendCycle& c) {
  return std::uint64_t(c.p) | std::uint64_t(c.a) << 8 | std::uint64_t(c.m) << 16 | std::uint64_t(c.b) << 24;
}

}  // namespace

CycleSelectors cycle_selectors(std::uint64_t mux, int cycle) {
  CycleSelectors s{};
  for (std::size_t i = 0; i < 8; ++i) {
    const Field f = FIELDS[cycle & 1][i];
    s[i] = std::uint8_t((mux >> f.shift) & ((1u << f.width) - 1));
  }
  return s;
}

std::uint64_t pack_mux(const CycleSelectors& cycle0, const CycleSelectors& cycle1) {
  std::uint64_t mux = 0;
  for (int cycle = 0; cycle < 2; ++cycle) {
    const CycleSelectors& s = cycle == 0 ? cycle0 : cycle1;
    for (std::size_t i = 0; i < 8; ++i) {
      const Field f = FIELDS[cycle][i];
      mux |= std::uint64_t(s[i] & ((1u << f.width) - 1)) << f.shift;
    }
  }
  return mux;
}

int CombinerKey::bundles(std::array<CombinerBundle, 2>& out) const {
  if (!two_cycle) {
    out[0] = {cycle_selectors(mux, 1), false};
    return 1;
  }
  out[0] = {cycle_selectors(mux, 0), false};
  out[1] = {cycle_selectors(mux, 1), true};
  return 2;
}

TexelUse CombinerKey::texels_used() const {
  std::array<CombinerBundle, 2> b;
  const int n = bundles(b);
  TexelUse use;
  for (int k = 0; k < n; ++k) {
    // Marks the texel a TEXEL0 (first = true) or TEXEL1 selector names in this bundle.
    auto mark = [&](bool first) {
      if (first != b[k].swap) {
        use.texel0 = true;
      } else {
        use.texel1 = true;
      }
    };
    for (std::size_t i = 0; i < 8; ++i) {
      const std::uint8_t s = b[k].sel[i];
      if (i == SEL_COLOR_C) {
        if (s == 1 || s == 8) mark(true);
        if (s == 2 || s == 9) mark(false);
      } else {
        if (s == 1) mark(true);
        if (s == 2) mark(false);
      }
    }
  }
  return use;
}

bool CombinerKey::uses_lod_fraction() const {
  auto reads_lf = [](const CycleSelectors& s) {
    // Colour A and B reduced to the operands they stand for, so that two selectors meet only when
    // both are the same input or both zero (A 6 is one, B 6 the key centre; A 7 noise, B 7 K4).
    const int a = s[SEL_COLOR_A] < 8 ? s[SEL_COLOR_A] : 255;
    const int b = s[SEL_COLOR_B] < 6 ? s[SEL_COLOR_B] : s[SEL_COLOR_B] == 7 ? 107 : 255;
    if (s[SEL_COLOR_C] == 13 && a != b) return true;
    return s[SEL_ALPHA_C] == 0 && s[SEL_ALPHA_A] != s[SEL_ALPHA_B];
  };
  if (two_cycle && reads_lf(cycle_selectors(mux, 0))) return true;
  return reads_lf(cycle_selectors(mux, 1));
}

std::size_t hash_value(const CombinerKey& k) { return std::size_t(mix64(mix64(0, k.mux), k.two_cycle ? 1 : 0)); }

std::size_t hash_value(const BlendState& k) {
  std::uint64_t h = mix64(0, k.pre ? blend_bits(*k.pre) | 1ULL << 40 : 0);
  h = mix64(h, blend_bits(k.last) | std::uint64_t(k.kind) << 48 | std::uint64_t(k.alpha_test) << 56);
  return std::size_t(h);
}

std::size_t hash_value(const ShaderKey& k) {
  std::uint64_t h = mix64(hash_value(k.combiner), hash_value(k.blend));
  return std::size_t(mix64(h, std::uint64_t(k.mode) | std::uint64_t(k.alpha_cvg_sel) << 8));
}

std::size_t hash_value(const PipelineKey& k) {
  const std::uint64_t depth = std::uint64_t(k.depth.test) | std::uint64_t(k.depth.write) << 1 |
                              std::uint64_t(k.depth.decal) << 2 | std::uint64_t(k.cull) << 8;
  return std::size_t(mix64(hash_value(k.shader), depth));
}

// ---- Shader text --------------------------------------------------------------------------------
//
// One GLSL 3.30 module per key holds every stage: fixed sections written out below (the uniforms and
// textures, the stage records, the vertex stage, the LOD and filter helpers, the stage adapters) and
// per-key lines (combine, blend, the alpha tail, the mode tails), generated. Its conventions:
//  - Resources: the std140 block `Draw` with instance name `u` on uniform binding 0; `tex0` and
//    `tex1` on texture units 0 and 1, where the renderer binds the sampler objects.
//  - Entry points: vs_main, fs_main and fs_depth are plain functions (`VOut vs_main(VIn v)`,
//    `vec4 fs_main(VOut i)`, `float fs_depth(VOut i)`). Each stage's `main`, chosen by the macro of
//    `stage_prelude` (KELO_VS_MAIN, KELO_FS_MAIN, KELO_FS_DEPTH), moves the vertex attributes
//    (locations 0..3) into VIn, and VOut into and out of the varyings: the position is gl_Position
//    in the vertex stage and gl_FragCoord in the fragment stage, st_clamp is `flat`, the colour
//    output is location 0 and the depth stage writes gl_FragDepth. Under the clip control the
//    renderer sets, the origin is the upper left and depth runs from 0 to 1.
//  - Integer `%` of a negative operand is undefined in GLSL, so texel indices wrap through `emod`,
//    a remainder that is never negative.
// The generated lines read, for example:
//   vec4 combine(vec4 t0, vec4 t1, vec4 shade, float nz, float lf) {
//       vec4 comb = vec4(0.0);
//       comb = clamp(vec4(t0.rgb * shade.rgb, t0.a * shade.a), vec4(0.0), vec4(1.0));
//   ...
//       vec4 c = combine(t0, t1, shade, noise(i.pos.xy), lf);

namespace {

constexpr std::string_view VERSION_330 = "#version 330 core\n";

// Uniforms, textures and the stage records; then the vertex stage.
constexpr std::string_view HEADER = R"(layout(std140) uniform Draw {
    vec4 screen;
    vec4 prim;
    vec4 env;
    vec4 fog;
    vec4 blend;
    vec4 fill;
    vec4 lod;
    vec4 tile0;
    vec4 size0;
    vec4 tile1;
    vec4 size1;
    vec4 lodp;
    vec4 filt;
} u;
uniform sampler2D tex0;
uniform sampler2D tex1;

struct VIn {
    vec4 pos;
    vec4 color;
    vec2 st;
    vec4 st_clamp;
};

struct VOut {
    vec4 pos;
    vec4 color;
    vec2 st;
    vec4 st_clamp;
};

#if defined(KELO_VS_MAIN)
layout(location = 0) in vec4 pos;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 st;
layout(location = 3) in vec4 st_clamp;
out vec4 v_color;
out vec2 v_st;
flat out vec4 v_st_clamp;

VOut vs_main(VIn v) {
    VOut o;
    o.pos = vec4(v.pos.x * u.screen.x + v.pos.w * u.screen.y, v.pos.y * u.screen.z + v.pos.w * u.screen.w, v.pos.z, v.pos.w);
    o.color = v.color;
    o.st = v.st;
    o.st_clamp = v.st_clamp;
    return o;
}

void main() {
    VOut o = vs_main(VIn(pos, color, st, st_clamp));
    gl_Position = o.pos;
    v_color = o.color;
    v_st = o.st;
    v_st_clamp = o.st_clamp;
}
#else
in vec4 v_color;
in vec2 v_st;
flat in vec4 v_st_clamp;

VOut fragment_in() {
    return VOut(gl_FragCoord, v_color, v_st, v_st_clamp);
}

float noise(vec2 p) {
    return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
}

// The HUD brightness dim; exact when u.lod.y is 0.
vec4 dim(vec4 c) {
    return vec4(c.rgb * (1.0 - u.lod.y), c.a);
}

// The RDP's level of detail from the screen derivatives of st: (texel 0 level, texel 1 level,
// LOD fraction). u.lodp = (mode, highest level, half-texel offset or a rectangle's fraction, texture
// LOD on). A rectangle's steps are exact, so its fraction (mode 3) is worked out once from them
// rather than from derivatives that round either way at one texel a pixel.
vec3 rdp_lod(vec2 dx, vec2 dy) {
    if (u.lodp.x == 0.0) {
        return vec3(0.0, 1.0, 0.0);
    }
    if (u.lodp.x == 3.0) {
        return vec3(0.0, 0.0, u.lodp.z);
    }
    float l = max(max(abs(dx.x), abs(dx.y)), max(abs(dy.x), abs(dy.y)));
    if (!(l >= 1.0)) {
        return vec3(0.0, 0.0, 0.0);
    }
    float t = floor(log2(l));
    if (t >= u.lodp.y || l >= 256.0) {
        return vec3(u.lodp.y, u.lodp.y, 1.0);
    }
    return vec3(t, t + 1.0, clamp(l / exp2(t) - 1.0, 0.0, 1.0));
}

// Level-0 coordinates moved to the texel centre of level l (bilinear chains only).
vec2 chain_uv(vec2 uv0, float l) {
    return uv0 + u.lodp.z * (exp2(l) - 1.0) * u.size0.xy;
}
)";

// The console's three-point filter (only for the "n64" texture filter).
constexpr std::string_view THREE_POINT = R"(
int emod(int i, int n) {
    return i >= 0 ? i % n : n - 1 - (-1 - i) % n;
}

// A texel index wrapped by mode: 1 repeat, 2 mirror, else clamp.
int wrap_i(int i, int n, int mode) {
    if (mode == 1) {
        return emod(i, n);
    }
    if (mode == 2) {
        int m = emod(i, 2 * n);
        return m >= n ? 2 * n - 1 - m : m;
    }
    return clamp(i, 0, n - 1);
}

// The s and t wrap modes packed as s + 3 t.
ivec2 wrap_code(float c) {
    int k = int(c);
    return ivec2(k % 3, k / 3);
}

// Three-point interpolation with texel centres at +1/2: the upper-left or the lower-right triangle
// of the four texels around uv.
vec4 texel3(sampler2D t, vec2 uv, float level, ivec2 wrap) {
    int lv = int(level);
    ivec2 n = textureSize(t, lv);
    vec2 p = uv * vec2(n) - 0.5;
    vec2 b = floor(p);
    vec2 f = p - b;
    ivec2 i0 = ivec2(b);
    int x0 = wrap_i(i0.x, n.x, wrap.x);
    int x1 = wrap_i(i0.x + 1, n.x, wrap.x);
    int y0 = wrap_i(i0.y, n.y, wrap.y);
    int y1 = wrap_i(i0.y + 1, n.y, wrap.y);
    vec4 t00 = texelFetch(t, ivec2(x0, y0), lv);
    vec4 t10 = texelFetch(t, ivec2(x1, y0), lv);
    vec4 t01 = texelFetch(t, ivec2(x0, y1), lv);
    vec4 t11 = texelFetch(t, ivec2(x1, y1), lv);
    if (f.x + f.y < 1.0) {
        return t00 + f.x * (t10 - t00) + f.y * (t01 - t00);
    }
    return t11 + (1.0 - f.x) * (t01 - t11) + (1.0 - f.y) * (t10 - t11);
}

// The three-point filter while magnifying, faded into the GPU's filtered sample over one LOD step
// when minifying.
vec4 filter3(sampler2D t, vec4 gpu, vec2 uv, vec2 duvx, vec2 duvy, ivec2 wrap) {
    vec2 n = vec2(textureSize(t, 0));
    vec2 ax = abs(duvx * n);
    vec2 ay = abs(duvy * n);
    float lambda = log2(max(max(ax.x, ax.y), max(ay.x, ay.y)));
    float w = clamp(lambda, 0.0, 1.0);
    if (w >= 1.0) {
        return gpu;
    }
    return mix(texel3(t, uv, 0.0, wrap), gpu, w);
}
)";

constexpr std::string_view FS_MAIN_HEAD = "\nvec4 fs_main(VOut i) {\n";
constexpr std::string_view FS_DEPTH_HEAD = "\nfloat fs_depth(VOut i) {\n";

constexpr std::string_view PROLOGUE = R"(    vec2 st = clamp(i.st, i.st_clamp.xy, i.st_clamp.zw);
    vec2 dsx = dFdx(i.st);
    vec2 dsy = dFdy(i.st);
    vec2 uv0 = (st * u.tile0.xy - u.tile0.zw) * u.size0.xy;
    vec2 uv1 = (st * u.tile1.xy - u.tile1.zw) * u.size1.xy;
    vec4 t0 = texture(tex0, uv0);
    vec4 t1 = texture(tex1, uv1);
    vec3 lod = rdp_lod(dsx, dsy);
    float lf = lod.z;
)";

constexpr std::string_view LOD_GPU = R"(    if (u.lodp.x == 2.0) {
        t0 = textureLod(tex0, chain_uv(uv0, lod.x), lod.x);
        t1 = textureLod(tex0, chain_uv(uv0, lod.y), lod.y);
    }
)";

constexpr std::string_view LOD_THREE_POINT = R"(    if (u.lodp.x == 2.0) {
        if (u.filt.x == 1.0) {
            t0 = texel3(tex0, chain_uv(uv0, lod.x), lod.x, wrap_code(u.filt.z));
            t1 = texel3(tex0, chain_uv(uv0, lod.y), lod.y, wrap_code(u.filt.z));
        } else {
            t0 = textureLod(tex0, chain_uv(uv0, lod.x), lod.x);
            t1 = textureLod(tex0, chain_uv(uv0, lod.y), lod.y);
        }
    } else {
        if (u.filt.x == 1.0) {
            t0 = filter3(tex0, t0, uv0, dsx * u.tile0.xy * u.size0.xy, dsy * u.tile0.xy * u.size0.xy, wrap_code(u.filt.z));
        }
        if (u.filt.y == 1.0) {
            t1 = filter3(tex1, t1, uv1, dsx * u.tile1.xy * u.size1.xy, dsy * u.tile1.xy * u.size1.xy, wrap_code(u.filt.w));
        }
    }
)";

constexpr std::string_view FS_MAIN_ADAPTER = R"(
#if defined(KELO_FS_MAIN)
layout(location = 0) out vec4 frag_color;

void main() {
    frag_color = fs_main(fragment_in());
}
#endif
)";

// The colour as the RDP's 16-bit depth word (5 bits per channel, alpha bit), read as a depth.
constexpr std::string_view ZWORD_DEPTH = R"(
float zword_depth(vec4 c) {
    uvec3 q = uvec3(floor(clamp(c.rgb, 0.0, 1.0) * 255.0 + 0.5)) >> 3u;
    uint word = (q.r << 11u) | (q.g << 6u) | (q.b << 1u) | (c.a >= 0.5 ? 1u : 0u);
    uint z14 = word >> 2u;
    uint e = z14 >> 11u;
    uint shift[8] = uint[8](6u, 5u, 4u, 3u, 2u, 1u, 0u, 0u);
    uint offset[8] = uint[8](0x0u, 0x20000u, 0x30000u, 0x38000u, 0x3C000u, 0x3E000u, 0x3F000u, 0x3F800u);
    uint z18 = ((z14 & 0x7FFu) << shift[e]) + offset[e];
    return 1.0 - float(z18) / float(0x3FFFFu);
}
)";

constexpr std::string_view FS_DEPTH_ADAPTER = R"(
#if defined(KELO_FS_DEPTH)
void main() {
    gl_FragDepth = fs_depth(fragment_in());
}
#endif
)";

constexpr std::string_view FOOTER = "#endif\n";

// ---- Operand texts ----

constexpr std::string_view Z = "";  // an absent operand

// Colour operands by selector, for (TEXEL0, TEXEL1) = (t0, t1); the swapped tables follow.
constexpr std::string_view COLOR_A[2][16] = {
    {"comb.rgb", "t0.rgb", "t1.rgb", "u.prim.rgb", "shade.rgb", "u.env.rgb", "vec3(1.0)", "vec3(nz)", Z, Z, Z, Z, Z, Z,
     Z, Z},
    {"comb.rgb", "t1.rgb", "t0.rgb", "u.prim.rgb", "shade.rgb", "u.env.rgb", "vec3(1.0)", "vec3(nz)", Z, Z, Z, Z, Z, Z,
     Z, Z},
};
constexpr std::string_view COLOR_B[2][16] = {
    {"comb.rgb", "t0.rgb", "t1.rgb", "u.prim.rgb", "shade.rgb", "u.env.rgb", Z, "vec3(u.lod.z)", Z, Z, Z, Z, Z, Z, Z,
     Z},
    {"comb.rgb", "t1.rgb", "t0.rgb", "u.prim.rgb", "shade.rgb", "u.env.rgb", Z, "vec3(u.lod.z)", Z, Z, Z, Z, Z, Z, Z,
     Z},
};
// clang-format off
constexpr std::string_view COLOR_C[2][32] = {
    {"comb.rgb", "t0.rgb", "t1.rgb", "u.prim.rgb", "shade.rgb", "u.env.rgb", Z, "vec3(comb.a)", "vec3(t0.a)",
     "vec3(t1.a)", "vec3(u.prim.a)", "vec3(shade.a)", "vec3(u.env.a)", "vec3(lf)", "vec3(u.lod.x)",
     "vec3(u.lod.w)", Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
    {"comb.rgb", "t1.rgb", "t0.rgb", "u.prim.rgb", "shade.rgb", "u.env.rgb", Z, "vec3(comb.a)", "vec3(t1.a)",
     "vec3(t0.a)", "vec3(u.prim.a)", "vec3(shade.a)", "vec3(u.env.a)", "vec3(lf)", "vec3(u.lod.x)",
     "vec3(u.lod.w)", Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
};
// clang-format on
constexpr std::string_view COLOR_D[2][8] = {
    {"comb.rgb", "t0.rgb", "t1.rgb", "u.prim.rgb", "shade.rgb", "u.env.rgb", "vec3(1.0)", Z},
    {"comb.rgb", "t1.rgb", "t0.rgb", "u.prim.rgb", "shade.rgb", "u.env.rgb", "vec3(1.0)", Z},
};
// Alpha A, B and D share one table; alpha C reads the LOD fractions where the others read
// COMBINED alpha and one.
constexpr std::string_view ALPHA_ABD[2][8] = {
    {"comb.a", "t0.a", "t1.a", "u.prim.a", "shade.a", "u.env.a", "1.0", Z},
    {"comb.a", "t1.a", "t0.a", "u.prim.a", "shade.a", "u.env.a", "1.0", Z},
};
constexpr std::string_view ALPHA_C[2][8] = {
    {"lf", "t0.a", "t1.a", "u.prim.a", "shade.a", "u.env.a", "u.lod.x", Z},
    {"lf", "t1.a", "t0.a", "u.prim.a", "shade.a", "u.env.a", "u.lod.x", Z},
};

// (A - B) * C + D, keeping only the terms that can be non-zero.
void mix_expr(std::string& out, std::string_view a, std::string_view b, std::string_view c, std::string_view d,
              std::string_view zero) {
  const bool product = !(a == b) && !c.empty();
  if (product) {
    if (!a.empty() && !b.empty()) {
      out += '(';
      out += a;
      out += " - ";
      out += b;
      out += ')';
    } else if (!a.empty()) {
      out += a;
    } else {
      out += "(-";
      out += b;
      out += ')';
    }
    out += " * ";
    out += c;
    if (!d.empty()) {
      out += " + ";
      out += d;
    }
  } else if (!d.empty()) {
    out += d;
  } else {
    out += zero;
  }
}

void append_combine(std::string& out, const CombinerKey& key) {
  out += "\nvec4 combine(vec4 t0, vec4 t1, vec4 shade, float nz, float lf) {\n";
  out += "    vec4 comb = vec4(0.0);\n";
  std::array<CombinerBundle, 2> bundles;
  const int n = key.bundles(bundles);
  for (int k = 0; k < n; ++k) {
    const CycleSelectors& s = bundles[k].sel;
    const int w = bundles[k].swap ? 1 : 0;
    out += "    comb = clamp(vec4(";
    mix_expr(out, COLOR_A[w][s[SEL_COLOR_A] & 15], COLOR_B[w][s[SEL_COLOR_B] & 15], COLOR_C[w][s[SEL_COLOR_C] & 31],
             COLOR_D[w][s[SEL_COLOR_D] & 7], "vec3(0.0)");
    out += ", ";
    mix_expr(out, ALPHA_ABD[w][s[SEL_ALPHA_A] & 7], ALPHA_ABD[w][s[SEL_ALPHA_B] & 7], ALPHA_C[w][s[SEL_ALPHA_C] & 7],
             ALPHA_ABD[w][s[SEL_ALPHA_D] & 7], "0.0");
    out += "), vec4(0.0), vec4(1.0));\n";
  }
  out += "    return comb;\n}\n";
}

constexpr std::string_view BLEND_PM[4] = {"px", "px", "u.blend.rgb", "u.fog.rgb"};
constexpr std::string_view BLEND_A[4] = {"c.a", "u.fog.a", "shade.a", "0.0"};

void append_blend_cycle(std::string& out, const BlendCycle& cycle) {
  const std::string_view a = BLEND_A[cycle.a & 3];
  out += "    px = clamp(";
  out += BLEND_PM[cycle.p & 3];
  out += " * ";
  out += a;
  out += " + ";
  out += BLEND_PM[cycle.m & 3];
  out += " * ";
  switch (cycle.b & 3) {
    case 0:
      out += "(1.0 - ";
      out += a;
      out += ')';
      break;
    case 1:
    case 2: out += "1.0"; break;
    default: out += "0.0"; break;
  }
  out += ", vec3(0.0), vec3(1.0));\n";
}

void append_blend(std::string& out, const BlendState& blend, bool alpha_cvg_sel) {
  out += "\nvec4 blend(vec4 c, vec4 shade) {\n";
  out += "    vec3 px = c.rgb;\n";
  if (blend.pre) append_blend_cycle(out, *blend.pre);
  const BlendCycle& last = blend.last;
  switch (blend.kind) {
    case BlendKind::Opaque:
      if (last.p == 1) {
        out += "    return vec4(px, 1.0);\n";
      } else if (last.m == 1 || last.b == 1) {
        out += "    return vec4(";
        out += BLEND_PM[last.p & 3];
        out += ", 1.0);\n";
      } else {
        append_blend_cycle(out, last);
        out += "    return vec4(px, 1.0);\n";
      }
      break;
    case BlendKind::Alpha:
      out += "    return vec4(";
      out += BLEND_PM[last.p & 3];
      out += ", ";
      out += alpha_cvg_sel && last.a == 0 ? std::string_view("1.0") : BLEND_A[last.a & 3];
      out += ");\n";
      break;
    case BlendKind::KeepDst: out += "    return vec4(px, 0.0);\n"; break;
  }
  out += "}\n";
}

void append_alpha_tail(std::string& out, AlphaTest test) {
  out += "    vec4 shade = i.color;\n";
  out += "    vec4 c = combine(t0, t1, shade, noise(i.pos.xy), lf);\n";
  switch (test) {
    case AlphaTest::Threshold: out += "    if (c.a < max(u.blend.a, 0.5 / 255.0)) { discard; }\n"; break;
    case AlphaTest::CoverageBlend: out += "    if (c.a < 1.0 / 8.0) { discard; }\n"; break;
    case AlphaTest::CoverageEdge: out += "    if (c.a < 0.5) { discard; }\n"; break;
    case AlphaTest::None: break;
  }
}

}  // namespace

std::string combine_expr(const ShaderKey& key) {
  std::string out;
  append_combine(out, key.combiner);
  out.erase(0, 1);  // the leading blank line separates it inside a module
  return out;
}

std::string blend_fn(const BlendState& blend, bool alpha_cvg_sel) {
  std::string out;
  append_blend(out, blend, alpha_cvg_sel);
  out.erase(0, 1);
  return out;
}

std::string shader_source(const ShaderKey& key, bool n64_filter) {
  std::string out;
  out.reserve(n64_filter ? 9000 : 6000);
  out += HEADER;
  if (n64_filter) out += THREE_POINT;
  append_combine(out, key.combiner);
  append_blend(out, key.blend, key.alpha_cvg_sel);

  const std::string_view lod = n64_filter ? LOD_THREE_POINT : LOD_GPU;
  out += FS_MAIN_HEAD;
  out += PROLOGUE;
  out += lod;
  switch (key.mode) {
    case DrawMode::Normal:
      append_alpha_tail(out, key.blend.alpha_test);
      out += "    return dim(blend(c, shade));\n";
      break;
    case DrawMode::Fill:
      // A 16-bit image's fill word fills even columns with its upper half (u.fill) and odd ones with
      // its lower half (the vertex colour); st carries the console column.
      out += "    return dim(mod(floor(i.st.x), 2.0) == 1.0 ? i.color : u.fill);\n";
      break;
    case DrawMode::Copy:
      if (key.blend.alpha_test == AlphaTest::Threshold) {
        out += "    if (t0.a < max(u.blend.a, 0.5 / 255.0)) { discard; }\n";
      }
      out += "    return dim(t0);\n";
      break;
    case DrawMode::DepthClear: out += "    return vec4(0.0);\n"; break;
    case DrawMode::DepthImage:
      append_alpha_tail(out, key.blend.alpha_test);
      out += "    return blend(c, shade);\n";
      break;
  }
  out += "}\n";
  out += FS_MAIN_ADAPTER;

  if (key.mode == DrawMode::DepthImage) {
    out += ZWORD_DEPTH;
    out += FS_DEPTH_HEAD;
    out += PROLOGUE;
    out += lod;
    append_alpha_tail(out, key.blend.alpha_test);
    out += "    return zword_depth(c);\n}\n";
    out += FS_DEPTH_ADAPTER;
  }
  out += FOOTER;
  return out;
}

std::string_view stage_prelude(Stage stage) {
  switch (stage) {
    case Stage::VsMain: return "#version 330 core\n#define KELO_VS_MAIN 1\n";
    case Stage::FsMain: return "#version 330 core\n#define KELO_FS_MAIN 1\n";
    case Stage::FsDepth: return "#version 330 core\n#define KELO_FS_DEPTH 1\n";
  }
  return VERSION_330;
}

// ---- Alpha analysis -----------------------------------------------------------------------------
//
// The alpha half of `combine` over ranges: each operand is the interval of the values it can take,
// and each step gives the interval of its results. Float rounding is monotonic, so the interval of
// a step computed in the shader's order holds every value the shader computes (a GPU that fuses
// the multiply and add may differ in the last bit, far below one step of an 8-bit alpha).

namespace {

AlphaRange point(float v) { return {v, v}; }

AlphaRange minus(AlphaRange a, AlphaRange b) { return {a.lo - b.hi, a.hi - b.lo}; }

AlphaRange times(AlphaRange a, AlphaRange b) {
  const float p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
  return {std::min({p[0], p[1], p[2], p[3]}), std::max({p[0], p[1], p[2], p[3]})};
}

AlphaRange plus(AlphaRange a, AlphaRange b) { return {a.lo + b.lo, a.hi + b.hi}; }

AlphaRange clamp01(AlphaRange a) { return {std::clamp(a.lo, 0.0f, 1.0f), std::clamp(a.hi, 0.0f, 1.0f)}; }

constexpr AlphaRange ANY = {0.0f, 1.0f};  // a texel alpha or the LOD fraction

// Alpha operand A, B or D by selector (as ALPHA_ABD); none for the absent operand 7.
std::optional<AlphaRange> alpha_abd(std::uint8_t sel, AlphaRange comb, const AlphaInputs& in) {
  switch (sel & 7) {
    case 0: return comb;
    case 1:
    case 2: return ANY;
    case 3: return point(in.prim);
    case 4: return in.shade;
    case 5: return point(in.env);
    case 6: return point(1.0f);
    default: return std::nullopt;
  }
}

// Alpha operand C by selector (as ALPHA_C); none for the absent operand 7.
std::optional<AlphaRange> alpha_c(std::uint8_t sel, const AlphaInputs& in) {
  switch (sel & 7) {
    case 0:
    case 1:
    case 2: return ANY;
    case 3: return point(in.prim);
    case 4: return in.shade;
    case 5: return point(in.env);
    case 6: return point(in.prim_lod_frac);
    default: return std::nullopt;
  }
}

}  // namespace

AlphaRange combined_alpha(const CombinerKey& key, const AlphaInputs& in) {
  std::array<CombinerBundle, 2> bundles;
  const int n = key.bundles(bundles);
  AlphaRange comb = point(0.0f);  // `comb` starts at 0
  for (int k = 0; k < n; ++k) {
    const CycleSelectors& s = bundles[k].sel;
    const std::optional<AlphaRange> a = alpha_abd(s[SEL_ALPHA_A], comb, in), b = alpha_abd(s[SEL_ALPHA_B], comb, in);
    const std::optional<AlphaRange> c = alpha_c(s[SEL_ALPHA_C], in), d = alpha_abd(s[SEL_ALPHA_D], comb, in);
    // As mix_expr: the product drops out when A and B name the same operand or C is absent.
    AlphaRange out = d.value_or(point(0.0f));
    if ((s[SEL_ALPHA_A] & 7) != (s[SEL_ALPHA_B] & 7) && c) {
      out = plus(times(minus(a.value_or(point(0.0f)), b.value_or(point(0.0f))), *c), out);
    }
    comb = clamp01(out);
  }
  return comb;
}

bool fully_transparent(const ShaderKey& key, const AlphaInputs& in) {
  if (key.mode != DrawMode::Normal) return false;
  const AlphaRange c = combined_alpha(key.combiner, in);
  // The alpha test discards a fragment whose combined alpha is below its threshold.
  switch (key.blend.alpha_test) {
    case AlphaTest::Threshold:
      if (c.hi < std::max(in.blend, 0.5f / 255.0f)) return true;
      break;
    case AlphaTest::CoverageBlend:
      if (c.hi < 1.0f / 8.0f) return true;
      break;
    case AlphaTest::CoverageEdge:
      if (c.hi < 0.5f) return true;
      break;
    case AlphaTest::None: break;
  }
  switch (key.blend.kind) {
    case BlendKind::Opaque: return false;  // written as it is, whatever its alpha
    case BlendKind::KeepDst: return true;  // no colour is written
    case BlendKind::Alpha:
      // Blended by the alpha `blend` returns (BLEND_A): over the target, an alpha of 0 keeps it.
      switch (key.blend.last.a & 3) {
        case 0: return !key.alpha_cvg_sel && c.hi <= 0.0f;
        case 1: return in.fog <= 0.0f;
        case 2: return in.shade.hi <= 0.0f;
        default: return true;
      }
  }
  return false;
}

// ---- Canonical keys ------------------------------------------------------------------------------

namespace {

// The first selector of a table whose operand text is that of selector s: selectors with the same
// text are interchangeable in the generated line.
template <std::size_t N>
std::uint8_t first_alike(const std::string_view (&table)[N], std::uint8_t s) {
  const std::string_view text = table[s & (N - 1)];
  std::size_t i = 0;
  while (table[i] != text) ++i;
  return std::uint8_t(i);
}

// One cycle's selectors as append_combine reads them under texel swap w: each selector the first
// of its text, and a product (A - B) * C that drops out (A and B the same text, or no C) written as
// A = B = C = 0, which drops out as well.
CycleSelectors canonical_cycle(const CycleSelectors& s, int w) {
  CycleSelectors c{};
  c[SEL_COLOR_A] = first_alike(COLOR_A[w], s[SEL_COLOR_A]);
  c[SEL_COLOR_B] = first_alike(COLOR_B[w], s[SEL_COLOR_B]);
  c[SEL_COLOR_C] = first_alike(COLOR_C[w], s[SEL_COLOR_C]);
  c[SEL_COLOR_D] = first_alike(COLOR_D[w], s[SEL_COLOR_D]);
  c[SEL_ALPHA_A] = first_alike(ALPHA_ABD[w], s[SEL_ALPHA_A]);
  c[SEL_ALPHA_B] = first_alike(ALPHA_ABD[w], s[SEL_ALPHA_B]);
  c[SEL_ALPHA_C] = first_alike(ALPHA_C[w], s[SEL_ALPHA_C]);
  c[SEL_ALPHA_D] = first_alike(ALPHA_ABD[w], s[SEL_ALPHA_D]);
  if (COLOR_A[w][c[SEL_COLOR_A]] == COLOR_B[w][c[SEL_COLOR_B]] || COLOR_C[w][c[SEL_COLOR_C]].empty()) {
    c[SEL_COLOR_A] = c[SEL_COLOR_B] = c[SEL_COLOR_C] = 0;
  }
  if (ALPHA_ABD[w][c[SEL_ALPHA_A]] == ALPHA_ABD[w][c[SEL_ALPHA_B]] || ALPHA_C[w][c[SEL_ALPHA_C]].empty()) {
    c[SEL_ALPHA_A] = c[SEL_ALPHA_B] = c[SEL_ALPHA_C] = 0;
  }
  return c;
}

// A blender cycle as append_blend_cycle reads it: p and m 0 and 1 are both the pixel, b 1 and 2
// both one.
std::uint8_t canonical_pm(std::uint8_t v) { return (v & 3) == 1 ? 0 : std::uint8_t(v & 3); }
BlendCycle canonical_blend_cycle(const BlendCycle& c) {
  const std::uint8_t b = (c.b & 3) == 1 ? 2 : std::uint8_t(c.b & 3);
  return {canonical_pm(c.p), std::uint8_t(c.a & 3), canonical_pm(c.m), b};
}

}  // namespace

ShaderKey canonical(const ShaderKey& key) {
  ShaderKey c;
  c.mode = key.mode;

  // The combiner: one-cycle mode reads only the cycle-1 selectors.
  c.combiner.two_cycle = key.combiner.two_cycle;
  std::array<CombinerBundle, 2> bundles;
  const int n = key.combiner.bundles(bundles);
  CycleSelectors cycle[2] = {};
  for (int k = 0; k < n; ++k) cycle[n == 1 ? 1 : k] = canonical_cycle(bundles[k].sel, bundles[k].swap ? 1 : 0);
  c.combiner.mux = pack_mux(cycle[0], cycle[1]);

  // The blender, by the text append_blend writes after the first cycle's line (when there is one):
  //  - "return vec4(P, 1.0)": an opaque p of 1, or m or b of 1; an alpha blend whose a of 0 the
  //    coverage select replaces;
  //  - the last cycle's line and "return vec4(px, 1.0)": the other opaque blends (without a first
  //    cycle the same text as that cycle made the first one, then p of 1);
  //  - "return vec4(px, 0.0)": a kept destination; an alpha blend of the pixel with a of 3 (0.0);
  //  - "return vec4(P, A)": the other alpha blends.
  // Each text gets one key.
  const BlendCycle& last = key.blend.last;
  std::optional<BlendCycle> pre;
  if (key.blend.pre) pre = canonical_blend_cycle(*key.blend.pre);
  auto returns = [&](std::uint8_t p) {  // "return vec4(P, 1.0)"
    c.blend.kind = BlendKind::Opaque;
    c.blend.last = p == 0 ? BlendCycle{1, 0, 0, 0} : BlendCycle{p, 0, 1, 0};
  };
  switch (key.blend.kind) {
    case BlendKind::Opaque:
      if (last.p == 1) {
        returns(0);
      } else if (last.m == 1 || last.b == 1) {
        returns(canonical_pm(last.p));
      } else if (!pre) {
        pre = canonical_blend_cycle(last);
        returns(0);
      } else {
        c.blend.kind = BlendKind::Opaque;
        c.blend.last = canonical_blend_cycle(last);
      }
      break;
    case BlendKind::Alpha: {
      const std::uint8_t p = canonical_pm(last.p);
      if (key.alpha_cvg_sel && last.a == 0) {
        returns(p);
      } else if (p == 0 && (last.a & 3) == 3) {
        c.blend.kind = BlendKind::KeepDst;
      } else {
        c.blend.kind = BlendKind::Alpha;
        c.blend.last = {p, std::uint8_t(last.a & 3), 0, 0};
      }
      break;
    }
    case BlendKind::KeepDst: c.blend.kind = BlendKind::KeepDst; break;
  }
  c.blend.pre = pre;

  // The alpha test: read by the combining modes; a copy knows only the threshold.
  switch (key.mode) {
    case DrawMode::Normal:
    case DrawMode::DepthImage: c.blend.alpha_test = key.blend.alpha_test; break;
    case DrawMode::Copy:
      if (key.blend.alpha_test == AlphaTest::Threshold) c.blend.alpha_test = AlphaTest::Threshold;
      break;
    case DrawMode::Fill:
    case DrawMode::DepthClear: break;
  }
  return c;
}

// ---- Stored form ---------------------------------------------------------------------------------

ShaderKeyBytes to_bytes(const ShaderKey& key) {
  ShaderKeyBytes b{};
  b[0] = SHADER_KEY_VERSION;
  b[1] = std::uint8_t(key.mode);
  for (int i = 0; i < 8; ++i) b[2 + i] = std::uint8_t(key.combiner.mux >> (8 * i));
  b[10] = std::uint8_t((key.combiner.two_cycle ? 1 : 0) | (key.alpha_cvg_sel ? 2 : 0) | (key.blend.pre ? 4 : 0));
  b[11] = std::uint8_t(key.blend.kind);
  b[12] = std::uint8_t(key.blend.alpha_test);
  const BlendCycle pre = key.blend.pre.value_or(BlendCycle{});
  const BlendCycle& last = key.blend.last;
  const std::uint8_t cycles[8] = {pre.p, pre.a, pre.m, pre.b, last.p, last.a, last.m, last.b};
  for (int i = 0; i < 8; ++i) b[13 + i] = cycles[i];
  return b;
}

std::optional<ShaderKey> from_bytes(std::span<const std::uint8_t> b) {
  if (b.size() != SHADER_KEY_BYTES || b[0] != SHADER_KEY_VERSION) return std::nullopt;
  if (b[1] > std::uint8_t(DrawMode::DepthImage) || (b[10] & ~7) != 0 || b[11] > std::uint8_t(BlendKind::KeepDst) ||
      b[12] > std::uint8_t(AlphaTest::CoverageEdge) || b[21] != 0 || b[22] != 0 || b[23] != 0) {
    return std::nullopt;
  }
  const bool has_pre = (b[10] & 4) != 0;
  if (!has_pre && (b[13] | b[14] | b[15] | b[16]) != 0) return std::nullopt;
  ShaderKey key;
  key.mode = DrawMode(b[1]);
  for (int i = 0; i < 8; ++i) key.combiner.mux |= std::uint64_t(b[2 + i]) << (8 * i);
  key.combiner.two_cycle = (b[10] & 1) != 0;
  key.alpha_cvg_sel = (b[10] & 2) != 0;
  if (has_pre) key.blend.pre = BlendCycle{b[13], b[14], b[15], b[16]};
  key.blend.last = {b[17], b[18], b[19], b[20]};
  key.blend.kind = BlendKind(b[11]);
  key.blend.alpha_test = AlphaTest(b[12]);
  return key;
}

}  // namespace kelo_gfx::combiner
