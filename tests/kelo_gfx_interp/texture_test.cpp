// Texture keys, the key byte string, the texture cache and its provider.
#include "kelo_gfx/texture.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"
#include "kelo_gfx/interp.h"

using namespace kelo_gfx;
using namespace kelo_gfx::texture;
using kelo_formats::tmem::TileDescriptor;
using kelo_formats::tmem::TileSize;
using kelo_formats::tmem::Tmem;

namespace {

// Line and address are in 64-bit TMEM words. The format is stored twice because the key takes the
// raw field while decoding uses the other. Masks, clamps and shifts keep the descriptor's defaults
// until a test sets them, except mirror_t, which is zeroed here.
TileDescriptor tile(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem_word,
                    std::uint8_t palette = 0) {
  TileDescriptor d;
  d.mirror_t = 0;
  d.format = fmt;
  d.raw_format = fmt;
  d.size = siz;
  d.line = line;
  d.tmem = tmem_word;
  d.palette = palette;
  return d;
}

// The call appends to the string, so it starts from a fresh one and the result holds this tile's
// bytes alone.
std::string key_string(const Tmem& t, std::uint8_t tile_index, std::uint32_t w, std::uint32_t h) {
  std::string s;
  append_key_bytes(s, t, tile_index, w, h);
  return s;
}

}  // namespace

// LookupHashMemo compares a key with fnv1a64 itself, so fixed values are needed to notice a change
// in the hash.
TEST(TextureKey, Fnv1aMatchesPublishedVectors) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(TextureKey, KeyOfASmallTileMatchesReference) {
  // An I8 4 x 2 tile with line 1 at word 0 over TMEM bytes 1..16. The byte string is
  // 04 01 00 00 | 04 00 00 00 | 02 00 00 00 | 01 .. 10, whose FNV-1a 64 was computed separately.
  Tmem t;
  for (int i = 0; i < 16; ++i) t.bytes[i] = static_cast<std::uint8_t>(i + 1);
  t.tiles[0] = tile(kelo_formats::FMT_I, kelo_formats::SIZ_8B, 1, 0);
  // Corners are inclusive and in quarter texels: 3 * 4 is column 3, which gives width 4, and 1 * 4
  // is row 1, which gives height 2.
  t.sizes[0] = TileSize{true, 0, 0, 3 * 4, 1 * 4};
  TextureCache cache;
  const TextureRef ref = cache.get(t, 0, false);
  ASSERT_TRUE(ref.present());
  EXPECT_EQ(ref.key, 0x7017f5c4122a0290ull);
  EXPECT_EQ(key_name(ref.key), "7017f5c4122a0290");
  // A 12-byte header, then two rows of one 8-byte word each.
  EXPECT_EQ(cache.last_key_bytes().size(), 12u + 16u);
  EXPECT_EQ(ref.width, 4u);
  EXPECT_EQ(ref.height, 2u);
}

TEST(TextureKey, KeyStringLengths) {
  struct Case {
    const char* name;
    std::uint8_t fmt, siz;
    // Bits 14 and 15 hold the palette mode, so 0x8000 and 0xC000 both turn the palette on.
    std::uint32_t othermode_h;
    std::size_t length;
  };
  const Case cases[] = {
      {"RGBA16 line 4", kelo_formats::FMT_RGBA, kelo_formats::SIZ_16B, 0, 12 + 512},
      {"CI4 with TLUT", kelo_formats::FMT_CI, kelo_formats::SIZ_4B, 0x8000, 12 + 512 + 2048},
      {"CI4 without TLUT", kelo_formats::FMT_CI, kelo_formats::SIZ_4B, 0, 12 + 512},
      {"RGBA32 twice", kelo_formats::FMT_RGBA, kelo_formats::SIZ_32B, 0, 12 + 512 + 512},
      // with the TLUT on, 4- and 8-bit RGBA tiles are palette indices and carry the palette
      {"RGBA8 with TLUT", kelo_formats::FMT_RGBA, kelo_formats::SIZ_8B, 0x8000, 12 + 512 + 2048},
      {"RGBA4 with TLUT", kelo_formats::FMT_RGBA, kelo_formats::SIZ_4B, 0xC000, 12 + 512 + 2048},
      {"RGBA8 without TLUT", kelo_formats::FMT_RGBA, kelo_formats::SIZ_8B, 0, 12 + 512},
      {"IA8 with TLUT", kelo_formats::FMT_IA, kelo_formats::SIZ_8B, 0x8000, 12 + 512},
  };
  for (const Case& c : cases) {
    Tmem t;
    t.othermode_h = c.othermode_h;
    t.tiles[0] = tile(c.fmt, c.siz, 4, 0);
    // Four words a row over 16 rows are 4 * 8 * 16 = 512 bytes. A palette adds 2048 bytes, and a
    // 32-bit tile takes 512 bytes from each half of TMEM.
    EXPECT_EQ(key_string(t, 0, 16, 16).size(), c.length) << c.name;
  }
  // line 0: taken from the width, ceil(16 * 16 / 64) = 4 words a row
  Tmem t;
  t.tiles[0] = tile(kelo_formats::FMT_RGBA, kelo_formats::SIZ_16B, 0, 0);
  EXPECT_EQ(key_string(t, 0, 16, 16).size(), 12u + 512u);
  // never more than the whole TMEM
  t.tiles[0].line = 64;
  // 64 words a row over 64 rows would be 32768 bytes, so the key is cut at the 4096 bytes TMEM
  // has.
  EXPECT_EQ(key_string(t, 0, 16, 64).size(), 12u + 4096u);
}

TEST(TextureKey, HeaderAndWrapping) {
  Tmem t;
  // Each 8-byte word is filled with its own index modulo 256, so a key byte tells which word it
  // was read from.
  for (int i = 0; i < 4096; ++i) t.bytes[i] = static_cast<std::uint8_t>(i / 8);
  // The palette mode is on, yet the length checked below has no room for a palette: IA tiles are
  // not indices, even with a palette number set.
  t.othermode_h = 3u << 14;
  t.tiles[2] = tile(kelo_formats::FMT_IA, kelo_formats::SIZ_8B, 1, 511, 9);
  t.tiles[2].raw_format = 7;  // the stored 3-bit field goes into the key
  const std::string s = key_string(t, 2, 0x0102, 2);
  ASSERT_EQ(s.size(), 12u + 16u);
  // The length 12 is passed because the literal contains zero bytes and would otherwise end at the
  // first one. Width 0x0102 has two different bytes, which shows that sizes are written low byte
  // first.
  EXPECT_EQ(s.substr(0, 12), std::string("\x07\x01\x09\x02\x02\x01\x00\x00\x02\x00\x00\x00", 12));
  // word 511, then word 0 again
  EXPECT_EQ(static_cast<std::uint8_t>(s[12]), 511 % 256);
  EXPECT_EQ(static_cast<std::uint8_t>(s[20]), 0);
  // the upper-half copy of a 32-bit tile wraps inside the upper half
  Tmem u;
  // Each byte holds its address divided by 256, so values below 8 come from the lower half of TMEM
  // and the rest from the upper half.
  for (int i = 0; i < 4096; ++i) u.bytes[i] = static_cast<std::uint8_t>(i >> 8);
  // Word 255 is the last one of the lower half, so the second row of each copy crosses a boundary.
  // The first copy runs on into 0x800, while the second goes from 0xFF8 back to 0x800 and not to
  // 0.
  u.tiles[0] = tile(kelo_formats::FMT_RGBA, kelo_formats::SIZ_32B, 1, 255);
  const std::string w = key_string(u, 0, 2, 2);
  ASSERT_EQ(w.size(), 12u + 16u + 16u);
  EXPECT_EQ(static_cast<std::uint8_t>(w[12]), 0x07);  // byte 0x7F8
  EXPECT_EQ(static_cast<std::uint8_t>(w[20]), 0x08);  // byte 0x800
  EXPECT_EQ(static_cast<std::uint8_t>(w[28]), 0x0F);  // byte 0x800 + 0x7F8
  EXPECT_EQ(static_cast<std::uint8_t>(w[36]), 0x08);  // wrapped to 0x800
}

TEST(TextureKey, SameTexelsAtOtherAddressShareKeyPaletteDoesNot) {
  Tmem a;
  for (int i = 0; i < 64; ++i) {
    a.bytes[i] = static_cast<std::uint8_t>(i * 3);
    a.bytes[0x400 + i] = static_cast<std::uint8_t>(i * 3);
  }
  a.tiles[0] = tile(kelo_formats::FMT_I, kelo_formats::SIZ_8B, 1, 0);
  // Word 0x80 is byte 0x400, where the same texels were written a second time.
  a.tiles[1] = tile(kelo_formats::FMT_I, kelo_formats::SIZ_8B, 1, 0x80);
  a.tiles[2] = tile(kelo_formats::FMT_CI, kelo_formats::SIZ_8B, 1, 0, 0);
  a.tiles[3] = tile(kelo_formats::FMT_CI, kelo_formats::SIZ_8B, 1, 0, 1);
  // The same 8 x 8 size for all four tiles, since width and height are part of the key and would
  // otherwise tell them apart.
  for (int i = 0; i < 4; ++i) a.sizes[i] = TileSize{true, 0, 0, 7 * 4, 7 * 4};
  TextureCache cache;
  EXPECT_EQ(cache.get(a, 0, false).key, cache.get(a, 1, false).key);
  EXPECT_NE(cache.get(a, 2, false).key, cache.get(a, 3, false).key);
  // The two intensity tiles share one image, and each of the two palette numbers has its own.
  EXPECT_EQ(cache.image_count(), 3u);
}

TEST(TextureKey, ExtentsScalesAndWraps) {
  EXPECT_EQ(tile_extent(0, 15 * 4, 5, 0), 32u);  // masked, unclamped: the mask decides
  // Mask 11 would give 2048 texels; extents stop at 1024.
  EXPECT_EQ(tile_extent(0, 15 * 4, 11, 0), 1024u);
  EXPECT_EQ(tile_extent(0, 15 * 4, 5, 1), 16u);  // clamped: the size record
  EXPECT_EQ(tile_extent(8, 4, 0, 0), 1u);        // lr < ul
  EXPECT_EQ(tile_extent(0, 0xFFF, 0, 0), 1024u);
  EXPECT_EQ(shift_scale(0), 1.0f);
  // Shifts up to 10 divide by a power of two, and those from 11 multiply by 2^(16 - shift): 11
  // gives 32 and 15 gives 2.
  EXPECT_EQ(shift_scale(10), 1.0f / 1024);
  EXPECT_EQ(shift_scale(11), 32.0f);
  EXPECT_EQ(shift_scale(15), 2.0f);
  EXPECT_EQ(key_name(0xABC), "0000000000000abc");

  Tmem t;
  t.tiles[0] = tile(kelo_formats::FMT_I, kelo_formats::SIZ_8B, 1, 0);
  t.tiles[0].mask_s = 3;
  t.tiles[0].mirror_s = 1;
  t.tiles[0].mask_t = 2;
  t.tiles[0].shift_s = 11;
  t.sizes[0] = TileSize{true, 4, 8, 7 * 4, 7 * 4};
  TextureCache cache;
  TextureRef r = cache.get(t, 0, true);
  // Mask 3 gives 1 << 3 = 8 columns and mask 2 gives 4 rows. The size record would say 7 and 6,
  // but without clamping the mask decides.
  EXPECT_EQ(r.width, 8u);
  EXPECT_EQ(r.height, 4u);
  // The s axis has its mirror bit set and gives 2; the t axis only repeats and gives 1.
  EXPECT_EQ(r.wrap_s, 2);
  EXPECT_EQ(r.wrap_t, 1);
  EXPECT_EQ(r.bilinear, 1);
  // Holds the s and t scales and then the tile origin in texels less half a texel: 4 / 4 - 0.5 and
  // 8 / 4 - 0.5.
  EXPECT_EQ(r.tile, (Vec4{32, 1, 1.0f - 0.5f, 2.0f - 0.5f}));
  // decoding used (0, 0)..(w - 1, h - 1) and left the size record as it was
  EXPECT_EQ(t.sizes[0], (TileSize{true, 4, 8, 7 * 4, 7 * 4}));
  const SharedImage* img = cache.find(r.key);
  ASSERT_TRUE(img);
  EXPECT_EQ((*img)->width, 8u);
  EXPECT_EQ((*img)->height, 4u);
  // No tile size was ever set here, so there is nothing to measure and the reference comes back
  // absent.
  Tmem empty;
  EXPECT_FALSE(cache.get(empty, 0, true).present());
}

TEST(TextureCache, MagentaOnDecodeFailureAndProviderOncePerKey) {
  kelo_test::LogCapture log({"kelo_gfx::texture"});
  Tmem t;
  t.tiles[0] = tile(kelo_formats::FMT_YUV, kelo_formats::SIZ_16B, 1, 0);
  t.sizes[0] = TileSize{true, 0, 0, 1 * 4, 0};
  TextureCache cache;
  int calls = 0;
  std::vector<std::uint8_t> seen;
  cache.set_provider([&](std::uint64_t, const TextureImage& decoded) -> std::optional<TextureImage> {
    ++calls;
    seen = decoded.rgba;
    return TextureImage{{1, 2, 3, 4}, 1, 1};
  });
  const TextureRef r = cache.get(t, 0, false);
  // The second request finds the key already cached, so neither the provider nor the decoder runs
  // again, and the warning stays single.
  cache.get(t, 0, false);
  EXPECT_EQ(calls, 1);
  // Two magenta texels: a lower right column of 1 gives width 2, and the row of 0 gives height 1.
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{255, 0, 255, 255, 255, 0, 255, 255}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "warning texture decode failed (unsupported texel format YUV16 on tile 0); using magenta"}));
  const SharedImage* img = cache.find(r.key);
  ASSERT_TRUE(img);
  EXPECT_EQ((*img)->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(r.width, 2u);  // the tile's size, whatever the replacement measures
}

TEST(TextureCache, LookupHashMemo) {
  // the tail rule: a single byte is XORed without mixing, so strings differing only there differ
  EXPECT_NE(lookup_hash("a"), lookup_hash("b"));
  EXPECT_NE(lookup_hash(std::string(32, 'x')), lookup_hash(std::string(33, 'x')));
  Tmem t;
  t.tiles[0] = tile(kelo_formats::FMT_I, kelo_formats::SIZ_8B, 1, 0);
  t.sizes[0] = TileSize{true, 0, 0, 7 * 4, 0};
  TextureCache cache;
  const auto k1 = cache.get(t, 0, false).key;
  EXPECT_EQ(cache.memo_entries(), 1u);
  // The memo counts the key string it stores: 12 header bytes and one row of 8.
  EXPECT_EQ(cache.memo_bytes(), 12u + 8u);
  // Filtering is not part of the key bytes, so the bilinear request meets the same memo entry and
  // adds none.
  EXPECT_EQ(cache.get(t, 0, true).key, k1);
  EXPECT_EQ(cache.memo_entries(), 1u);
  EXPECT_EQ(k1, fnv1a64(cache.last_key_bytes()));
}

// An Interp remembers the texture it worked out for a tile, and trusts that answer as long as its
// count of loads stands still. Code that changes TMEM without counting a load keeps getting the
// old reference.
TEST(TileMemo, ReusedUntilLoadOrTileChange) {
  kelo_test::Image img;
  img.raw(0x4000, std::vector<std::uint8_t>(64, 0x11));
  img.raw(0x5000, std::vector<std::uint8_t>(64, 0x22));
  // Tile 0 serves both for the load and for the lookup, and the 8 x 8 load also records the size
  // that the lookup needs.
  img.gfx(0, {gsDPSetTextureImage(G_IM_FMT_I, G_IM_SIZ_8b, 8, 0x4000u),
              gsDPSetTile(G_IM_FMT_I, G_IM_SIZ_8b, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0), gsDPLoadTile(0, 0, 0, 7 * 4, 7 * 4),
              gsSPEndDisplayList()});
  interp::Interp in;
  kelo_test::interpret(in, img, 0);
  const TextureRef a = in.tile_texture(0, false);
  ASSERT_TRUE(a.present());
  EXPECT_TRUE(in.tile_memo[0].filled);
  // overwrite TMEM behind the memo's back: the memo still answers until a load counts
  in.tmem.bytes[0] = 0x99;
  EXPECT_EQ(in.tile_texture(0, false).key, a.key);
  // Raising the count stands in for a real load: the next lookup builds the key again and sees the
  // changed byte.
  in.texture_loads += 1;
  EXPECT_NE(in.tile_texture(0, false).key, a.key);
}

TEST(TextureCache, MaskWrapsInsideTheClampedRange) {
  struct Case {
    const char* name;
    std::uint8_t mask_t, clamp_t, mirror_t;
    std::uint32_t height;
    // A mask of 1 has a period of two rows, so the clamped range shows 0, 1, 0, 1; mirrored, every
    // second period runs backwards and gives 0, 1, 1, 0.
    std::vector<int> rows;  // the TMEM row each image row shows
    // Four bytes are added only when the mask repeats inside the clamped range. Without them, a
    // wrapped tile and a plain one over equal bytes would share a key but need different images.
    std::size_t extra_key;  // key bytes beyond the plain tile's
  };
  const Case cases[] = {
      {"clamp, mask 1", 1, 1, 0, 8, {0, 1, 0, 1, 0, 1, 0, 1}, 4},
      {"clamp, mirrored mask 1", 1, 1, 1, 8, {0, 1, 1, 0, 0, 1, 1, 0}, 4},
      {"clamp, mask 2 on 6 rows", 2, 1, 0, 6, {0, 1, 2, 3, 0, 1}, 4},
      {"clamp, mask as large as the range", 3, 1, 0, 8, {0, 1, 2, 3, 4, 5, 6, 7}, 0},
      {"clamp only", 0, 1, 0, 8, {0, 1, 2, 3, 4, 5, 6, 7}, 0},
      {"mask 1 without clamp", 1, 0, 0, 2, {0, 1}, 0},
  };
  for (const Case& c : cases) {
    Tmem t;
    // RGBA16 rows of 8 texels (line 2); row r is red r, its odd rows stored with swapped halves
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 8; ++x) {
        const std::size_t at = ((16 * r + 2 * x) ^ ((r & 1) ? 4 : 0));
        // In a 16-bit texel red is the top five bits, so r << 3 is the high byte; the 1 in the low
        // byte is the alpha bit.
        t.bytes[at] = static_cast<std::uint8_t>(r << 3);
        t.bytes[at + 1] = 1;
      }
    t.tiles[0] = tile(kelo_formats::FMT_RGBA, kelo_formats::SIZ_16B, 2, 0);
    t.tiles[0].mask_t = c.mask_t;
    t.tiles[0].clamp_t = c.clamp_t;
    t.tiles[0].mirror_t = c.mirror_t;
    t.sizes[0] = TileSize{true, 0, 0, 7 * 4, static_cast<std::uint16_t>((c.height - 1) * 4)};
    TextureCache cache;
    const TextureRef ref = cache.get(t, 0, false);
    ASSERT_TRUE(ref.present()) << c.name;
    EXPECT_EQ(ref.height, c.height) << c.name;
    // A row is 16 bytes, so the first case has 12 + 16 * 8 + 4 = 144. Rows are counted by the
    // image height, even when the mask shows only some of them.
    EXPECT_EQ(cache.last_key_bytes().size(), 12 + 16 * c.height + c.extra_key) << c.name;
    const SharedImage* img = cache.find(ref.key);
    ASSERT_NE(img, nullptr) << c.name;
    ASSERT_EQ((*img)->height, c.height) << c.name;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      const int r = c.rows[y];
      // Five bits widen to eight by repeating the top bits: 7 becomes 56 | 1 = 57.
      const int red = (r << 3) | (r >> 2);
      EXPECT_EQ((*img)->rgba[4 * 8 * y], red) << c.name << " row " << y;
      // The last texel lies in the other half of the row from the first, so a half taken from the
      // wrong row would show.
      EXPECT_EQ((*img)->rgba[4 * (8 * y + 7)], red) << c.name << " row " << y << ", last texel";
    }
  }
}

// The cache keeps a key while TMEM's revision stands, so every way of writing TMEM must move the
// revision: after each, the key is the one a fresh cache works out from the bytes.
TEST(TextureCache, KeyFollowsTmemThroughEveryWritePath) {
  std::vector<std::uint8_t> image(0x1000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const std::uint32_t block = 0xF3000000u, tile_load = 0xF4000000u, tlut = 0xF0000000u;
  struct Case {
    const char* name;
    // The callable returns void, as fatal assertions require. A failing one leaves only the
    // callable, and the checks after the call still run.
    std::function<void(Tmem&)> write;
  };
  const Case cases[] = {
      {"LoadBlock", [&](Tmem& t) { ASSERT_FALSE(t.load_command(block, 0x070FF000u, image)); }},
      {"LoadTile", [&](Tmem& t) { ASSERT_FALSE(t.load_command(tile_load | 0x008008, 0x0703C03Cu, image)); }},
      {"LoadTLUT", [&](Tmem& t) { ASSERT_FALSE(t.load_command(tlut, 0x0703C000u, image)); }},
      {"a byte by index", [](Tmem& t) { t.bytes[5] ^= 0xFF; }},
      {"through data()", [](Tmem& t) { t.bytes.data()[40] ^= 0x0F; }},
      {"fill", [](Tmem& t) { t.bytes.fill(0x42); }},
      {"copy into begin()", [&](Tmem& t) { std::copy(image.begin() + 7, image.begin() + 99, t.bytes.begin()); }},
      {"reset",
       [](Tmem& t) {
         // Tiles and sizes are carried over so that the assignment changes only the contents; the
         // key must then differ because of the bytes, not because of the descriptor.
         Tmem fresh;
         fresh.tiles = t.tiles;
         fresh.sizes = t.sizes;
         t = fresh;
       }},
  };
  for (const Case& c : cases) {
    Tmem t;
    // A uniform fill that none of the writes reproduces, so that each of them changes bytes the
    // tile covers.
    t.bytes.fill(0x11);
    t.tiles[0] = tile(kelo_formats::FMT_RGBA, kelo_formats::SIZ_16B, 4, 0);
    t.sizes[0] = TileSize{true, 0, 0, 15 * 4, 15 * 4};
    t.tiles[7] = tile(kelo_formats::FMT_RGBA, kelo_formats::SIZ_16B, 4, 0);  // the loads' tile
    // The load commands take their source format and width from here, so it has to come before the
    // write.
    t.set_image(kelo_formats::decode_settimg(0xFD100000u | 31, 0));
    TextureCache cache;
    const std::uint64_t before = cache.get(t, 0, false).key;
    // The repeat makes sure the cache answers from what it remembers before the write tries to
    // make that stale.
    ASSERT_EQ(cache.get(t, 0, false).key, before) << c.name;
    c.write(t);
    // A cache with no memory gives the reference key.
    TextureCache fresh;
    const std::uint64_t after = fresh.get(t, 0, false).key;
    // Guards the check that follows: had the write left the key unchanged, a stale answer would
    // pass as a correct one.
    EXPECT_NE(after, before) << c.name;
    EXPECT_EQ(cache.get(t, 0, false).key, after) << c.name;
  }
}

// Loads that repeat those of an earlier task put TMEM back under the revisions it had then; loads
// of other bytes, or of the same bytes onto other TMEM contents, give the keys a fresh interpreter
// gives.
TEST(TextureCache, KeysAcrossTasksFollowTheImageBytes) {
  kelo_test::Image img;
  for (std::uint32_t i = 0; i < 0x800; ++i) img.u8(0x4000 + i, static_cast<std::uint8_t>(i * 7));
  for (std::uint32_t i = 0; i < 0x800; ++i) img.u8(0x5000 + i, static_cast<std::uint8_t>(i * 3 + 1));
  // Loads 256 texels of two bytes, which are 512 bytes or 64 words. A second load at word 64
  // therefore starts where one at word 0 ends.
  auto load = [](std::uint32_t at, std::uint32_t tmem_word) {
    return std::vector<Gfx>{gsDPSetTextureImage(G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, at),
                            gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, tmem_word, G_TX_LOADTILE, 0, 0, 0, 0, 0, 0, 0),
                            gsDPLoadBlock(G_TX_LOADTILE, 0, 0, 255, 0x800 / 4)};
  };
  auto frame = [&](std::uint32_t first, std::uint32_t second) {
    std::vector<Gfx> list = load(first, 0);
    for (const Gfx& g : load(second, 64)) list.push_back(g);
    // The macros expand to an initialiser, so the type in front is what makes it a value that can
    // be pushed.
    list.push_back(Gfx gsDPSetTile(G_IM_FMT_RGBA, G_IM_SIZ_16b, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // 16 x 32 texels at four words a row are 1024 bytes, exactly the two blocks, so a change in
    // either one reaches the key.
    list.push_back(Gfx gsDPSetTileSize(0, 0, 0, 15 * 4, 31 * 4));
    list.push_back(Gfx gsSPEndDisplayList());
    return list;
  };
  // Writes the list over the previous one at address 0 and runs it. The image is shared by all
  // runs, so a byte changed in it is seen by every later one.
  auto key_after = [&](interp::Interp& in, const std::vector<Gfx>& list) {
    img.gfx(0, list);
    kelo_test::interpret(in, img, 0);
    return in.tile_texture(0, false).key;
  };
  // A new interpreter has no earlier revisions to fall back on, so its key is the reference for
  // the kept one.
  auto fresh_key = [&](std::uint32_t first, std::uint32_t second) {
    interp::Interp fresh;
    return key_after(fresh, frame(first, second));
  };
  interp::Interp kept;
  const std::uint64_t ab = key_after(kept, frame(0x4000, 0x5000));
  EXPECT_EQ(ab, fresh_key(0x4000, 0x5000));
  EXPECT_EQ(key_after(kept, frame(0x4000, 0x5000)), ab);
  // The same two blocks in the other order: each load has been seen before, but not onto these
  // TMEM contents.
  const std::uint64_t ba = key_after(kept, frame(0x5000, 0x4000));
  EXPECT_EQ(ba, fresh_key(0x5000, 0x4000));
  const std::uint64_t aa = key_after(kept, frame(0x4000, 0x4000));
  EXPECT_EQ(aa, fresh_key(0x4000, 0x4000));
  img.u8(0x5010, 0xEE);  // the second image changes under the same commands
  const std::uint64_t ab2 = key_after(kept, frame(0x4000, 0x5000));
  EXPECT_EQ(ab2, fresh_key(0x4000, 0x5000));
  EXPECT_EQ(key_after(kept, frame(0x4000, 0x5000)), ab2);
  // The keys must also differ from each other, or the equalities above would hold even if the
  // image bytes were ignored.
  EXPECT_NE(ab, ab2);
  EXPECT_NE(ab, ba);
  EXPECT_NE(ab, aa);
}
