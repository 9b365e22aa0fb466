// Commands per second of the display-list interpreter over a mixed list: per block a texture load,
// a vertex load with ten triangles, colour and mode changes, a texture rectangle and a fill.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <vector>

#include "kelo_gfx/interp.h"
#include "kelo_gfx/memory.h"
#include "libultra/gbi.h"

namespace {

// Memory image in the console's big-endian byte order, 256 KiB of zeros at first. The writers do
// not check bounds, so bytes must be resized before anything is written past its end.
struct Image {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x40000, 0);
  void u32(std::uint32_t at, std::uint32_t v) {
    // The highest byte goes first: 0xFF8040FF is stored as FF, 80, 40, FF.
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  }
  void u16(std::uint32_t at, std::uint16_t v) {
    bytes[at] = static_cast<std::uint8_t>(v >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(v);
  }
};

// Start addresses in the image. The vertices take 256 bytes, the texture 512 and the matrix 64, so
// none reaches the next; the list comes last because it is the part that grows.
constexpr std::uint32_t VERTS = 0x1000, kTexture = 0x2000, kMatrix = 0x3000, kList = 0x4000;

// The list and its command count.
std::pair<Image, std::uint64_t> mixed_list(int blocks) {
  Image img;
  // Sixteen vertices of 16 bytes form a 4 by 4 grid, x from -60 to 60 and y from -45 to 45, each
  // row sloping away in z. Vertex 6 lands at (20, -15, -18). The casts keep negative coordinates
  // as two's complement, and bytes 6 and 7 stay zero.
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t at = VERTS + 16 * i;
    img.u16(at, static_cast<std::uint16_t>((i % 4) * 40 - 60));
    img.u16(at + 2, static_cast<std::uint16_t>((i / 4) * 30 - 45));
    img.u16(at + 4, static_cast<std::uint16_t>(-(i * 3)));
    img.u16(at + 8, static_cast<std::uint16_t>(i * 64));
    img.u16(at + 10, static_cast<std::uint16_t>(i * 32));
    // Subtracting i changes only the lowest byte, alpha, which runs from 0xFF down to 0xF0 without
    // borrowing from the colour.
    img.u32(at + 12, 0xFF8040FFu - static_cast<std::uint32_t>(i));
  }
  // Fills a 16 by 16 texture of 16-bit texels. The lowest bit, which is alpha in this format,
  // alternates from texel to texel, and the last value, 65536, wraps to 0.
  for (int i = 0; i < 256; ++i) img.u16(kTexture + 2 * i, static_cast<std::uint16_t>(i * 257 + 1));
  // a perspective projection: w = -z, with the scene pushed back by 200
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, 200, 200};
  // The matrix is 16.16 fixed point with the integer halves in the first 32 bytes and the
  // fractions in the next 32. For example, -1 becomes 0xFFFF0000 and is split into 0xFFFF and
  // 0x0000. With these entries w lies between 200 and 245 for the grid, larger than any x or y, so
  // the triangles stay inside the side planes.
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<std::int32_t>(m[i] * 65536.0f);
    img.u16(kMatrix + 2 * i, static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) >> 16));
    img.u16(kMatrix + 32 + 2 * i, static_cast<std::uint16_t>(v));
  }
  // State set once and kept by all blocks. The combiner multiplies texel by shade, since 15 and 7
  // select zero in the slots where they stand.
  std::vector<Gfx> list = {
      gsSPMatrix(kMatrix, G_MTX_PROJECTION | G_MTX_LOAD),
      gsDPSetCombineLERP(G_CCMUX_TEXEL0, 15, G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7, G_CCMUX_TEXEL0, 15,
                         G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7),
      gsSPSetGeometryMode(G_ZBUFFER | G_SHADE | G_SHADING_SMOOTH),
      gsSPTexture(0xFFFF, 0xFFFF, 0, 0, G_ON),
  };
  for (int b = 0; b < blocks; ++b) {
    // clang-format off
    const Gfx block[] = {
        gsDPPipeSync(),
        gsDPSetPrimColor(0, 0, static_cast<std::uint32_t>(b & 0xFF), 128, 64, 255),
        gsDPSetTextureImage(G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, kTexture),
        gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0, 0, 0, 0, 0, 0, 0),
        gsDPLoadSync(),
        gsDPLoadBlock(G_TX_LOADTILE, 0, 0, 255, 0x800 / 4),
        gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 4, 0, G_TX_RENDERTILE, 0, 0, 4, 0, 0, 4, 0),
        gsDPSetTileSize(G_TX_RENDERTILE, 0, 0, 15 * 4, 15 * 4),
        gsSPVertex(VERTS, 16, 0),
        gsSP1Triangle(0, 1, 4, 0), gsSP1Triangle(1, 5, 4, 0), gsSP1Triangle(1, 2, 5, 0), gsSP1Triangle(2, 6, 5, 0),
        gsSP1Triangle(2, 3, 6, 0), gsSP1Triangle(3, 7, 6, 0), gsSP1Triangle(4, 5, 8, 0), gsSP1Triangle(5, 9, 8, 0),
        gsSP1Triangle(5, 6, 9, 0), gsSP1Triangle(6, 10, 9, 0),
        gsDPSetEnvColor(0, 0, 0, static_cast<std::uint32_t>(b & 0xFF)),
        gsDPNoOpTag(HUD_TAG_ON),
        gsSPTextureRectangle(20 * 4, 20 * 4, 36 * 4, 36 * 4, 0, 0, 0, 1 << 10, 1 << 10),
        gsDPNoOpTag(HUD_TAG_OFF),
        gsDPFillRectangle(0, 200, 320, 240),
    };
    // clang-format on
    list.insert(list.end(), std::begin(block), std::end(block));
  }
  // The interpreter walks the list until this command, so it has to be the last entry.
  list.push_back(Gfx gsSPEndDisplayList());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Grows the image before the write. From kList the initial 256 KiB hold 30720 entries, which
    // the run with 2000 blocks exceeds; the max keeps a shorter list from cutting the image down.
    img.bytes.resize(std::max<std::size_t>(img.bytes.size(), kList + 8 * (i + 1)));
    img.u32(kList + static_cast<std::uint32_t>(8 * i), list[i].w0);
    img.u32(kList + static_cast<std::uint32_t>(8 * i + 4), list[i].w1);
  }
  // texture rectangles take three commands but count as one fetched command
  const std::uint64_t commands = list.size() - 2 * static_cast<std::uint64_t>(blocks);
  // For 200 blocks the count is 400 below the number of entries.
  return {std::move(img), commands};
}

void BM_MixedList(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  auto [img, commands] = mixed_list(static_cast<int>(state.range(0)));
  kelo_gfx::memory::ByteMemory mem(std::move(img.bytes));
  kelo_gfx::interp::Interp interp;
  interp.wide_bracketed = true;
  std::size_t draws = 0;
  // The DrawList is built and destroyed in each iteration, so its allocation and release are part
  // of the time. The draw count is copied out because the list is gone after the loop.
  for (auto _ : state) {
    kelo_gfx::DrawList list = kelo_gfx::interp::build_draw_list(interp, mem, kList);
    draws = list.draws.size();
    benchmark::DoNotOptimize(list.vertices.data());
  }
  // The counter takes the commands of one iteration; the flag multiplies them by the iteration
  // count and divides by the elapsed time.
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["draws"] = static_cast<double>(draws);
}
BENCHMARK(BM_MixedList)->Arg(200)->Arg(2000);

// The same list run into one reused DrawList (Interp::run keeps the list's storage): the interpreter's
// own cost, without the allocation and first touch of a fresh list's memory.
void BM_MixedListReusedStorage(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  auto [img, commands] = mixed_list(static_cast<int>(state.range(0)));
  kelo_gfx::memory::ByteMemory mem(std::move(img.bytes));
  kelo_gfx::interp::Interp interp;
  interp.wide_bracketed = true;
  // Declared outside the loop so that its storage carries over from one iteration to the next.
  kelo_gfx::DrawList list;
  for (auto _ : state) {
    interp.run(mem, kList, list);
    benchmark::DoNotOptimize(list.vertices.data());
  }
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["draws"] = static_cast<double>(list.draws.size());
}
BENCHMARK(BM_MixedListReusedStorage)->Arg(200)->Arg(2000);

// A game-like mix per material: pipe sync, other-mode and combiner changes, a texture load, then two
// vertex loads of 16 with 14 triangles each, closed by a colour change (one draw state per load).
std::pair<Image, std::uint64_t> game_like_list(int materials) {
  // Borrows the vertices, texture and matrix of the mixed list. The short list that comes with
  // them is overwritten from kList on, and its count does not apply here.
  auto [img, unused] = mixed_list(0);
  (void)unused;
  std::vector<Gfx> list = {
      gsSPMatrix(kMatrix, G_MTX_PROJECTION | G_MTX_LOAD),
      gsSPTexture(0xFFFF, 0xFFFF, 0, 0, G_ON),
  };
  // Two full rows of the grid give twelve triangles and the first cell of the third row two more.
  // All indices are below 16, and all triangles wind the same way, so back-face culling treats
  // them alike.
  const Gfx strip[] = {gsSP1Triangle(0, 1, 4, 0),  gsSP1Triangle(1, 5, 4, 0),  gsSP1Triangle(1, 2, 5, 0),
                       gsSP1Triangle(2, 6, 5, 0),  gsSP1Triangle(2, 3, 6, 0),  gsSP1Triangle(3, 7, 6, 0),
                       gsSP1Triangle(4, 5, 8, 0),  gsSP1Triangle(5, 9, 8, 0),  gsSP1Triangle(5, 6, 9, 0),
                       gsSP1Triangle(6, 10, 9, 0), gsSP1Triangle(6, 7, 10, 0), gsSP1Triangle(7, 11, 10, 0),
                       gsSP1Triangle(8, 9, 12, 0), gsSP1Triangle(9, 13, 12, 0)};
  for (int m = 0; m < materials; ++m) {
    const Gfx head[] = {
        gsDPPipeSync(),
        gsDPSetCycleType(G_CYC_1CYCLE),
        gsDPSetRenderMode(Z_CMP | Z_UPD | G_BLEND_C0(G_BL_CLR_IN, G_BL_0, G_BL_CLR_IN, G_BL_1)),
        gsDPSetCombineLERP(G_CCMUX_TEXEL0, 15, G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7, G_CCMUX_TEXEL0,
                           15, G_CCMUX_SHADE, 7, G_ACMUX_TEXEL0, 7, G_ACMUX_SHADE, 7),
        gsSPClearGeometryMode(G_LIGHTING),
        gsSPSetGeometryMode(G_ZBUFFER | G_SHADE | G_SHADING_SMOOTH | G_CULL_BACK),
        gsDPSetTextureImage(G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, kTexture),
        gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0, 0, 0, 0, 0, 0, 0),
        gsDPLoadSync(),
        gsDPLoadBlock(G_TX_LOADTILE, 0, 0, 255, 0x800 / 4),
        gsDPPipeSync(),
        gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 4, 0, G_TX_RENDERTILE, 0, 0, 4, 0, 0, 4, 0),
        gsDPSetTileSize(G_TX_RENDERTILE, 0, 0, 15 * 4, 15 * 4),
    };
    list.insert(list.end(), std::begin(head), std::end(head));
    for (int group = 0; group < 2; ++group) {
      // Both groups load the same 16 vertices into slots 0 to 15, which lets one strip serve each
      // of them.
      list.push_back(Gfx gsSPVertex(VERTS, 16, 0));
      list.insert(list.end(), std::begin(strip), std::end(strip));
    }
    list.push_back(Gfx gsDPSetPrimColor(0, 0, static_cast<std::uint32_t>(m & 0xFF), 128, 64, 255));
  }
  list.push_back(Gfx gsSPEndDisplayList());
  for (std::size_t i = 0; i < list.size(); ++i) {
    img.bytes.resize(std::max<std::size_t>(img.bytes.size(), kList + 8 * (i + 1)));
    img.u32(kList + static_cast<std::uint32_t>(8 * i), list[i].w0);
    img.u32(kList + static_cast<std::uint32_t>(8 * i + 4), list[i].w1);
  }
  // There are no texture rectangles here, so every entry counts as one command.
  return {std::move(img), list.size()};
}

void BM_GameLikeList(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  auto [img, commands] = game_like_list(static_cast<int>(state.range(0)));
  kelo_gfx::memory::ByteMemory mem(std::move(img.bytes));
  kelo_gfx::interp::Interp interp;
  interp.wide_bracketed = true;
  std::size_t draws = 0;
  for (auto _ : state) {
    kelo_gfx::DrawList list = kelo_gfx::interp::build_draw_list(interp, mem, kList);
    draws = list.draws.size();
    benchmark::DoNotOptimize(list.vertices.data());
  }
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["draws"] = static_cast<double>(draws);
}
BENCHMARK(BM_GameLikeList)->Arg(100);

// The command loop alone: a long run of pipe syncs and colour changes.
void BM_StateCommands(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  Image img;
  const int n = 20000;
  // This list starts at address 0 and needs no vertices or texture, so the image is cut to exactly
  // n + 1 entries of 8 bytes, 160008 in all.
  img.bytes.resize(8 * (n + 1));
  for (int i = 0; i < n; ++i) {
    img.u32(8 * i, i % 2 ? 0xE7000000u : 0xFA000000u);
    // The second word changes with i, so successive colour commands carry different values.
    img.u32(8 * i + 4, static_cast<std::uint32_t>(i));
  }
  img.u32(8 * n, 0xB8000000u);
  kelo_gfx::memory::ByteMemory mem(std::move(img.bytes));
  kelo_gfx::interp::Interp interp;
  for (auto _ : state) {
    kelo_gfx::DrawList list = kelo_gfx::interp::build_draw_list(interp, mem, 0);
    benchmark::DoNotOptimize(list.draws.data());
  }
  // The closing command is counted too, which makes 20001 per iteration.
  state.counters["commands/s"] = benchmark::Counter(n + 1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StateCommands);

}  // namespace
