// Zip check and extraction: what is written, what is skipped, and every refusal.
#include "kelo_cbuild/source.h"

#include "scratch.h"
#include "support/rom_fixtures.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kelo_cbuild::fetch::FetchError;
using kelo_cbuild::fetch::file_sha256;
using kelo_cbuild::fetch::Manifest;
using namespace kelo_cbuild_test;

// Forty hex digits, the length of a full SHA-1 commit id. manifest_of puts it in the manifest
// twice, on its own and as the last part of the URL, so the two agree.
const std::string COMMIT = "0123456789abcdef0123456789abcdef01234567";

// The digests come from the data given here, so each test decides what counts as correct. A test
// that wants a mismatch hands make_zip other bytes for the same path.
Manifest manifest_of(const std::vector<std::pair<std::string, std::string>>& files) {
  Manifest m{COMMIT, "https://host/o/r/zip/" + COMMIT, {}};
  for (const auto& [path, data] : files) m.files.push_back({file_sha256(data), path});
  return m;
}

// Lists every file below dir, relative, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  // recursive_directory_iterator throws on a folder that does not exist, and a refused extraction
  // may never create its output folder. Both a missing and an empty folder therefore give an empty
  // list.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Folders are left out, so an empty folder does not show in the list. generic_string gives
    // forward slashes, as in the manifest's paths.
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir).generic_string());
  }
  // The iteration order of a directory is unspecified. Once sorted, ".complete" comes first, since
  // '.' is below every letter.
  std::sort(out.begin(), out.end());
  return out;
}

// The first component of an entry's name is dropped, whatever it is: repo-abc/src/app/a.c and
// other-top/include/b.h land in one tree. The digest of a.c is taken over "int a;\n" while the
// archive holds "int a;\r\n", so the CR has to go before the digest is compared.
TEST(Zip, WritesExactlyTheManifestFilesThenTheMarker) {
  Scratch dir;
  const Manifest m = manifest_of({{"src/app/a.c", "int a;\n"}, {"include/b.h", "b\n"}});
  const auto zip = make_zip({{"repo-abc/", "", 040755},
                             {"repo-abc/README", "not listed"},
                             {"readme-at-root.txt", "ignored"},
                             {"repo-abc/src/app/a.c", "int a;\r\n"},
                             {"repo-abc/include/", "", 040755},
                             {"other-top/include/b.h", "b\n"}});
  std::vector<std::pair<float, kelo_cbuild::Stage>> reports;
  auto r = kelo_cbuild::fetch::extract_verified(zip, m, dir / "out",
                                                [&](float f, kelo_cbuild::Stage s) { reports.emplace_back(f, s); });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(listing(dir / "out"), (std::vector<std::string>{".complete", "include/b.h", "src/app/a.c"}));
  EXPECT_EQ(read_text(dir / "out/src/app/a.c"), "int a;\n");  // written without its CRs
  EXPECT_EQ(read_text(dir / "out/.complete"), "verified\n");
  // Two files are written but there is one report: it belongs to the step as a whole, not to a
  // file.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, 0.20f);
  EXPECT_EQ(reports[0].second, kelo_cbuild::Stage::VerifyExtract);
}

// Both entries become src/x.c once the top folder is dropped. A path met twice is accepted as long
// as each copy matches the digest. The second copy also shows that a lone CR is removed, not just
// one before a newline: "sa\rme" hashes as "same".
TEST(Zip, SameRestUnderTwoTopFoldersBothWrittenLaterStays) {
  Scratch dir;
  const Manifest m = manifest_of({{"src/x.c", "same"}});
  // The last argument is the progress callback; {} passes none, and extraction runs without it.
  auto r = kelo_cbuild::fetch::extract_verified(make_zip({{"a/src/x.c", "same"}, {"b/src/x.c", "sa\rme"}}), m,
                                                dir / "out", {});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(read_text(dir / "out/src/x.c"), "same");
}

// With nothing listed, no file can be missing, so an archive of unlisted entries still succeeds
// and the marker is written.
TEST(Zip, EmptyManifestWritesOnlyTheMarker) {
  Scratch dir;
  auto r = kelo_cbuild::fetch::extract_verified(make_zip({{"top/src/a.c", "x"}}), manifest_of({}), dir / "out", {});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(listing(dir / "out"), std::vector<std::string>{".complete"});
}

// The bad entries are not in the manifest, yet they are not skipped like other unlisted ones: the
// check of names covers the whole archive and runs ahead of any write.
TEST(Zip, UnsafeEntryRefusesTheWholeArchiveBeforeWriting) {
  const Manifest m = manifest_of({{"src/a.c", "a"}});
  // The names cover a ".." in the middle and at the end, an empty component, a backslash, a
  // leading slash and a "." component. The last one is refused although it would resolve to
  // top/a.c, inside the top folder.
  for (const std::string bad : {"top/a/../x", "top//x", "top/a\\b", "/top/x", "top/..", "top/src/./../a.c"}) {
    Scratch dir;
    // The listed file comes first: it is not written either.
    auto r = kelo_cbuild::fetch::extract_verified(make_zip({{"top/src/a.c", "a"}, {bad, "x"}}), m, dir / "out", {});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, FetchError::Kind::Archive);
    // A backslash is shown doubled, as every name from outside is.
    const std::string shown = bad == "top/a\\b" ? "top/a\\\\b" : bad;
    EXPECT_EQ(r.error().display(), "bad decomp archive: unsafe zip path " + shown);
    EXPECT_TRUE(listing(dir / "out").empty()) << bad;
  }
  // A name reaches the terminal and the log escaped: control characters, C1 controls and bytes that are
  // not UTF-8 as \xNN, letters of any script as they are.
  const struct {
    // name goes into the archive, shown is the end of the expected message. One literal below is
    // cut after \x9B because a hex escape takes in all hex digits that follow, and the 31 would
    // become part of it.
    std::string name, shown;
  } escaped[] = {{"top/../\x1b[2J\x07", "top/../\\x1b[2J\\x07"},
                 {"top/\xC3\xA9/../\xff\x7f", "top/\xC3\xA9/../\\xff\\x7f"},
                 {"top/a/\xC2\x9B"
                  "31m/..",
                  "top/a/\\xc2\\x9b31m/.."},
                 {"top//\n", "top//\\x0a"}};
  for (const auto& e : escaped) {
    Scratch dir;
    // The archive also lacks src/a.c, but the answer is the unsafe path: names are checked before
    // missing files are reported.
    auto r = kelo_cbuild::fetch::extract_verified(make_zip({{e.name, "x"}}), m, dir / "out", {});
    ASSERT_FALSE(r) << e.shown;
    EXPECT_EQ(r.error().display(), "bad decomp archive: unsafe zip path " + e.shown);
  }
}

// An archiver that marks each name with a non-ASCII character as UTF-8 (general purpose flag bit 11),
// given one that also holds an ASCII control character, makes a whole archive that the zip library
// alone takes for an inconsistent one. It is read: an unlisted entry of such a name is passed over, and
// a name the build will not use is refused by that name, escaped, not the archive as broken.
TEST(Zip, NamesWithAControlAndANonAsciiCharacterAreRead) {
  // Sets the name and the data and leaves the rest of ZipMember at its defaults. The calls below
  // spell out kelo_test::make_zip, because the plain name is the one from scratch.h, which takes
  // other entries.
  const auto member = [](std::string name, std::string_view data) {
    kelo_test::ZipMember m;
    m.name = std::move(name);
    m.data.assign(data.begin(), data.end());
    return m;
  };
  const Manifest m = manifest_of({{"src/a\xc3\xa9.c", "a"}});
  {
    Scratch dir;
    // The listed file has a non-ASCII name without a control character; the unlisted file and the
    // folder entry have both. Neither of those two may stop the listed one from being written.
    const auto zip = kelo_test::make_zip({member("top/src/a\xc3\xa9.c", "a"), member("top/notes\x01\xc3\xa9.txt", "n"),
                                          member("top/\x1b\xc3\xa9/", "")});
    auto r = kelo_cbuild::fetch::extract_verified(zip, m, dir / "out", {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(listing(dir / "out"), (std::vector<std::string>{".complete", "src/a\xc3\xa9.c"}));
  }
  Scratch dir;
  // Here the ".." is the reason for the refusal, not the control character. The listed file stands
  // first and matches, so it would be on disk if entries were written as they are met.
  auto r = kelo_cbuild::fetch::extract_verified(
      kelo_test::make_zip({member("top/src/a\xc3\xa9.c", "a"), member("top/x\x01\xc3\xa9/../y", "y")}), m, dir / "out",
      {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "bad decomp archive: unsafe zip path top/x\\x01\xc3\xa9/../y");
  // Stricter than an empty listing: not even the output folder has been created.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// The link's data is "target.c" and the manifest holds the digest of just that text, so the digest
// alone would let it pass. The entry's mode 0120777 is what refuses it. src/b.c comes first and is
// valid, but is not written either.
TEST(Zip, ListedSymlinkIsRefusedEvenWhenItsTextMatches) {
  Scratch dir;
  const Manifest m = manifest_of({{"src/a.c", "target.c"}, {"src/b.c", "b"}});
  auto r = kelo_cbuild::fetch::extract_verified(make_zip({{"top/src/b.c", "b"}, {"top/src/a.c", "target.c", 0120777}}),
                                                m, dir / "out", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "bad decomp archive: manifest path src/a.c is a symlink in the archive");
  EXPECT_TRUE(listing(dir / "out").empty());
  // An unlisted link is skipped like any unlisted entry.
  auto ok = kelo_cbuild::fetch::extract_verified(
      make_zip({{"top/src/a.c", "target.c"}, {"top/src/b.c", "b"}, {"top/link", "x", 0120777}}), m, dir / "ok", {});
  EXPECT_TRUE(ok) << ok.error().display();
}

TEST(Zip, EntrySizeLimit) {
  // The limit is inclusive: an entry of exactly MAX_ENTRY_BYTES passes and one byte more is
  // refused.
  const std::string exact(kelo_cbuild::fetch::MAX_ENTRY_BYTES, 'x');
  const std::string over = exact + "x";
  {
    Scratch dir;
    auto r = kelo_cbuild::fetch::extract_verified(make_zip({{"t/src/big.c", exact}}),
                                                  manifest_of({{"src/big.c", exact}}), dir / "out", {});
    EXPECT_TRUE(r) << r.error().display();
  }
  {
    Scratch dir;
    // The manifest is made from the same oversized data, so the digest would match and the size is
    // the sole reason to refuse.
    auto r = kelo_cbuild::fetch::extract_verified(make_zip({{"t/src/big.c", over}}), manifest_of({{"src/big.c", over}}),
                                                  dir / "out", {});
    ASSERT_FALSE(r);
    // The message names the entry without its top folder: src/big.c, not t/src/big.c.
    EXPECT_EQ(r.error().display(), "bad decomp archive: zip entry src/big.c is implausibly large");
  }
}

TEST(Zip, MismatchNamesTheFileAndBothDigests) {
  Scratch dir;
  const Manifest m = manifest_of({{"src/a.c", "expected"}});
  auto r = kelo_cbuild::fetch::extract_verified(make_zip({{"t/src/a.c", "changed"}}), m, dir / "out", {});
  ASSERT_FALSE(r);
  // mismatch takes the path, the manifest's digest and then the digest found. The text below shows
  // the last two the other way round, with the found one first.
  EXPECT_EQ(r.error(), FetchError::mismatch("src/a.c", file_sha256("expected"), file_sha256("changed")));
  EXPECT_EQ(r.error().display(), "the source doesn't match the expected version: src/a.c (sha256 " +
                                     file_sha256("changed") + ", manifest " + file_sha256("expected") + ")");
  // The marker stands for a tree that was verified whole, so it must be absent after a failure.
  EXPECT_FALSE(fs::exists(dir / "out/.complete"));
}

TEST(Zip, MissingFilesAndBadArchives) {
  Scratch dir;
  // Four files are listed so that several can be missing at once; the message still names a single
  // one as its example.
  const Manifest m = manifest_of({{"src/a.c", "a"}, {"src/b.c", "b"}, {"src/c.c", "c"}, {"src/d.c", "d"}});
  // Without a top folder the first component is lost: nothing matches.
  auto r = kelo_cbuild::fetch::extract_verified(make_zip({{"src/a.c", "a"}}), m, dir / "out", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "bad decomp archive: the archive is missing manifest files, e.g. src/a.c");
  // src/b.c is found and matches, which leaves a, c and d missing. One match is not enough for the
  // marker.
  auto three = kelo_cbuild::fetch::extract_verified(make_zip({{"t/src/b.c", "b"}}), m, dir / "out2", {});
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().display(), "bad decomp archive: the archive is missing manifest files, e.g. src/a.c");
  EXPECT_FALSE(fs::exists(dir / "out2/.complete"));

  // The data starts with the signature of a zip's local file header, but no archive follows it.
  // The comparison stops at the colon, since what comes after is the detail of the failure.
  auto junk = kelo_cbuild::fetch::extract_verified(bytes_of("PK\x03\x04 not really"), m, dir / "out3", {});
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind, FetchError::Kind::Archive);
  EXPECT_TRUE(junk.error().display().starts_with("bad decomp archive: the source archive is not a valid zip: "))
      << junk.error().display();

  // A damaged entry: its stored CRC no longer fits the data.
  auto zip = make_zip({{"t/src/a.c", std::string(100, 'a')}});
  // In a local file header the CRC-32 takes bytes 14 to 17, and the first header starts at offset
  // 0. The CRC covers the uncompressed data and not the name, so an entry "x" with the same
  // hundred letters yields the value to look for.
  const std::string crc_of_a = [] {
    auto z = make_zip({{"x", std::string(100, 'a')}});
    return std::string(z.begin() + 14, z.begin() + 18);
  }();
  // A zip holds the CRC in the local header and again in the central directory. Changing each
  // occurrence keeps the two copies equal, so the error comes from the data and not from headers
  // that disagree. The sum i + 4 on the left avoids an unsigned subtraction that could wrap.
  for (size_t i = 0; i + 4 <= zip.size(); i++) {
    if (std::string(zip.begin() + i, zip.begin() + i + 4) == crc_of_a) zip[i] ^= 1;
  }
  auto crc =
      kelo_cbuild::fetch::extract_verified(zip, manifest_of({{"src/a.c", std::string(100, 'a')}}), dir / "out4", {});
  // Either of two texts is accepted, since the damage may show while the entry's data is read or
  // already when the entry is looked up.
  ASSERT_FALSE(crc);
  EXPECT_TRUE(crc.error().display().starts_with("bad decomp archive: reading zip entry src/a.c: ") ||
              crc.error().display().starts_with("bad decomp archive: zip entry 0 cannot be read: "))
      << crc.error().display();
}

TEST(Zip, IoFaults) {
  Scratch dir;
  const Manifest m = manifest_of({{"src/a.c", "a"}});
  // src becomes a plain file, so the folder for src/a.c cannot be made. The error names the file
  // that was to be written, not the folder that failed.
  write_text(dir / "out/src", "a file where a folder must go");
  auto r = kelo_cbuild::fetch::extract_verified(make_zip({{"t/src/a.c", "a"}}), m, dir / "out", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FetchError::Kind::Io);
  EXPECT_TRUE(r.error().display().starts_with("creating " + (dir / "out/src/a.c").string() + ": "))
      << r.error().display();

  // Now the parent folder is fine, but a folder stands at the file's own path. This gets as far as
  // opening the file, hence "writing" instead of "creating".
  fs::create_directories(dir / "out2/src/a.c");
  auto w = kelo_cbuild::fetch::extract_verified(make_zip({{"t/src/a.c", "a"}}), m, dir / "out2", {});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), "writing " + (dir / "out2/src/a.c").string() + ": Is a directory (os error 21)");
}

TEST(Zip, DemoSourceZipVerifiesAgainstItsManifest) {
  Scratch dir;
  auto m = Manifest::parse(read_text(KELO_DEMO_MANIFEST));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->url, "https://source.invalid/zephlyn/demo-game/zip/" + m->commit);
  auto r = kelo_cbuild::fetch::extract_verified(bytes_of(read_text(KELO_DEMO_SOURCE_ZIP)), *m, dir / "out", {});
  ASSERT_TRUE(r) << r.error().display();
  // verify_tree reads the files back from disk, so this checks what was really written and not
  // just the data in the archive.
  EXPECT_TRUE(kelo_cbuild::fetch::verify_tree(dir / "out", *m));
  // The demo folder itself, CRLF file included, is a valid source tree too.
  EXPECT_TRUE(kelo_cbuild::fetch::verify_tree(fs::path(KELO_SOURCE_DIR) / "demo", *m));
  EXPECT_FALSE(fs::exists(dir / "out/module"));
}

TEST(Zip, VerifyTreeFaults) {
  Scratch dir;
  const Manifest m = manifest_of({{"src/a.c", "a"}, {"src/b.c", "b"}});
  write_text(dir / "src/a.c", "a");
  auto missing = kelo_cbuild::fetch::verify_tree(dir.path(), m);
  ASSERT_FALSE(missing);
  // verify_tree names the file by its full path under the given folder, while extraction's
  // mismatch gives the manifest path alone.
  EXPECT_EQ(missing.error().display(),
            "reading " + (dir / "src/b.c").string() + ": No such file or directory (os error 2)");
  write_text(dir / "src/b.c", "B");
  auto changed = kelo_cbuild::fetch::verify_tree(dir.path(), m);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), FetchError::mismatch((dir / "src/b.c").string(), file_sha256("b"), file_sha256("B")));

  // A tree whose folder's name holds a control character: the error keeps the name as it is, and its
  // text shows it escaped, once.
  const fs::path odd = dir / "t\x1bree";
  write_text(odd / "src/a.c", "a");
  auto odd_missing = kelo_cbuild::fetch::verify_tree(odd, m);
  ASSERT_FALSE(odd_missing);
  EXPECT_EQ(odd_missing.error().path, (odd / "src/b.c").string());
  // The expected text is put together from the scratch folder's path and a literal, because
  // odd.string() would bring in the raw control byte. It relies on the scratch path needing no
  // escapes itself.
  EXPECT_EQ(odd_missing.error().display(),
            "reading " + dir.path().string() + "/t\\x1bree/src/b.c: No such file or directory (os error 2)");
  write_text(odd / "src/b.c", "B");
  auto odd_changed = kelo_cbuild::fetch::verify_tree(odd, m);
  ASSERT_FALSE(odd_changed);
  EXPECT_EQ(odd_changed.error().display(), "the source doesn't match the expected version: " + dir.path().string() +
                                               "/t\\x1bree/src/b.c (sha256 " + file_sha256("B") + ", manifest " +
                                               file_sha256("b") + ")");
}

}  // namespace
