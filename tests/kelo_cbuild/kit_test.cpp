// The kit container: reading every fault, the packer's output, unpacking and the tree copy.
#include "kelo_cbuild/kit.h"

#include "scratch.h"

#ifdef KELO_HAVE_EMBEDDED
#include "kelo_cbuild/embedded.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using kelo_cbuild::build::BuildError;
using kelo_cbuild::ops::KitEntry;
using kelo_cbuild::ops::read_kit;
using kelo_cbuild::ops::write_kit;
using namespace kelo_cbuild_test;

// Packs the value low byte first, so u32(5) is the bytes 05 00 00 00. The braces build the string
// from four chars, so zero bytes stay in it and it is four bytes long for any value.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
// One entry is path length, path, data length, data, with no padding: entry("a", "xyz") is 4 + 1 +
// 4 + 3 = 12 bytes. Nothing is checked here, so the tests can also build entries the reader has to
// refuse.
std::string entry(std::string_view path, std::string_view data) {
  return u32(static_cast<std::uint32_t>(path.size())) + std::string(path) +
         u32(static_cast<std::uint32_t>(data.size())) + std::string(data);
}
// The entries that come back point into the block, so the string passed in must outlive any use of
// them.
kelo::Result<std::vector<KitEntry>> read(const std::string& block) {
  return read_kit(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
}

TEST(Kit, ReadsEntriesInStoredOrder) {
  // "b.txt" comes twice and one path is empty: the reader neither merges, sorts nor drops entries,
  // it hands them on as stored.
  const std::string block =
      "KELOKIT1" + entry("b.txt", "two") + entry("", "") + entry("a/x.c", "one") + entry("b.txt", "");
  auto kit = read(block);
  ASSERT_TRUE(kit) << kit.error();
  ASSERT_EQ(kit->size(), 4u);
  EXPECT_EQ((*kit)[0].path, "b.txt");
  EXPECT_EQ(std::string((*kit)[0].data.begin(), (*kit)[0].data.end()), "two");
  EXPECT_EQ((*kit)[1].path, "");  // an empty path passes the reader
  EXPECT_EQ((*kit)[2].path, "a/x.c");
  EXPECT_EQ((*kit)[3].data.size(), 0u);
  // Views into the block, nothing copied.
  EXPECT_EQ(reinterpret_cast<const char*>((*kit)[0].path.data()), block.data() + 12);

  // The eight magic bytes alone are a valid kit without entries. The temporary string is gone
  // after this line, which does no harm here as there is no view to follow.
  auto empty = read("KELOKIT1");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Kit, EveryFaultHasItsText) {
  // A good entry ahead of the bad bytes shows that the reader goes on after it, and that one to
  // three leftover bytes are an error and not a quiet end of the kit.
  const std::string ok = entry("a", "xyz");
  // Literals with zero bytes need the explicit length, or the string would end at the first zero.
  // The length 0xFFFFFFFF has no data behind it and must be measured against the bytes that
  // remain. Two dots are refused even inside a name, as in "a..b.c", which is_safe_path for
  // manifests would let through. The error text quotes the path and doubles a backslash.
  const struct {
    std::string block, error;
  } cases[] = {
      {"", "not a kelo build kit"},
      {"KELOKIT", "not a kelo build kit"},
      {"KELOKIT2" + ok, "not a kelo build kit"},
      {"KELOKIT1" + ok + "\x01", "truncated path length"},
      {"KELOKIT1" + ok + std::string("\x01\x00\x00", 3), "truncated path length"},
      {"KELOKIT1" + u32(5) + "abcd", "truncated path"},
      {"KELOKIT1" + u32(1) + "a", "truncated data length"},
      {"KELOKIT1" + u32(1) + "a" + std::string("\x00\x00\x00", 3), "truncated data length"},
      {"KELOKIT1" + u32(1) + "a" + u32(4) + "abc", "truncated data"},
      {"KELOKIT1" + u32(1) + "a" + u32(0xFFFFFFFF), "truncated data"},
      {"KELOKIT1" + entry("a\xff", "x"), "non-UTF8 path"},
      {"KELOKIT1" + entry("native/a..b.c", "x"), "unsafe kit path \"native/a..b.c\""},
      {"KELOKIT1" + entry("a\\b", "x"), "unsafe kit path \"a\\\\b\""},
      {"KELOKIT1" + entry("/abs", "x"), "unsafe kit path \"/abs\""},
      {"KELOKIT1" + entry("../x", "x"), "unsafe kit path \"../x\""},
  };
  for (const auto& c : cases) {
    auto kit = read(c.block);
    ASSERT_FALSE(kit) << c.error;
    EXPECT_EQ(kit.error(), c.error);
  }
}

TEST(Kit, WriterAndReaderRoundTrip) {
  // The length 3 is needed because the data starts with a zero byte; without it the string would
  // be empty.
  const std::string one = "first", two = std::string("\0\x01\x02", 3);
  // The spans only borrow the bytes of the two strings, so both must stay alive and unchanged
  // while the entries are in use.
  const std::vector<KitEntry> entries = {
      {"dylib/a.h", std::span(reinterpret_cast<const std::uint8_t*>(one.data()), one.size())},
      {"ops.txt", std::span(reinterpret_cast<const std::uint8_t*>(two.data()), two.size())}};
  const std::vector<std::uint8_t> block = write_kit(entries);
  // Eight bytes of magic, then for each entry two 4-byte lengths around the path and before the
  // data: 9 and 5 bytes for the first, 7 and 3 for the second, 48 in all.
  EXPECT_EQ(block.size(), 8u + 4 + 9 + 4 + 5 + 4 + 7 + 4 + 3);
  auto back = read_kit(block.data(), block.size());
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ((*back)[i].path, entries[i].path);
    // With both end iterators given, std::equal also compares the lengths, so data cut short fails
    // the test instead of being read past its end.
    EXPECT_TRUE(
        std::equal((*back)[i].data.begin(), (*back)[i].data.end(), entries[i].data.begin(), entries[i].data.end()));
  }
}

// The packer's container holds every file of the kit folder, sorted by path, byte for byte; it is the
// block the program embeds.
TEST(Kit, PackedKitHoldsTheKitFolder) {
  // The block stays in a local because the kit's entries point into it. If the file can't be
  // opened, read_text gives an empty string and the reader then reports "not a kelo build kit".
  const std::string block = read_text(KELO_KIT_BIN);
  auto kit = read(block);
  ASSERT_TRUE(kit) << kit.error();
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(KELO_KIT_DIR)) {
    // Directories have no entry of their own in the container. The relative path in generic form
    // uses forward slashes, as the stored paths do.
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), KELO_KIT_DIR).generic_string());
  }
  // Directory iteration has no fixed order, so the list is sorted as whole path strings before it
  // is compared index by index.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(kit->size(), files.size());
  for (size_t i = 0; i < files.size(); i++) {
    EXPECT_EQ((*kit)[i].path, files[i]);
    EXPECT_EQ(std::string((*kit)[i].data.begin(), (*kit)[i].data.end()), read_text(fs::path(KELO_KIT_DIR) / files[i]));
  }
  // This holds only while no path in the kit folder sorts after "ops.txt"; a new folder such as
  // "src" would break it.
  EXPECT_EQ(kit->back().path, "ops.txt");
#ifdef KELO_HAVE_EMBEDDED
  auto embedded = kelo_cbuild::embedded_kit();
  EXPECT_EQ(std::string(embedded.begin(), embedded.end()), block);
#endif
}

TEST(Kit, UnpackWritesAllButOpsAndTheLaterEntryWins) {
  Scratch dir;
  // Both the ops text and native/src/x.c are stored twice, to show that the last copy counts for
  // the returned text as well as for files on disk.
  const std::string block = "KELOKIT1" + entry("ops.txt", "file src/a.c\n") + entry("native/src/x.c", "old") +
                            entry("native/src/x.c", "new") + entry("dylib/s.c", "shim") +
                            entry("ops.txt", "file src/b.c\n=1\n");
  auto kit = read(block);
  ASSERT_TRUE(kit);
  auto ops = kelo_cbuild::build::unpack_kit(*kit, dir / "kit");
  ASSERT_TRUE(ops) << ops.error().display();
  EXPECT_EQ(*ops, "file src/b.c\n=1\n");
  EXPECT_EQ(read_text(dir / "kit/native/src/x.c"), "new");
  EXPECT_EQ(read_text(dir / "kit/dylib/s.c"), "shim");
  EXPECT_FALSE(fs::exists(dir / "kit/ops.txt"));

  // prepare_kit reads, unpacks and parses in one call. One section for src/b.c proves the later
  // ops text replaced the earlier one; had they been joined, there would be two.
  auto parsed = kelo_cbuild::build::prepare_kit(bytes_of(block), dir / "kit2");
  ASSERT_TRUE(parsed) << parsed.error().display();
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ((*parsed)[0].path, "src/b.c");
}

TEST(Kit, UnpackFaults) {
  Scratch dir;
  // A directory sits where the kit wants to write the file "taken", so the write fails and the
  // error is of kind Io, not Kit.
  fs::create_directories(dir / "kit/taken");
  // The text after the common prefix tells the stages apart: "embedded kit:" for the container and
  // "ops.txt:" for the patch text. In "ok\xff" the good letters are bytes 0 and 1, so the fault is
  // at byte 2.
  const struct {
    std::string block;
    BuildError::Kind kind;
    std::string display;
  } cases[] = {
      {"KELOKIT1", BuildError::Kind::Kit, "the embedded build kit is unusable: embedded kit: no ops.txt"},
      {"KELOKIT", BuildError::Kind::Kit, "the embedded build kit is unusable: embedded kit: not a kelo build kit"},
      {"KELOKIT1" + entry("ops.txt", "ok\xff"), BuildError::Kind::Kit,
       "the embedded build kit is unusable: ops.txt: invalid UTF-8 sequence at byte 2"},
      {"KELOKIT1" + entry("ops.txt", "=1\n"), BuildError::Kind::Kit,
       "the embedded build kit is unusable: ops.txt: ops text line 1: op before any `file <path>` header"},
      {"KELOKIT1" + entry("taken", "x") + entry("ops.txt", ""), BuildError::Kind::Io,
       (dir / "kit/taken").string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto r = kelo_cbuild::build::prepare_kit(bytes_of(c.block), dir / "kit");
    ASSERT_FALSE(r) << c.display;
    EXPECT_EQ(r.error().kind, c.kind) << c.display;
    EXPECT_EQ(r.error().display(), c.display);
  }
}

TEST(Kit, CopyTreeCopiesEverythingButLinks) {
  Scratch dir;
  write_text(dir / "src/src/app/a.c", "a");
  // A hidden file, an upper-case extension and an empty folder must all arrive, so the copy may
  // not filter by name or create folders only when a file needs them.
  write_text(dir / "src/src/.hidden", "h");
  write_text(dir / "src/src/kernel/deep/b.C", "b");
  fs::create_directories(dir / "src/src/empty");
  fs::create_symlink(dir / "src/src/app/a.c", dir / "src/src/app/link.c");
  fs::create_directory_symlink(dir / "src/src/kernel", dir / "src/src/linked_dir");
  // The target already holds an older file, which the copy must overwrite rather than skip or fail
  // on.
  write_text(dir / "tree/src/app/a.c", "stale");

  auto r = kelo_cbuild::build::copy_tree(dir / "src/src", dir / "tree/src");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(read_text(dir / "tree/src/app/a.c"), "a");
  EXPECT_EQ(read_text(dir / "tree/src/.hidden"), "h");
  EXPECT_EQ(read_text(dir / "tree/src/kernel/deep/b.C"), "b");
  EXPECT_TRUE(fs::is_directory(dir / "tree/src/empty"));
  // symlink_status looks at the link itself. A plain exists would follow it and miss a copied link
  // whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree/src/app/link.c")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree/src/linked_dir")));

  // A missing source folder is an error that names the source, not an empty copy that succeeds.
  auto missing = kelo_cbuild::build::copy_tree(dir / "nothing", dir / "tree2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, BuildError::Kind::Io);
  EXPECT_EQ(missing.error().display(), (dir / "nothing").string() + ": No such file or directory (os error 2)");
}

}  // namespace
