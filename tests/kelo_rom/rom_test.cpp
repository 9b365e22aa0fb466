/*
 * Exercises the path from a file on disk to an accepted ROM image: reading, telling a zip from a
 * raw file, picking the one ROM member, checking size and byte order, and comparing the SHA-1
 * digest. Most cases write a small damaged or unusual file into a temporary directory and compare
 * the error text, which tells which check refused it. Cases that expect success need the demo ROM
 * to be the accepted image and skip otherwise. Zip cases share a fixture that remembers the path
 * of the last archive, since the messages contain it.
 */
#include "kelo_rom/rom.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/rom_fixtures.h"

namespace {

namespace fs = std::filesystem;
using kelo_test::Bytes;
using kelo_test::TempDir;
using kelo_test::ZipMember;

// Loaded once and shared by the tests as the expected big-endian image. It is const, so a test
// that wants to alter bytes must take a copy.
const Bytes& demo_image() {
  static const Bytes image = kelo_test::read_file(kelo_test::demo_rom("demo.z64"));
  return image;
}

// Tests that need the demo ROM to be accepted skip when the build accepts another digest.
#define REQUIRE_DEMO_DIGEST()                                                                 \
  do {                                                                                        \
    if (kelo_rom::sha1_hex(demo_image()) != kelo_rom::US_ROM_SHA1)                            \
      GTEST_SKIP() << "this build accepts " << kelo_rom::US_ROM_SHA1 << ", not the demo ROM"; \
  } while (0)

// If the read succeeds by mistake, this records a failure and returns an empty string, so error()
// is not called on a result that holds a value.
std::string error_of(const fs::path& path) {
  auto r = kelo_rom::read_rom(path);
  EXPECT_FALSE(r.has_value()) << path;
  return r ? std::string() : r.error().text();
}

// A zero-filled file with a valid first word passes the byte-order check, so size and digest rules
// can be tested without a real ROM. The size must be at least that of the magic, since the copy
// does not check it.
Bytes with_magic(std::size_t size, std::initializer_list<std::uint8_t> magic = {0x80, 0x37, 0x12, 0x40}) {
  Bytes b(size, 0);
  std::copy(magic.begin(), magic.end(), b.begin());
  return b;
}

TEST(ReadRom, ThreeByteOrdersAndZipGiveOneImage) {
  // The macro has to stand in the test body itself: GTEST_SKIP returns from the function it is
  // written in, so inside a helper the test would carry on.
  REQUIRE_DEMO_DIGEST();
  ASSERT_EQ(demo_image().size(), 0x100000u);
  for (const char* name : {"demo.z64", "demo.v64", "demo.n64", "demo.zip"}) {
    auto r = kelo_rom::read_rom(kelo_test::demo_rom(name));
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error().text();
    // Comparing inside EXPECT_TRUE makes a mismatch report the file's name without dumping image
    // bytes.
    EXPECT_TRUE(*r == demo_image()) << name;
    EXPECT_EQ(kelo_rom::sha1_hex(*r), kelo_rom::US_ROM_SHA1) << name;
  }
  // The other layouts really are different files.
  EXPECT_NE(kelo_test::read_file(kelo_test::demo_rom("demo.v64")), demo_image());
  // Without these two checks the loop above would also pass if the builder wrote the same
  // big-endian bytes under each name.
  EXPECT_NE(kelo_test::read_file(kelo_test::demo_rom("demo.n64")), demo_image());
}

TEST(ReadRom, LayoutIsTakenFromTheFirstWordNotTheName) {
  REQUIRE_DEMO_DIGEST();
  TempDir dir;
  // .n64 bytes named .z64, and a zip named .v64.
  const auto a = dir.write("wrong-name.z64", kelo_test::read_file(kelo_test::demo_rom("demo.n64")));
  // Both names promise a layout the bytes do not have, so a reader that went by the extension
  // would fail on them.
  const auto b = dir.write("archive.v64", kelo_test::read_file(kelo_test::demo_rom("demo.zip")));
  for (const auto& p : {a, b}) {
    auto r = kelo_rom::read_rom(p);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(*r == demo_image());
  }
}

TEST(ReadRom, SizeRules) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expect;  // "{}" stands for the path
  };
  // Under four bytes there is no first word to look at, and that message carries the path. 4095 is
  // one below the minimum; 4098 is above it but leaves 2 when divided by 4. The PNG signature
  // comes with a valid size, so there only the first word is at fault.
  const Case cases[] = {
      {"empty.z64", {}, "file is too small to be an N64 ROM (0 bytes): {}"},
      {"three.z64", {0x80, 0x37, 0x12}, "file is too small to be an N64 ROM (3 bytes): {}"},
      {"4095.z64", with_magic(4095), "file is too small or misaligned to be an N64 ROM (4095 bytes)"},
      {"4098.z64", with_magic(4098), "file is too small or misaligned to be an N64 ROM (4098 bytes)"},
      {"png.z64", with_magic(4096, {0x89, 0x50, 0x4e, 0x47}), "not an N64 ROM (unknown header magic [89, 50, 4e, 47])"},
  };
  for (const Case& c : cases) {
    const fs::path p = dir.write(c.name, c.bytes);
    std::string expect = c.expect;
    // The temporary directory's path is known only at run time, so the placeholder is filled in
    // here.
    if (auto at = expect.find("{}"); at != std::string::npos) expect.replace(at, 2, p.string());
    EXPECT_EQ(error_of(p), expect) << c.name;
  }
}

// The limit is 64 * 1024 * 1024 = 67108864 bytes. A file of exactly that size gets as far as the
// digest and fails there, which proves that the size test let it through.
TEST(ReadRom, SixtyFourMebibytesPassTheSizeTestOneMoreByteDoesNot) {
  TempDir dir;
  const fs::path exact = dir / "exact.z64";
  kelo_test::write_sparse(exact, 67108864, with_magic(4));
  // The streamed text is evaluated only when the check fails, so a passing run reads this large
  // file once.
  EXPECT_TRUE(error_of(exact).starts_with("unsupported ROM (sha1 ")) << error_of(exact);
  const fs::path over = dir / "over.z64";
  kelo_test::write_sparse(over, 67108865, with_magic(4));
  EXPECT_EQ(error_of(over), over.string() + " is too large to be an N64 ROM (67108865 bytes)");
}

TEST(ReadRom, WrongDigestNamesBoth) {
  TempDir dir;
  // This copies the shared image, so the flipped bit does not reach other tests. The flip is far
  // behind the first word, which leaves the digest as the only check that can fail.
  Bytes rom = demo_image();
  rom[0x1000] ^= 1;
  const std::string digest = kelo_rom::sha1_hex(rom);
  EXPECT_EQ(
      error_of(dir.write("modified.z64", rom)),
      "unsupported ROM (sha1 " + digest + "); only Helvane 64 (USA) is supported, expected " + kelo_rom::US_ROM_SHA1);
}

// The io flag separates failures of the system, such as a missing file or a directory in its
// place, from verdicts about the bytes that were read.
TEST(ReadRom, FilesThatCannotBeReadAreInputOutputErrors) {
  TempDir dir;
  auto missing = kelo_rom::read_rom(dir / "missing.z64");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "reading ROM " + (dir / "missing.z64").string() + ": No such file or directory");
  EXPECT_TRUE(missing.error().io);

  auto folder = kelo_rom::read_rom(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "reading ROM " + dir.path().string() + ": Is a directory");
  EXPECT_TRUE(folder.error().io);

  // A verdict about the bytes is not.
  auto small = kelo_rom::read_rom(dir.write("small.z64", with_magic(4095)));
  ASSERT_FALSE(small.has_value());
  EXPECT_FALSE(small.error().io);
}

TEST(ReadRom, PathsAreShownWithTheirBadBytesControlsAndBackslashesEscaped) {
  TempDir dir;
  // The two-byte content leads to the message that includes the path. The name holds an invalid
  // UTF-8 byte, an escape character and a backslash; the first two must appear as \x sequences and
  // the last one doubled.
  const fs::path p = dir.write("bad\xff\x1b[2J\\.z64", {1, 2});
  EXPECT_EQ(error_of(p),
            "file is too small to be an N64 ROM (2 bytes): " + dir.path().string() + "/bad\\xff\\x1b[2J\\\\.z64");
}

TEST(IsRomMember, NameRule) {
  struct Case {
    const char* name;
    bool ok;
  };
  // The ending counts in either case and needs its dot, so a bare "z64" is refused. "__MACOSX/"
  // excludes a member only at the start of the name, and "._" only at the start of its last part,
  // which is why "x__MACOSX/g.z64" passes.
  const Case cases[] = {
      {"game.z64", true},           {"GAME.Z64", true},        {"dir/game.n64", true}, {"a.V64", true},
      {"__MACOSX/game.z64", false}, {"dir/._game.z64", false}, {"._game.z64", false},  {"game.z64.txt", false},
      {"game.zip", false},          {"dir/", false},           {"z64", false},         {"x__MACOSX/g.z64", true},
  };
  for (const Case& c : cases) EXPECT_EQ(kelo_rom::is_rom_member(c.name), c.ok) << c.name;
}

// The edit runs after name and data are set, so it can override any field of the member. An empty
// function tests as false and is not called.
ZipMember zm(std::string name, Bytes data, const std::function<void(ZipMember&)>& edit = {}) {
  ZipMember m;
  m.name = std::move(name);
  m.data = std::move(data);
  if (edit) edit(m);
  return m;
}

class ReadZip : public testing::Test {
 protected:
  // Each call overwrites the same archive.zip, so only the latest archive exists on disk.
  std::string error_of_zip(const std::vector<ZipMember>& members, bool zip64 = false) {
    last = dir.write("archive.zip", kelo_test::make_zip(members, zip64));
    return error_of(last);
  }
  // A failed read is recorded and gives empty bytes, so the caller's comparison with the demo
  // image fails as well.
  Bytes image_of_zip(const std::vector<ZipMember>& members, bool zip64 = false) {
    last = dir.write("archive.zip", kelo_test::make_zip(members, zip64));
    auto r = kelo_rom::read_rom(last);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return r ? *r : Bytes{};
  }
  std::string p() const { return last.string(); }

  TempDir dir;
  // It starts with the path both helpers write to because EXPECT_EQ may evaluate p() before the
  // call that writes the archive; either order then gives the same text. It must stay below dir,
  // since members are initialised in the order of declaration and this one uses dir.
  fs::path last = dir / "archive.zip";
};

TEST_F(ReadZip, MetadataAndOtherFilesAreSkipped) {
  REQUIRE_DEMO_DIGEST();
  // The first member has a ROM ending but lies under __MACOSX/, so counting it would make two. The
  // one left is deflated and byte-swapped, so it has to be unpacked first and reordered after
  // that.
  const Bytes image = image_of_zip({
      zm("__MACOSX/._GAME.Z64", Bytes{0, 5, 22, 7}),
      zm("readme.txt", Bytes{'h', 'i'}),
      zm("sub/", Bytes{}),
      zm("sub/GAME.Z64", kelo_test::read_file(kelo_test::demo_rom("demo.v64")), [](ZipMember& m) { m.deflate = true; }),
  });
  EXPECT_TRUE(image == demo_image());
}

TEST_F(ReadZip, StoredDeflateAndZip64MembersAllRead) {
  REQUIRE_DEMO_DIGEST();
  EXPECT_TRUE(image_of_zip({zm("a.z64", demo_image())}) == demo_image());
  EXPECT_TRUE(image_of_zip({zm("a.z64", demo_image(), [](ZipMember& m) { m.deflate = true; })}) == demo_image());
  // Here zip64 is set on the member itself; the last check sets it for the whole archive instead.
  EXPECT_TRUE(image_of_zip({zm("a.n64", kelo_test::read_file(kelo_test::demo_rom("demo.n64")), [](ZipMember& m) {
                m.deflate = true;
                m.zip64 = true;
              })}) == demo_image());
  EXPECT_TRUE(image_of_zip({zm("a.z64", demo_image())}, /*zip64=*/true) == demo_image());
}

TEST_F(ReadZip, ExactlyOneRomMember) {
  // The message lists every entry in archive order, not just the ROM members. The one-byte
  // contents would fail the size check, so this text also shows that members are counted before
  // their data is judged.
  EXPECT_EQ(
      error_of_zip({zm("a.z64", Bytes{1}), zm("notes.txt", Bytes{2}), zm("b.n64", Bytes{3})}),
      "zip archive " + p() + " must contain exactly one ROM member (.z64/.n64/.v64), found 2: a.z64, notes.txt, b.n64");
  EXPECT_EQ(error_of_zip({zm("readme.txt", Bytes{1}), zm("__MACOSX/._a.z64", Bytes{2})}),
            "zip archive " + p() +
                " must contain exactly one ROM member (.z64/.n64/.v64), found 0: readme.txt, __MACOSX/._a.z64");
  // An archive without entries does not begin with a local header: it is taken for a raw file.
  EXPECT_EQ(error_of_zip({}), "file is too small or misaligned to be an N64 ROM (22 bytes)");
  // One that begins with a local header its directory does not list has no names at all.
  Bytes orphan = kelo_test::make_zip({zm("a.z64", with_magic(4096))});
  // An archive without entries is just the 22-byte end record, which is reused here as the tail of
  // the orphan.
  const Bytes empty = kelo_test::make_zip({});
  // A local header has 30 fixed bytes, then the 5 of "a.z64" and 4096 of data, 4131 in all.
  // Cutting there drops the original directory and end record.
  const std::size_t local_len = 30 + 5 + 4096;
  orphan.resize(local_len);
  orphan.insert(orphan.end(), empty.begin(), empty.end());
  // The offset field takes four bytes and starts 6 before the end of the record. 4131 is 0x1023,
  // so 0x23 and 0x10 go in, low byte first, and the upper two bytes stay zero. The entry count is
  // still zero, so the directory lists nothing.
  orphan[orphan.size() - 6] = std::uint8_t(local_len);  // directory offset: right after the entry
  orphan[orphan.size() - 5] = std::uint8_t(local_len >> 8);
  last = dir.write("orphan.zip", orphan);
  EXPECT_EQ(error_of(last), "zip archive " + p() + " must contain exactly one ROM member (.z64/.n64/.v64), found 0: ");
}

// The fixtures mark every name as UTF-8, as an archiver does a non-ASCII one; a name that also holds
// an ASCII control character makes a whole archive that the zip library alone takes for an
// inconsistent one. It is read, from a file and from memory, in the ordinary and the zip64 layout, and
// the names it holds are told escaped.
TEST_F(ReadZip, NamesWithAControlAndANonAsciiCharacterAreRead) {
  REQUIRE_DEMO_DIGEST();
  // Both names mix a control character with the valid UTF-8 bytes C3 A9, once on an entry to skip
  // and once on the ROM member.
  const std::vector<ZipMember> one = {zm("notes\x01\xc3\xa9.txt", Bytes{1}), zm("g\x1b\xc3\xa9.z64", demo_image())};
  EXPECT_TRUE(image_of_zip(one) == demo_image());
  EXPECT_TRUE(image_of_zip(one, /*zip64=*/true) == demo_image());
  // The first argument only names the archive; the bytes come from memory and no file is opened.
  auto in_memory = kelo_rom::read_zip_bytes("odd.zip", kelo_test::make_zip(one));
  ASSERT_TRUE(in_memory.has_value()) << in_memory.error().text();
  EXPECT_TRUE(*in_memory == demo_image());

  // Escaping goes by character: the valid letter C3 A9 stays as it is, while the control bytes and
  // the text-direction override E2 80 AE are written as \x sequences.
  EXPECT_EQ(error_of_zip({zm("a\x01\xc3\xa9.z64", Bytes{1}), zm("b\x1b[2J\xe2\x80\xae.n64", Bytes{2})}),
            "zip archive " + p() +
                " must contain exactly one ROM member (.z64/.n64/.v64), found 2: a\\x01\xc3\xa9.z64, "
                "b\\x1b[2J\\xe2\\x80\\xae.n64");
  EXPECT_EQ(error_of_zip({zm("s\x01\xc3\xa9.z64", with_magic(4095))}),
            "ROM member s\\x01\xc3\xa9.z64 of zip archive " + p() +
                ": file is too small or misaligned to be an N64 ROM (4095 bytes)");
}

// Archives as archivers write them: extra fields (a timestamp, the owners) and a comment with each
// entry, so that the directory's entries are longer than their names, and a name or comment marked as
// UTF-8 with an ASCII control character on an entry after the first. Each is read, in the ordinary and
// the zip64 layout.
TEST_F(ReadZip, EntriesWithExtraFieldsAndCommentsAreRead) {
  REQUIRE_DEMO_DIGEST();
  // The inner lambda captures the comment by value because it outlives this call; a reference to
  // the parameter would dangle when the edit runs.
  const auto archived = [](std::string comment) {
    return [comment](ZipMember& m) {
      m.extra = kelo_test::archiver_extra_fields();
      m.comment = comment;
    };
  };
  const struct Case {
    const char* what;
    std::vector<ZipMember> members;
  } cases[] = {
      {"a marked name on the second entry",
       {zm("readme.txt", Bytes{1}, archived("read me")), zm("notes\x01\xc3\xa9.txt", Bytes{2}, archived("")),
        zm("game.z64", demo_image(), archived("the game"))}},
      {"a marked comment on the third entry",
       {zm("readme.txt", Bytes{1}, archived("")), zm("game.z64", demo_image(), archived("the \xc3\xa9 game")),
        zm("notes.txt", Bytes{2}, archived("tab\x01\xc3\xa9"))}},
  };
  for (const Case& c : cases)
    for (const bool zip64 : {false, true}) {
      // A failure is recorded inside image_of_zip, whose own message does not know the case; the
      // trace adds which archive and layout was being read.
      SCOPED_TRACE(std::string(c.what) + (zip64 ? ", zip64" : ""));
      EXPECT_TRUE(image_of_zip(c.members, zip64) == demo_image());
    }
}

TEST_F(ReadZip, MemberChecksCarryTheMemberContext) {
  EXPECT_EQ(
      error_of_zip({zm("small.z64", with_magic(4095), [](ZipMember& m) { m.deflate = true; })}),
      "ROM member small.z64 of zip archive " + p() + ": file is too small or misaligned to be an N64 ROM (4095 bytes)");
}

TEST_F(ReadZip, DeclaredSizeAboveTheLimitIsRefusedBeforeReading) {
  // The member holds just 4096 bytes but declares one byte more than the limit, so the refusal can
  // only come from the declared size.
  EXPECT_EQ(error_of_zip({zm("big.z64", with_magic(4096),
                             [](ZipMember& m) {
                               m.zip64 = true;
                               m.usize = 67108865;
                             })}),
            "member big.z64 of zip archive " + p() + " is too large for an N64 ROM");
}

TEST_F(ReadZip, CorruptMembersAreReadErrors) {
  // A wrong checksum shows only once the data is read, so it counts as a reading error for
  // deflated and stored members alike. Only the start of the text is compared, which leaves the
  // cause's wording open.
  auto r = error_of_zip({zm("a.z64", with_magic(4096), [](ZipMember& m) {
    m.deflate = true;
    m.crc = 0x12345678;
  })});
  EXPECT_TRUE(r.starts_with("reading member a.z64 of zip archive " + p() + ": ")) << r;
  r = error_of_zip({zm("a.z64", with_magic(4096), [](ZipMember& m) { m.crc = 0x12345678; })});
  EXPECT_TRUE(r.starts_with("reading member a.z64 of zip archive " + p() + ": ")) << r;
}

TEST_F(ReadZip, DeclaredSizeIsNotTrusted) {
  // Deflate members that declare fewer or more bytes than they hold: what they hold decides.
  Bytes real = with_magic(8192);
  // Byte 5000 lies beyond the smaller declared size, so only a read of all 8192 bytes gives this
  // digest.
  real[5000] = 9;
  const std::string digest = kelo_rom::sha1_hex(real);
  // The real length is 8192: 4096 declares too little and 1 << 20, which is 1048576, too much.
  // Both must end in the same digest error.
  for (std::uint64_t declared : {std::uint64_t(4096), std::uint64_t(1 << 20)}) {
    EXPECT_EQ(error_of_zip({zm("a.z64", real,
                               [&](ZipMember& m) {
                                 m.deflate = true;
                                 m.usize = declared;
                               })}),
              "ROM member a.z64 of zip archive " + p() + ": unsupported ROM (sha1 " + digest +
                  "); only Helvane 64 (USA) is supported, expected " + kelo_rom::US_ROM_SHA1);
  }
  // One that declares 4 KiB and inflates past 64 MiB is cut at the limit and refused as too large.
  EXPECT_EQ(error_of_zip({zm("bomb.z64", with_magic(67108868),
                             [](ZipMember& m) {
                               // The data is 64 MiB and 4 bytes long, just over the limit, while
                               // the declared 4096 would pass. The check on the declared size
                               // cannot catch this, so the limit must also hold while inflating.
                               m.deflate = true;
                               m.usize = 4096;
                             })}),
            "member bomb.z64 of zip archive " + p() + " is too large for an N64 ROM");
}

TEST_F(ReadZip, MembersThatCannotBeOpened) {
  // An overridden compression method and an encrypted member fail on opening, so the text begins
  // with "member" and not with "reading member" as it does for corrupt data.
  std::string r = error_of_zip({zm("a.z64", with_magic(4096), [](ZipMember& m) { m.method_override = 1; })});
  EXPECT_TRUE(r.starts_with("member a.z64 of zip archive " + p() + ": ")) << r;
  r = error_of_zip({zm("a.z64", with_magic(4096), [](ZipMember& m) { m.encrypted = true; })});
  EXPECT_TRUE(r.starts_with("member a.z64 of zip archive " + p() + ": ")) << r;
}

TEST_F(ReadZip, UnreadableArchive) {
  Bytes z = kelo_test::make_zip({zm("a.z64", with_magic(4096))});
  // The local header's signature at the start is untouched, so the file is still taken for a zip
  // and fails as an archive, not as a raw ROM.
  z.resize(z.size() - 10);  // the end record is cut
  last = dir.write("cut.zip", z);
  auto r = kelo_rom::read_rom(last);
  ASSERT_FALSE(r.has_value());
  // outer() gives just the outermost context, without the cause that text() appends after the
  // colon.
  EXPECT_EQ(r.error().outer(), "reading zip archive " + p());
  // The archive is at fault, not the reading of it: no failure of the system.
  EXPECT_FALSE(r.error().io);
  // Only the signature: still taken for a zip whatever the name.
  last = dir.write("sig.z64", {0x50, 0x4B, 0x03, 0x04, 0, 0});
  EXPECT_TRUE(error_of(last).starts_with("reading zip archive " + p() + ": ")) << error_of(last);
}

TEST(ReadZipBytes, SameRulesInMemory) {
  REQUIRE_DEMO_DIGEST();
  const Bytes zip = kelo_test::read_file(kelo_test::demo_rom("demo.zip"));
  auto r = kelo_rom::read_zip_bytes("demo.zip", zip);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(*r == demo_image());
}

TEST(CheckRom, NormalisesInPlace) {
  Bytes be(4096);
  // Neighbouring bytes differ by 7, so the four in each group are distinct and any wrong order
  // shows. The first word is then overwritten with the magic, from which the layout is recognised.
  for (std::size_t i = 0; i < be.size(); ++i) be[i] = std::uint8_t(i * 7 + 3);
  std::copy_n(std::begin({0x80, 0x37, 0x12, 0x40}), 4, be.begin());
  Bytes v64 = be, n64 = be;
  // Builds both foreign layouts by hand, independently of the code under test. 4096 is a multiple
  // of four, so no bytes are left over at the end.
  for (std::size_t i = 0; i < be.size(); i += 4) {
    std::swap(v64[i], v64[i + 1]);
    std::swap(v64[i + 2], v64[i + 3]);
    std::reverse(n64.begin() + std::ptrdiff_t(i), n64.begin() + std::ptrdiff_t(i) + 4);
  }
  // The list holds pointers because its elements are const copies; with the buffers themselves
  // there would be nothing to modify in place.
  for (Bytes* b : {&v64, &n64}) {
    EXPECT_TRUE(kelo_rom::normalise_byte_order(*b));
    EXPECT_TRUE(*b == be);
  }
  // check_rom reports the digest of the normalised bytes.
  Bytes again = v64;
  auto r = kelo_rom::check_rom(again);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find(kelo_rom::sha1_hex(be)), std::string::npos);
}

TEST(CheckRom, DigestIsLowerCaseHex) {
  // This is the well-known SHA-1 digest of "abc", so the hash is pinned without relying on any
  // ROM. Lower case matters because digests are compared with US_ROM_SHA1 as text, and 20 bytes
  // give 40 digits.
  EXPECT_EQ(kelo_rom::sha1_hex(Bytes{'a', 'b', 'c'}), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(std::string(kelo_rom::US_ROM_SHA1).size(), 40u);
}

}  // namespace
