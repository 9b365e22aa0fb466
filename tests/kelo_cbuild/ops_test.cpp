// The patch language: the parser's rules and texts, applying a section (line endings, bounds), the
// tree step, the patch-set check, and the demo kit's patches on the demo source.
#include "kelo_cbuild/ops.h"

#include "kelo_cbuild/kit.h"
#include "kelo_cbuild/manifest.h"
#include "kelo_cbuild/source.h"
#include "scratch.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kelo_cbuild::build::BuildError;
using kelo_cbuild::ops::FileOps;
using kelo_cbuild::ops::Op;
using kelo_cbuild::ops::parse;
using namespace kelo_cbuild_test;

Op keep(std::uint64_t n) { return {Op::Kind::Keep, n, {}}; }
Op drop(std::uint64_t n) { return {Op::Kind::Drop, n, {}}; }
// Inserts carry a count of 0, the value the parser has to produce too, since the expected sections
// below are compared with its output as a whole.
Op ins(std::string t) { return {Op::Kind::Insert, 0, std::move(t)}; }

TEST(Ops, ParsesSectionsAndOps) {
  // One text with the lenient cases: a CR before the line end, leading zeros in a count, a bare
  // "+" that inserts an empty line, a skipped blank line and a last line without newline. Spaces
  // are kept, so "file  spaced" names " spaced". A file named twice stays two sections.
  auto r = parse("file src/a.c\r\n=007\n-1\n+\t two words \n+\n\nfile  spaced\nfile src/a.c\n+x");
  ASSERT_TRUE(r) << r.error();
  const std::vector<FileOps> want = {
      {"src/a.c", {keep(7), drop(1), ins("\t two words "), ins("")}},
      {" spaced", {}},
      {"src/a.c", {ins("x")}},
  };
  EXPECT_EQ(*r, want);
  // The largest 64-bit count still parses; one more is among the faults below.
  auto big = parse("file a\n=18446744073709551615\n");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->at(0).ops.at(0).count, UINT64_MAX);
}

TEST(Ops, EveryParseFaultHasItsText) {
  // "file " with its space is a header with an empty path, but "file" alone isn't a header: before
  // any section it counts as an op out of place, later as an unknown form. A count is digits only,
  // so a sign, a space or a trailing letter is refused, as is zero. Skipped blank lines still
  // count in the line numbers.
  const struct {
    std::string text, error;
  } cases[] = {
      {"file \n", "ops text line 1: empty path"},
      {"\n\nfile \r\n", "ops text line 3: empty path"},
      {"=1\n", "ops text line 1: op before any `file <path>` header"},
      {"file\n", "ops text line 1: op before any `file <path>` header"},
      {"file a\nfile\n", "ops text line 2: expected `file <path>`, `=n`, `-n` or `+text`"},
      {"file a\n=0\n", "ops text line 2: `=n` needs a positive count"},
      {"file a\n=\n", "ops text line 2: `=n` needs a positive count"},
      {"file a\n= 1\n", "ops text line 2: `=n` needs a positive count"},
      {"file a\n=+1\n", "ops text line 2: `=n` needs a positive count"},
      {"file a\n=1a\n", "ops text line 2: `=n` needs a positive count"},
      {"file a\n=18446744073709551616\n", "ops text line 2: `=n` needs a positive count"},
      {"file a\n-0\n", "ops text line 2: `-n` needs a positive count"},
      {"file a\n-x\n", "ops text line 2: `-n` needs a positive count"},
      {"file a\n\n x\n", "ops text line 3: expected `file <path>`, `=n`, `-n` or `+text`"},
      {"file a\nFILE b\n", "ops text line 2: expected `file <path>`, `=n`, `-n` or `+text`"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Ops, ApplyKeepsDropsInsertsAndUnifiesLineEndings) {
  // Ops walk the input lines from the top, and lines after the last op are kept without a closing
  // keep. In the first case a stays, b goes, X and Y come in, c stays, and d follows by itself.
  // The result closes with a line ending whether or not the input had one, so even dropping both
  // lines of "a\nb\n" leaves "\n".
  const struct {
    std::string text;
    std::vector<Op> ops;
    std::string want;
  } cases[] = {
      {"a\nb\nc\nd\n", {keep(1), drop(1), ins("X"), ins("Y"), keep(1)}, "a\nX\nY\nc\nd\n"},
      // Even one CRLF makes every line end in CRLF, inserted ones included.
      {"a\r\nb\nc", {keep(1), ins("X")}, "a\r\nX\r\nb\r\nc\r\n"},
      {"a\r\nb\r\n", {drop(2), ins("X")}, "X\r\n"},
      // Trailing CRs go; a CR inside a line stays; no final line ending is added back.
      {"a\r\r\nb\rc", {}, "a\r\nb\rc\r\n"},
      {"a\nb", {}, "a\nb\n"},
      {"", {ins("only")}, "only\n"},
      {"a\nb\n", {drop(2)}, "\n"},
      {"", {}, "\n"},
      {"\n\n", {keep(1), ins("X")}, "\nX\n\n"},
      {"a\nb\n", {keep(2)}, "a\nb\n"},
  };
  for (const auto& c : cases) {
    auto r = kelo_cbuild::ops::apply(c.text, c.ops);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(Ops, ApplyFaultsNameTheOpAndItsCount) {
  const struct {
    std::vector<Op> ops;
    std::string error;
  } cases[] = {
      {{keep(3)}, "op 0: keep 3 runs past the end of the file"},
      {{ins("x"), keep(1), drop(2)}, "op 2: drop 2 runs past the end of the file"},
      {{keep(1), keep(UINT64_MAX)}, "op 1: keep 18446744073709551615 overflows the line counter"},
      {{drop(2), drop(UINT64_MAX - 1)}, "op 1: drop 18446744073709551614 overflows the line counter"},
  };
  for (const auto& c : cases) {
    auto r = kelo_cbuild::ops::apply("a\nb\n", c.ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Ops, ApplyToTreePatchesInOrder) {
  Scratch dir;
  write_text(dir / "src/app/a.c", "1\r\n2\r\n3\r\n");
  write_text(dir / "include/b.h", "x\n");
  // The third section returns to a.c. The first has left it with four lines, 1, new, 2 and 3, so
  // "=4" fits only if each section reads the file as the ones before it left it; on the three
  // original lines it would run past the end.
  auto sections = parse("file src/app/a.c\n=1\n+new\nfile include/b.h\n-1\n+y\nfile src/app/a.c\n=4\n+last\n");
  ASSERT_TRUE(sections);
  auto r = kelo_cbuild::ops::apply_to_tree(dir.path(), *sections);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(read_text(dir / "src/app/a.c"), "1\r\nnew\r\n2\r\n3\r\nlast\r\n");
  EXPECT_EQ(read_text(dir / "include/b.h"), "y\n");
}

TEST(Ops, ApplyToTreeFaults) {
  Scratch dir;
  write_text(dir / "src/a.c", "one\n");
  write_text(dir / "src/bad.c", "\xff\n");
  // This file exists so that the cases naming it can fail only because of the path rule, not
  // because nothing is there.
  write_text(dir / "x/c.c", "c\n");
  fs::create_directories(dir / "src/dir.c");
  // The path is judged as written, without trimming or resolving: a leading space, a backslash or
  // a ".." is refused even if the file it leads to exists. The path rule's messages quote the
  // path, while read errors show the full path on disk.
  const struct {
    std::string section;
    std::string display;
  } cases[] = {
      {"file ../x\n", "the game patches don't apply: ops file \"../x\": not under src/ or include/"},
      {"file src/../x/c.c\n", "the game patches don't apply: ops file \"src/../x/c.c\": not under src/ or include/"},
      {"file x/c.c\n", "the game patches don't apply: ops file \"x/c.c\": not under src/ or include/"},
      {"file  src/a.c\n", "the game patches don't apply: ops file \" src/a.c\": not under src/ or include/"},
      {"file src\\a.c\n", "the game patches don't apply: ops file \"src\\\\a.c\": not under src/ or include/"},
      {"file /src/a.c\n", "the game patches don't apply: ops file \"/src/a.c\": not under src/ or include/"},
      {"file src/none.c\n",
       "the game patches don't apply: " + (dir / "src/none.c").string() + ": No such file or directory (os error 2)"},
      {"file src/dir.c\n",
       "the game patches don't apply: " + (dir / "src/dir.c").string() + ": Is a directory (os error 21)"},
      {"file src/bad.c\n", "the game patches don't apply: " + (dir / "src/bad.c").string() + ": not valid UTF-8 text"},
      {"file src/a.c\n=2\n", "the game patches don't apply: src/a.c: op 0: keep 2 runs past the end of the file"},
  };
  for (const auto& c : cases) {
    auto sections = parse(c.section);
    ASSERT_TRUE(sections) << sections.error();
    auto r = kelo_cbuild::ops::apply_to_tree(dir.path(), *sections);
    ASSERT_FALSE(r) << c.section;
    // Even a file that can't be read counts as a patch fault here, unlike the kit's unpack, which
    // reports kind Io.
    EXPECT_EQ(r.error().kind, BuildError::Kind::Patches);
    EXPECT_EQ(r.error().display(), c.display);
  }
  // Nothing is rolled back: the first section stays applied when the second fails.
  auto two = parse("file src/a.c\n+zero\nfile src/none.c\n");
  ASSERT_TRUE(two);
  EXPECT_FALSE(kelo_cbuild::ops::apply_to_tree(dir.path(), *two));
  // This also needs the cases above to have left src/a.c as it was, "one" and nothing more.
  EXPECT_EQ(read_text(dir / "src/a.c"), "zero\none\n");
}

TEST(Ops, PatchSetCheck) {
  auto ok = kelo_cbuild::ops::check_patch_set("file include/a.h\n=1\n+x\n\nfile src/app/b.c\n-2\n+y\n+z\n=3\n");
  ASSERT_TRUE(ok) << ok.error();
  // Lines count the text's nine lines, the blank one included. Keeps and drops count ops, not the
  // lines they cover, so "-2" adds one drop. Headers counts include/a.h, not the two "file" lines.
  EXPECT_EQ(kelo_cbuild::ops::format_stats(*ok), "sections 2, lines 9, inserts 3, keeps 2, drops 1, headers 1");
  // The check is stricter than the code that applies patches: the parser accepts CR line endings
  // and apply_to_tree accepts a second section for a file, but both are refused here.
  const struct {
    std::string text, error;
  } cases[] = {
      {"=1\n", "ops text line 1: op before any `file <path>` header"},
      {"file src/a.c\r\n=1\r\n", "the patch script has CR line endings"},
      {"file tools/a.c\n", "ops file \"tools/a.c\": not under src/ or include/"},
      {"file src/../a.c\n", "ops file \"src/../a.c\": not under src/ or include/"},
      {"file src/a.c\n=1\nfile include/b.h\nfile src/a.c\n", "ops file \"src/a.c\": patched by more than one section"},
  };
  for (const auto& c : cases) {
    auto r = kelo_cbuild::ops::check_patch_set(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

// The demo kit patches the demo source for real: a header and sources in two source folders, the CRLF
// file keeps CRLF, and the patched game logs lines the unpatched one does not.
TEST(Ops, DemoKitPatchesTheDemoSource) {
  Scratch dir;
  auto manifest = kelo_cbuild::fetch::Manifest::parse(read_text(KELO_DEMO_MANIFEST));
  ASSERT_TRUE(manifest) << manifest.error();
  const std::string zip = read_text(KELO_DEMO_SOURCE_ZIP);
  auto extracted = kelo_cbuild::fetch::extract_verified(bytes_of(zip), *manifest, dir / "decomp", {});
  ASSERT_TRUE(extracted) << extracted.error().display();
  // A checkout with CRLF endings in one file (as the demo folder holds it) keeps them when patched.
  const std::string options_crlf = read_text(fs::path(KELO_SOURCE_DIR) / "demo/src/app/options.c");

  auto ops = kelo_cbuild::build::prepare_kit(bytes_of(read_text(KELO_KIT_BIN)), dir / "build/kit");
  ASSERT_TRUE(ops) << ops.error().display();
  // Patches go onto a copy, so the extracted source stays as the manifest's digests describe it.
  ASSERT_TRUE(kelo_cbuild::build::copy_tree(dir / "decomp/src", dir / "build/tree/src"));
  ASSERT_TRUE(kelo_cbuild::build::copy_tree(dir / "decomp/include", dir / "build/tree/include"));
  auto r = kelo_cbuild::ops::apply_to_tree(dir / "build/tree", *ops);
  ASSERT_TRUE(r) << r.error().display();

  const std::string main_c = read_text(dir / "build/tree/src/kernel/main.c");
  EXPECT_NE(main_c.find("kelo_log(\"demo: kit\", DEMO_KIT_PATCHED);"), std::string::npos);
  // The log call must be gone as well as the new one present, or the patch would only have added a
  // line.
  EXPECT_EQ(main_c.find("kelo_log(\"demo: bootproc\", "), std::string::npos);
  EXPECT_NE(read_text(dir / "build/tree/include/sched_task.h").find("#define DEMO_KIT_PATCHED"), std::string::npos);
  EXPECT_NE(read_text(dir / "build/tree/src/app/game.c").find("\"demo: kit options\""), std::string::npos);
  EXPECT_NE(read_text(dir / "build/tree/src/app/options.c").find("s32 demo_kit_options"), std::string::npos);
  // The extracted file has no CRs, so patching the tree can't show how CRLF is handled; the
  // checkout's copy is patched separately for that.
  EXPECT_EQ(read_text(dir / "decomp/src/app/options.c").find('\r'), std::string::npos);

  // Without CRLF in the input the checks below would test nothing, so the test stops here.
  ASSERT_NE(options_crlf.find("\r\n"), std::string::npos);
  // Points into the sections held by ops, which must stay unchanged while it is used.
  const FileOps* section = nullptr;
  for (const FileOps& s : *ops) {
    if (s.path == "src/app/options.c") section = &s;
  }
  ASSERT_NE(section, nullptr);
  auto patched = kelo_cbuild::ops::apply(options_crlf, section->ops);
  ASSERT_TRUE(patched) << patched.error();
  EXPECT_NE(patched->find("s32 demo_kit_options = 0x4F505453;\r\n"), std::string::npos);
  // The first line feed must sit right after the first CR. If neither is found, npos + 1 wraps to
  // 0 and the check fails as it should.
  EXPECT_EQ(patched->find("\n"), patched->find("\r\n") + 1);
  // The line above looks at the first line only. Counting shows that each line feed in the result
  // has its CR, inserted lines included.
  size_t lf = 0, crlf = 0;
  for (size_t i = 0; i < patched->size(); i++) {
    if ((*patched)[i] == '\n') {
      lf++;
      if (i > 0 && (*patched)[i - 1] == '\r') crlf++;
    }
  }
  EXPECT_EQ(lf, crlf);
}

}  // namespace
