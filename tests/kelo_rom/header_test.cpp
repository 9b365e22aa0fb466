/*
 * Checks how header::parse classifies the first 64 bytes of a file: not an N64 ROM, the supported
 * US game, the same game from another region, or another game. The tests build a big-endian header
 * with a chosen name and country code, reorder its bytes into the other two layouts where needed,
 * and compare the whole verdict, its kind and its text.
 */
#include "kelo_rom/header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kelo_rom/rom.h"
#include "support/rom_fixtures.h"

namespace {

using kelo_rom::header::HeaderVerdict;
using Kind = HeaderVerdict::Kind;
using kelo_test::Bytes;

// A big-endian 64-byte header with the name (padded with `pad`) and country code, followed by a
// little more data.
Bytes header(const std::string& name, char country, char pad = ' ') {
  // The zeroed buffer gets the magic word at 0, the name in 20 bytes from 0x20 and the country
  // code at 0x3E. The resize pads a short name and would cut a longer one.
  Bytes b(128, 0);
  b[0] = 0x80, b[1] = 0x37, b[2] = 0x12, b[3] = 0x40;
  std::string n = name;
  n.resize(20, pad);
  std::copy(n.begin(), n.end(), b.begin() + 0x20);
  b[0x3E] = std::uint8_t(country);
  return b;
}

// Swaps the bytes of each pair, so the magic 80 37 12 40 becomes 37 80 40 12.
Bytes as_v64(Bytes b) {
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}
// Reverses each group of four, so 80 37 12 40 becomes 40 12 37 80.
Bytes as_n64(Bytes b) {
  for (std::size_t i = 0; i + 3 < b.size(); i += 4)
    std::reverse(b.begin() + std::ptrdiff_t(i), b.begin() + std::ptrdiff_t(i) + 4);
  return b;
}

TEST(HeaderParse, NotN64) {
  Bytes short_header = header("HELVANE 64", 'E');
  // One byte below the minimum: the magic is still valid, so only the length can cause the
  // refusal.
  short_header.resize(63);
  EXPECT_EQ(kelo_rom::header::parse(short_header).kind, Kind::NotN64);
  Bytes zip(64, 0);
  zip[0] = 'P', zip[1] = 'K', zip[2] = 3, zip[3] = 4;
  EXPECT_EQ(kelo_rom::header::parse(zip).kind, Kind::NotN64);
  EXPECT_EQ(kelo_rom::header::parse({}).kind, Kind::NotN64);
}

TEST(HeaderParse, UsRomInEveryLayout) {
  const Bytes be = header("HELVANE 64", 'E');
  for (const Bytes& b : {be, as_v64(be), as_n64(be)}) {
    EXPECT_EQ(kelo_rom::header::parse(b), (HeaderVerdict{Kind::UsRom, ""}));
  }
  // Exactly 64 bytes are enough.
  EXPECT_EQ(kelo_rom::header::parse(std::span(be).first(64)).kind, Kind::UsRom);
}

TEST(HeaderParse, Regions) {
  const std::pair<char, const char*> cases[] = {
      {'J', "Japanese"}, {'P', "European"}, {'D', "non-US"}, {'\0', "non-US"}};
  for (auto [code, text] : cases) {
    // In this layout the country code sits at 0x3D instead of 0x3E, so the right region appears
    // only if the parser undoes the reordering first.
    EXPECT_EQ(kelo_rom::header::parse(as_n64(header("HELVANE 64", code))), (HeaderVerdict{Kind::OtherRegion, text}))
        << code;
  }
}

TEST(HeaderParse, NameKey) {
  struct Case {
    std::string name;
    char pad;
    HeaderVerdict expect;
  };
  // The first rows show that case, spaces and underscores do not count and that more text may
  // follow the game's name. The later ones show how another game's name is reported: trailing
  // padding removed, control and non-ASCII bytes escaped, backslashes doubled. One literal is
  // split because C and D would otherwise be read as more digits of the \xff escape.
  const Case cases[] = {
      {"HELVANE_64 DELUXE", ' ', {Kind::UsRom, ""}},
      {"Helvane 64", '\0', {Kind::UsRom, ""}},
      {"h e l v a n e 6 4", ' ', {Kind::UsRom, ""}},
      {"", ' ', {Kind::OtherGame, ""}},
      {"ZEPHLYN DEMO", ' ', {Kind::OtherGame, "ZEPHLYN DEMO"}},
      {"HELVANE 65", '\0', {Kind::OtherGame, "HELVANE 65"}},
      {"AB\xff"
       "CD",
       ' ',
       {Kind::OtherGame, "AB\\xffCD"}},
      {"GAME\x1b[2J\\", ' ', {Kind::OtherGame, "GAME\\x1b[2J\\\\"}},
      {"SPACE INSIDE  ", '\0', {Kind::OtherGame, "SPACE INSIDE"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kelo_rom::header::parse(header(c.name, 'E', c.pad)), c.expect) << c.name;
  }
}

TEST(HeaderParse, TheDemoRomIsAnotherGame) {
  const Bytes demo = kelo_test::read_file(kelo_test::demo_rom("demo.v64"));
  EXPECT_EQ(kelo_rom::header::parse(demo), (HeaderVerdict{Kind::OtherGame, "ZEPHLYN DEMO"}));
}

}  // namespace
