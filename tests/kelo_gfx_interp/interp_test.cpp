/*
 * Runs small hand-built display lists through the interpreter and checks the state it is left in,
 * the draw list it returns, the memory it read and the warnings it logged. A test places commands
 * and data in an Image, runs them through interpret or build_draw_list, then reads the Interp's
 * fields. Several tests run a second list on the same Interp, because what is reset at the start
 * of a task and what survives it is part of the behaviour. Log captures are created before the run
 * whose warnings they count.
 */
#include "kelo_gfx/interp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"

using namespace kelo_gfx;
using namespace kelo_gfx::interp;
using kelo_test::Image;
using kelo_test::interpret;
using kelo_test::LogCapture;

namespace {

// A memory that records where it was read and optionally answers `resolve` like the live memory.
struct RecordingMemory final : memory::GuestMemory {
  memory::ByteMemory inner;
  bool live = false;
  // Addresses are kept as the interpreter passed them, before the 24-bit mask, so a test can tell
  // a segment-table address from a resolved one.
  std::vector<std::uint32_t> halves_reads;
  // A command is two 32-bit words, so this count is twice the number of commands fetched.
  std::uint64_t word_reads = 0;
  explicit RecordingMemory(const Image& image, bool live_resolve = false) : inner(image.bytes), live(live_resolve) {}
  std::uint32_t read_u32(std::uint32_t a) override {
    ++word_reads;
    // The mask drops the top byte, so an address such as 0x86000040 reads offset 0x40 of the
    // image.
    return inner.read_u32(a & 0xFFFFFF);
  }
  void read_halves(std::uint32_t a, std::span<std::uint8_t> out) override {
    halves_reads.push_back(a);
    inner.read_halves(a & 0xFFFFFF, out);
  }
  // Byte reads are passed on without being recorded; the tests look only at word and halves reads.
  void read_bytes(std::uint32_t a, std::span<std::uint8_t> out) override { inner.read_bytes(a & 0xFFFFFF, out); }
  // With live set, 0x06000040 is answered as 0x86000040. Otherwise the empty result makes the
  // interpreter fall back on its segment table.
  std::optional<std::uint32_t> resolve(std::uint32_t a) override {
    if (live) return a | 0x80000000u;
    return std::nullopt;
  }
};

// Coordinates are narrowed to 16 bits, so they must fit that range. Fields that are not set here
// stay zero, and the default colour is opaque black.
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

}  // namespace

// Words are big-endian and the end of the data is handled per byte: reading at 4 from six bytes
// gives 05 06 followed by two zeros, rather than failing as a whole.
TEST(ByteMemory, ReadsPastTheEndAsZeros) {
  memory::ByteMemory m({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(m.read_u32(0), 0x01020304u);
  EXPECT_EQ(m.read_u32(4), 0x05060000u);
  EXPECT_EQ(m.read_u32(6), 0u);
  EXPECT_EQ(m.read_u32(100), 0u);
  // Filled with nines so that a byte the read left alone would differ from one it set to zero.
  std::array<std::uint8_t, 4> b{9, 9, 9, 9};
  m.read_bytes(4, b);
  EXPECT_EQ(b, (std::array<std::uint8_t, 4>{5, 6, 0, 0}));
  b = {9, 9, 9, 9};
  m.read_halves(4, b);
  EXPECT_EQ(b, (std::array<std::uint8_t, 4>{5, 6, 0, 0}));
  m.read_bytes(2, std::span<std::uint8_t>(b.data(), 0));  // an empty buffer reads nothing
  EXPECT_EQ(b, (std::array<std::uint8_t, 4>{5, 6, 0, 0}));
  EXPECT_FALSE(m.resolve(0x06000000));
}

TEST(Interp, InitialViewportMapping) {
  struct Case {
    int x, y, z;
    float sx, sy;
  };
  // With no matrix or viewport command in the list, x maps to 160 + 160x and y to 120 - 120y, so y
  // = 1 is the top row 0 and y = -1 is 240.
  const Case cases[] = {{1, 1, 0, 320, 0}, {-1, -1, 0, 0, 240}, {0, 0, 0, 160, 120}};
  Image img;
  img.vtx(0x1000, {vertex(1, 1, 0), vertex(-1, -1, 0), vertex(0, 0, 0)});
  img.gfx(0, {gsSPVertex(0x1000u, 3, 0), gsSPEndDisplayList()});
  Interp in;
  interpret(in, img, 0);
  for (int i = 0; i < 3; ++i) {
    const VertexSlot s = in.vertex_slot(i);
    // Slots hold homogeneous coordinates, so they are divided by w before being compared with
    // pixels.
    EXPECT_EQ(s.x / s.w, cases[i].sx) << i;
    EXPECT_EQ(s.y / s.w, cases[i].sy) << i;
    EXPECT_EQ(s.w, 1.0f);
    EXPECT_EQ(s.z / s.w, 0.5f);
  }
}

// The prev_ fields hold the sizes of the latest list, so an empty list must bring them back to
// zero instead of leaving the earlier counts.
TEST(Interp, FirstCommandEndDlGivesEmptyListAndResetsSizes) {
  Image img;
  img.vtx(0x1000, {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)});
  img.gfx(0, {gsSPVertex(0x1000u, 3, 0), gsSP1Triangle(0, 1, 2, 0), gsSPEndDisplayList()});
  img.gfx(0x100, {gsSPEndDisplayList()});
  Interp in;
  DrawList first = interpret(in, img, 0);
  EXPECT_EQ(first.vertices.size(), 3u);
  EXPECT_EQ(in.prev_vertices, 3u);
  EXPECT_EQ(in.prev_draws, 1u);
  DrawList empty = interpret(in, img, 0x100);
  EXPECT_TRUE(empty.vertices.empty());
  EXPECT_TRUE(empty.draws.empty());
  EXPECT_EQ(in.prev_vertices, 0u);
  EXPECT_EQ(in.prev_draws, 0u);
  EXPECT_EQ(in.prev_textures, 0u);
}

TEST(Interp, EndlessListStopsAtCommandLimit) {
  LogCapture log({"kelo_gfx::interp"});
  Image img;
  // The list branches to itself. A branch pushes no return address, so the nesting limit never
  // applies and only the command limit can end the run.
  img.gfx(0x40, {gsSPBranchList(0x40u)});
  RecordingMemory mem(img);
  Interp in;
  build_draw_list(in, mem, 0x40);
  EXPECT_EQ(mem.word_reads, 2 * COMMAND_LIMIT);
  EXPECT_EQ(log.count("warning display list exceeded 4000000 commands; stopped"), 1u);

  RecordingMemory small(img);
  // The limit belongs to the caller and is not reset when a task starts: 100 commands of two words
  // give the 200 reads below.
  in.command_limit = 100;  // a caller's own limit
  build_draw_list(in, small, 0x40);
  EXPECT_EQ(small.word_reads, 200u);
  EXPECT_EQ(log.count("warning display list exceeded 100 commands; stopped"), 1u);
}

TEST(Interp, NestingBeyondTenIsIgnored) {
  LogCapture log({"kelo_gfx::interp"});
  Image img;
  // A list that calls itself, then ends: ten calls nest, the eleventh is ignored, then ten returns.
  img.gfx(0x100, {gsSPDisplayList(0x100u), gsSPEndDisplayList()});
  Interp in;
  // Text is dumped only while this optional is engaged, so it must be filled before the run.
  in.dump.emplace();
  interpret(in, img, 0x100);
  EXPECT_EQ(log.count("warning G_DL nesting beyond 10; ignored"), 1u);
  std::size_t lines = 0, deepest = 0;
  // The walk relies on each dump line ending in a newline, since q + 1 is taken as the start of
  // the next line.
  for (std::size_t p = 0, q; p < in.dump->size(); p = q + 1) {
    q = in.dump->find('\n', p);
    const std::string line = in.dump->substr(p, q - p);
    ++lines;
    deepest = std::max(deepest, line.find_first_not_of(' '));
  }
  EXPECT_EQ(lines, 22u);    // 11 calls and 11 ends
  EXPECT_EQ(deepest, 20u);  // two spaces per return address, ten deep

  // Every attempt at depth ten warns: two self-calls per level.
  LogCapture log2({"kelo_gfx::interp"});
  Image twice;
  twice.gfx(0x100, {gsSPDisplayList(0x100u), gsSPDisplayList(0x100u), gsSPEndDisplayList()});
  Interp in2;
  interpret(in2, twice, 0x100);
  // Each list calls itself twice, so 2^10 = 1024 lists run at depth ten, and both calls in each of
  // them are refused: 2 * 1024 = 2048.
  EXPECT_EQ(log2.count("warning G_DL nesting beyond 10; ignored"), 2048u);
}

TEST(Interp, BranchDoesNotGrowTheStack) {
  Image img;
  // The prim depth command after the call is the witness that control came back; without it, a
  // lost return address would leave prim_depth unchanged.
  img.gfx(0x000, {gsSPDisplayList(0x100u), gsDPSetPrimDepth(0x7FFF, 0), gsSPEndDisplayList()});
  img.gfx(0x100, {gsSPBranchList(0x200u)});
  img.gfx(0x200, {gsSPEndDisplayList()});
  Interp in;
  in.dump.emplace();
  interpret(in, img, 0);
  EXPECT_EQ(in.prim_depth, 1.0f);  // the end of the branched-to list returned to the caller
  // The indent follows the number of return addresses, so the list at 0x200 is indented like the
  // one at 0x100 that branched to it.
  EXPECT_EQ(*in.dump,
            "00000000: 06000000 00000100 G_DL\n"
            "  00000100: 06010000 00000200 G_DL\n"
            "  00000200: B8000000 00000000 G_ENDDL\n"
            "00000008: EE000000 7FFF0000 G_SETPRIMDEPTH\n"
            "00000010: B8000000 00000000 G_ENDDL\n");
}

// Segment 6 is stored as 0x00100000, without the top bits it was given. When resolve gives no
// answer, the vertex address is that base plus 0x40; when it does answer, its result is used and
// the table is not consulted for this address.
TEST(Interp, SegmentRuleWithAndWithoutResolve) {
  struct Case {
    bool live;
    std::uint32_t expected;
  };
  for (const Case c : {Case{false, 0x00100040u}, Case{true, 0x86000040u}}) {
    Image img;
    img.gfx(0, {gsSPSegment(6, 0x80100000u), gsSPVertex(0x06000040u, 1, 0), gsSPEndDisplayList()});
    RecordingMemory mem(img, c.live);
    Interp in;
    build_draw_list(in, mem, 0);
    // A single vertex is fetched with one halves read, so the recorded address is the vertex
    // address.
    ASSERT_EQ(mem.halves_reads.size(), 1u);
    EXPECT_EQ(mem.halves_reads[0], c.expected) << "live " << c.live;
    EXPECT_EQ(in.segments[6], 0x00100000u);
  }
}

// The warned set holds opcodes rather than whole commands and survives from task to task. The
// second 0x12 command has other operands and the second run repeats everything, yet each opcode is
// logged once, with the words of its first appearance.
TEST(Interp, UnknownOpcodeWarnedOncePerInterpreter) {
  LogCapture log({"kelo_gfx::interp"});
  Image img;
  img.gfx(0, {gsKeloCmd(0x12345678u, 0x9ABCDEF0u), gsKeloCmd(0x12000000u, 0), gsKeloCmd(0xB5000000u, 1),
              gsSPEndDisplayList()});
  Interp in;
  interpret(in, img, 0);
  interpret(in, img, 0);
  EXPECT_EQ(log.count("warning unimplemented GBI command 12 (unknown) w0=12345678 w1=9ABCDEF0"), 1u);
  // A command can have a known name and still be unimplemented; the name only makes the warning
  // easier to read.
  EXPECT_EQ(log.count("warning unimplemented GBI command B5 (G_LINE3D) w0=B5000000 w1=00000001"), 1u);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(in.warned, (std::set<std::uint8_t>{0x12, 0xB5}));
}

TEST(Interp, StateCommands) {
  Image img;
  // Shift 20 and length 2 select bits 20 and 21, which the value 0x00300000 sets; the other bits
  // stay zero.
  img.gfx(0, {gsSPSetOtherMode(G_SETOTHERMODE_H, 20, 2, 0x00300000u), gsDPSetFillColor(0xF801F801u),
              gsDPSetScissor(8, 4, 312, 236), gsDPSetPrimColor(0, 0xFF, 1, 2, 3, 255), gsSPFogFactor(0x0100, 0xFF00),
              gsSPNumLights(2), gsSPClipRatio(0), gsSPTexture(0x8000, 0xFFFF, 2, 3, G_ON), gsSPEndDisplayList()});
  Interp in;
  interpret(in, img, 0);
  EXPECT_EQ(in.othermode_h, 0x00300000u);
  // The Tmem keeps its own copy of this word because texture keys depend on the palette mode in
  // it, so both copies must move together.
  EXPECT_EQ(in.tmem.othermode_h, 0x00300000u);
  // The halfword 0xF801 is 5-5-5-1 colour: red 31 of 31, no green or blue, alpha 1.
  EXPECT_EQ(in.fill_color, (Vec4{1, 0, 0, 1}));
  EXPECT_EQ(in.fill_word, 0xF801);
  EXPECT_EQ(in.scissor, (Vec4{8, 4, 312, 236}));
  EXPECT_EQ(in.prim_lod_frac, 1.0f);
  EXPECT_EQ(in.prim_color[2], 3.0f / 255.0f);
  EXPECT_EQ(in.fog_multiplier, 256.0f);
  // The offset is a signed halfword, so 0xFF00 is -256 and not 65280.
  EXPECT_EQ(in.fog_offset, -256.0f);
  EXPECT_EQ(in.num_lights, 2u);
  EXPECT_EQ(in.clip_ratio, 1.0f);
  // 0x8000 is half of 0x10000. 0xFFFF on the next line counts as exactly 1, not as 65535 / 65536.
  EXPECT_EQ(in.texture.scale_s, 0.5f);
  EXPECT_EQ(in.texture.scale_t, 1.0f);
  EXPECT_EQ(in.texture.levels, 2);
  EXPECT_EQ(in.texture.tile, 3);
  EXPECT_EQ(in.texture.on, 1);
}

TEST(Interp, TextureLoadsReadFromImageStart) {
  LogCapture log({"kelo_gfx::interp"});
  Image img;
  img.gfx(0, {gsDPLoadBlock(7, 0, 0, 15, 0), gsDPSetTextureImage(G_IM_FMT_I, G_IM_SIZ_4b, 2048, 0x2000u),
              gsDPSetTile(G_IM_FMT_I, G_IM_SIZ_4b, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0), gsDPLoadBlock(7, 0, 0, 2047, 0),
              gsSPEndDisplayList()});
  // The source is twice as long as the load: 2048 four-bit texels are 1024 bytes. The zero at byte
  // 1024 below therefore shows where the load stops, not where the data ends.
  img.raw(0x2000, std::vector<std::uint8_t>(2048, 0xAB));
  Interp in;
  interpret(in, img, 0);
  EXPECT_EQ(log.count("warning texture load before G_SETTIMG"), 1u);
  // The load refused for lack of an image is not counted. This counter decides when remembered
  // tile textures are looked up again.
  EXPECT_EQ(in.texture_loads, 1u);
  EXPECT_EQ(in.load_buffer.size(), 1024u + 16u);
  EXPECT_EQ(in.load_buffer[1023], 0xAB);
  EXPECT_EQ(in.tmem.bytes[1023], 0xAB);
  EXPECT_EQ(in.tmem.bytes[1024], 0);
}

TEST(Interp, LoadBeforeImageLeavesTmemUnchanged) {
  Image img;
  img.gfx(0, {gsDPSetTile(G_IM_FMT_I, G_IM_SIZ_8b, 1, 0, 7, 0, 0, 0, 0, 0, 0, 0), gsDPLoadBlock(7, 0, 0, 63, 0),
              gsDPLoadTLUTCmd(7, 16), gsSPEndDisplayList()});
  Interp in;
  interpret(in, img, 0);
  // A fatal assertion stops at the first wrong byte instead of reporting thousands of them.
  for (auto b : in.tmem.bytes) ASSERT_EQ(b, 0);
  EXPECT_EQ(in.texture_loads, 0u);
}

TEST(Interp, Markers) {
  Image img;
  img.gfx(0, {gsDPNoOpTag(WIDE_TAG_ON), gsDPNoOpTag(HUD_TAG_ON), gsDPNoOpTag(ANCHOR_TAG('R')),
              gsDPNoOpTag(VANCHOR_TAG('B')), gsDPNoOpTag(HUD_ELEM_TAG(7)), gsKeloSplitTag('Y', 120, 240),
              gsSPEndDisplayList()});
  Interp in;
  interpret(in, img, 0);
  EXPECT_TRUE(in.wide);
  EXPECT_TRUE(in.hud);
  EXPECT_EQ(in.anchor, 2);
  EXPECT_EQ(in.vanchor, 2);
  EXPECT_EQ(in.hud_element, 7);
  // 'Y' without a preceding 'X' in the task: x0 and x1 are 0
  EXPECT_EQ(in.split_view.active, 1u);
  EXPECT_EQ(in.split_view.x0, 0.0f);
  EXPECT_EQ(in.split_view.x1, 0.0f);
  EXPECT_EQ(in.split_view.y0, 120.0f);
  EXPECT_EQ(in.split_view.y1, 240.0f);

  Image off;
  off.gfx(
      0, {gsDPNoOpTag(WIDE_TAG_ON), gsDPNoOpTag(WIDE_TAG_OFF), gsKeloSplitTag('X', 0, 160), gsKeloSplitTag('Y', 0, 120),
          gsDPNoOpTag(HUD_ELEM_TAG(16)), gsDPNoOpTag(ANCHOR_TAG('Q')), gsSPEndDisplayList()});
  // The Interp still held element 7 and anchor 2 from the first list, so the 0 and 1 below show
  // that old marker values do not carry over, even when a tag's own value is not recognised.
  interpret(in, off, 0);
  EXPECT_FALSE(in.wide);
  EXPECT_EQ(in.split_view.x1, 160.0f);
  EXPECT_EQ(in.hud_element, 0);  // 16 is not an element
  EXPECT_EQ(in.anchor, 1);
  Image end;
  // The '0' tag ends a split that an earlier 'Y' in the same task had made active.
  end.gfx(0, {gsKeloSplitTag('Y', 0, 120), gsKeloSplitTag('0', 0, 0), gsSPEndDisplayList()});
  interpret(in, end, 0);
  EXPECT_EQ(in.split_view.active, 0u);
}

// The list is appended to the caller's bytes at the next multiple of eight, so three bytes already
// present give a start of 8. Index 76800 is 320 * 240, one past the last pixel, and gets no
// rectangle: the eight commands hold only two fills.
TEST(Interp, PixelFillList) {
  std::vector<std::uint8_t> bytes = {1, 2, 3};
  const std::uint32_t idx[] = {0, 321, 76800};
  const std::uint32_t start = pixel_fill_list(bytes, 0x80100000u, idx, 0xF801);
  ASSERT_EQ(start, 8u);
  ASSERT_EQ(bytes.size(), 8u + 8 * 8);
  memory::ByteMemory mem(bytes);
  // Coordinates are in quarter pixels. Pixel 321 is x 1, y 1, so each is 4 and the corner packs as
  // 4 << 12 | 4 = 0x4004. Both corners name the same pixel because the fill cycle includes the
  // lower right one.
  const std::uint32_t expected[][2] = {{0xFF10013F, 0x80100000}, {0xE7000000, 0},          {0xBA001402, 0x00300000},
                                       {0xED000000, 0x005003C0}, {0xF7000000, 0xF801F801}, {0xF6000000, 0},
                                       {0xF6004004, 0x00004004}, {0xB8000000, 0}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(mem.read_u32(start + 8 * i), expected[i][0]) << i;
    EXPECT_EQ(mem.read_u32(start + 8 * i + 4), expected[i][1]) << i;
  }
  Interp in;
  DrawList list = build_draw_list(in, mem, start);
  EXPECT_EQ(in.color_image, 0x00100000u);
  ASSERT_EQ(list.vertices.size(), 12u);
  ASSERT_EQ(list.draws.size(), 1u);  // the two pixels merge into one fill draw
  EXPECT_EQ(list.draws[0].pipeline.shader.mode, combiner::DrawMode::Fill);
  EXPECT_EQ(list.draws[0].uniforms.fill, (Vec4{1, 0, 0, 1}));
  // pixel 321 = (1, 1) covers (1, 1)..(2, 2) in the fill cycle
  EXPECT_EQ(list.vertices[6].pos, (Vec4{1, 1, 1, 1}));
  EXPECT_EQ(list.vertices[8].pos, (Vec4{2, 2, 1, 1}));
}

TEST(Interp, GbiNames) {
  EXPECT_EQ(gbi_name(0xBF), "G_TRI1");
  EXPECT_EQ(gbi_name(0xE4), "G_TEXRECT");
  EXPECT_EQ(gbi_name(0x00), "G_SPNOOP");
  // An opcode without a name gives an empty optional, which differs from opcode 0, a real command
  // with a name.
  EXPECT_FALSE(gbi_name(0xF1));
  EXPECT_FALSE(gbi_name(0x02));
}

TEST(Interp, KeptStateAcrossTasks) {
  Image a;
  a.gfx(0, {gsSPSegment(6, 0x1000), gsDPSetPrimColor(0, 0, 9, 9, 9, 9), gsSPEndDisplayList()});
  Image b;
  b.gfx(0, {gsSPEndDisplayList()});
  Interp in;
  in.wide_bracketed = true;
  // Old text is put in to show that a task clears an engaged dump and leaves it engaged.
  in.dump.emplace("old text");
  interpret(in, a, 0);
  EXPECT_EQ(in.segments[6], 0x1000u);
  interpret(in, b, 0);
  // Segments and colours set by the first task are cleared when the next one starts, while
  // wide_bracketed, a setting of the caller, stays.
  EXPECT_EQ(in.segments[6], 0u);
  EXPECT_EQ(in.prim_color, (Vec4{}));
  EXPECT_TRUE(in.wide_bracketed);
  ASSERT_TRUE(in.dump);
  EXPECT_EQ(*in.dump, "00000000: B8000000 00000000 G_ENDDL\n");
}
