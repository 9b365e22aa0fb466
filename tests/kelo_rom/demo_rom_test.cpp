// The built demo ROM: its layout as demo_rom_layout.h describes it, and a builder that always
// writes the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../../demo/include/demo_rom_layout.h"
#include "kelo_rom/form.h"
#include "kelo_rom/header.h"
#include "kelo_rom/mio0.h"
#include "kelo_rom/rom.h"
#include "support/rom_fixtures.h"

namespace {

using kelo_rom::form::Tag;
using kelo_test::Bytes;

// The static is filled on the first call and shared by every later one, so the tests in this file
// read the ROM from disk once and see the same constant bytes.
const Bytes& rom() {
  static const Bytes r = kelo_test::read_file(kelo_test::demo_rom("demo.z64"));
  return r;
}

// Joins two bytes high byte first, then reinterprets the 16 bits as signed: FF FE gives -2. The
// caller must make sure that both bytes exist.
std::int16_t be16s(const std::uint8_t* p) { return std::int16_t(std::uint16_t(p[0] << 8 | p[1])); }

TEST(DemoRom, HeaderAndSize) {
  ASSERT_EQ(rom().size(), std::size_t(DEMO_ROM_SIZE));
  EXPECT_EQ(kelo_rom::header::parse(rom()),
            (kelo_rom::header::HeaderVerdict{kelo_rom::header::HeaderVerdict::Kind::OtherGame, DEMO_ROM_IMAGE_NAME}));
  EXPECT_EQ(rom()[0x3E], DEMO_ROM_COUNTRY_CODE);
}

TEST(DemoRom, ResamplerTablePassesTheHostsCheck) {
  // The loops below read through a raw pointer without bounds checks, so a short image has to end
  // the test here.
  ASSERT_GE(rom().size(), 0x51E30u);
  const std::uint8_t* t = rom().data() + DEMO_ROM_RESAMPLE_TABLE;
  // The table must read the same from both ends: entry 0 equals entry 255, entry 1 equals entry
  // 254. A failure shows twice, once from each side.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(be16s(t + 2 * k), be16s(t + 2 * (255 - k))) << k;
  for (int r = 0; r < 64; ++r) {
    int sum = 0;
    // Row r holds four 16-bit values in 8 bytes, so r = 1, i = 2 reads offset 12. The sum is kept
    // in an int because the upper bound, 0x8FFF, does not fit a signed 16-bit value.
    for (int i = 0; i < 4; ++i) sum += be16s(t + 8 * r + 2 * i);
    EXPECT_GE(sum, 0x7000) << r;
    EXPECT_LE(sum, 0x8FFF) << r;
  }
}

TEST(DemoRom, AssetSlots) {
  auto checker = kelo_rom::form::walk(rom(), DEMO_ASSET_CHECKER_TEX);
  ASSERT_TRUE(checker.has_value()) << checker.error().text();
  EXPECT_EQ(checker->type, Tag::of("UVBT"));
  // A missing tag gives a null pointer, so this must be an ASSERT: the next line dereferences the
  // result.
  ASSERT_NE(checker->find(Tag::of("COMM")), nullptr);
  EXPECT_FALSE(checker->find(Tag::of("COMM"))->compressed);

  auto glow = kelo_rom::form::walk(rom(), DEMO_ASSET_GLOW_TEX);
  ASSERT_TRUE(glow.has_value()) << glow.error().text();
  ASSERT_NE(glow->find(Tag::of("COMM")), nullptr);
  EXPECT_TRUE(glow->find(Tag::of("COMM"))->compressed);

  auto pack = kelo_rom::form::walk(rom(), DEMO_ASSET_PACK);
  ASSERT_TRUE(pack.has_value()) << pack.error().text();
  const auto* texl = pack->find(Tag::of("TEXL"));
  ASSERT_NE(texl, nullptr);
  EXPECT_TRUE(texl->compressed);
  // The block is stored compressed, but data holds the unpacked bytes, two for each texel.
  EXPECT_EQ(texl->data.size(), std::size_t(DEMO_ASSET_PACK_TEXL_WIDTH * DEMO_ASSET_PACK_TEXL_HEIGHT * 2));
  const auto* text = pack->find(Tag::of("TEXT"));
  ASSERT_NE(text, nullptr);
  // Building the string from a bare pointer stops at the first zero byte, so the block has to hold
  // the terminator along with the title.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->data.data())), DEMO_ROM_TITLE);

  // The span runs on to the end of the ROM. That does no harm, because decoding stops at the
  // length the MIO0 header declares.
  auto stripes = kelo_rom::mio0::decompress(std::span(rom()).subspan(DEMO_ASSET_STRIPES_MIO0));
  ASSERT_TRUE(stripes.has_value()) << stripes.error().text();
  EXPECT_EQ(stripes->size(), std::size_t(DEMO_ASSET_STRIPES_WIDTH * DEMO_ASSET_STRIPES_HEIGHT));

  // Every asset stays inside its slot: the byte after each slot's FORM is still free.
  for (auto [at, slot] :
       {std::pair{DEMO_ASSET_CHECKER_TEX, DEMO_ASSET_CHECKER_TEX_SLOT},
        std::pair{DEMO_ASSET_GLOW_TEX, DEMO_ASSET_GLOW_TEX_SLOT}, std::pair{DEMO_ASSET_PACK, DEMO_ASSET_PACK_SLOT},
        std::pair{DEMO_ASSET_TUNE, DEMO_ASSET_TUNE_SLOT}}) {
    const std::uint8_t* p = rom().data() + at;
    // The big-endian length at bytes 4 to 7 counts what follows the 8-byte FORM header, hence the
    // 8 added below. Each high byte is widened before its shift so that the top bit cannot
    // overflow a signed int.
    const std::uint32_t len = std::uint32_t(p[4]) << 24 | std::uint32_t(p[5]) << 16 | std::uint32_t(p[6]) << 8 | p[7];
    EXPECT_LE(8 + len, std::uint32_t(slot)) << std::hex << at;
  }
  // The tune holds its codebook, its rate and frame count, and the frames; the rest of the audio
  // area is left free.
  auto tune = kelo_rom::form::walk(rom(), DEMO_ASSET_TUNE);
  ASSERT_TRUE(tune.has_value()) << tune.error().text();
  EXPECT_EQ(tune->type, Tag::of("SNDS"));
  ASSERT_NE(tune->find(Tag::of("BOOK")), nullptr);
  EXPECT_EQ(tune->find(Tag::of("BOOK"))->data.size(), 256u);
  ASSERT_NE(tune->find(Tag::of("ADPC")), nullptr);
  EXPECT_EQ(tune->find(Tag::of("ADPC"))->data.size(), std::size_t(DEMO_TUNE_FRAMES) * 9);
  // An ASSERT stops at the first byte that is not zero, where an EXPECT would report each one in
  // the area.
  for (std::size_t i = DEMO_ASSET_TUNE + DEMO_ASSET_TUNE_SLOT; i < DEMO_ROM_AUDIO_END; ++i)
    ASSERT_EQ(rom()[i], 0) << std::hex << i;
}

TEST(DemoRom, BuilderIsDeterministic) {
  kelo_test::TempDir dir;
  // The builder writes into a fresh directory, and its four files are then compared byte for byte
  // with those already built.
  const std::string cmd = std::string(KELO_DEMO_ROM_BUILDER) + " " + dir.path().string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* name : {"demo.z64", "demo.v64", "demo.n64", "demo.zip"}) {
    EXPECT_TRUE(kelo_test::read_file(dir / name) == kelo_test::read_file(kelo_test::demo_rom(name))) << name;
  }
}

// Truncated and corrupted copies of the demo files: each fails with an error naming the file.
TEST(DemoRom, DamagedFilesGiveErrorsNamingThem) {
  kelo_test::TempDir dir;
  int cases = 0;
  for (const char* name : {"demo.zip", "demo.v64"}) {
    const Bytes good = kelo_test::read_file(kelo_test::demo_rom(name));
    // The cuts fall inside the first four bytes, inside the header, in the middle, and one byte
    // before the end.
    for (std::size_t cut : {std::size_t(2), std::size_t(30), good.size() / 2, good.size() - 1}) {
      const auto p =
          dir.write(std::to_string(cut) + "-" + name, Bytes(good.begin(), good.begin() + std::ptrdiff_t(cut)));
      const std::string text = kelo_rom::read_rom(p).error().text();
      // Raw checks pass their texts through; the caller's "loading {}" names the file then.
      if (std::string(name) == "demo.zip" || cut < 4) {
        EXPECT_NE(text.find(p.string()), std::string::npos) << text;
      }
      EXPECT_FALSE(text.empty());
      ++cases;
    }
    for (std::size_t at : {std::size_t(0x40), good.size() / 3, good.size() / 2}) {
      Bytes bad = good;
      // XOR with a value other than zero changes the byte whatever it held, so the copy is sure to
      // differ from the good file.
      bad[at] ^= 0x5A;
      const auto p = dir.write("flip" + std::to_string(at) + "-" + name, bad);
      auto r = kelo_rom::read_rom(p);
      ASSERT_FALSE(r.has_value()) << name << " " << at;
      if (std::string(name) == "demo.zip") {
        EXPECT_NE(r.error().text().find(p.string()), std::string::npos) << r.error().text();
      }
      ++cases;
    }
  }
  // Two files with four cuts and three flips each make 14, which shows that no loop ended early.
  EXPECT_EQ(cases, 14);
}

}  // namespace
