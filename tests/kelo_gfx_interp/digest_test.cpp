// Digests of the draw lists (every vertex value, every draw field, texture keys and pixels, the
// interpreter's log lines) of a set of display lists, compared with checked-in digests (set
// KELO_UPDATE_GOLDEN=1 to rewrite them). The lists cover what the interpreter's shortcuts rely on:
// repeated and changing texture loads of every kind, triangles that merge, lighting, texture
// coordinate generation, fog, flat shading, rectangles of every cycle type, and seeded random
// command streams. Each list is also read through a memory that is not a byte array, which must
// give the same lists.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "demo_image.h"
#include "fixture.h"
#include "kelo_gfx/interp.h"
#include "kelo_gfx/texture.h"

using namespace kelo_gfx;
using kelo_test::Image;

namespace {

// Reduces the interpreter's output to text that can be compared: fixtures() builds memory images
// holding display lists, run() interprets each one twice, and describe() condenses each resulting
// draw list into counts and four 64-bit hashes. The first test compares that text between two
// kinds of memory and with the golden file; the second repeats runs with part of the memory read
// in place. The structured and random lists depend on the order in which their generator is drawn
// from, so an added or moved draw changes the rest of that list and its golden digests.
struct Digest {
  std::uint64_t h = texture::FNV_OFFSET;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    // FNV-1a order: the byte is mixed in before the multiplication, so the same bytes in another
    // order give another hash.
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * texture::FNV_PRIME;
  }
  template <class T>
  void add(const T& v) {
    // Only plain numbers and enums are accepted. A struct could carry padding bytes with
    // unspecified contents, which would make the hash vary between runs. Floats are hashed by
    // their bits, so 0.0 and -0.0 count as different.
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    bytes(&v, sizeof v);
  }
  template <class T, std::size_t N>
  void add(const std::array<T, N>& a) {
    for (const T& v : a) add(v);
  }
};

// The fields are listed by hand, so a new field of TextureRef has no effect on the digests until
// it is added here.
void add_ref(Digest& d, const TextureRef& r) {
  d.add(r.key);
  d.add(r.tile);
  d.add(r.width);
  d.add(r.height);
  d.add(r.bilinear);
  d.add(r.wrap_s);
  d.add(r.wrap_t);
}

// Vertices, draws, textures with their chains, and log lines get separate hashes, so a mismatch
// shows which part of the output changed.
std::string describe(const DrawList& dl, const std::vector<std::string>& log) {
  Digest v, dr, tx, lg;
  for (const Vertex& x : dl.vertices) {
    v.add(x.pos);
    v.add(x.color);
    v.add(x.st);
    v.add(x.st_clamp);
  }
  for (const Draw& d : dl.draws) {
    // The uniforms are read as 52 consecutive floats, 208 bytes. The count is written out here, so
    // it has to follow any change to the size of that structure.
    const float* u = reinterpret_cast<const float*>(&d.uniforms);
    for (int i = 0; i < 52; ++i) dr.add(u[i]);
    dr.add(d.scissor);
    add_ref(dr, d.tex0);
    add_ref(dr, d.tex1);
    dr.add(d.band_y);
    const auto& s = d.pipeline.shader;
    dr.add(s.mode);
    dr.add(s.combiner.mux);
    dr.add(s.combiner.two_cycle);
    // Hashed ahead of the values so that a missing first blend cycle differs from one that is
    // present but equal to the default BlendCycle substituted below.
    dr.add(s.blend.pre.has_value());
    for (const auto& c : {s.blend.pre.value_or(combiner::BlendCycle{}), s.blend.last}) {
      dr.add(c.p);
      dr.add(c.a);
      dr.add(c.m);
      dr.add(c.b);
    }
    dr.add(s.blend.kind);
    dr.add(s.blend.alpha_test);
    dr.add(s.alpha_cvg_sel);
    dr.add(d.pipeline.depth.test);
    dr.add(d.pipeline.depth.write);
    dr.add(d.pipeline.depth.decal);
    dr.add(d.pipeline.cull);
    dr.add(d.first);
    dr.add(d.count);
    dr.add(d.kind);
    dr.add(d.band_x);
    dr.add(d.split_view.active);
    dr.add(d.split_view.x0);
    dr.add(d.split_view.y0);
    dr.add(d.split_view.x1);
    dr.add(d.split_view.y1);
    dr.add(d.hud_element);
    dr.add(d.anchor);
    dr.add(d.vanchor);
    dr.add(d.is_triangle);
    dr.add(d.hud);
  }
  // Copied into an ordered map so that the hash depends on the keys and pixels, not on the order
  // in which the draw list's container yields them.
  std::map<std::uint64_t, texture::SharedImage> images(dl.textures.begin(), dl.textures.end());
  for (const auto& [key, img] : images) {
    tx.add(key);
    tx.add(img->width);
    tx.add(img->height);
    tx.bytes(img->rgba.data(), img->rgba.size());
  }
  // Chains are sorted by key for the same reason, but the keys inside a chain keep their own
  // order, so swapping two of them changes the hash.
  std::map<std::uint64_t, std::vector<std::uint64_t>> chains;
  for (const auto& [key, keys] : dl.chains) chains[key] = *keys;
  for (const auto& [key, keys] : chains) {
    tx.add(key);
    for (std::uint64_t k : keys) tx.add(k);
  }
  // The extra byte is the string's terminating zero. It separates the lines: without it "ab", "c"
  // and "a", "bc" would hash the same.
  for (const std::string& line : log) lg.bytes(line.data(), line.size() + 1);
  return fmt::format("vertices {} draws {} textures {} chains {} log {} | {:016x} {:016x} {:016x} {:016x}",
                     dl.vertices.size(), dl.draws.size(), dl.textures.size(), dl.chains.size(), log.size(), v.h, dr.h,
                     tx.h, lg.h);
}

// Forwards to a byte-array memory through the plain interface only.
class ForwardingMemory final : public memory::GuestMemory {
 public:
  // Holds a reference, so the inner memory has to outlive this object. direct() is not overridden
  // here, which leaves the base class's answer in place instead of the inner memory's.
  explicit ForwardingMemory(memory::GuestMemory& inner) : inner_(inner) {}
  std::uint32_t read_u32(std::uint32_t a) override { return inner_.read_u32(a); }
  void read_halves(std::uint32_t a, std::span<std::uint8_t> out) override { inner_.read_halves(a, out); }
  void read_bytes(std::uint32_t a, std::span<std::uint8_t> out) override { inner_.read_bytes(a, out); }
  std::optional<std::uint32_t> resolve(std::uint32_t a) override { return inner_.resolve(a); }

 private:
  memory::GuestMemory& inner_;
};

struct Fixture {
  // More than a label: native_image() picks the memory layout by it, and the in-place test selects
  // its fixtures by it.
  std::string name;
  Image image;
  std::uint32_t start = 0;
  bool wide_bracketed = true;
};

// xorshift64*: the same sequence on every platform.
struct Rng {
  // Must not be zero: shifts and xors of zero stay zero, and the generator would return nothing
  // but zeros. The fixtures add 1 or 7 to the multiplied seed.
  std::uint64_t s;
  std::uint32_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    // Returns the upper half of the product, where the multiplication has mixed in the lower bits
    // of the state.
    return static_cast<std::uint32_t>((s * 0x2545F4914F6CDD1Dull) >> 32);
  }
  // Gives 0 to n - 1; n must not be zero.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// The regions must not overlap: 32 vertices take 0x200 bytes, each texture 0x1000, three matrices
// 0xC0 and the lights 0x30. The space from LIST to the end of the image is left for commands.
constexpr std::uint32_t VERTS = 0x1000, TEX_A = 0x2000, TEX_B = 0x3000, MTX = 0x5000, LIGHTS = 0x5800, LIST = 0x8000;

// Vertices, textures, matrices and lights shared by the structured lists.
Image assets(Rng& rng) {
  // Takes the caller's generator and advances it by 32 draws for the vertex colours and 4096 for
  // TEX_B, so a change to the assets also changes the commands generated after them.
  Image img(0x20000);
  for (int i = 0; i < 32; ++i) {
    const std::uint32_t at = VERTS + 16 * i;
    // The vertices form a 4 x 4 grid, and the second sixteen repeat its x and y at other depths.
    // Vertex 5 lies at (-20, -15, -8) and vertex 21 at (-20, -15, -56).
    img.u16(at, static_cast<std::uint16_t>((i % 4) * 40 - 60));
    img.u16(at + 2, static_cast<std::uint16_t>((i / 4 % 4) * 30 - 45));
    img.u16(at + 4, static_cast<std::uint16_t>(-(i * 3) + (i & 1) * 7));
    img.u16(at + 8, static_cast<std::uint16_t>(i * 64));
    img.u16(at + 10, static_cast<std::uint16_t>(i * 32 - 100));
    // The set bit keeps the first byte from being zero. With lighting on, the first three bytes
    // are a normal, which therefore cannot have zero length.
    img.u32(at + 12, rng.next() | 0x01000000u);
  }
  for (std::uint32_t i = 0; i < 0x1000; ++i) {
    img.u8(TEX_A + i, static_cast<std::uint8_t>(i * 7 + (i >> 5)));
    img.u8(TEX_B + i, static_cast<std::uint8_t>(rng.next()));
  }
  // Stored in the order perspective, orthographic, model, 64 bytes apart; structured() relies on
  // this when it adds 64 * (seed % 2) or 128 to MTX. The upper part of the model matrix is a pure
  // rotation (0.8 and 0.6), so multiplying it repeatedly does not scale the geometry.
  const float persp[16] = {1, 0, 0, 0, 0, 1.25f, 0, 0, 0, 0, -1, -1, 0, 0, 200, 200};
  const float ortho[16] = {0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, -0.01f, 0, 0, 0, 0, 1};
  const float model[16] = {0.8f, 0.6f, 0, 0, -0.6f, 0.8f, 0, 0, 0, 0, 1, 0, 3, -2, -10, 1};
  for (int k = 0; k < 3; ++k) {
    const float* m = k == 0 ? persp : k == 1 ? ortho : model;
    std::array<std::array<float, 4>, 4> a{};
    for (int i = 0; i < 16; ++i) a[i / 4][i % 4] = m[i];
    img.mtx(MTX + 64 * k, a);
  }
  // two lights and an ambient colour, 16 bytes each
  const std::uint8_t lights[3][16] = {{200, 100, 50, 0, 200, 100, 50, 0, 40, 60, 90, 0},
                                      {30, 90, 200, 0, 30, 90, 200, 0, 0x90, 10, 0, 0},
                                      {20, 20, 40, 0, 20, 20, 40, 0}};
  // Each record holds the colour twice and then a signed direction, so 0x90 is -112. The ambient
  // record has to follow the directional ones.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 16; ++i) img.u8(LIGHTS + 16 * k + i, lights[k][i]);
  return img;
}

// Blocks of texture loads, vertex loads and primitives with parameters from small sets, so that
// loads repeat (and sometimes change TMEM under unchanged tiles) and triangles merge.
Fixture structured(std::uint64_t seed, int blocks) {
  Rng rng{seed * 0x9E3779B97F4A7C15ull + 1};
  // The seed's low bit picks two things at once: odd seeds run with wide_bracketed set and the
  // orthographic projection, even seeds without it and with the perspective one.
  Fixture f{fmt::format("structured-{}", seed), assets(rng), LIST, (seed & 1) != 0};
  std::vector<Gfx> list = {gsSPMatrix(MTX + 64 * (seed % 2), G_MTX_PROJECTION | G_MTX_LOAD),
                           gsSPTexture(0xFFFF, 0xFFFF, 0, 0, G_ON)};
  // The texture rectangle macros expand to several commands, which push_back cannot take; they go
  // in as a list.
  auto append = [&](std::initializer_list<Gfx> g) { list.insert(list.end(), g); };
  // Case 0 multiplies texture by shade and case 1 passes the shade alone. The default blends
  // TEXEL0 towards TEXEL1 by the LOD fraction in the first cycle and multiplies TEXEL0 by the
  // primitive colour in the second.
  auto combine = [&](int k) {
    switch (k) {
      case 0:
        return Gfx gsDPSetCombineLERP(G_CCMUX_TEXEL0, 15, G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7,
                                      G_CCMUX_TEXEL0, 15, G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7);
      case 1:
        return Gfx gsDPSetCombineLERP(15, 15, 31, G_CCMUX_SHADE, 7, 7, 7, G_ACMUX_SHADE, 15, 15, 31, G_CCMUX_SHADE, 7,
                                      7, 7, G_ACMUX_SHADE);
      default:
        return Gfx gsDPSetCombineLERP(G_CCMUX_TEXEL1, G_CCMUX_TEXEL0, G_CCMUX_LOD_FRACTION, G_CCMUX_TEXEL0, 7, 7, 7,
                                      G_ACMUX_TEXEL0, G_CCMUX_TEXEL0, 15, G_CCMUX_PRIMITIVE, 7, 7, 7, 7,
                                      G_ACMUX_PRIMITIVE);
    }
  };
  for (int b = 0; b < blocks; ++b) {
    list.push_back(Gfx gsDPPipeSync());
    // One draw decides several independent changes through different divisors. With r = 15 the
    // block gets a new combiner (15 % 5 is 0), a matrix pop (15 % 7 is 1) and a new cycle type and
    // filter (15 % 3 is 0), but no change of geometry mode or lights.
    const std::uint32_t r = rng.next();
    if (r % 5 == 0) list.push_back(combine(static_cast<int>(rng.below(3))));
    // Pushes and pops are equally likely and are not paired, so a list can pop with nothing pushed
    // or push deeper than the stack allows.
    if (r % 7 == 0) {
      list.push_back(Gfx gsSPMatrix(MTX + 128, G_MTX_MODELVIEW | G_MTX_PUSH | G_MTX_MUL));
    } else if (r % 7 == 1) {
      list.push_back(Gfx gsSPPopMatrix());
    }
    if (r % 3 == 0) {
      list.push_back(Gfx gsDPSetCycleType(rng.below(4) == 0 ? G_CYC_2CYCLE : G_CYC_1CYCLE));
      list.push_back(Gfx gsDPSetTextureFilter(rng.below(2) ? G_TF_BILERP : G_TF_POINT));
    }
    if (r % 4 == 0) {
      static constexpr std::uint32_t modes[] = {G_LIGHTING,  G_TEXTURE_GEN, G_FOG,    G_SHADING_SMOOTH,
                                                G_CULL_BACK, G_CULL_FRONT,  G_ZBUFFER};
      const std::uint32_t m = modes[rng.below(7)];
      list.push_back(rng.below(2) ? Gfx gsSPSetGeometryMode(m) : Gfx gsSPClearGeometryMode(m));
      // G_SHADE is not among the modes above, so once set it survives the later clears.
      list.push_back(Gfx gsSPSetGeometryMode(G_SHADE));
    }
    if (r % 11 == 0) {
      // With a count of 1 the ambient colour comes from the second record, so the same three light
      // commands give two different lighting setups.
      list.push_back(Gfx gsSPNumLights(1 + rng.below(2)));
      list.push_back(Gfx gsSPLight(LIGHTS, 1));
      list.push_back(Gfx gsSPLight(LIGHTS + 16, 2));
      list.push_back(Gfx gsSPLight(LIGHTS + 32, 3));
      list.push_back(Gfx gsSPFogFactor(0x1200, 0xEE00));
    }
    // the texture: mostly the same one again, sometimes another or other bytes under the same tile
    const std::uint32_t kind = rng.below(10);
    const std::uint32_t source = kind == 9 ? TEX_B : TEX_A;
    if (kind < 6 || kind == 9) {
      list.push_back(Gfx gsDPSetTextureImage(G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, source));
      list.push_back(Gfx gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0, 0, 0, 0, 0, 0, 0));
      list.push_back(Gfx gsDPLoadSync());
      list.push_back(Gfx gsDPLoadBlock(G_TX_LOADTILE, 0, 0, 255, 0x800 / 4));
      list.push_back(Gfx gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 4, 0, G_TX_RENDERTILE, 0, 0, 4, 0, 0, 4, 0));
      list.push_back(Gfx gsDPSetTileSize(G_TX_RENDERTILE, 0, 0, 15 * 4, 15 * 4));
    } else if (kind == 6) {
      // Rows are 32 bytes, so the image starts 0, 2 or 4 rows into the texture. One tile serves
      // for both the load and the drawing.
      list.push_back(Gfx gsDPSetTextureImage(G_IM_FMT_IA, G_IM_SIZ_8b, 32, source + 64 * rng.below(3)));
      list.push_back(Gfx gsDPSetTile(G_IM_FMT_IA, G_IM_SIZ_8b, 4, 0, G_TX_RENDERTILE, 0, 0, 5, 0, 0, 5, 0));
      list.push_back(Gfx gsDPLoadTile(G_TX_RENDERTILE, 0, 0, 31 * 4, 15 * 4));
    } else if (kind == 7) {
      // Moving the source by one 16-bit entry changes the palette while the indices and the tiles
      // stay the same.
      list.push_back(Gfx gsDPSetTextureImage(G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, TEX_B + 2 * rng.below(2)));
      list.push_back(Gfx gsDPSetTile(0, 0, 0, 256, G_TX_LOADTILE, 0, 0, 0, 0, 0, 0, 0));
      list.push_back(Gfx gsDPLoadTLUTCmd(G_TX_LOADTILE, 15));
      // Stays in force for the following blocks, whatever their texture format, until an RGBA32
      // block turns it off.
      list.push_back(Gfx gsDPSetTextureLUT(G_TT_RGBA16));
      list.push_back(Gfx gsDPSetTextureImage(G_IM_FMT_CI, G_IM_SIZ_16b, 1, TEX_A));
      list.push_back(Gfx gsDPSetTile(G_IM_FMT_CI, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0, 0, 0, 0, 0, 0, 0));
      // Loads 128 units of 16 bits, 256 bytes: 16 rows of the two 64-bit words that the render
      // tile gives as its line. A row holds 32 four-bit texels, of which the tile size shows 16.
      list.push_back(Gfx gsDPLoadBlock(G_TX_LOADTILE, 0, 0, 127, 0x800 / 2));
      list.push_back(Gfx gsDPSetTile(G_IM_FMT_CI, G_IM_SIZ_4b, 2, 0, G_TX_RENDERTILE, 0, 0, 4, 0, 0, 4, 0));
      list.push_back(Gfx gsDPSetTileSize(G_TX_RENDERTILE, 0, 0, 15 * 4, 15 * 4));
    } else {
      list.push_back(Gfx gsDPSetTextureImage(G_IM_FMT_RGBA, G_IM_SIZ_32b, 1, source));
      list.push_back(Gfx gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_32b, 0, 0, G_TX_LOADTILE, 0, 0, 0, 0, 0, 0, 0));
      // Loads 64 or 128 texels. The 8 x 8 tile needs 64, so the larger load changes TMEM beyond
      // what is drawn.
      list.push_back(Gfx gsDPLoadBlock(G_TX_LOADTILE, 0, 0, 63 + 64 * rng.below(2), 0x800 / 2));
      list.push_back(Gfx gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_32b, 2, 0, G_TX_RENDERTILE, 0, 0, 3, 0, 0, 3, 0));
      list.push_back(Gfx gsDPSetTileSize(G_TX_RENDERTILE, 0, 0, 7 * 4, 7 * 4));
      list.push_back(Gfx gsDPSetTextureLUT(G_TT_NONE));
    }
    // Halves the s scale, quarters the t scale and raises the level to 1. Nothing later in the
    // list sets them back.
    if (rng.below(4) == 0) list.push_back(Gfx gsSPTexture(0x8000, 0x4000, 1, G_TX_RENDERTILE, G_ON));
    // The range stays inside 16 vertex slots: with count = 13, first is at most 3. A count of 16
    // leaves below(1), which gives 0. The source below ends at vertex 30 at the latest, within the
    // 32 stored.
    const std::uint32_t count = 4 + rng.below(13), first = rng.below(17 - count);
    list.push_back(Gfx gsSPVertex(VERTS + 16 * rng.below(16), count, first));
    const std::uint32_t tris = 1 + rng.below(12);
    for (std::uint32_t t = 0; t < tris; ++t) {
      // Indices stay within the vertices just loaded but may coincide, so triangles without area
      // occur too.
      const std::uint32_t a = first + rng.below(count), bb = first + rng.below(count), c = first + rng.below(count);
      list.push_back(Gfx gsSP1Triangle(a, bb, c, rng.below(3)));
      // Puts a state command between triangles. The colour is the same each time, so after the
      // first one it sets what is already set.
      if (rng.below(16) == 0) list.push_back(Gfx gsDPSetPrimColor(0, 0, 10, 20, 30, 40));
    }
    // Values 6 and 7 add nothing, so a quarter of the blocks run straight on into the next.
    const std::uint32_t extra = rng.below(8);
    if (extra == 0) list.push_back(Gfx gsDPSetEnvColor(0, 0, 0, static_cast<std::uint32_t>(b & 0xFF)));
    if (extra == 1) {
      list.push_back(Gfx gsDPNoOpTag(HUD_TAG_ON));
      const bool flip = rng.below(2);
      const std::uint32_t x = 4 * rng.below(200), y = 4 * rng.below(160);
      // The step across is 1.0 or 1.5 texels per pixel in s5.10, and 32 * t starts t whole texels
      // down, since the start coordinates count 1/32 texels.
      const std::uint32_t ds = rng.below(2) ? 1 << 10 : 3 << 9, t = rng.below(4);
      if (flip) append({gsSPTextureRectangleFlip(x, y, x + 64, y + 48, 0, 32 * t, 0, ds, 1 << 10)});
      else append({gsSPTextureRectangle(x, y, x + 64, y + 48, 0, 32 * t, 0, ds, 1 << 10)});
      list.push_back(Gfx gsDPNoOpTag(HUD_TAG_OFF));
    }
    if (extra == 2) {
      list.push_back(Gfx gsDPSetCycleType(G_CYC_COPY));
      // The copy cycle moves four pixels at a time, so a step of 4.0 means one texel per pixel.
      append({gsSPTextureRectangle(40, 40, 104, 104, 0, 0, 0, 4 << 10, 1 << 10)});
      list.push_back(Gfx gsDPSetCycleType(G_CYC_1CYCLE));
    }
    if (extra == 3) {
      list.push_back(Gfx gsDPSetCycleType(G_CYC_FILL));
      list.push_back(Gfx gsDPSetFillColor(0xF801F801u));
      list.push_back(Gfx gsDPFillRectangle(0, 200, 319, 239));
      // The cycle type goes back to one cycle even if the block started in two-cycle mode. Leaving
      // the fill cycle on would make the next triangles run in it.
      list.push_back(Gfx gsDPSetCycleType(G_CYC_1CYCLE));
    }
    if (extra == 4) list.push_back(Gfx gsDPFillRectangle(0, 200, 320, 240));
    // The two tags are drawn independently, so an opening tag may repeat or stay open to the end
    // of the list.
    if (extra == 5)
      list.push_back(rng.below(2) ? Gfx gsDPNoOpTag(KELO_TAG('H', 'V', 'W', '1'))
                                  : Gfx gsDPNoOpTag(KELO_TAG('H', 'V', 'W', '0')));
  }
  list.push_back(Gfx gsSPEndDisplayList());
  f.image.gfx(LIST, list);
  return f;
}

// Commands with random operands (addresses kept mostly inside the image); calls go to four short
// sub-lists after the main one and branches only forward, so every list ends.
Fixture random_stream(std::uint64_t seed, int commands) {
  Rng rng{seed * 0xD1B54A32D192ED03ull + 7};
  Fixture f{fmt::format("random-{}", seed), assets(rng), LIST, (seed & 1) != 0};
  // Repeated entries are weights: 0xBF, the triangle, fills 4 of the 43 places. The entries are
  // single bytes, which is why sizeof ops serves as their number below.
  static constexpr std::uint8_t ops[] = {0x01, 0x03, 0x04, 0x04, 0x06, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC,
                                         0xBD, 0xBF, 0xBF, 0xBF, 0xBF, 0xC0, 0xE4, 0xE5, 0xE7, 0xED, 0xEE,
                                         0xEF, 0xF0, 0xF2, 0xF3, 0xF3, 0xF4, 0xF5, 0xF5, 0xF6, 0xF7, 0xF8,
                                         0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFD, 0xFE, 0xFF, 0x02, 0xD7};
  constexpr int SUB = 24;
  // A sub-list gets 768 bytes, room for 96 commands. Its 24 draws yield at most 72 commands, when
  // each one is a texture rectangle, plus the end command.
  constexpr std::uint32_t subs = LIST + 0x8000, SUB_STRIDE = 8 * 4 * SUB;
  auto stream = [&](std::vector<Gfx>& list, int n, bool main) {
    const std::uint32_t base = main ? LIST : 0;
    for (int i = 0; i < n; ++i) {
      const std::uint8_t op = ops[rng.below(sizeof ops)];
      std::uint32_t w0 = std::uint32_t{op} << 24 | (rng.next() & 0xFFFFFF), w1 = rng.next();
      // Gives multiples of 16 from 0x1000 to 0x8FF0, so loads can also read the start of the
      // command list as data. It is drawn for each opcode, used or not.
      const std::uint32_t addr = 0x1000 + (rng.next() & 0x7FF0);
      switch (op) {
        case 0x01:
        case 0x04:
        case 0xFD: w1 = addr; break;
        case 0x03:
          // The index runs from 0x80 to 0x94 in steps of two: the viewport, two look-at vectors
          // and eight lights.
          w0 = (w0 & 0xFF00FFFFu) | (std::uint32_t{0x80} + 2 * rng.below(11)) << 16;
          w1 = addr;
          break;
        case 0x06:
          if (!main) {
            w0 = 0xB7000000u;  // no calls inside the sub-lists
          } else if (rng.below(4) == 0) {
            w0 = 0x06010000u;
            // The target lies 1 to 22 commands past this one. With 100 commands already in the
            // list and a draw of 2 it is command 107, which may be the middle of a texture
            // rectangle.
            w1 = base + 8 * static_cast<std::uint32_t>(list.size() + 1 + rng.below(8) * 3);
          } else {
            w0 = 0x06000000u;
            w1 = subs + SUB_STRIDE * rng.below(4);
          }
          break;
        case 0xBC:  // segment 0 stays 0 so that the calls find their lists
          w0 = (w0 & 0xFF000000u) | (4 + 4 * rng.below(15)) << 8 | 2 * rng.below(8);
          break;
        case 0xF3: w0 &= 0xFF00003Fu; break;
        case 0xF2:
        case 0xF4:
          // Corners are in quarter texels: the upper ones keep six bits, at most 15.75, and the
          // lower ones eight, at most 63.75.
          w0 &= 0xFF03F03Fu;
          w1 &= 0x070FF0FFu;
          break;  // tiles of at most 64 x 64
        case 0xBF:
          w1 = (rng.below(3) << 24) | (10 * rng.below(16)) << 16 | (10 * rng.below(16)) << 8 | 10 * rng.below(16);
          break;
        case 0xE4:
        case 0xE5:
          // A texture rectangle reads its coordinates and steps from the two commands after it, so
          // all three are emitted together. The last is pushed after the switch and reuses the
          // rectangle's w1.
          list.push_back(Gfx{w0, w1});
          list.push_back(Gfx{0xB4000000u, rng.next()});
          w0 = 0xB3000000u;
          break;
        default: break;
      }
      list.push_back(Gfx{w0, w1});
    }
    list.push_back(Gfx gsSPEndDisplayList());
  };
  std::vector<Gfx> list;
  stream(list, commands, true);
  // A branch as the last generated command can reach 22 places past itself. The stream's own end
  // command and these 25 cover that.
  list.resize(list.size() + 25, Gfx gsSPEndDisplayList());  // where the last branches land
  f.image.gfx(LIST, list);
  for (std::uint32_t k = 0; k < 4; ++k) {
    std::vector<Gfx> sub;
    stream(sub, SUB, false);
    f.image.gfx(subs + SUB_STRIDE * k, sub);
  }
  return f;
}

// The order matters, since the golden text is the concatenation of the results in this order.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> all;
  all.push_back(Fixture{"demo-frame", kelo_test::demo_image(), 0x1000, true});
  for (std::uint64_t s = 1; s <= 12; ++s) all.push_back(structured(s, 60));
  for (std::uint64_t s = 1; s <= 24; ++s) all.push_back(random_stream(s, 400));
  return all;
}

// A byte store whose words and 16-bit data are stored high byte first or, like the game's memory,
// as native little-endian units, read in place inside [lo, hi) and through the operations elsewhere
// (zeros past the end).
class StretchMemory final : public memory::GuestMemory {
 public:
  // Keeps a reference to the bytes, so the vector has to outlive this object. The upper bound is
  // cut to the vector's size, which lets callers pass 0xFFFFFFFF for "to the end".
  StretchMemory(const std::vector<std::uint8_t>& bytes, bool native, std::uint32_t lo, std::uint32_t hi)
      : bytes_(bytes), native_(native), lo_(lo), hi_(std::min<std::size_t>(hi, bytes.size())) {}
  std::uint32_t read_u32(std::uint32_t a) override {
    std::uint8_t b[4];
    read_bytes(a, b);
    // The value is the same for either storage order: 0x12345678 is stored as 78 56 34 12 when
    // native and as 12 34 56 78 otherwise.
    return native_ ? std::uint32_t{b[3]} << 24 | b[2] << 16 | b[1] << 8 | b[0]
                   : std::uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3];
  }
  void read_halves(std::uint32_t a, std::span<std::uint8_t> out) override {
    read_bytes(a, out);
    // Callers get the high byte first in both cases, so native pairs are swapped on the way out.
    // An odd last byte is left as it is.
    if (native_)
      for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  }
  void read_bytes(std::uint32_t a, std::span<std::uint8_t> out) override {
    const std::size_t n = a < bytes_.size() ? std::min(out.size(), bytes_.size() - a) : 0;
    std::copy_n(bytes_.begin() + a, n, out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::uint8_t{0});
  }
  std::optional<std::uint32_t> resolve(std::uint32_t) override { return std::nullopt; }
  memory::DirectRange direct(std::uint32_t a) override {
    if (a < lo_ || a >= hi_) return {};
    // Describes the whole stretch, not the part from a onwards: the pointer belongs to address
    // lo_, so a lies a - lo_ bytes in. The last field tells the reader which byte order it finds
    // there.
    return {bytes_.data() + lo_, lo_, hi_ - lo_, native_};
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  bool native_;
  std::uint32_t lo_, hi_;
};

// Runs the fixture twice in one interpreter (the second run starts with the kept caches).
std::string run(const Fixture& f, memory::GuestMemory& mem) {
  kelo_test::LogCapture log({"kelo_gfx::interp", "kelo_gfx::texture", "kelo_gfx::matrix"});
  // Lives across both passes, so what the first leaves in it is what the second starts with. Both
  // results go into the text and are not compared with each other.
  interp::Interp in;
  in.wide_bracketed = f.wide_bracketed;
  std::string out;
  for (int pass = 0; pass < 2; ++pass) {
    const DrawList dl = interp::build_draw_list(in, mem, f.start);
    std::vector<std::string> lines;
    // lines logged once per process depend on which test ran first
    for (const std::string& l : log.lines())
      if (l.find("mip-chain") == std::string::npos && l.find("G_MTX push beyond") == std::string::npos)
        lines.push_back(l);
    out += fmt::format("{} {}: {}\n", f.name, pass, describe(dl, lines));
  }
  return out;
}

std::string run(const Fixture& f, bool forwarding) {
  memory::ByteMemory bytes(f.image.bytes);
  ForwardingMemory forward(bytes);
  return forwarding ? run(f, forward) : run(f, bytes);
}

}  // namespace

TEST(Digest, DrawListsMatchCheckedInDigests) {
  std::string text;
  for (const Fixture& f : fixtures()) {
    const std::string direct = run(f, false);
    // A failed expectation does not end the loop, so each list that differs between the two
    // memories is reported by name.
    EXPECT_EQ(direct, run(f, true)) << f.name;
    text += direct;
  }
  const std::string path = std::string(KELO_SOURCE_DIR) + "/tests/kelo_gfx_interp/golden/digests.txt";
  // The variable only has to exist; its value is not looked at. The temporary stream is closed at
  // the end of this statement, so the read below sees the complete new file.
  if (std::getenv("KELO_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << "missing " << path;
  std::stringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(text, golden.str());
}

// The fixture's memory as the game holds it: command words and 16-bit data (vertex positions and
// texture coordinates, matrices, the viewport) as native little-endian units, what is read as bytes
// (vertex colours, lights, texels) as it is. Only for the demo frame and the structured lists, whose
// layout is known.
std::vector<std::uint8_t> native_image(const Fixture& f) {
  std::vector<std::uint8_t> b = f.image.bytes;
  // Reverses whole 4-byte units; a remainder shorter than a unit stays as it is.
  auto words = [&](std::size_t lo, std::size_t hi) {
    for (std::size_t a = lo; a + 4 <= hi; a += 4) std::reverse(b.begin() + a, b.begin() + a + 4);
  };
  auto halves = [&](std::size_t lo, std::size_t hi) {
    for (std::size_t a = lo; a + 2 <= hi; a += 2) std::swap(b[a], b[a + 1]);
  };
  auto vertices = [&](std::size_t at, std::size_t n) {
    // Only the first 12 of a vertex's 16 bytes are 16-bit data. The last four are the colour or
    // normal, which is read as bytes.
    for (std::size_t i = 0; i < n; ++i) halves(at + 16 * i, at + 16 * i + 12);
  };
  if (f.name == "demo-frame") {
    const std::size_t a = DEMO_ASSETS;
    // Covers the 256 commands that demo_image() allots for the frame, not just those used.
    words(0x1000, 0x1000 + 8 * 256);
    words(a + DEMO_STATIC_DL_OFF, a + DEMO_STATIC_DL_OFF + 8 * demo_hud_material_len);
    halves(a + DEMO_VIEWPORT_OFF, a + DEMO_VIEWPORT_OFF + 16);
    halves(a + DEMO_PERSP_OFF, a + DEMO_PERSP_OFF + 64);
    halves(a + DEMO_MODEL_OFF, a + DEMO_MODEL_OFF + 64);
    vertices(a + DEMO_QUAD_OFF, 4);
  } else {
    // In the structured lists nothing but commands lies from LIST to the end of the image, so the
    // whole rest can be converted.
    words(LIST, b.size());
    vertices(VERTS, 32);
    halves(MTX, MTX + 3 * 64);
  }
  return b;
}

// Reading in place gives what the operations give, wherever the stretch read in place ends: lists,
// vertices, matrices, lights and texels that lie across its ends or outside it, stored high byte
// first or as the game's native words.
TEST(Digest, InPlaceStretchesReadAsTheOperations) {
  struct Case {
    const char* name;
    std::uint32_t lo, hi;
  };
  // The odd offsets cut inside units. LIST + 8 * 21 + 4 ends between the two words of command 21,
  // VERTS + 24 starts halfway through vertex 1, and DEMO_QUAD_OFF + 40 ends halfway through vertex
  // 2 of the quad.
  const Case cases[] = {
      {"nothing", 0, 0},
      {"everything", 0, 0xFFFFFFFF},
      {"the list leaves it inside a command", 0, LIST + 8 * 21 + 4},
      {"the list only", LIST, 0xFFFFFFFF},
      {"vertices and texels cut", VERTS + 24, TEX_A + 0x123},
      {"the demo frame's list cut", 0x1000 + 8 * 9, 0x1000 + 8 * 30 + 4},
      {"the demo frame's assets cut", 0, DEMO_ASSETS + DEMO_QUAD_OFF + 40},
  };
  for (const Fixture& f : fixtures()) {
    // Random lists may read the same bytes as commands, vertices or texels, so no single native
    // layout fits them. They run with the high byte first only, and just three of them are used.
    const bool known = f.name == "demo-frame" || f.name.starts_with("structured-");
    if (!known && f.name != "random-1" && f.name != "random-2" && f.name != "random-3") continue;
    // The reference is a fresh run through the byte array, not the golden file, so this test does
    // not depend on the checked-in digests.
    const std::string expected = run(f, false);
    const std::vector<std::uint8_t> native = known ? native_image(f) : std::vector<std::uint8_t>{};
    for (const Case& c : cases) {
      StretchMemory high_first(f.image.bytes, false, c.lo, c.hi);
      EXPECT_EQ(run(f, high_first), expected) << f.name << ", " << c.name;
      if (!known) continue;
      StretchMemory game_order(native, true, c.lo, c.hi);
      EXPECT_EQ(run(f, game_order), expected) << f.name << ", " << c.name << ", native words";
    }
  }
}
