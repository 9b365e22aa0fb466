// The text module: the decoder's lengths and maximal subparts, lossy conversion, white space and
// lower-casing.
#include "kelo_base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, DecodeGivesTheSequenceOrTheMaximalSubpart) {
  const struct {
    std::string in;
    size_t length;  // of the well-formed sequence at 0, or 0
    size_t bad;     // the maximal subpart when ill-formed
    char32_t cp = 0;
    // clang-format off
  } cases[] = {
      {"A", 1, 1, U'A'},
      {"\xC3\xA9", 2, 1, U'\u00E9'},
      {"\xE2\x82\xAC", 3, 1, U'\u20AC'},
      {"\xF0\x9F\x98\x80", 4, 1, U'\U0001F600'},
      {"\xE2\x82" "A", 0, 2},          // a cut three-byte sequence is one error
      {"\xF0\x9F\x98", 0, 3},          // cut at the end
      {"\xC0\xAF", 0, 1},              // C0 and C1 start nothing
      {"\xE0\x80\x80", 0, 1},          // overlong: the second byte is out of range
      {"\xED\xA0\x80", 0, 1},          // a surrogate
      {"\xF4\x90\x80\x80", 0, 1},      // above U+10FFFF
      {"\x80", 0, 1},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    size_t bad = 0;
    EXPECT_EQ(kelo::utf8_decode(c.in, 0, cp, bad), c.length) << c.in;
    if (c.length) EXPECT_EQ(cp, c.cp) << c.in;
    else EXPECT_EQ(bad, c.bad) << c.in;
  }
  EXPECT_EQ(kelo::utf8_lossy("\xE2\x82" "A"), "\uFFFD" "A");
  EXPECT_EQ(kelo::utf8_lossy("a\xC0\xAF" "b\xF0\x9F\x98"), "a\uFFFD\uFFFD" "b\uFFFD");
}

TEST(Text, AppendUtf8RoundTrips) {
  for (char32_t cp : {U'\0', U'~', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string s;
    kelo::append_utf8(s, cp);
    char32_t back = 0;
    EXPECT_EQ(kelo::utf8_decode(s, 0, back), s.size());
    EXPECT_EQ(back, cp);
  }
}

TEST(Text, TrimTakesUnicodeWhiteSpaceAndStopsAtBrokenBytes) {
  EXPECT_EQ(kelo::trim_white_space("\u3000\u00A0 x y\u2028\t"), "x y");
  EXPECT_EQ(kelo::trim_white_space("\u200B x"), "\u200B x");  // zero width space is not white space
  EXPECT_EQ(kelo::trim_white_space(" \xA0 x"), "\xA0 x");       // a lone continuation byte stops it
  EXPECT_EQ(kelo::trim_white_space(" \t\r\n"), "");
}

TEST(Text, LowerCasing) {
  EXPECT_EQ(kelo::lowercase("Xbox \xC3\x84RGER \xC4\xB0" "ZMIR"), "xbox \xC3\xA4rger i\xCC\x87zmir");
  EXPECT_EQ(kelo::lowercase("A\xFF" "B\xE2\x82" "C"), "a\xFF" "b\xE2\x82" "c");  // broken bytes kept as they are
  EXPECT_EQ(kelo::lowercase_first("\xCE\xA3\xCE\xA3"), "\xCF\x83\xCE\xA3");
  EXPECT_EQ(kelo::lowercase_first("\xFF" "A"), "\xFF" "A");
}

}  // namespace

// clang-format on