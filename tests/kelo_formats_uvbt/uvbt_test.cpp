/*
 * Checks the reader of UVBT pictures stage by stage: parse_comm on a bare COMM block, parse on a
 * walked form, deinterleave on the pixel bytes and to_rgba on the result. Most blocks come from
 * comm, which adds to a header as many pixel bytes as it asks for. The round trip uses the tools'
 * writer instead, with quantise giving the expected colours. The last test runs the stages over
 * the pictures in the demo ROM.
 */
#include "kelo_formats/uvbt.h"

#include <gtest/gtest.h>

#include "../../demo/include/demo_rom_layout.h"
#include "support/rom_fixtures.h"
#include "writer.h"

namespace {

using kelo_test::Bytes;
namespace uvbt = kelo_formats::uvbt;
namespace tools = kelo_tools;

Bytes comm_header(std::uint16_t format, std::uint16_t depth, std::uint16_t width, std::uint16_t stride,
                  std::uint16_t height, std::uint16_t tw, std::uint16_t th) {
  Bytes b;
  // The order of the list is the order in the block. Seven 16-bit fields make 14 bytes, so the
  // pixel data starts at 0xe, the offset seen in the messages below.
  for (std::uint16_t v : {format, depth, width, stride, height, tw, th}) tools::put16(b, v);
  return b;
}

// A COMM block whose pixel data is exactly what the header asks for, filled with `fill`.
Bytes comm(std::uint16_t format, std::uint16_t depth, std::uint16_t width, std::uint16_t stride, std::uint16_t height,
           std::uint16_t tw, std::uint16_t th, std::size_t padding = 0) {
  Bytes b = comm_header(format, depth, width, stride, height, tw, th);
  // The division rounds down: 3 x 3 texels of 4 bits are 36 bits and get 4 bytes. The cast comes
  // first so that the product is formed in std::size_t.
  const std::size_t p = std::size_t(stride) * depth * height / 8;
  // 13 is odd, so the pattern repeats only after 256 bytes, and the two halves of a swapped word
  // differ.
  for (std::size_t i = 0; i < p; ++i) b.push_back(std::uint8_t(i * 13 + 1));
  b.resize(b.size() + padding, 0);
  return b;
}

// If the block parses after all, the test is marked as failed and an empty text returned, because
// error() must not be read from a result that holds a value.
std::string error_of(const Bytes& b) {
  auto r = uvbt::parse_comm(b);
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error();
}

TEST(UvbtParse, HeaderErrors) {
  // The two numbers are the offset of the read that failed and the bytes it needed. With 13 bytes
  // the seventh field starts at 0xc and has one byte of its two.
  EXPECT_EQ(error_of({}), "UVBT COMM truncated at 0x0+2");
  Bytes thirteen = comm_header(0, 16, 4, 4, 4, 4, 4);
  thirteen.resize(13);
  EXPECT_EQ(error_of(thirteen), "UVBT COMM truncated at 0xc+2");
  EXPECT_EQ(error_of(comm(0, 24, 4, 4, 4, 4, 4)), "bad UVBT header: depth 24, tile 4x4");
  EXPECT_EQ(error_of(comm(3, 8, 4, 4, 4, 0, 4)), "bad UVBT header: depth 8, tile 0x4");
  EXPECT_EQ(error_of(comm(3, 8, 4, 4, 4, 4, 0)), "bad UVBT header: depth 8, tile 4x0");
  // 4 x 4 texels of 16 bits need 32 bytes from 0xe; one is taken away.
  Bytes short_pixels = comm(0, 16, 4, 4, 4, 4, 4);
  short_pixels.pop_back();
  EXPECT_EQ(error_of(short_pixels), "UVBT COMM truncated at 0xe+32");
}

// Up to 7 bytes may follow the pixels, provided they are all zero. The last case has 3, with the
// middle one set, and the message counts all three.
TEST(UvbtParse, TrailingBytes) {
  EXPECT_TRUE(uvbt::parse_comm(comm(0, 16, 4, 4, 4, 4, 4, 7)).has_value());
  EXPECT_EQ(error_of(comm(0, 16, 4, 4, 4, 4, 4, 8)), "UVBT COMM: 8 unexpected trailing bytes");
  Bytes dirty = comm(0, 16, 4, 4, 4, 4, 4, 3);
  dirty[dirty.size() - 2] = 1;
  EXPECT_EQ(error_of(dirty), "UVBT COMM: 3 unexpected trailing bytes");
}

TEST(UvbtParse, TileGrid) {
  // Width 100 with tile width 32: 4 columns, the last 4 wide; height 77 with tile height 16: 5 rows,
  // the last 13 high. Stride covers 4 whole tile columns.
  auto r = uvbt::parse_comm(comm(3, 8, 100, 128, 77, 32, 16));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->tiles.size(), 20u);
  // The members are offset, width, height, x and y. The tile shows 4 texels per row but is stored
  // at the full tile width of 32, so the offsets advance by 32 * 16.
  EXPECT_EQ(r->tiles[3], (uvbt::UvbtTile{3 * 32 * 16, 4, 16, 96, 0}));
  EXPECT_EQ(r->tiles[4], (uvbt::UvbtTile{4 * 32 * 16, 32, 16, 0, 16}));
  // Sixteen tiles of 512 bytes come first, then three of the last row, which is 13 high: 8192 +
  // 1248 = 9440. This tile's own 416 bytes end at 9856, exactly the 128 * 77 bytes there are.
  EXPECT_EQ(r->tiles[19], (uvbt::UvbtTile{16 * 32 * 16 + 3 * 32 * 13, 4, 13, 96, 64}));
  EXPECT_EQ(r->pixels.size(), 128u * 77);
  // Stride too small for the tiles' full-width rows.
  EXPECT_EQ(error_of(comm(3, 8, 100, 100, 77, 32, 16)), "tiles need 9856 bytes, have 7700");
  // A 14-byte block whose stride of 0 asks for no pixel data but whose tiles would need gigabytes
  // (and 194 million tiles): refused before anything is allocated.
  EXPECT_EQ(error_of({0x46, 0x4b, 0x00, 0x04, 0xfd, 0xef, 0x00, 0x00, 0x46, 0x0e, 0x00, 0x01, 0x00, 0x06}),
            "tiles need 582917769 bytes, have 0");
  // One 4-bit texel per tile takes no byte of its own: the count of tiles is bounded by the texels.
  EXPECT_EQ(error_of(comm(3, 4, 65535, 2, 65535, 1, 1)),
            "4294836225 tiles, more than the 131070 texels of the pixel data");
  // 16 tiles for 16 texels: the bound on the tile count is inclusive.
  EXPECT_TRUE(uvbt::parse_comm(comm(3, 4, 4, 4, 4, 1, 1)).has_value());
  // No picture, no tiles.
  auto empty = uvbt::parse_comm(comm(0, 16, 0, 0, 0, 8, 8));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->tiles.empty());
  auto img = empty->to_rgba();
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 0u);
  EXPECT_TRUE(img->rgba.empty());
}

TEST(UvbtDeinterleave, OddRowsOfWholeWordRows) {
  struct Case {
    std::uint16_t format, depth, tw;
    bool swapped;
  };
  // A row is swapped if it is a whole number of 8-byte words and the depth is not 32. The RGBA32
  // case has 16-byte rows and is still left alone.
  const Case cases[] = {
      {3, 16, 4, true},    // IA16, 8-byte rows
      {0, 16, 8, true},    // RGBA16
      {0, 16, 6, false},   // 12-byte rows
      {0, 32, 4, false},   // RGBA32 never
      {4, 8, 8, true},     // I8
      {0x13, 8, 8, true},  // upper format bits play no part
  };
  for (const Case& c : cases) {
    // A single tile of two rows, with the stride equal to the tile width, so the second half of
    // the data is the one odd row.
    auto u = uvbt::parse_comm(comm(c.format, c.depth, c.tw, c.tw, 2, c.tw, 2));
    ASSERT_TRUE(u.has_value()) << u.error();
    const Bytes d = u->deinterleave();
    const std::size_t row = std::size_t(c.tw) * c.depth / 8;
    EXPECT_TRUE(std::equal(d.begin(), d.begin() + std::ptrdiff_t(row), u->pixels.begin())) << "even row kept";
    if (c.swapped) {
      EXPECT_EQ(d[row], u->pixels[row + 4]) << c.format << "/" << c.depth;
      EXPECT_EQ(d[row + 4], u->pixels[row]);
    } else {
      EXPECT_EQ(d, u->pixels) << c.format << "/" << c.depth << " tile " << c.tw;
    }
  }
}

// Pictures written by the build's UVBT writer convert back to the pixels at the format's precision.
TEST(UvbtToRgba, RoundTripThroughTheWriter) {
  // Several sizes are no multiple of the tile size, to cover cut-off edge tiles: 80 x 77 in tiles
  // of 32 leaves a last column 16 wide and a last row 13 high.
  const tools::UvbtSpec specs[] = {
      {tools::RGBA, 16, 80, 77, 32, 32}, {tools::RGBA, 32, 13, 9, 8, 4}, {tools::IA, 16, 10, 10, 4, 3},
      {tools::IA, 8, 40, 20, 16, 8},     {tools::IA, 4, 16, 6, 16, 6},   {tools::I, 8, 10, 10, 10, 10},
      {tools::I, 4, 32, 8, 16, 2},
  };
  // Each channel follows its own formula, so exchanged channels or misplaced tiles change the
  // result. The casts wrap the values at 256.
  auto pixel = [](int x, int y) {
    return tools::Rgba{std::uint8_t(x * 37 + y), std::uint8_t(y * 11), std::uint8_t(x ^ y), std::uint8_t(x * y * 7)};
  };
  for (const tools::UvbtSpec& s : specs) {
    const Bytes b = tools::uvbt_comm(s, pixel);
    auto u = uvbt::parse_comm(b);
    ASSERT_TRUE(u.has_value()) << u.error();
    auto img = u->to_rgba();
    ASSERT_TRUE(img.has_value()) << img.error();
    ASSERT_EQ(img->width, s.width);
    ASSERT_EQ(img->height, s.height);
    // Counts the wrong pixels and checks once, instead of one failure for each pixel.
    int wrong = 0;
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        const tools::Rgba want = tools::quantise(s.format, s.depth, pixel(x, y));
        const std::uint8_t* got = img->rgba.data() + 4 * (std::size_t(y) * s.width + x);
        if (got[0] != want.r || got[1] != want.g || got[2] != want.b || got[3] != want.a) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << s.format << "/" << s.depth << " " << s.width << "x" << s.height;
  }
}

// parse_comm accepts these format and depth pairs; to_rgba is what refuses them. The message shows
// the format field whole, so 0x12 reads 18.
TEST(UvbtToRgba, UnsupportedFormats) {
  struct Case {
    std::uint16_t format, depth;
    const char* text;
  };
  const Case cases[] = {
      {2, 8, "unsupported blit format 2/8"},   {0x12, 4, "unsupported blit format 18/4"},
      {1, 16, "unsupported blit format 1/16"}, {0, 8, "unsupported blit format 0/8"},
      {5, 16, "unsupported blit format 5/16"}, {4, 16, "unsupported blit format 4/16"},
  };
  for (const Case& c : cases) {
    auto u = uvbt::parse_comm(comm(c.format, c.depth, 4, 4, 2, 4, 2));
    ASSERT_TRUE(u.has_value()) << u.error();
    auto img = u->to_rgba();
    ASSERT_FALSE(img.has_value());
    EXPECT_EQ(img.error(), c.text);
  }
  // 4-bit texels with an odd texel count: the last texel's byte is missing.
  auto odd = uvbt::parse_comm(comm(4, 4, 3, 3, 3, 3, 3));
  ASSERT_TRUE(odd.has_value()) << odd.error();
  // 9 texels need 5 bytes and the block has 4. The format itself is supported, but the message is
  // the same as for one that is not.
  EXPECT_EQ(odd->to_rgba().error(), "unsupported blit format 4/4");
}

TEST(UvbtParseForm, TypeAndComm) {
  auto walk = [](const Bytes& f) { return kelo_rom::form::walk(f, 0).value(); };
  const Bytes c = comm(0, 16, 4, 4, 4, 4, 4);
  // The unprintable fourth byte of the type appears as "?" in the message.
  EXPECT_EQ(uvbt::parse(walk(tools::form("UVB\x01", {tools::block("COMM", c)}))).error(), "not a UVBT file (UVB?)");
  EXPECT_EQ(uvbt::parse(walk(tools::form("UVBT", {tools::block("HEAD", c)}))).error(), "UVBT without COMM block");
  // The first COMM counts, also when compressed.
  auto r = uvbt::parse(walk(tools::form("UVBT", {tools::gzip_block("COMM", c), tools::block("COMM", {1})})));
  // The second COMM has a single byte and would fail as truncated, so success means it was not
  // used.
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->width, 4);
}

// The demo ROM's file index: the controller pictures where the artwork looks for them.
TEST(UvbtDemoRom, FileIndexPictures) {
  const Bytes rom = kelo_test::read_file(kelo_test::demo_rom("demo.z64"));
  auto index = kelo_rom::form::walk(rom, DEMO_ROM_FILE_INDEX);
  ASSERT_TRUE(index.has_value()) << index.error().text();
  const kelo_rom::form::Block* tabl = index->find(kelo_rom::form::Tag::of("TABL"));
  ASSERT_NE(tabl, nullptr);
  // The files lie one after another from here. The index holds just types and sizes, so each
  // position is the sum of the sizes before it.
  std::uint64_t at = DEMO_ROM_FILES;
  int number = 0;
  std::vector<std::pair<int, std::pair<std::uint32_t, std::uint32_t>>> sizes;
  // An entry is 8 bytes: a 4-letter type and a big-endian size. The condition keeps a last
  // incomplete entry from being read.
  for (std::size_t e = 0; e + 8 <= tabl->data.size(); e += 8) {
    const auto* p = tabl->data.data() + e;
    const std::uint32_t size = std::uint32_t(p[4]) << 24 | std::uint32_t(p[5]) << 16 | std::uint32_t(p[6]) << 8 | p[7];
    if (std::equal(p, p + 4, "UVBT")) {
      auto f = kelo_rom::form::walk(rom, at);
      ASSERT_TRUE(f.has_value()) << number << ": " << f.error().text();
      auto u = uvbt::parse(*f);
      ASSERT_TRUE(u.has_value()) << number << ": " << u.error();
      auto img = u->to_rgba();
      ASSERT_TRUE(img.has_value()) << number << ": " << img.error();
      sizes.push_back({number, {img->width, img->height}});
      // Counts the UVBT files alone, so picture 11 below is the twelfth UVBT, not entry 11 of the
      // index.
      ++number;
    }
    // Must run for files of other types too, or each later picture would be looked for at the
    // wrong place.
    at += size;
  }
  EXPECT_EQ(number, 28);
  EXPECT_EQ(sizes.at(11).second, (std::pair<std::uint32_t, std::uint32_t>{80, 77}));
}

}  // namespace
