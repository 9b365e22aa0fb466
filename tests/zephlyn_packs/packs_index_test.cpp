// The text side of texture packs: names of key-named PNGs, index files, index paths and the bridge
// table.
#include <gtest/gtest.h>

#include "zephlyn/packs/index.h"

using namespace zephlyn::packs;

// Each row gives a file name, its expected stem and the key read from that stem. One extension is
// removed, in any letter case, so "x.png.png" style names keep the inner ".png" and give no key.
// ".png" has a stem that is present but empty, which differs from having no stem.
TEST(PackNames, PngStemsAndKeys) {
  const struct {
    std::string_view name;
    std::optional<std::string_view> stem;
    std::optional<std::uint64_t> key;
  } cases[] = {
      {"0123456789ABCDEF.PNG", "0123456789ABCDEF", 0x0123456789abcdefull},
      {"0123456789abcdef.png", "0123456789abcdef", 0x0123456789abcdefull},
      {"0123456789abcdef.png.png", "0123456789abcdef.png", std::nullopt},
      {"0123456789abcde.png", "0123456789abcde", std::nullopt},
      {"0123456789abcdeg.png", "0123456789abcdeg", std::nullopt},
      {"x.PnG", "x", std::nullopt},
      {"x.pngs", std::nullopt, std::nullopt},
      {"x.pn", std::nullopt, std::nullopt},
      {"png", std::nullopt, std::nullopt},
      {".png", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(png_stem(c.name), c.stem) << c.name;
    // The key is asked for only when a stem exists, because dereferencing an empty optional is
    // undefined.
    EXPECT_EQ(c.stem ? key_of_stem(*c.stem) : std::nullopt, c.key) << c.name;
  }
}

TEST(PackNames, HexKeysAndPackHashes) {
  // The limit is on the value, not on the digit count: 22 digits that are mostly zeros give 1,
  // while the 17 digits of 10000000000000000 are 2^64 and give nothing.
  EXPECT_EQ(parse_hex_u64("00000000000012ab"), 0x12abu);
  EXPECT_EQ(parse_hex_u64("+FFFFFFFFFFFFFFFF"), UINT64_MAX);
  EXPECT_EQ(parse_hex_u64("0000000000000000000001"), 1u);  // leading zeros
  // One leading plus is accepted, but a second one, a minus, a 0x prefix, inner spaces and input
  // without digits are not.
  for (std::string_view bad : {"", "+", "-1", "0x12", "10000000000000000", "12 3", "++1"})
    EXPECT_EQ(parse_hex_u64(bad), std::nullopt) << bad;

  // Two forms pass: 16 hex digits, or 8 hex digits followed by two number fields, each after a
  // '#'.
  for (std::string_view good : {"0123456789abcdef", "1a2b3c4d#2#1", "1a2b3c4d#123#0", "1a2b3c4d#100#200"})
    EXPECT_TRUE(is_pack_hash(good)) << good;
  // Each entry misses a form by one detail, such as an empty field, a third field, 7 hex digits in
  // front, or 15 or 17 digits in all.
  for (std::string_view bad : {"1a2b3c4d#2", "1a2b3c4d##1", "1a2b3c4#2#1", "1a2b3c4d#2#", "1a2b3c4d#2#1#3",
                               "1a2b3c4d#x#1", "0123456789abcde", "0123456789abcdefa", "0123456789abcdeg", ""})
    EXPECT_FALSE(is_pack_hash(bad)) << bad;
}

TEST(PackText, TrimIsUnicodeAndLowerIsAscii) {
  // U+3000 and U+00A0 take several bytes in UTF-8, so a trim that tested single bytes for white
  // space would leave them in place.
  EXPECT_EQ(trim("\u3000 \tab c\u00a0\n"), "ab c");
  EXPECT_EQ(trim("\u2003"), "");
  EXPECT_EQ(trim("\xff "), "\xff");  // invalid bytes are kept
  EXPECT_EQ(ascii_lower("AbC\u00c4"), "abc\u00c4");
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\uFFFDz");
  // C0 80 is an overlong encoding of NUL, which UTF-8 forbids.
  EXPECT_FALSE(valid_utf8("\xc0\x80"));
  EXPECT_TRUE(valid_utf8("\u00e9\U0001F600"));
}

TEST(PackIndex, ReadsPathsAndStringHashes) {
  // Three of the seven elements survive. The number, the blank path, the numeric path and the
  // object without a path are dropped without failing the whole parse.
  auto entries = parse_index(R"({"textures": [
      {"path": "a.png", "hashes": {"rt64": "AB", "rice": "1a2b3c4d#2#1"}},
      7,
      {"path": "   "},
      {"path": 5},
      {"hashes": {"rt64": "x"}},
      {"path": " lead.png", "hashes": {"rt64": 12, "rice": ""}},
      {"path": "b", "hashes": []}
    ], "other": 1}  )");
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].path, "a.png");
  EXPECT_EQ((*entries)[0].rt64, "AB");
  EXPECT_EQ((*entries)[0].rice, "1a2b3c4d#2#1");
  // White space decides only whether a path counts as blank; a path that is kept retains its
  // leading space.
  EXPECT_EQ((*entries)[1].path, " lead.png");
  // A hash that is not a string is absent, while an empty string is present and empty.
  EXPECT_EQ((*entries)[1].rt64, std::nullopt);
  EXPECT_EQ((*entries)[1].rice, "");
  EXPECT_EQ((*entries)[2].path, "b");
  EXPECT_EQ((*entries)[2].rt64, std::nullopt);

  // Valid JSON without a "textures" array is an empty index, not an error.
  for (std::string_view other : {"[]", "{}", R"({"textures": {}})", "3"}) {
    auto e = parse_index(other);
    ASSERT_TRUE(e) << other;
    EXPECT_TRUE(e->empty()) << other;
  }
}

TEST(PackIndex, ParseErrorsGiveThePosition) {
  auto e = parse_index("{\"textures\": [\n  {\"path\": tru}\n]}");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("syntax error")) << e.error();
  EXPECT_TRUE(e.error().ends_with(" at line 2 column 15")) << e.error();
  auto trailing = parse_index("{} x");
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().ends_with(" at line 1 column 4")) << trailing.error();
  EXPECT_FALSE(parse_index(""));
  // What the reader quotes of the file is shown escaped, its controls (which it writes as <U+XXXX>) and
  // bidirectional controls the one way every text from outside is, and a backslash doubled.
  auto odd = parse_index("{\"textures\": [{\"path\": \"a\\\\b\xe2\x80\xae\x1b[2J");
  // The column counts bytes: the bidirectional control fills columns 29 to 31, which puts the
  // escape byte at 32.
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(),
            R"(syntax error while parsing value - invalid string: control character U+001B (ESC) must be escaped to )"
            R"(\u001B; last read: '"a\\\\b\xe2\x80\xae\x1b' at line 1 column 32)");
}

TEST(PackIndex, PathRules) {
  // A missing extension or .DDS becomes .png, while .jpg and a bare final dot stay. A ".."
  // component is refused even where the path would end up inside, as in "a\..\wall.png".
  const struct {
    std::string_view path;
    std::optional<std::string> rel;
  } cases[] = {
      {"textures\\wall.DDS", "textures/wall.png"},
      {"./textures/wall.png", "textures/wall.png"},
      {"textures/wall", "textures/wall.png"},
      {"textures/.hidden", "textures/.hidden.png"},
      {"a.b/wall.jpg", "a.b/wall.jpg"},
      {"wall.", "wall."},
      {" lead.png", " lead.png"},
      {"../wall.png", std::nullopt},
      {"textures/../../wall.png", std::nullopt},
      {"a\\..\\wall.png", std::nullopt},
      {"/wall.png", std::nullopt},
      {"\\wall.png", std::nullopt},
      {"\\\\server\\share\\wall.png", std::nullopt},
      {"C:/wall.png", std::nullopt},
      {"c:wall.png", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(index_relative_path(c.path), c.rel) << c.path;
}

TEST(PackBridge, AcceptedRowsAndFirstRowPerKey) {
  const auto rows = parse_bridge(
      "# comment,0000000000000001\r\n"
      "1A2B3C4D#2#1, 00000000000012AB\r\n"
      "1a2b3c4d#2,0000000000000002\n"
      "1a2b3c4d##1,0000000000000003\n"
      "1a2b3c4#2#1,0000000000000004\n"
      "0123456789abcdef,10000000000000000\n"
      "no comma here\n"
      "  0123456789ABCDEF , +ff , extra, fields\n"
      "fedcba9876543210,FF\n"
      "aaaaaaaaaaaaaaaa,-1\n"
      "bbbbbbbbbbbbbbbb,\n"
      "\n"
      "cccccccccccccccc,12ab");
  // Keys are compared as numbers, so "FF" repeats "+ff" and the unterminated last row repeats 12AB
  // despite its missing zeros. Both later rows are dropped, and the accepted hashes come out
  // trimmed and in lower case.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, 0x12abu);
  EXPECT_EQ(rows[0].hash, "1a2b3c4d#2#1");
  EXPECT_EQ(rows[1].key, 0xffu);
  EXPECT_EQ(rows[1].hash, "0123456789abcdef");
}
