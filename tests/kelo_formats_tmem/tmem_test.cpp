/*
 * Checks the model of the N64's texture memory from both sides: command words that load image data
 * into Tmem's bytes, and bytes that decode_tile turns into RGBA pixels. The load tests go through
 * Fixture, whose Tmem keeps its state between calls, so they send a set-image, then a set-tile,
 * then the load, and look at t.bytes. The decode tests send no commands: they fill bytes, tiles,
 * sizes and othermode_h directly. The last tests cover texel_rgba on plain bytes, the fields of
 * decoded command words and the fixed-point matrix.
 */
#include "kelo_formats/tmem.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

using namespace kelo_formats;
using namespace kelo_formats::tmem;

namespace {

// Command words built the way a display list carries them.
std::uint32_t settimg_w0(unsigned fmt, unsigned siz, unsigned width) {
  // The width is stored minus one in the low 12 bits: 32 becomes 0x1F. A width of 0 would wrap to
  // 0xFFF, that is 4096.
  return 0xFD000000u | fmt << 21 | siz << 19 | ((width - 1) & 0xFFF);
}
std::uint32_t settile_w0(unsigned fmt, unsigned siz, unsigned line, unsigned tmem) {
  return 0xF5000000u | fmt << 21 | siz << 19 | (line & 0x1FF) << 9 | (tmem & 0x1FF);
}

// A plain struct that each test creates itself. The resolver ignores the address and size it is
// asked for and returns image as it is, so a test can put any address in its commands.
struct Fixture {
  Tmem t;
  std::vector<std::uint8_t> image;

  // For commands that have to succeed; load returns an error text, or nothing on success.
  // ASSERT_FALSE leaves just this function, so after a failure the calling test goes on.
  void run(std::uint32_t w0, std::uint32_t w1) {
    const Command c = decode_command(w0, w1);
    auto error = t.load(std::span<const Command>(&c, 1), [&](std::uint64_t, std::uint32_t) -> ImageBytes {
      return std::span<const std::uint8_t>(image);
    });
    ASSERT_FALSE(error) << *error;
  }
  // Returns the error text for the caller to compare. With resolvable false the resolver finds no
  // data, as for an address that leads nowhere.
  std::optional<std::string> try_run(std::uint32_t w0, std::uint32_t w1, bool resolvable = true) {
    const Command c = decode_command(w0, w1);
    return t.load(std::span<const Command>(&c, 1), [&](std::uint64_t, std::uint32_t) -> ImageBytes {
      if (!resolvable) return std::nullopt;
      return std::span<const std::uint8_t>(image);
    });
  }
};

// Counts from 1 so that a loaded byte differs from memory that is still zero. Beyond 255 bytes the
// values wrap to 0 and that no longer holds; the largest use here is 96.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), std::uint8_t{1});
  return v;
}

}  // namespace

// dxt is added up once per 64-bit word, and while bit 11 of the sum is set, the two 32-bit halves
// of the word change places. 0x800 flips that bit with each word, so the odd words are swapped; 0
// leaves the sum at 0 and swaps none.
TEST(Tmem, LoadBlockDxtSwapsOddWords) {
  for (unsigned dxt : {0x800u, 0u}) {
    Fixture f;
    f.image = counting(64);  // 32 16-bit texels = 8 words
    f.run(settimg_w0(FMT_RGBA, SIZ_16B, 32), 0x1000);
    f.run(settile_w0(FMT_RGBA, SIZ_16B, 0, 0), 7u << 24);
    // Tile 7 is in bits 24 to 26 and the last texel, 31, in bits 12 and up, which makes 32 texels.
    f.run(0xF3000000u, 7u << 24 | 31u << 12 | dxt);
    for (unsigned w = 0; w < 8; ++w) {
      const bool swapped = dxt != 0 && (w & 1);
      for (unsigned k = 0; k < 8; ++k) {
        // XOR 4 exchanges bytes 0..3 with 4..7. For word 1, byte 0 comes from image[12] and byte 4
        // from image[8].
        const unsigned src = swapped ? (k ^ 4) : k;
        EXPECT_EQ(f.t.bytes[8 * w + k], f.image[8 * w + src]) << "dxt " << dxt << " word " << w << " byte " << k;
      }
    }
  }
}

// A 32-bit texel does not stay together: red and green go to the lower half of the memory, blue
// and alpha to the same offset 0x800 higher. Tile address 0x10 is in words, so the texel starts at
// byte 128.
TEST(Tmem, LoadBlock32BitSplitsIntoHalves) {
  Fixture f;
  f.image = {0x11, 0x22, 0x33, 0x44};
  f.run(settimg_w0(FMT_RGBA, SIZ_32B, 1), 0);
  f.run(settile_w0(FMT_RGBA, SIZ_32B, 0, 0x10), 0);
  f.run(0xF3000000u, 0);
  const std::size_t d = 8 * 0x10;
  EXPECT_EQ(f.t.bytes[d], 0x11);
  EXPECT_EQ(f.t.bytes[d + 1], 0x22);
  EXPECT_EQ(f.t.bytes[0x800 + d], 0x33);
  EXPECT_EQ(f.t.bytes[0x801 + d], 0x44);
}

TEST(Tmem, LoadBlock32BitSwapsWhileTheDxtCountHasBit11Set) {
  // 24 texels with dxt 0x200: the count (i / 2) x dxt has bit 11 set from texel 8 (0x800) until texel
  // 16 (0x1000), so only texels 8..15 land at their offset XOR 4, in both halves.
  Fixture f;
  f.image = counting(4 * 24);
  f.run(settimg_w0(FMT_RGBA, SIZ_32B, 24), 0);
  f.run(settile_w0(FMT_RGBA, SIZ_32B, 0, 0), 0);
  f.run(0xF3000000u, 23u << 12 | 0x200);
  for (unsigned i = 0; i < 24; ++i) {
    const bool swapped = i >= 8 && i < 16;
    // Each texel takes two bytes in each half. Texel 8 would start at 16 and goes to 20, texel 10
    // would start at 20 and goes to 16.
    const std::size_t d = (2 * i) ^ (swapped ? 4 : 0);
    const std::uint8_t* texel = &f.image[4 * i];
    EXPECT_EQ((std::array<std::uint8_t, 4>{f.t.bytes[d], f.t.bytes[d + 1], f.t.bytes[0x800 + d], f.t.bytes[0x801 + d]}),
              (std::array<std::uint8_t, 4>{texel[0], texel[1], texel[2], texel[3]}))
        << "texel " << i;
  }
}

TEST(Tmem, LoadPastImageEndFillsZero) {
  Fixture f;
  // A fill other than 0 separates the bytes the load set to zero from those it never touched.
  f.t.bytes.fill(0xEE);
  f.image = {1, 2, 3};
  f.run(settimg_w0(FMT_I, SIZ_8B, 16), 0);
  f.run(settile_w0(FMT_I, SIZ_8B, 0, 0), 0);
  f.run(0xF3000000u, 15u << 12);  // 16 texels: two words
  EXPECT_EQ(f.t.bytes[0], 1);
  EXPECT_EQ(f.t.bytes[2], 3);
  // The image has 3 bytes for 16 texels. The missing 13 are written as 0 without an error, and
  // byte 16, the first after the load, keeps its fill.
  for (int i = 3; i < 16; ++i) EXPECT_EQ(f.t.bytes[i], 0) << i;
  EXPECT_EQ(f.t.bytes[16], 0xEE);
}

TEST(Tmem, LoadTileOddRowSwapped) {
  Fixture f;
  f.image = counting(16);  // 8 x 2 texels of 8 bits
  f.run(settimg_w0(FMT_I, SIZ_8B, 8), 0);
  f.run(settile_w0(FMT_I, SIZ_8B, 1, 4), 0);
  // Tile corners are in quarter texels: 7 << 2 is the right edge 7.0 and 1 << 2 the bottom edge
  // 1.0. Both edges are included, which gives 8 x 2 texels.
  f.run(0xF4000000u, 7u << 2 << 12 | 1u << 2);
  for (unsigned k = 0; k < 8; ++k) {
    EXPECT_EQ(f.t.bytes[8 * 4 + k], f.image[k]);
    // Row 1 is one line further, at word 5, and as an odd row has its halves swapped: byte 40
    // comes from image[12].
    EXPECT_EQ(f.t.bytes[8 * 5 + k], f.image[8 + (k ^ 4)]);
  }
  // LoadTile also records the tile's size, still in quarter texels: 7.0 is 28 and 1.0 is 4.
  EXPECT_EQ(f.t.sizes[0], (TileSize{true, 0, 0, 28, 4}));
}

// A left edge beyond the right one is not an error. Nothing is copied, but the size is recorded as
// given, so a later decode would see it.
TEST(Tmem, LoadTileRightOfLeftRecordsSizeOnly) {
  Fixture f;
  f.image = counting(64);
  f.run(settimg_w0(FMT_I, SIZ_8B, 8), 0);
  f.run(settile_w0(FMT_I, SIZ_8B, 1, 0), 0);
  f.run(0xF4000000u | 8u << 12, 4u << 12 | 4u);  // uls 2.0, lrs 1.0
  EXPECT_EQ(f.t.sizes[0], (TileSize{true, 8, 0, 4, 4}));
  for (auto b : f.t.bytes) ASSERT_EQ(b, 0);
}

TEST(Tmem, LoadTlutWritesEachEntryFourTimes) {
  Fixture f;
  f.t.bytes.fill(0xEE);
  f.image = counting(32);
  f.run(settimg_w0(FMT_RGBA, SIZ_16B, 1), 0);
  // Word 256 is byte 0x800, the start of the upper half, where palettes are kept.
  f.run(settile_w0(0, 0, 0, 256), 0);
  // The count is stored minus one from bit 14 up: 15 means 16 entries. Each 2-byte entry fills a
  // whole 8-byte word with four copies, so entry 3 starts at 0x818 and the load ends at 0x880.
  f.run(0xF0000000u, 15u << 14);
  for (unsigned i = 0; i < 16; ++i)
    for (unsigned k = 0; k < 4; ++k) {
      EXPECT_EQ(f.t.bytes[0x800 + 8 * i + 2 * k], f.image[2 * i]);
      EXPECT_EQ(f.t.bytes[0x801 + 8 * i + 2 * k], f.image[2 * i + 1]);
    }
  EXPECT_EQ(f.t.bytes[0x800 + 128], 0xEE);
  EXPECT_EQ(f.t.bytes[0x7FF], 0xEE);
}

// The order of the calls follows the order of the checks in load: an image must be set, its
// address must resolve, the tile must be set, and last the range must make sense.
TEST(Tmem, LoadErrors) {
  Fixture f;
  EXPECT_EQ(f.try_run(0xF3000000u, 0), "texture load before SetTImg");
  f.run(settimg_w0(FMT_I, SIZ_8B, 8), 0x1234);
  // Sent twice so that the next message reads #1: the images are counted from 0.
  f.run(settimg_w0(FMT_I, SIZ_8B, 8), 0x1234);
  // No tile is set yet either, so this also shows that the address is resolved before the tile is
  // looked at.
  EXPECT_EQ(f.try_run(0xF3000000u, 0, false), "SetTImg #1 (addr 0x1234) not resolvable");
  EXPECT_EQ(f.try_run(0xF3000000u, 0), "LoadBlock with unset tile");
  EXPECT_EQ(f.try_run(0xF4000000u, 0), "LoadTile with unset tile");
  EXPECT_EQ(f.try_run(0xF0000000u, 0), "LoadTLUT with unset tile");
  f.run(settile_w0(FMT_I, SIZ_8B, 1, 0), 0);
  EXPECT_EQ(f.try_run(0xF3000000u | 5u << 12, 4u << 12), "LoadBlock lrs < uls");
}

TEST(Tmem, LoadStopsAtEndDlAndFirstError) {
  Tmem t;
  const std::vector<Command> cmds = {decode_command(0xFD100000u, 0), decode_command(0xB8000000u, 0),
                                     decode_command(0xFD100000u, 0)};
  // The resolver finds nothing, yet there is no error: a set-image alone does not need the data.
  // The count of 1 shows that the command after the end of the list was not run.
  EXPECT_FALSE(t.load(cmds, [](std::uint64_t, std::uint32_t) -> ImageBytes { return std::nullopt; }));
  EXPECT_EQ(t.image_count, 1u);
  const std::vector<Command> bad = {decode_command(0xF3000000u, 0), decode_command(0xFD100000u, 0)};
  Tmem u;
  // The load fails for want of an image, and the set-image after it is no longer reached, so the
  // count stays at 0.
  EXPECT_TRUE(u.load(bad, [](std::uint64_t, std::uint32_t) -> ImageBytes { return std::nullopt; }));
  EXPECT_EQ(u.image_count, 0u);
}

TEST(Tmem, OtherModeHMergesField) {
  Fixture f;
  f.t.othermode_h = 0xFFFFFFFFu;
  f.run(0xBA001402u, 0x00100000u);  // shift 20, length 2
  // Shift 20 and length 2 cover the mask 0x00300000. Those bits are cleared first, giving
  // 0xFFCFFFFF, and then 0x00100000 is put in. A plain OR would have left all bits set.
  EXPECT_EQ(f.t.othermode_h, 0xFFDFFFFFu);
}

TEST(TmemDecode, UnsetTileAndUnsupportedFormat) {
  Tmem t;
  // The descriptor alone is not enough: sizes[3] is left unset, and decode_tile needs both.
  t.tiles[3] = TileDescriptor{0, 0, 0, 0, 1, 0, SIZ_16B, FMT_RGBA, FMT_RGBA, 3, 0, 0, 0, 0, 0};
  auto r = t.decode_tile(3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tile 3 not fully set up");
  t.tiles[0] = TileDescriptor{0, 0, 0, 0, 1, 0, SIZ_16B, FMT_YUV, FMT_YUV, 0, 0, 0, 0, 0, 0};
  t.sizes[0] = TileSize{true, 0, 0, 4, 4};
  r = t.decode_tile(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unsupported texel format YUV16 on tile 0");
  // Format 5 has no name, so the message shows FMT? followed by the bits per texel.
  t.tiles[0].format = 5;
  t.tiles[0].size = SIZ_8B;
  EXPECT_EQ(t.decode_tile(0).error(), "unsupported texel format FMT?8 on tile 0");
}

TEST(TmemDecode, TexelConversions) {
  struct Case {
    std::uint8_t fmt, siz;
    std::vector<std::uint8_t> first_word;  // TMEM bytes 0..7 of row 0
    std::array<std::uint8_t, 4> texel0, texel1;
  };
  const std::vector<Case> cases = {
      // RGBA16 0xF801 = red, alpha; 0x07C0 = green, no alpha
      {FMT_RGBA, SIZ_16B, {0xF8, 0x01, 0x07, 0xC0}, {255, 0, 0, 255}, {0, 255, 0, 0}},
      // 0x0843: r = 1, g = 1, b = 1 -> (1 << 3) | (1 >> 2) = 8
      {FMT_RGBA, SIZ_16B, {0x08, 0x43, 0, 0}, {8, 8, 8, 255}, {0, 0, 0, 0}},
      {FMT_IA, SIZ_16B, {0x80, 0x40, 0x10, 0x20}, {0x80, 0x80, 0x80, 0x40}, {0x10, 0x10, 0x10, 0x20}},
      {FMT_IA, SIZ_8B, {0xF3, 0x1E}, {255, 255, 255, 51}, {17, 17, 17, 238}},
      // IA4: nibble 0xF -> i3 7 -> 0xFF, alpha; nibble 0x4 -> i3 2 -> 0x49, no alpha
      {FMT_IA, SIZ_4B, {0xF4}, {255, 255, 255, 255}, {0x49, 0x49, 0x49, 0}},
      {FMT_I, SIZ_8B, {0x7F, 0x01}, {0x7F, 0x7F, 0x7F, 0x7F}, {1, 1, 1, 1}},
      {FMT_I, SIZ_4B, {0x2F}, {34, 34, 34, 34}, {255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    Tmem t;
    std::copy(c.first_word.begin(), c.first_word.end(), t.bytes.begin());
    t.tiles[1] = TileDescriptor{0, 0, 0, 0, 1, 0, c.siz, c.fmt, c.fmt, 1, 0, 0, 0, 0, 0};
    // The right edge 4 is 1.0 in quarter texels and is included, so the picture is 2 x 1.
    t.sizes[1] = TileSize{true, 0, 0, 4, 0};
    auto img = t.decode_tile(1);
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width, 2u);
    ASSERT_EQ(img->height, 1u);
    const std::string name = format_name(c.fmt, c.siz);
    EXPECT_EQ((std::array<std::uint8_t, 4>{img->rgba[0], img->rgba[1], img->rgba[2], img->rgba[3]}), c.texel0) << name;
    EXPECT_EQ((std::array<std::uint8_t, 4>{img->rgba[4], img->rgba[5], img->rgba[6], img->rgba[7]}), c.texel1) << name;
  }
}

TEST(TmemDecode, Rgba32OddRowsAndHalves) {
  Tmem t;
  // row 0 texel 0 at d = 0; row 1 (line 1) texel 0 at (8 ^ 4) = 12
  t.bytes[0] = 1;
  t.bytes[1] = 2;
  t.bytes[0x800] = 3;
  t.bytes[0x801] = 4;
  t.bytes[12] = 5;
  t.bytes[13] = 6;
  t.bytes[0x80C] = 7;
  t.bytes[0x80D] = 8;
  t.tiles[0] = TileDescriptor{0, 0, 0, 0, 1, 0, SIZ_32B, FMT_RGBA, FMT_RGBA, 0, 0, 0, 0, 0, 0};
  // Right edge 0 and bottom edge 4 make a picture 1 texel wide and 2 high. The second row
  // exercises the swap that the loads apply to odd rows, here in both halves.
  t.sizes[0] = TileSize{true, 0, 0, 0, 4};
  auto img = t.decode_tile(0);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(TmemDecode, Ci4PaletteAndTlutTypes) {
  Tmem t;
  // 16 palette entries 32..47 as RGBA16 in the upper half, each four times like LoadTLUT leaves them
  for (unsigned k = 0; k < 256; ++k) {
    // The entries outside 32..47 are a green without alpha, so a lookup in the wrong palette shows
    // at once. Entry 47 is 15 << 11 | 1, and its red 15 widens to (15 << 3) | (15 >> 2) = 123.
    const unsigned v = (k >= 32 && k < 48) ? ((k - 32) << 11 | 1) : 0x07C0;
    for (unsigned r = 0; r < 4; ++r) {
      t.bytes[0x800 + 8 * k + 2 * r] = static_cast<std::uint8_t>(v >> 8);
      t.bytes[0x801 + 8 * k + 2 * r] = static_cast<std::uint8_t>(v);
    }
  }
  t.bytes[0] = 0x0F;  // nibbles 0 and 15
  // The 2 after the tile number is the palette. With 4-bit texels it gives the upper part of the
  // index: 2 * 16 + 15 = 47.
  t.tiles[0] = TileDescriptor{0, 0, 0, 0, 1, 0, SIZ_4B, FMT_CI, FMT_CI, 0, 2, 0, 0, 0, 0};
  t.sizes[0] = TileSize{true, 0, 0, 4, 0};
  // The two bits from bit 14 up choose how palette entries are read: 2 as RGBA16, 3 as IA16, 0 for
  // no palette.
  t.othermode_h = 2u << 14;
  auto img = t.decode_tile(0);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->rgba, (std::vector<std::uint8_t>{0, 0, 0, 255, 123, 0, 0, 255}));  // entries 32 and 47
  t.othermode_h = 3u << 14;  // IA16: i = high byte, a = low byte of entry
  img = t.decode_tile(0);
  EXPECT_EQ(img->rgba, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x78, 0x78, 0x78, 1}));
  t.othermode_h = 0;  // no TLUT: the index itself
  img = t.decode_tile(0);
  EXPECT_EQ(img->rgba, (std::vector<std::uint8_t>{32, 32, 32, 32, 47, 47, 47, 47}));
}

// RGBA has no colours of its own at 4 or 8 bits. With a palette switched on such texels are taken
// as indices; without one the format is refused.
TEST(TmemDecode, RgbaIndicesWithTheTlut) {
  struct Case {
    std::uint8_t siz;
    std::uint32_t othermode_h;
    std::vector<std::uint8_t> rgba;  // the two texels, or empty for the error
  };
  const Case cases[] = {
      // palette 1: nibbles 0 and 15 are entries 16 and 31
      {SIZ_4B, 2u << 14, {132, 0, 0, 255, 255, 0, 0, 255}},
      {SIZ_4B, 3u << 14, {0x80, 0x80, 0x80, 1, 0xF8, 0xF8, 0xF8, 1}},
      {SIZ_4B, 0, {}},
      // 8 bits: bytes 0x0F and 0x1F are entries 15 and 31, the palette number does not count
      {SIZ_8B, 2u << 14, {123, 0, 0, 255, 255, 0, 0, 255}},
      {SIZ_8B, 0, {}},
  };
  for (const Case& c : cases) {
    Tmem t;
    // Just the first of the four copies of each entry is filled, so a lookup that read another
    // copy would find 0. Entry 16 has red 16, which widens to 128 + 4 = 132.
    for (unsigned k = 0; k < 32; ++k) {  // entry k: red k, alpha
      const unsigned v = (k << 11) | 1;
      t.bytes[0x800 + 8 * k] = static_cast<std::uint8_t>(v >> 8);
      t.bytes[0x801 + 8 * k] = static_cast<std::uint8_t>(v);
    }
    t.bytes[0] = 0x0F;
    t.bytes[1] = 0x1F;
    t.tiles[0] = TileDescriptor{0, 0, 0, 0, 1, 0, c.siz, FMT_RGBA, FMT_RGBA, 0, 1, 0, 0, 0, 0};
    t.sizes[0] = TileSize{true, 0, 0, 4, 0};
    t.othermode_h = c.othermode_h;
    auto img = t.decode_tile(0);
    const std::string name = format_name(FMT_RGBA, c.siz) + " TLUT " + std::to_string(c.othermode_h >> 14);
    if (c.rgba.empty()) {
      ASSERT_FALSE(img) << name;
      EXPECT_EQ(img.error(), "unsupported texel format " + format_name(FMT_RGBA, c.siz) + " on tile 0");
    } else {
      ASSERT_TRUE(img) << name << ": " << img.error();
      EXPECT_EQ(img->rgba, c.rgba) << name;
    }
  }
}

// texel_rgba takes an index into plain bytes, with no rows, swaps or split halves. I4 texel 5 is
// the low nibble of byte 2, 0x12, so 2 * 17 = 0x22.
TEST(TmemDecode, LinearTexels) {
  const std::vector<std::uint8_t> b = {0xF8, 0x01, 0x12, 0x34};
  EXPECT_EQ(*texel_rgba(FMT_RGBA, SIZ_16B, b, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(*texel_rgba(FMT_RGBA, SIZ_32B, b, 0), (std::array<std::uint8_t, 4>{0xF8, 1, 0x12, 0x34}));
  EXPECT_EQ(*texel_rgba(FMT_IA, SIZ_16B, b, 1), (std::array<std::uint8_t, 4>{0x12, 0x12, 0x12, 0x34}));
  EXPECT_EQ(*texel_rgba(FMT_I, SIZ_4B, b, 5), (std::array<std::uint8_t, 4>{0x22, 0x22, 0x22, 0x22}));
  EXPECT_EQ(*texel_rgba(FMT_IA, SIZ_8B, b, 2), (std::array<std::uint8_t, 4>{17, 17, 17, 34}));
  // The whole texel has to fit: a second 32-bit texel would need bytes 4 to 7, and the I4 texel 8
  // would need byte 4.
  EXPECT_EQ(texel_rgba(FMT_RGBA, SIZ_32B, b, 1).error(), "texel 1 past the end of 4 bytes");
  EXPECT_EQ(texel_rgba(FMT_I, SIZ_4B, b, 8).error(), "texel 8 past the end of 4 bytes");
  EXPECT_EQ(texel_rgba(FMT_CI, SIZ_8B, b, 0).error(), "unsupported texel format CI8");
}

TEST(Commands, DecodeFields) {
  // The low 20 bits of the second word, 0xD4A5B, hold ten bits for t and then ten for s, each as
  // clamp, mirror, mask and shift: 1 1 0101 0010 and 1 0 0101 1011. raw_format keeps the three
  // bits as sent, 7, where format gives 5.
  auto tile = std::get<cmd::SetTile>(decode_command(0xF5F80A07u, 0x07AD4A5Bu));
  EXPECT_EQ(tile.format, 5);
  EXPECT_EQ(tile.raw_format, 7);
  EXPECT_EQ(tile.size, 3);
  EXPECT_EQ(tile.line, 5);
  EXPECT_EQ(tile.tmem, 7);
  EXPECT_EQ(tile.tile, 7);
  EXPECT_EQ(tile.palette, 10);
  EXPECT_EQ(tile.clamp_t, 1);
  EXPECT_EQ(tile.mirror_t, 1);
  EXPECT_EQ(tile.mask_t, 5);
  EXPECT_EQ(tile.shift_t, 2);
  EXPECT_EQ(tile.clamp_s, 1);
  EXPECT_EQ(tile.mirror_s, 0);
  EXPECT_EQ(tile.mask_s, 5);
  EXPECT_EQ(tile.shift_s, 11);
  // Vertex numbers are stored times ten: 0x14 is 20, vertex 2, and 0x1E is 30, vertex 3.
  auto tri = std::get<cmd::Tri1>(decode_command(0xBF000000u, 0x0200141Eu));
  EXPECT_EQ(tri.a, 0);
  EXPECT_EQ(tri.b, 2);
  EXPECT_EQ(tri.c, 3);
  EXPECT_EQ(tri.flag, 2);
  // In the byte 0xF3 the high nibble is the count minus one and the low nibble the first vertex.
  auto vtx = std::get<cmd::Vtx>(decode_command(0x04F3003Fu, 0x06000010u));
  EXPECT_EQ(vtx.count, 16);
  EXPECT_EQ(vtx.first, 3);
  EXPECT_EQ(std::get<cmd::LoadTLUT>(decode_command(0xF0000000u, 0x0703C000u)).count, 16);
  EXPECT_TRUE(std::holds_alternative<cmd::Unknown>(decode_command(0x12000000u, 0)));
}

// Element i has its integer part at byte 2 * i and its fraction at 32 + 2 * i, both big-endian,
// and goes to row i / 4, column i % 4. The fraction always adds: -1.25 is -2 + 0xC000 / 65536 = -2
// + 0.75.
TEST(Commands, FixedMatrix) {
  std::array<std::uint8_t, 64> b{};
  // element 0 = 1.5 (int 1, frac 0x8000); element 5 = -1.25 (int -2 = 0xFFFE, frac 0xC000)
  b[0] = 0x00;
  b[1] = 0x01;
  b[32] = 0x80;
  b[33] = 0x00;
  b[10] = 0xFF;
  b[11] = 0xFE;
  b[42] = 0xC0;
  b[43] = 0x00;
  const Mat4 m = fixed_matrix(b);
  EXPECT_EQ(m[0][0], 1.5f);
  EXPECT_EQ(m[1][1], -1.25f);
  EXPECT_EQ(m[3][3], 0.0f);
}
