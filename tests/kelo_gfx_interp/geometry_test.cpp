// Geometry commands and draw emission: matrices, vertices, triangles, rectangles, draw states, kinds
// and merging.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "kelo_gfx/interp.h"

using namespace kelo_gfx;
using namespace kelo_gfx::interp;
using combiner::BlendKind;
using combiner::DrawMode;
using kelo_test::Image;
using kelo_test::interpret;
using kelo_test::LogCapture;

namespace {

// Texture coordinates and the flag start at zero, and alpha defaults to opaque. With lighting on,
// r, g and b are read as the signed normal instead of a colour, so 127 in one of them is a unit
// normal along that axis.
Vtx vertex(int x, int y, int z, std::uint8_t r = 0, std::uint8_t g = 0, std::uint8_t b = 0, std::uint8_t a = 255) {
  Vtx v{};
  v.ob[0] = static_cast<std::int16_t>(x);
  v.ob[1] = static_cast<std::int16_t>(y);
  v.ob[2] = static_cast<std::int16_t>(z);
  v.cn[0] = r;
  v.cn[1] = g;
  v.cn[2] = b;
  v.cn[3] = a;
  return v;
}

// One-cycle modulate: texel 0 times shade, on colour and alpha.
const Gfx MODULATE = gsDPSetCombineLERP(G_CCMUX_TEXEL0, 15, G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7,
                                        G_CCMUX_TEXEL0, 15, G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7);

// A 16 x 16 RGBA16 texture at 0x4000 loaded into tile 0.
std::vector<Gfx> texture16() {
  // The block load ends at texel 255, so it moves 16 x 16 texels of 2 bytes, 512 bytes in all.
  // Tile 0 then describes the same texels for sampling: a row is 32 bytes, or 4 words of 8 bytes,
  // and its far corner is texel 15 in 10.2 fixed point.
  return {gsDPSetTextureImage(G_IM_FMT_RGBA, G_IM_SIZ_16b, 16, 0x4000u),
          gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0, 0, 0, 0, 0, 0, 0),
          gsDPLoadBlock(G_TX_LOADTILE, 0, 0, 255, 0x800 / 4),
          gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0),
          gsDPSetTileSize(0, 0, 0, 15 * 4, 15 * 4)};
}

// A point-sampled rectangle's coordinate that runs down starts half a step back (the GPU samples at
// pixel centres) plus a bias below the console's 1/1024-texel grid.
constexpr float ROW_BIAS = 1.0f / 2048.0f;

// Taking the left side by value leaves the caller's list unchanged, so command lists can be
// chained with + in the order they should run.
std::vector<Gfx> operator+(std::vector<Gfx> a, const std::vector<Gfx>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// The modelview stack starts with one matrix, so ten pushes fill its eleven levels and the last
// two of the twelve commands are refused. The first refusal gives the warning and the second only
// the debug line, which is why two lines are expected.
TEST(Matrix, ElevenPushesThenRefusals) {
  LogCapture log({"kelo_gfx::matrix"});
  Image img;
  img.mtx(0x1000, {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}});
  // Each command pushes a copy of the top and multiplies it by the matrix that doubles x, y and z,
  // so an element's power of two tells how many multiplications reached that level.
  std::vector<Gfx> list(12, Gfx gsSPMatrix(0x1000u, G_MTX_MODELVIEW | G_MTX_MUL | G_MTX_PUSH));
  list.push_back(Gfx gsSPEndDisplayList());
  img.gfx(0, list);
  Interp in;
  interpret(in, img, 0);
  EXPECT_EQ(in.matrices.modelview.size(), 11u);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"warning G_MTX push beyond depth 11 ignored, like F3D (warned once per session)",
                                      "debug G_MTX push beyond depth 11 ignored"}));
  // the refused pushes still multiply the top: 2^12 after twelve multiplications
  EXPECT_EQ(in.matrices.current()[0][0], 4096.0f);
  // Level 9 was the top after nine pushes and holds 2^9 = 512. The tenth push copied it before
  // multiplying, and the refused ones touch only level 10, so a wrong value here means a lower
  // level was overwritten.
  EXPECT_EQ(in.matrices.modelview[9][0][0], 512.0f);
}

// Checks the cached product along with the stack. A pop that finds a single matrix changes
// nothing, so the cache has to stay valid; a push and a pop that really happen have to leave it
// invalid.
TEST(Matrix, PopWithOneMatrixChangesNothing) {
  matrix::MatrixStack s;
  // Computing the product is what marks the cache valid; without this call the checks on mvp_valid
  // after the first pop would prove nothing.
  s.product();
  ASSERT_TRUE(s.mvp_valid);
  s.pop();
  EXPECT_EQ(s.modelview.size(), 1u);
  EXPECT_TRUE(s.mvp_valid);
  // This adds a second matrix, so the next pop has something to remove and the size returns to 1.
  s.apply(matrix::MTX_PUSH, matrix::identity());
  s.pop();
  EXPECT_EQ(s.modelview.size(), 1u);
  EXPECT_FALSE(s.mvp_valid);
}

// The load replaces the projection and the second apply, without the load flag, multiplies into
// it. Two translations by 5 add up to 10, while a second load would leave 5.
TEST(Matrix, ProjectionLoadAndMultiply) {
  matrix::MatrixStack s;
  matrix::Mat4 p = matrix::identity();
  // Vectors are rows here, so the translation sits in the last row: [3][0] is the shift along x.
  p[3][0] = 5;
  s.apply(matrix::MTX_PROJECTION | matrix::MTX_LOAD | matrix::MTX_PUSH, p);
  EXPECT_EQ(s.modelview.size(), 1u);  // push is ignored for the projection
  s.apply(matrix::MTX_PROJECTION, p);
  EXPECT_EQ(s.projection[3][0], 10.0f);
}

// Depth over w cannot be divided when w is 0, so the fog formula takes -1 for the quotient. The
// multiplier 0xFF01 is -255 as a signed 16-bit number, and the offset is 0.
TEST(Vertices, FogWithZeroClipWUsesMinusOne) {
  Image img;
  img.mtx(0x1000, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}}});  // w = 0 everywhere
  // The vertex's own alpha is 7, so a result of 1 shows that fog replaced it.
  img.vtx(0x2000, {vertex(0, 0, 0, 0, 0, 0, 7)});
  img.gfx(0, {gsSPMatrix(0x1000u, G_MTX_PROJECTION | G_MTX_LOAD), gsSPSetGeometryMode(G_FOG), gsSPFogFactor(0xFF01, 0),
              gsSPVertex(0x2000u, 1, 0), gsSPEndDisplayList()});
  Interp in;
  interpret(in, img, 0);
  // (-1 * -255 + 0) / 255 = 1
  EXPECT_EQ(in.vertex_slot(0).a, 1.0f);
}

// The unlit vertex path works four lanes at a time; the dump's per-vertex path is the reference.
// Both must give the same bytes for every slot, whatever the matrix and the texture scale.
TEST(Vertices, UnlitSlotsMatchThePerVertexPath) {
  struct Case {
    const char* name;
    std::array<std::array<float, 4>, 4> m;
  };
  // The matrices cover plain values, a w that depends on z, a w of 0 where a division would break
  // down, and elements near the limits of the 16.16 format, where a different order of float
  // operations is most likely to show in the last bits.
  const Case cases[] = {
      {"identity", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
      {"perspective", {{{1.5f, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, -1.25f, -1}, {3, -7, 200.5f, 200}}}},
      {"w = 0", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}}}},
      {"large", {{{32767.5f, -3, 0, 2}, {-32768, 1, 4, 0}, {7, 30000, -2, 1}, {-32768, 32767, 1, -5}}}},
  };
  // The extremes of a signed 16-bit value in position and texture coordinate catch a lane that
  // widens them without their sign.
  Vtx odd = vertex(-32768, 32767, -1, 1, 254, 128, 0);
  odd.tc[0] = -32768;
  odd.tc[1] = 32767;
  Vtx small = vertex(3, -5, 32767, 255, 0, 7, 9);
  small.tc[0] = 5;
  small.tc[1] = -3;
  for (const Case& c : cases) {
    Image img;
    img.mtx(0x1000, c.m);
    // Four vertices fill one group of lanes. They go to slots 12 to 15, so the test also covers a
    // load that does not start at slot 0. The texture scales, one half for s and one eighth for t,
    // differ so that swapped axes would show.
    img.vtx(0x2000, {odd, small, vertex(0, 0, 0), vertex(1, -1, 0, 10, 20, 30, 40)});
    img.gfx(0, {gsSPMatrix(0x1000u, G_MTX_PROJECTION | G_MTX_LOAD), gsSPTexture(0x8000, 0x2000, 0, 0, G_ON),
                gsSPVertex(0x2000u, 4, 12), gsSPEndDisplayList()});
    Interp lanes, reference;
    // Having a dump is what sends this interpreter down the per-vertex path; both otherwise get
    // the same image and commands.
    reference.dump.emplace();
    interpret(lanes, img, 0);
    interpret(reference, img, 0);
    for (unsigned i = 12; i < 16; ++i) {
      const VertexSlot a = lanes.vertex_slot(i), b = reference.vertex_slot(i);
      // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different here,
      // and equal NaN bits count as the same.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c.name << ", slot " << i;
    }
  }
}

// With no directional lights the first light entry is the ambient one, so every vertex gets its
// colour, 51 / 255 = 0.2, whatever its normal. The two vertices have different normals to show
// that these play no part.
TEST(Vertices, AmbientLightOnly) {
  Image img;
  // A light is 16 bytes: the colour, a second copy of it, then the direction, each three bytes and
  // a pad.
  img.raw(0x3000, {51, 51, 51, 0, 51, 51, 51, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  img.vtx(0x2000, {vertex(0, 0, 0, 100, 0, 0, 77), vertex(1, 0, 0, 0, 127, 0, 200)});
  img.gfx(0, {gsSPNumLights(0), gsSPLight(0x3000u, 1), gsSPSetGeometryMode(G_LIGHTING), gsSPVertex(0x2000u, 2, 0),
              gsSPEndDisplayList()});
  Interp in;
  interpret(in, img, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(in.vertex_slot(i).r, 0.2f);
    EXPECT_FLOAT_EQ(in.vertex_slot(i).g, 0.2f);
    EXPECT_FLOAT_EQ(in.vertex_slot(i).b, 0.2f);
  }
  // Lighting replaces only red, green and blue. The fourth byte is not part of the normal and
  // still arrives as alpha.
  EXPECT_EQ(in.vertex_slot(0).a, 77.0f / 255.0f);
  EXPECT_EQ(in.vertex_slot(1).a, 200.0f / 255.0f);
}

// One light along +y meets a normal along it and a normal along +x, so the brightness is the dot
// product, 1 and then 0. The same normals also produce the texture coordinates, replacing the ones
// stored in the vertices.
TEST(Vertices, DirectionalLightAndTextureGeneration) {
  Image img;
  // light 0: white from +y; ambient black
  img.raw(0x3000, {255, 255, 255, 0, 255, 255, 255, 0, 0, 127, 0, 0, 0, 0, 0, 0});
  img.vtx(0x2000, {vertex(0, 0, 0, 0, 127, 0, 255), vertex(0, 0, 0, 127, 0, 0, 255)});
  img.gfx(0, {gsSPNumLights(1), gsSPLight(0x3000u, 1), gsSPSetGeometryMode(G_LIGHTING | G_TEXTURE_GEN),
              gsSPVertex(0x2000u, 2, 0), gsSPEndDisplayList()});
  Interp in;
  interpret(in, img, 0);
  EXPECT_EQ(in.vertex_slot(0).r, 1.0f);  // normal along the light
  EXPECT_EQ(in.vertex_slot(1).r, 0.0f);  // normal across it
  // s = (n.x + 1) * 16384 / 32, t = (n.y + 1) * 16384 / 32
  EXPECT_EQ(in.vertex_slot(0).s, 512.0f);
  // The first normal has y = 1, giving t = 2 * 512 = 1024, while its x = 0 gives s = 512. The
  // second normal has x = 1 and so the larger s.
  EXPECT_EQ(in.vertex_slot(0).t, 1024.0f);
  EXPECT_EQ(in.vertex_slot(1).s, 1024.0f);
}

// The triangle is written as a raw word to pin its encoding: each byte is a slot number times ten,
// so 0x14 and 0x1E are slots 2 and 3, and the zero byte before them is slot 0.
TEST(Triangles, SlotsAndFlatShading) {
  Image img;
  // Slot 1 is left out of the triangle. The used slots are red, green and blue with alphas 10, 20
  // and 30, so a wrong slot or a smoothly shaded colour shows up at once.
  img.vtx(0x2000, {vertex(0, 0, 0, 255, 0, 0, 10), vertex(1, 1, 0), vertex(1, 0, 0, 0, 255, 0, 20),
                   vertex(0, 1, 0, 0, 0, 255, 30)});
  img.gfx(0, {gsSPVertex(0x2000u, 4, 0), gsKeloCmd(KELO_OP(G_TRI1), 0x0000141Eu), gsSPEndDisplayList()});
  Interp in;
  DrawList list = interpret(in, img, 0);
  ASSERT_EQ(list.vertices.size(), 3u);
  EXPECT_EQ(list.vertices[0].pos[0], in.vertex_slot(0).x);
  // Vertices come out in the order the command names them, so the second one is slot 2 rather than
  // slot 1.
  EXPECT_EQ(list.vertices[1].pos[0], in.vertex_slot(2).x);
  EXPECT_EQ(list.vertices[2].pos[1], in.vertex_slot(3).y);
  for (const Vertex& v : list.vertices) EXPECT_EQ(v.color[0], 1.0f);  // flat: colour of slot 0
  EXPECT_EQ(list.vertices[1].color[3], 20.0f / 255.0f);               // each keeps its own alpha
  EXPECT_EQ(list.vertices[2].st_clamp, NO_CLAMP);
}

// With both faces culled nothing could be seen, so no draw is made at all. Clearing the front bit
// leaves back culling, and the same triangle then gives the only draw, with cull 2 in its
// pipeline.
TEST(Triangles, CullBothDropsTriangle) {
  Image img;
  img.vtx(0x2000, {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)});
  img.gfx(0, {gsSPVertex(0x2000u, 3, 0), gsSPSetGeometryMode(G_CULL_BOTH), gsSP1Triangle(0, 1, 2, 0),
              gsSPClearGeometryMode(G_CULL_FRONT), gsSP1Triangle(0, 1, 2, 0), gsSPEndDisplayList()});
  Interp in;
  DrawList list = interpret(in, img, 0);
  ASSERT_EQ(list.draws.size(), 1u);
  EXPECT_EQ(list.draws[0].pipeline.cull, 2);
}

// Consecutive triangles join one draw for as long as the draw state stays equal. Three triangles
// give 9 vertices in the first draw; the new environment colour then starts a second one at vertex
// 9 with 3 vertices.
TEST(Triangles, TwoInARowMergeIntoOneDraw) {
  Image img;
  img.vtx(0x2000, {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0), vertex(1, 1, 0)});
  // The third triangle comes after a primitive depth change and a pipe sync, neither of which may
  // split the draw.
  img.gfx(0, {gsSPVertex(0x2000u, 4, 0), gsSP1Triangle(0, 1, 2, 0), gsSP1Triangle(1, 3, 2, 0), gsDPSetPrimDepth(100, 0),
              gsDPPipeSync(), gsSP1Triangle(0, 1, 3, 0), gsDPSetEnvColor(1, 2, 3, 4), gsSP1Triangle(0, 1, 3, 0),
              gsSPEndDisplayList()});
  Interp in;
  DrawList list = interpret(in, img, 0);
  ASSERT_EQ(list.draws.size(), 2u);
  EXPECT_EQ(list.draws[0].first, 0u);
  EXPECT_EQ(list.draws[0].count, 9u);  // prim depth and syncs keep the cached state
  EXPECT_TRUE(list.draws[0].is_triangle);
  EXPECT_EQ(list.draws[1].first, 9u);
  EXPECT_EQ(list.draws[1].count, 3u);
  // The serial counts draws and not triangles: four triangles went in, but two draws came out.
  EXPECT_EQ(in.draw_serial, 2u);
  // the guard box: translate -+ clip ratio * scale, inside the scissor
  EXPECT_EQ(list.draws[0].scissor, (Vec4{0, 0, 320, 240}));
}

// A perspective triangle is widened unless the interpreter is told that the list uses wide tags
// and the triangle lies outside them. Without bracketing, the tag is not needed for widening.
TEST(Triangles, PerspectiveKindFollowsBracketing) {
  struct Case {
    bool bracketed, inside;
    DrawKind kind;
  };
  const Case cases[] = {
      {true, false, DrawKind::Plain}, {false, false, DrawKind::Widened}, {true, true, DrawKind::Widened}};
  for (const Case& c : cases) {
    Image img;
    // The fourth column makes w = -z, so the vertices at z = -2 get w = 2. That dependence of w on
    // z is what makes the projection a perspective one.
    img.mtx(0x1000, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, -1}, {0, 0, 0, 0}}});
    img.vtx(0x2000, {vertex(0, 0, -2), vertex(1, 0, -2), vertex(0, 1, -2)});
    // The tag comes ahead of the triangle, since a draw takes the tag state in force when it is
    // emitted.
    img.gfx(0, {gsSPMatrix(0x1000u, G_MTX_PROJECTION | G_MTX_LOAD), gsDPNoOpTag(c.inside ? WIDE_TAG_ON : 0u),
                gsSPVertex(0x2000u, 3, 0), gsSP1Triangle(0, 1, 2, 0), gsSPEndDisplayList()});
    Interp in;
    // Set before the run because kinds are chosen while the list is interpreted.
    in.wide_bracketed = c.bracketed;
    DrawList list = interpret(in, img, 0);
    ASSERT_EQ(list.draws.size(), 1u);
    EXPECT_EQ(list.draws[0].kind, c.kind) << c.bracketed << c.inside;
    // Only full-width rectangles carry a band, so it stays zero for triangles, widened or not.
    EXPECT_EQ(list.draws[0].band_x, (std::array<float, 2>{0, 0}));
  }
}

// An untextured rectangle counts as full width when it starts at 16 or less and ends at 304 or
// more, both limits included. A quarter or half pixel inside either limit makes it plain, and so
// does a texture, even from 0 to 320.
TEST(Rectangles, FullWidthBandBoundaries) {
  struct Case {
    std::uint32_t ulx_q, lrx_q;  // 10.2
    bool textured;
    DrawKind kind;
  };
  const Case cases[] = {
      {0, 320 * 4, false, DrawKind::FullWidth},      {16 * 4, 304 * 4, false, DrawKind::FullWidth},
      {66, 304 * 4, false, DrawKind::Plain},          // 16.5
      {16 * 4, 303 * 4 + 3, false, DrawKind::Plain},  // 303.75
      {0, 320 * 4, true, DrawKind::Plain},
  };
  for (const Case& c : cases) {
    Image img;
    img.raw(0x4000, std::vector<std::uint8_t>(512, 0x55));
    std::vector<Gfx> list = {MODULATE};
    if (c.textured) {
      list = list + texture16();
      // A textured rectangle takes three commands: the box, then the start coordinate, here 0,
      // then the two steps. 0x0400 is 1.0 in 5.10 fixed point, so this is one texel per pixel on
      // both axes.
      list.push_back(Gfx{KELO_BOX_W0(G_TEXRECT, c.lrx_q, 40), KELO_BOX_W1(0, c.ulx_q, 0)});
      list.push_back(Gfx{KELO_OP(G_RDPHALF_1), 0});
      list.push_back(Gfx{KELO_OP(G_RDPHALF_2), 0x04000400u});
    } else {
      // The box is packed by hand because gsDPFillRectangle takes whole pixels, and the cases need
      // quarters: 66 is 16.5. The lower edge of 40 is row 10, which gives the band 0 to 10.
      list.push_back(Gfx{KELO_BOX_W0(G_FILLRECT, c.lrx_q, 40), KELO_BOX_W1(0, c.ulx_q, 0)});
    }
    list.push_back(Gfx gsSPEndDisplayList());
    img.gfx(0, list);
    Interp in;
    DrawList dl = interpret(in, img, 0);
    ASSERT_EQ(dl.draws.size(), 1u);
    const Draw& d = dl.draws[0];
    EXPECT_EQ(d.kind, c.kind) << c.ulx_q << " " << c.lrx_q << " " << c.textured;
    if (c.kind == DrawKind::FullWidth) {
      EXPECT_EQ(d.band_x, (std::array<float, 2>{c.ulx_q / 4.0f, c.lrx_q / 4.0f}));
      EXPECT_EQ(d.band_y, (std::array<float, 2>{0, 10}));
    } else {
      EXPECT_EQ(d.band_x, (std::array<float, 2>{0, 0}));
    }
    EXPECT_EQ(d.tex0.present(), c.textured);
  }
}

// All three rectangles are full width, as their left edges are at most 16 and their right edges at
// least 304. The last two share rows 10 to 20, so they become one draw of 12 vertices whose band
// runs from the smaller left edge, 0, to the larger right edge, 320.
TEST(Rectangles, FullWidthBandsMergeOnlyWithEqualRows) {
  Image img;
  img.gfx(0, {gsDPFillRectangle(0, 0, 320, 10), gsDPFillRectangle(10, 10, 320, 20), gsDPFillRectangle(0, 10, 310, 20),
              gsSPEndDisplayList()});
  Interp in;
  DrawList dl = interpret(in, img, 0);
  ASSERT_EQ(dl.draws.size(), 2u);  // a different y range does not merge; equal rows do, widening band_x
  EXPECT_EQ(dl.draws[0].band_y, (std::array<float, 2>{0, 10}));
  EXPECT_EQ(dl.draws[1].band_y, (std::array<float, 2>{10, 20}));
  EXPECT_EQ(dl.draws[1].count, 12u);
  EXPECT_EQ(dl.draws[1].band_x, (std::array<float, 2>{0, 320}));
}

// Two rectangles that differ only in one edge of their scissor stay two draws; the same scissor set
// again merges them.
TEST(Rectangles, AScissorEdgeAloneKeepsDrawsApart) {
  // Each other case moves exactly one edge by one pixel, so a comparison that forgets an edge
  // fails the case named after it.
  const Vec4 base{8, 4, 312, 236};
  struct Case {
    const char* edge;
    Vec4 second;
  } cases[] = {{"none", base},
               {"left", {9, 4, 312, 236}},
               {"top", {8, 5, 312, 236}},
               {"right", {8, 4, 311, 236}},
               {"bottom", {8, 4, 312, 235}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    const Vec4& s = c.second;
    Image img;
    // The rectangles are identical and lie well inside both scissors, so the scissor is the only
    // thing that can keep them apart.
    img.gfx(0, {gsDPSetScissor(8, 4, 312, 236), gsDPFillRectangle(20, 20, 40, 40),
                gsDPSetScissor(unsigned(s[0]), unsigned(s[1]), unsigned(s[2]), unsigned(s[3])),
                gsDPFillRectangle(20, 20, 40, 40), gsSPEndDisplayList()});
    Interp in;
    DrawList dl = interpret(in, img, 0);
    if (s == base) {
      // Sending the same scissor again must not split the draw: the values are compared, not
      // whether a command arrived. Two rectangles of 6 vertices make 12.
      ASSERT_EQ(dl.draws.size(), 1u);
      EXPECT_EQ(dl.draws[0].count, 12u);
    } else {
      ASSERT_EQ(dl.draws.size(), 2u);
      // The first draw keeps the scissor it was made with, although a new one was set before the
      // list ended.
      EXPECT_EQ(dl.draws[0].scissor, base);
      EXPECT_EQ(dl.draws[1].scissor, s);
    }
  }
}

// The rectangle runs from 10 to 42, 32 pixels, over a 16-texel tile, and only the pixel-exact case
// gets a clamp box. That box is half a texel inside the coordinates covered, 0.5 to 31.5, so it
// follows the rectangle and not the tile size.
TEST(Rectangles, TextureRectangleClampBox) {
  struct Case {
    const char* name;
    Gfx cycle;
    Gfx filter;
    // In 5.10 fixed point. Copy mode handles four pixels per step, so 4 << 10 there means one
    // texel per pixel, the same as 1 << 10 in one cycle. Copy mode also includes the lower right
    // pixel, which moves the far corner from 42 to 43 and the coordinate from 32 to 33.
    std::int32_t dsdx;
    Vec4 box;
    std::array<float, 2> near_st;  // texture coordinate of the upper left vertex
    std::array<float, 2> far_st;   // and of the lower right one
    std::array<float, 2> far_pos;  // its position
    bool exact;
  };
  // clang-format off
  const Case cases[] = {
      {"pixel-exact", gsDPSetCycleType(G_CYC_1CYCLE), gsDPSetTextureFilter(G_TF_BILERP), 1 << 10,
       {0.5f, 0.5f, 31.5f, 31.5f}, {0, 0}, {32, 32}, {42, 42}, true},
      {"copy", gsDPSetCycleType(G_CYC_COPY), gsDPSetTextureFilter(G_TF_BILERP), 4 << 10, NO_CLAMP, {0, 0}, {33, 33},
       {43, 43}, false},
      {"point", gsDPSetCycleType(G_CYC_1CYCLE), gsDPSetTextureFilter(G_TF_POINT), 1 << 10, NO_CLAMP,
       {0, ROW_BIAS - 0.5f}, {32, 31.5f + ROW_BIAS}, {42, 42}, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    Image img;
    img.raw(0x4000, std::vector<std::uint8_t>(512, 0x55));
    std::vector<Gfx> list = {MODULATE, c.cycle, c.filter};
    list = list + texture16();
    // The corners are in quarter pixels, and the start coordinate is 0 on both axes.
    list = list + std::vector<Gfx>{gsSPTextureRectangle(10 * 4, 10 * 4, 42 * 4, 42 * 4, 0, 0, 0, c.dsdx, 1 << 10),
                                   gsSPEndDisplayList()};
    img.gfx(0, list);
    Interp in;
    DrawList dl = interpret(in, img, 0);
    ASSERT_EQ(dl.vertices.size(), 6u) << c.name;
    // Only the point-sampled case moves t: half a step back from 0, plus the bias, and the far t =
    // 32 moves by the same amount. s is left at 0, since only the coordinate that runs down is
    // adjusted.
    EXPECT_EQ(dl.vertices[0].st, c.near_st) << c.name;
    EXPECT_EQ(dl.vertices[2].st, c.far_st) << c.name;
    EXPECT_EQ(dl.vertices[2].pos, (Vec4{c.far_pos[0], c.far_pos[1], 1, 1})) << c.name;
    EXPECT_EQ(dl.vertices[0].st_clamp, c.box) << c.name;
    ASSERT_EQ(dl.draws.size(), 1u);
    EXPECT_FALSE(dl.draws[0].is_triangle);
    ASSERT_TRUE(dl.draws[0].tex0.present()) << c.name;
    EXPECT_EQ(dl.draws[0].tex0.bilinear, 0) << c.name;  // exact, copy and point all sample unfiltered
    // The exact mapping belongs to one rectangle, so the flag must be off again afterwards and not
    // leak into later draws.
    EXPECT_FALSE(in.texrect_exact);
  }
}

// In one or two cycles a rectangle covers the rows uly <= y < lry, and the coordinate that runs down
// it is at row y its start + (y - floor(uly)) steps (point sampled: at the row itself, so the vertex
// half a step back); in copy and fill cycles the rows run while y < lry + 1 rounded down.
TEST(Rectangles, FractionalRowsAndTheirCoordinates) {
  // For rows 10.25 to 18.25 in one cycle, the first row is 11 and the bottom edge 19. At the top t
  // is 11 - 10 = 1 step, less half a step for point sampling, so 0.5, and at the bottom 9 - 0.5 =
  // 8.5. With two texels a row from 10.75, the top is 1 * 2 - 1 = 1 and the bottom 10 * 2 - 1 =
  // 19. In copy and fill cycles 18.25 + 1 and 18.75 + 1 both round down to 19.
  struct Case {
    const char* name;
    std::vector<Gfx> list;
    float top, bottom;                    // y of the first and the lower right vertex
    std::array<float, 2> top_st, far_st;  // their texture coordinates
  };
  const Gfx one = gsDPSetCycleType(G_CYC_1CYCLE), point = gsDPSetTextureFilter(G_TF_POINT);
  // clang-format off
  const Case cases[] = {
      {"rectangle, rows 10.25 to 18.25", {one, point, gsSPTextureRectangle(40, 41, 72, 73, 0, 0, 0, 1 << 10, 1 << 10)},
       11, 19, {0, 0.5f + ROW_BIAS}, {8, 8.5f + ROW_BIAS}},
      {"flipped: s runs down", {one, point, gsSPTextureRectangleFlip(40, 41, 72, 73, 0, 0, 0, 1 << 10, 1 << 10)},
       11, 19, {0.5f + ROW_BIAS, 0}, {8.5f + ROW_BIAS, 8}},
      {"two steps a row from row 10.75", {one, point, gsSPTextureRectangle(40, 43, 72, 80, 0, 0, 0, 1 << 10, 2 << 10)},
       11, 20, {0, 1 + ROW_BIAS}, {8, 19 + ROW_BIAS}},
      {"t from 0.5, rows 154.5 to 162.5",
       {one, point, gsSPTextureRectangle(168, 618, 200, 650, 0, 0, 16, 1 << 10, 1 << 10)}, 155, 163,
       {0, 1 + ROW_BIAS}, {8, 9 + ROW_BIAS}},
      // bilinear and whole-texel aligned to floor(uly): pixel-exact, the start half a texel on
      {"pixel-exact from row 10.5",
       {one, gsDPSetTextureFilter(G_TF_BILERP), gsSPTextureRectangle(40, 42, 72, 74, 0, 0, 0, 1 << 10, 1 << 10)},
       11, 19, {0, 1}, {8, 9}},
      {"copy cycle: top as given, rows to lry 18.25",
       {gsDPSetCycleType(G_CYC_COPY), gsSPTextureRectangle(40, 41, 72, 73, 0, 0, 0, 4 << 10, 1 << 10)}, 10.25f,
       19, {0, 0}, {9, 8.75f}},
      {"copy cycle: rows to lry 18.75",
       {gsDPSetCycleType(G_CYC_COPY), gsSPTextureRectangle(40, 40, 72, 75, 0, 0, 0, 4 << 10, 1 << 10)}, 10, 19,
       {0, 0}, {9, 9}},
      {"fill rectangle in one cycle", {one, Gfx{KELO_BOX_W0(G_FILLRECT, 72, 82), KELO_BOX_W1(0, 40, 41)}}, 11, 21,
       {0, 0}, {0, 0}},
      // st carries the position, for the fill word's columns
      {"fill cycle: rows to lry 20.5",
       {gsDPSetCycleType(G_CYC_FILL), Gfx{KELO_BOX_W0(G_FILLRECT, 72, 82), KELO_BOX_W1(0, 40, 41)}}, 10.25f, 21,
       {10, 10.25f}, {19, 21}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Image img;
    img.raw(0x4000, std::vector<std::uint8_t>(512, 0x55));
    // The case's own modes come after the shared setup and before its rectangle, so they are the
    // ones in force when it is drawn.
    img.gfx(0, std::vector<Gfx>{MODULATE} + texture16() + c.list + std::vector<Gfx>{gsSPEndDisplayList()});
    Interp in;
    DrawList dl = interpret(in, img, 0);
    ASSERT_EQ(dl.vertices.size(), 6u) << c.name;
    EXPECT_EQ(dl.vertices[0].pos[1], c.top) << c.name;
    // Vertices 0 and 5 belong to different triangles of the rectangle but both lie on its top
    // edge, so unequal values would tear it.
    EXPECT_EQ(dl.vertices[5].pos[1], c.top) << c.name;
    EXPECT_EQ(dl.vertices[2].pos[1], c.bottom) << c.name;
    EXPECT_EQ(dl.vertices[0].st, c.top_st) << c.name;
    EXPECT_EQ(dl.vertices[2].st, c.far_st) << c.name;
  }
}

// A rectangle's LOD fraction comes from its steps, one value for the whole rectangle: the larger
// step picks the tile level (0 while magnifying); from the highest level on the fraction is 1, below
// it 0 when magnified and the part of the step past its level when minified. Rectangles of equal
// fractions share a draw, a filled rectangle after them has 0; without the fraction in the combiner
// the LOD stays off.
TEST(Rectangles, LodFractionFromTheSteps) {
  // The combiner has to read the fraction, otherwise the LOD state is left out of the draw.
  const Gfx lod_alpha = {0xFC0000C1, 0x0F2001FF};  // alpha = TEXEL0 x LOD_FRACTION
  struct Case {
    const char* name;
    int levels;
    // Steps are 5.10, so 1024 is one texel per pixel. 3072 is 3 texels: level 1 covers 2 up to 4,
    // and 3 / 2 - 1 = 0.5. 24 texels fall in level 4, from 16, and 24 / 16 - 1 = 0.5. 4096 is 4
    // texels, which reaches level 2, the highest there, so the fraction is 1.
    std::int32_t dsdx, dtdy;
    float fraction;
  };
  const Case cases[] = {
      {"magnified, no level above 0", 0, 512, 512, 1},
      {"one texel a pixel, no level above 0", 0, 1024, 1024, 1},
      {"magnified below the highest level", 2, 512, 512, 0},
      {"one texel a pixel below it", 2, 1024, 1024, 0},
      {"1.5 texels a pixel: level 0", 2, 1536, 1024, 0.5f},
      {"3 texels a pixel down: level 1", 2, 1024, 3072, 0.5f},
      {"steps count by their size", 2, -1536, -512, 0.5f},
      {"the highest level reached", 2, 4096, 1024, 1},
      {"24 texels a pixel: level 4 of 7", 7, 24 << 10, 1024, 0.5f},
  };
  for (const Case& c : cases) {
    // Flipping swaps which coordinate runs across and which down. The larger step is the same
    // either way, so the fraction must not change.
    for (const bool flip : {false, true}) {
      Image img;
      img.raw(0x4000, std::vector<std::uint8_t>(512, 0x55));
      const std::vector<Gfx> rect =
          flip ? std::vector<Gfx>{gsSPTextureRectangleFlip(40, 40, 72, 72, 0, 0, 0, c.dsdx, c.dtdy)}
               : std::vector<Gfx>{gsSPTextureRectangle(40, 40, 72, 72, 0, 0, 0, c.dsdx, c.dtdy)};
      img.gfx(0, std::vector<Gfx>{lod_alpha, gsSPTexture(0xFFFF, 0xFFFF, c.levels, 0, G_ON)} + texture16() + rect +
                     std::vector<Gfx>{gsSPEndDisplayList()});
      Interp in;
      DrawList dl = interpret(in, img, 0);
      ASSERT_EQ(dl.draws.size(), 1u) << c.name;
      EXPECT_EQ(dl.draws[0].uniforms.lodp, (Vec4{LOD_RECT, static_cast<float>(c.levels), c.fraction, 0}))
          << c.name << (flip ? " (flipped)" : "");
    }
  }

  // Equal steps on both axes let one number choose the fraction: 1536 gives 0.5 and 1024 gives 0
  // when the highest level is 2.
  const auto rect = [](std::int32_t step) {
    return std::vector<Gfx>{gsSPTextureRectangle(40, 40, 72, 72, 0, 0, 0, step, step)};
  };
  for (const bool reads_fraction : {true, false}) {
    Image img;
    img.raw(0x4000, std::vector<std::uint8_t>(512, 0x55));
    // Only neighbours can merge. The first two rectangles share 0.5, the third has 0, and the
    // fourth has 0.5 again but cannot go back to the first draw. With the filled rectangle that
    // makes four draws.
    img.gfx(0,
            std::vector<Gfx>{reads_fraction ? lod_alpha : MODULATE, gsSPTexture(0xFFFF, 0xFFFF, 2, 0, G_ON)} +
                texture16() + rect(1536) + rect(1536) + rect(1024) + rect(1536) +
                std::vector<Gfx>{Gfx{KELO_BOX_W0(G_FILLRECT, 72, 82), KELO_BOX_W1(0, 40, 41)}, gsSPEndDisplayList()});
    Interp in;
    DrawList dl = interpret(in, img, 0);
    if (reads_fraction) {
      ASSERT_EQ(dl.draws.size(), 4u);
      EXPECT_EQ(dl.draws[0].count, 12u);
      EXPECT_EQ(dl.draws[0].uniforms.lodp[2], 0.5f);
      EXPECT_EQ(dl.draws[1].uniforms.lodp[2], 0.0f);
      EXPECT_EQ(dl.draws[2].uniforms.lodp[2], 0.5f);
      EXPECT_EQ(dl.draws[3].uniforms.lodp, (Vec4{LOD_RECT, 2, 0, 0}));  // the filled rectangle
    } else {
      // Nothing reads the fraction, so the different steps no longer matter and all five
      // rectangles share one draw with a zero LOD state.
      ASSERT_EQ(dl.draws.size(), 1u);
      EXPECT_EQ(dl.draws[0].uniforms.lodp, (Vec4{0, 0, 0, 0}));
    }
  }
}

// The start of 16 is 0.5 texel in 10.5 fixed point, which rules out the exact mapping, so the
// rectangle is filtered. Half a step back turns the start (0.5, 0) into (0, -0.5).
TEST(Rectangles, NonExactBilinearRectangle) {
  Image img;
  img.raw(0x4000, std::vector<std::uint8_t>(512, 0x55));
  std::vector<Gfx> list = {MODULATE, gsDPSetTextureFilter(G_TF_BILERP)};
  list = list + texture16();
  // s = 0.5 texel: not whole, so no exact mapping; start is half a step back
  list = list + std::vector<Gfx>{gsSPTextureRectangle(10 * 4, 10 * 4, 42 * 4, 42 * 4, 0, 16, 0, 1 << 10, 1 << 10),
                                 gsSPEndDisplayList()};
  img.gfx(0, list);
  Interp in;
  DrawList dl = interpret(in, img, 0);
  ASSERT_EQ(dl.vertices.size(), 6u);
  EXPECT_EQ(dl.vertices[0].st, (std::array<float, 2>{0, -0.5f}));
  // The box spans the coordinates at the first and last pixel centres: s from 0.5 to 0.5 + 31 and
  // t from 0 to 31. Filtering therefore cannot reach beyond what the rectangle itself addresses.
  EXPECT_EQ(dl.vertices[0].st_clamp, (Vec4{0.5f, 0, 31.5f, 31}));
  EXPECT_EQ(dl.draws[0].tex0.bilinear, 1);
  // A filtered texture has its coordinates shifted by half a texel, here with a scale of 1;
  // compare the unfiltered cases in TextureRectangleClampBox.
  EXPECT_EQ(dl.draws[0].tex0.tile, (Vec4{1, 1, -0.5f, -0.5f}));
}

// Colour image and depth image have the same address, and that is what turns a plain fill into a
// depth clear. The mode and depth state then replace those of an ordinary filled rectangle.
TEST(Rectangles, FillIntoDepthImageClearsDepth) {
  Image img;
  img.gfx(0, {gsDPSetCycleType(G_CYC_FILL), gsDPSetDepthImage(0x100000u), gsDPSetColorImage(0, 2, 320, 0x100000u),
              gsDPSetFillColor(0xFFFCFFFCu), gsDPFillRectangle(0, 0, 319, 239), gsSPEndDisplayList()});
  Interp in;
  DrawList dl = interpret(in, img, 0);
  ASSERT_EQ(dl.draws.size(), 1u);
  EXPECT_EQ(dl.draws[0].pipeline.shader.mode, DrawMode::DepthClear);
  EXPECT_EQ(dl.draws[0].pipeline.depth, (combiner::DepthState{false, true, false}));
  for (const Vertex& v : dl.vertices) EXPECT_EQ(v.pos[2], 0.0f);
  // Fill cycles include the lower right pixel, so a rectangle given as 319, 239 reaches 320, 240
  // and covers the whole screen.
  EXPECT_EQ(dl.vertices[2].pos, (Vec4{320, 240, 0, 1}));
}

// The last blender cycle uses memory for both inputs, so the two weights add up to memory itself
// and the pixel stays as it was. The kind follows from that cycle even though the first one has
// inputs of its own, which are kept in pre.
TEST(DrawState, TwoCycleKeepDst) {
  Image img;
  img.vtx(0x2000, {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)});
  // cycle 1: p = memory, m = memory; cycle 0: p = fog, a = shade, m = in, b = one minus a
  const std::uint32_t l = G_BLEND_C0(3, 2, 0, 0) | G_BLEND_C1(1, 0, 1, 0) | FORCE_BL;
  img.gfx(0, {gsDPSetOtherMode(G_CYC_2CYCLE, l), gsSPVertex(0x2000u, 3, 0), gsSP1Triangle(0, 1, 2, 0),
              gsSPEndDisplayList()});
  Interp in;
  DrawList dl = interpret(in, img, 0);
  ASSERT_EQ(dl.draws.size(), 1u);
  const auto& blend = dl.draws[0].pipeline.shader.blend;
  EXPECT_EQ(blend.kind, BlendKind::KeepDst);
  // Has to hold before pre is dereferenced below, hence an assertion that ends the test.
  ASSERT_TRUE(blend.pre);
  EXPECT_EQ(*blend.pre, (combiner::BlendCycle{3, 2, 0, 0}));
  EXPECT_EQ(blend.last, (combiner::BlendCycle{1, 0, 1, 0}));
  EXPECT_TRUE(dl.draws[0].pipeline.shader.combiner.two_cycle);
}

// The same blend formula counts as alpha blending only with FORCE_BL, or with AA_EN and
// CVG_X_ALPHA together. AA_EN alone, or none of them, leaves the draw opaque. The last two cases
// do without the formula and show how the coverage bits and the alpha compare mode choose the
// test.
TEST(DrawState, BlendKindsAndAlphaTests) {
  struct Case {
    std::uint32_t l;
    BlendKind kind;
    combiner::AlphaTest test;
    bool cvg_sel;
  };
  using combiner::AlphaTest;
  const std::uint32_t alpha_blend = G_BLEND_C0(0, 0, 1, 0);  // in * a + mem * (1 - a)
  const Case cases[] = {
      {alpha_blend | FORCE_BL, BlendKind::Alpha, AlphaTest::None, false},
      {alpha_blend | AA_EN | CVG_X_ALPHA, BlendKind::Alpha, AlphaTest::CoverageBlend, false},
      {alpha_blend | AA_EN, BlendKind::Opaque, AlphaTest::None, false},
      {alpha_blend, BlendKind::Opaque, AlphaTest::None, false},
      {CVG_X_ALPHA | ALPHA_CVG_SEL, BlendKind::Opaque, AlphaTest::CoverageEdge, false},
      {ALPHA_CVG_SEL | G_AC_THRESHOLD, BlendKind::Opaque, AlphaTest::Threshold, true},
  };
  for (const Case& c : cases) {
    Image img;
    img.vtx(0x2000, {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)});
    img.gfx(0, {gsDPSetOtherMode(0, c.l), gsSPVertex(0x2000u, 3, 0), gsSP1Triangle(0, 1, 2, 0), gsSPEndDisplayList()});
    Interp in;
    DrawList dl = interpret(in, img, 0);
    const auto& key = dl.draws[0].pipeline.shader;
    EXPECT_EQ(key.blend.kind, c.kind) << std::hex << c.l;
    EXPECT_EQ(key.blend.alpha_test, c.test) << std::hex << c.l;
    EXPECT_EQ(key.alpha_cvg_sel, c.cvg_sel) << std::hex << c.l;
    // The other-mode high word is 0, which is one cycle, so there is no earlier blend cycle to
    // record.
    EXPECT_FALSE(key.blend.pre);
  }
}

// Copy mode passes texel 0 straight through, so neither the combiner's second texel nor the
// bilinear filter set below may have an effect.
TEST(DrawState, CopyModeSamplesPointTexelZeroOnly) {
  Image img;
  img.raw(0x4000, std::vector<std::uint8_t>(512, 0x55));
  // the combiner reads both texels; copy mode ignores it
  const Gfx both = gsDPSetCombineLERP(G_CCMUX_TEXEL0, G_CCMUX_TEXEL1, 6, 7, 1, 2, 6, 7, G_CCMUX_TEXEL0, G_CCMUX_TEXEL1,
                                      6, 7, 1, 2, 6, 7);
  std::vector<Gfx> list = {both, gsDPSetCycleType(G_CYC_COPY), gsDPSetTextureFilter(G_TF_BILERP)};
  list = list + texture16();
  // Tile 1 is set up as a valid texture over the same texels, so tex1 is absent because of copy
  // mode and not because there was nothing to bind.
  list.push_back(Gfx gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0));
  list.push_back(Gfx gsDPSetTileSize(1, 0, 0, 15 * 4, 15 * 4));
  list = list + std::vector<Gfx>{gsSPTextureRectangle(0, 0, 64, 64, 0, 0, 0, 4 << 10, 1 << 10), gsSPEndDisplayList()};
  img.gfx(0, list);
  Interp in;
  DrawList dl = interpret(in, img, 0);
  ASSERT_EQ(dl.draws.size(), 1u);
  EXPECT_EQ(dl.draws[0].pipeline.shader.mode, DrawMode::Copy);
  EXPECT_TRUE(dl.draws[0].tex0.present());
  EXPECT_EQ(dl.draws[0].tex0.bilinear, 0);
  EXPECT_FALSE(dl.draws[0].tex1.present());
  // The second tile must not even be decoded, so a single texture is listed.
  EXPECT_EQ(dl.textures.size(), 1u);
}

// The texture switch applies to triangles only: the first triangle is drawn without a texture,
// while the rectangle after it has one although the switch is still off. The same triangle gets
// its texture once the switch is on.
TEST(DrawState, TextureOffKeepsTrianglesUntextured) {
  Image img;
  img.raw(0x4000, std::vector<std::uint8_t>(512, 0x55));
  img.vtx(0x2000, {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)});
  std::vector<Gfx> list = {MODULATE, gsSPTexture(0xFFFF, 0xFFFF, 0, 0, G_OFF)};
  list = list + texture16();
  list = list + std::vector<Gfx>{gsSPVertex(0x2000u, 3, 0),
                                 gsSP1Triangle(0, 1, 2, 0),
                                 gsSPTextureRectangle(0, 0, 64, 64, 0, 0, 0, 1 << 10, 1 << 10),
                                 gsSPTexture(0xFFFF, 0xFFFF, 0, 0, G_ON),
                                 gsSP1Triangle(0, 1, 2, 0),
                                 gsSPEndDisplayList()};
  img.gfx(0, list);
  Interp in;
  DrawList dl = interpret(in, img, 0);
  ASSERT_EQ(dl.draws.size(), 3u);
  EXPECT_FALSE(dl.draws[0].tex0.present());
  EXPECT_TRUE(dl.draws[1].tex0.present());
  EXPECT_TRUE(dl.draws[2].tex0.present());
  // Both draws sample the same tile contents, so they share one key and the list holds one
  // texture. size0 is the reciprocal of the tile size, 1 / 16 on each axis.
  EXPECT_EQ(dl.draws[2].tex0.key, dl.draws[1].tex0.key);
  EXPECT_EQ(dl.draws[2].uniforms.size0, (Vec4{1.0f / 16, 1.0f / 16, 0, 0}));
  EXPECT_EQ(dl.textures.size(), 1u);
}

// Level 0 is 32 x 32, so a 16 x 16 level 1 halves it both ways and the two form a chain, mode 2.
// At 16 x 32 the height is not halved, so the levels stay separate textures in mode 1. Without the
// fraction in the combiner the mode is 0 whatever the sizes.
TEST(DrawState, MipChainNeedsHalvedLevels) {
  struct Case {
    unsigned level1_height;
    bool lod_fraction;
    float mode;
  };
  // two-cycle, the second cycle mixing the two texels by the LOD fraction
  const Gfx lerp = gsDPSetCombineLERP(G_CCMUX_TEXEL1, G_CCMUX_TEXEL0, G_CCMUX_LOD_FRACTION, G_CCMUX_TEXEL0, 7, 7, 7, 6,
                                      G_CCMUX_COMBINED, 15, G_CCMUX_SHADE, 7, 7, 7, 7, 6);
  const Gfx plain = gsDPSetCombineLERP(G_CCMUX_TEXEL0, 15, G_CCMUX_SHADE, 7, 7, 7, 7, 6, G_CCMUX_COMBINED, 15,
                                       G_CCMUX_SHADE, 7, 7, 7, 7, 6);
  const Case cases[] = {{16, true, 2}, {32, true, 1}, {32, false, 0}};
  for (const Case& c : cases) {
    Image img;
    for (unsigned i = 0; i < 4096; ++i) img.u8(0x4000 + i, static_cast<std::uint8_t>(i * 7));
    img.vtx(0x2000, {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)});
    // The load ends at texel 2047, so 2048 texels of 2 bytes bring in all 4096 bytes written
    // above. Level 0 takes 32 x 32 x 2 = 2048 bytes, or 256 words, which is why level 1 starts at
    // word 256. Rows are 8 and 4 words long, and level 1 has a shift of 1 to halve its
    // coordinates.
    std::vector<Gfx> list = {
        c.lod_fraction ? lerp : plain, gsDPSetCycleType(G_CYC_2CYCLE), gsDPSetTextureLOD(G_TL_LOD),
        gsSPTexture(0xFFFF, 0xFFFF, 1, 0, G_ON), gsDPSetTextureImage(G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, 0x4000u),
        gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0), gsDPLoadBlock(7, 0, 0, 2047, 0),
        // level 0: 32 x 32 at word 0; level 1: 16 x h at word 256
        gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 8, 0, 0, 0, G_TX_CLAMP, 0, 0, G_TX_CLAMP, 0, 0),
        gsDPSetTileSize(0, 0, 0, 31 * 4, 31 * 4),
        gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 4, 256, 1, 0, G_TX_CLAMP, 0, 1, G_TX_CLAMP, 0, 1),
        gsDPSetTileSize(1, 0, 0, 15 * 4, (c.level1_height - 1) * 4), gsSPVertex(0x2000u, 3, 0),
        gsSP1Triangle(0, 1, 2, 0), gsSPEndDisplayList()};
    img.gfx(0, list);
    Interp in;
    DrawList dl = interpret(in, img, 0);
    ASSERT_EQ(dl.draws.size(), 1u);
    const Draw& d = dl.draws[0];
    EXPECT_EQ(d.uniforms.lodp[0], c.mode) << c.level1_height << c.lod_fraction;
    if (c.mode == 2) {
      EXPECT_EQ(d.uniforms.lodp, (Vec4{2, 1, 0, 1}));  // .w: texture LOD is on
      ASSERT_EQ(dl.chains.size(), 1u);
      // The list has exactly one chain here, from its key to the keys of its levels in order.
      const auto& [chain_key, keys] = *dl.chains.begin();
      ASSERT_EQ(keys->size(), 2u);
      // Both texture slots refer to the whole chain rather than to one level, so the two keys are
      // equal.
      EXPECT_EQ(d.tex0.key, chain_key);
      EXPECT_EQ(d.tex1.key, chain_key);
      // The chain key folds in the level keys one at a time, xor and then multiply, so it depends
      // on their order as well as their values. Changing the fold means changing this expectation
      // too.
      EXPECT_EQ(chain_key, (((0xcbf29ca7cc636a6bull ^ (*keys)[0]) * 0x100000001b3ull) ^ (*keys)[1]) * 0x100000001b3ull);
      EXPECT_TRUE(dl.textures.contains((*keys)[0]));
      EXPECT_TRUE(dl.textures.contains((*keys)[1]));
      // The width reported for the chain is that of level 0.
      EXPECT_EQ(d.tex0.width, 32u);
    } else {
      EXPECT_TRUE(dl.chains.empty());
      // The second value is the highest level, 1, and stays 0 when the LOD is unused. The last
      // value is 1 in every case because texture LOD is switched on in the other-mode state
      // regardless of the combiner.
      EXPECT_EQ(d.uniforms.lodp, (Vec4{c.mode, c.mode == 0 ? 0.0f : 1.0f, 0, 1}));
    }
  }
}

// Pins the dump text exactly: a line per command with its address, both words and its name,
// followed by indented details. Loaded vertices are listed under G_VTX, and a triangle names the
// draw it went into.
TEST(Dump, VertexAndTriangleLines) {
  Image img;
  Vtx v = vertex(1, -1, 0, 255, 0, 128, 255);
  // Texture coordinates are 10.5 fixed point, so 64 prints as 2.0 and -16 as -0.5. The negative
  // value shows that the sign survives.
  v.tc[0] = 64;
  v.tc[1] = -16;
  img.vtx(0x2000, {v, vertex(0, 0, 0), vertex(-1, -1, 0)});
  img.gfx(0, {gsSPVertex(0x2000u, 3, 0), gsSP1Triangle(0, 1, 2, 0), gsSPEndDisplayList()});
  Interp in;
  // The dump has to exist before the run, as text is gathered while commands are interpreted.
  in.dump.emplace();
  interpret(in, img, 0);
  EXPECT_EQ(*in.dump,
            "00000000: 04200030 00002000 G_VTX\n"
            "    v0: obj [1, -1, 0] clip [1.0 -1.0 0.0 1.0] rgba [255, 0, 128, 255] st [2.0, -0.5]\n"
            "    v1: obj [0, 0, 0] clip [0.0 0.0 0.0 1.0] rgba [0, 0, 0, 255] st [0.0, 0.0]\n"
            "    v2: obj [-1, -1, 0] clip [-1.0 -1.0 0.0 1.0] rgba [0, 0, 0, 255] st [0.0, 0.0]\n"
            "00000008: BF000000 00000A14 G_TRI1\n"
            "    -> draw 0\n"
            "00000010: B8000000 00000000 G_ENDDL\n");
}

TEST(ScreenQueries, VertexToPixelAndUvSpan) {
  // a transform that maps console pixels onto clip space of a 640 x 480 target
  const Vec4 screen{1.0f / 160, -1, -1.0f / 120, 1};
  // The two vertices are opposite corners of the console's 320 x 240 screen. The transform takes
  // them to clip (-1, 1) and (1, -1), the upper left and lower right corners of the target.
  Vertex a{{0, 0, 0, 1}, {}, {0, 0}, NO_CLAMP};
  Vertex b{{320, 240, 0, 1}, {}, {32, 16}, NO_CLAMP};
  auto p = renderer::vertex_to_pixel(a, screen, 640, 480);
  EXPECT_EQ(p, (std::pair<float, float>{0, 0}));
  p = renderer::vertex_to_pixel(b, screen, 640, 480);
  EXPECT_EQ(p, (std::pair<float, float>{640, 480}));
  const Vertex both[] = {a, b};
  // texture coordinates 8..16 of a 32-texel-wide tile cover a quarter of the width
  auto span = renderer::uv_span_to_pixels(both, screen, 640, 480, {1, 1, 0, 0}, {1.0f / 32, 1.0f / 16}, 0, 0.25f, 0.5f);
  ASSERT_TRUE(span);
  // s runs from 0 to 32 across 640 pixels, 20 pixels a texel, so texels 8 and 16 land on 160 and
  // 320.
  EXPECT_EQ(*span, (std::pair<float, float>{160, 320}));
  // no range on the axis: none
  const Vertex flat[] = {a, a};
  // Both vertices have the same t, so no pixel position can be worked out from it. An empty vertex
  // list below gives no result either.
  EXPECT_FALSE(renderer::uv_span_to_pixels(flat, screen, 640, 480, {1, 1, 0, 0}, {1, 1}, 1, 0, 1));
  EXPECT_FALSE(renderer::uv_span_to_pixels({}, screen, 640, 480, {1, 1, 0, 0}, {1, 1}, 0, 0, 1));
}
