#include "kelo_rom/mio0.h"

#include <gtest/gtest.h>

#include <random>

#include "mio0_encode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}

// MIO0 data from its parts: the header with D, then layout words, back-references and literals,
// with the stream offsets pointing at them.
Bytes mio0(std::uint32_t d, const std::vector<std::uint32_t>& layout, const Bytes& backrefs, const Bytes& literals) {
  Bytes b = {'M', 'I', 'O', '0'};
  put32(b, d);
  const std::uint32_t bpos = 16 + 4 * std::uint32_t(layout.size());
  put32(b, bpos);
  put32(b, bpos + std::uint32_t(backrefs.size()));
  for (auto w : layout) put32(b, w);
  b.insert(b.end(), backrefs.begin(), backrefs.end());
  b.insert(b.end(), literals.begin(), literals.end());
  return b;
}

std::string error_of(const Bytes& b) {
  auto r = kelo_rom::mio0::decompress(b);
  EXPECT_FALSE(r.has_value());
  return r ? "" : r.error().text();
}

TEST(Mio0, HeaderErrors) {
  EXPECT_EQ(error_of({}), "missing MIO0 header");
  EXPECT_EQ(error_of(Bytes(15, 0)), "missing MIO0 header");
  Bytes wrong = mio0(0, {}, {}, {});
  wrong[3] = '1';
  EXPECT_EQ(error_of(wrong), "missing MIO0 header");
}

TEST(Mio0, EmptyOutputReadsNoLayoutWord) {
  auto r = kelo_rom::mio0::decompress(mio0(0, {}, {}, {}));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
}

TEST(Mio0, RepeatedByteFromOneBackReference) {
  // literal 'x', then distance 1 length 18: the byte 19 times.
  auto r = kelo_rom::mio0::decompress(mio0(19, {0x80000000}, {0xF0, 0x00}, {'x'}));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, Bytes(19, 'x'));
}

TEST(Mio0, CopyIsCutAtDeclaredLength) {
  auto r = kelo_rom::mio0::decompress(mio0(5, {0xC0000000}, {0xF0, 0x01}, {'a', 'b'}));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, (Bytes{'a', 'b', 'a', 'b', 'a'}));
}

TEST(Mio0, DecodingStopsAtDeclaredLength) {
  // Trailing junk after the streams and unused layout bits are ignored.
  Bytes b = mio0(2, {0xFFFFFFFF}, {}, {'p', 'q', 'r'});
  b.insert(b.end(), {1, 2, 3});
  auto r = kelo_rom::mio0::decompress(b);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Bytes{'p', 'q'}));
}

TEST(Mio0, StreamErrors) {
  // First back-reference with nothing before it.
  EXPECT_EQ(error_of(mio0(4, {0x00000000}, {0x00, 0x00}, {})), "MIO0 backref before start of output");
  // Distance 2 after one byte.
  EXPECT_EQ(error_of(mio0(4, {0x80000000}, {0x00, 0x01}, {'a'})), "MIO0 backref before start of output");
  // No layout word at all: the position of the missing word.
  EXPECT_EQ(error_of(mio0(1, {}, {}, {})), "read past end at 0x10");
  // Layout says literal, but the literal stream starts at the end of the data.
  EXPECT_EQ(error_of(mio0(1, {0x80000000}, {}, {})), "MIO0 literal read out of range");
  // One literal, then a back-reference whose stream holds a single byte before the end.
  Bytes short_backref = mio0(2, {0x80000000}, {}, {'a'});
  short_backref[11] = 20;  // back-references at 20 (the literal 'a' is the last byte)
  short_backref[15] = 20;
  EXPECT_EQ(error_of(short_backref), "MIO0 backref read out of range");
  // A header claiming 4 GiB from 20 bytes fails cleanly rather than allocating.
  EXPECT_EQ(error_of(mio0(0xFFFFFFFF, {0xFFFFFFFF}, {}, {})), "MIO0 literal read out of range");
}

TEST(Mio0, LiteralRunsAcrossWordsAndBackReferences) {
  Bytes lits(40);
  for (std::size_t i = 0; i < lits.size(); ++i) lits[i] = std::uint8_t('A' + i);
  struct Case {
    const char* what;
    std::uint32_t d;
    std::vector<std::uint32_t> layout;
    Bytes backrefs;
    std::size_t literals;  // the first that many of lits
    Bytes want;
  } cases[] = {
      {"a whole word, then into the next",
       36,
       {0xFFFFFFFF, 0xF0000000},
       {},
       36,
       Bytes(lits.begin(), lits.begin() + 36)},
      {"cut at the declared length", 5, {0xFFFFFFFF}, {}, 40, Bytes(lits.begin(), lits.begin() + 5)},
      // Bits 11 0 11: two literals, a copy of 3 from 2 back, two literals.
      {"a run, a copy, a run", 7, {0xD8000000}, {0x00, 0x01}, 4, {'A', 'B', 'A', 'B', 'A', 'C', 'D'}},
  };
  for (const Case& c : cases) {
    const Bytes used(lits.begin(), lits.begin() + std::ptrdiff_t(c.literals));
    auto r = kelo_rom::mio0::decompress(mio0(c.d, c.layout, c.backrefs, used));
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.what;
  }
  // A run that reaches past the end of the data fails, whatever it copied before.
  EXPECT_EQ(error_of(mio0(8, {0xFF000000}, {}, Bytes(lits.begin(), lits.begin() + 5))),
            "MIO0 literal read out of range");
}

TEST(Mio0, StreamsAreBoundedOnlyByTheData) {
  // The back-reference stream offset points into the literal stream: both read the same bytes.
  Bytes b = {'M', 'I', 'O', '0'};
  put32(b, 3);
  put32(b, 20);
  put32(b, 20);
  put32(b, 0x80000000);  // literal, then back-reference
  b.insert(b.end(), {0x00, 0x00});
  auto r = kelo_rom::mio0::decompress(b);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // literal 0x00; back-reference read at 20 = 0x0000: length 3 cut at D, distance 1.
  EXPECT_EQ(*r, (Bytes{0, 0, 0}));
}

TEST(Mio0, RoundTripThroughTheBuildCompressor) {
  std::mt19937 rng(7);
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(17), std::size_t(5000), std::size_t(70000)}) {
    Bytes data(size);
    // Mixed: runs, repeats from far back, and noise.
    for (std::size_t i = 0; i < size; ++i) {
      const unsigned k = rng() % 10;
      data[i] = k < 3                ? std::uint8_t(rng())
                : k < 6 && i >= 4000 ? data[i - 4000]
                : k < 8 && i         ? data[i - 1]
                                     : std::uint8_t(i);
    }
    const Bytes packed = kelo_tools::mio0_compress(data);
    auto r = kelo_rom::mio0::decompress(packed);
    ASSERT_TRUE(r.has_value()) << size << ": " << r.error().text();
    EXPECT_EQ(*r, data) << size;
  }
}

}  // namespace
