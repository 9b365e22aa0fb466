// The source manifest's parser, the digest rule and the safe path rule.
#include "kelo_cbuild/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelo_cbuild::fetch::file_sha256;
using kelo_cbuild::fetch::is_safe_path;
using kelo_cbuild::fetch::Manifest;

const std::string COMMIT = "0123456789abcdef0123456789abcdef01234567";
const std::string DIGEST = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";  // of ""
const std::string HEAD = "commit " + COMMIT + "\nurl https://host/o/r/zip/" + COMMIT + "\n";

TEST(Manifest, ParsesCommitUrlAndFilesInOrder) {
  // The second path has spaces in it, so a file line is split at its first space only and the rest
  // is the path.
  auto m = Manifest::parse(HEAD + DIGEST + " src/app/b.c\n" + DIGEST + " include/a b/c d.h\n");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->commit, COMMIT);
  EXPECT_EQ(m->url, "https://host/o/r/zip/" + COMMIT);
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0].path, "src/app/b.c");
  EXPECT_EQ(m->files[1].path, "include/a b/c d.h");
  EXPECT_EQ(m->files[1].digest, DIGEST);
}

TEST(Manifest, LineEndingsAndBlankLinesDoNotMatter) {
  const std::string lf = "url x\ncommit " + COMMIT + "\n" + DIGEST + " src/./x.c\n";
  // The same manifest with blank lines, runs of several CRs before a line ending and no final
  // newline.
  const std::string crlf = "\r\nurl x\r\r\n\ncommit " + COMMIT + "\r\n" + DIGEST + " src/./x.c\r\r";
  auto a = Manifest::parse(lf);
  auto b = Manifest::parse(crlf);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->files, b->files);
  EXPECT_EQ(a->url, b->url);
  // Blank lines still count in the numbering of errors.
  auto e = Manifest::parse("\r\n\n" + HEAD + "bad\n");
  ASSERT_FALSE(e);
  // Two blank lines and the two lines of HEAD come first, so the bad line is the fifth.
  EXPECT_EQ(e.error(), "manifest line 5: expected `commit <sha>`, `url <url>` or `<sha256> <path>`");
}

TEST(Manifest, UpperCaseCommitIsStoredLowerAndEmptyUrlIsKept) {
  // "url " with its space is a url line with an empty value; "url" without the space is refused as
  // an unknown form.
  auto m = Manifest::parse("commit 0123456789ABCDEF0123456789abcdef01234567\nurl \n");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->commit, COMMIT);
  EXPECT_EQ(m->url, "");
  EXPECT_TRUE(m->files.empty());
}

TEST(Manifest, EveryFaultHasItsText) {
  // One upper-case letter is enough to refuse a digest, whereas a commit is accepted in either
  // case and lowered.
  const std::string upper = "E3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // A second commit line is refused before its value is looked at, so "commit zz" reports the
  // duplicate. "commitx y" isn't the keyword, so its first word is judged as a digest. When both
  // header lines are missing, the commit is the one reported.
  const struct {
    std::string text, error;
  } cases[] = {
      {HEAD + "commit zz\n", "manifest line 3: duplicate commit"},
      {"commit " + COMMIT.substr(1) + "\n", "manifest line 1: not a 40-hex commit"},
      {"commit " + COMMIT + "0\n", "manifest line 1: not a 40-hex commit"},
      {"commit 0123456789abcdef0123456789abcdef0123456g\n", "manifest line 1: not a 40-hex commit"},
      {HEAD + "url y\n", "manifest line 3: duplicate url"},
      {HEAD + "url\n", "manifest line 3: expected `commit <sha>`, `url <url>` or `<sha256> <path>`"},
      {HEAD + "commit\n", "manifest line 3: expected `commit <sha>`, `url <url>` or `<sha256> <path>`"},
      {HEAD + upper + " a.c\n", "manifest line 3: not a lowercase sha256: " + upper},
      {HEAD + "abc a.c\n", "manifest line 3: not a lowercase sha256: abc"},
      {HEAD + "commitx y\n", "manifest line 3: not a lowercase sha256: commitx"},
      {HEAD + DIGEST + " include//x.h\n", "manifest line 3: unsafe path include//x.h"},
      {HEAD + DIGEST + " /x.h\n", "manifest line 3: unsafe path /x.h"},
      {HEAD + DIGEST + " a\\b.h\n", "manifest line 3: unsafe path a\\b.h"},
      {HEAD + DIGEST + " src/../x.c\n", "manifest line 3: unsafe path src/../x.c"},
      {HEAD + DIGEST + " \n", "manifest line 3: unsafe path "},
      {"url x\n", "manifest: missing `commit <sha>` line"},
      {"", "manifest: missing `commit <sha>` line"},
      {"commit " + COMMIT + "\n", "manifest: missing `url <url>` line"},
  };
  for (const auto& c : cases) {
    auto m = Manifest::parse(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
}

TEST(Manifest, DigestIgnoresEveryCarriageReturn) {
  EXPECT_EQ(file_sha256(""), DIGEST);
  EXPECT_EQ(file_sha256("\r\r\r"), DIGEST);
  EXPECT_EQ(file_sha256("a\r\nb"), file_sha256("a\nb"));
  EXPECT_EQ(file_sha256("a\rb"), file_sha256("ab"));
  // SHA-256 of "abc".
  EXPECT_EQ(file_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Only CRs are left out of the digest. Line feeds count, so joining two lines still changes it.
  EXPECT_NE(file_sha256("a\nb"), file_sha256("ab"));
}

// Only a whole ".." component is refused, so "..a/b.." passes. A leading, trailing or doubled
// slash makes an empty component and fails, while "." components, spaces, colons and UTF-8 letters
// are allowed.
TEST(Manifest, SafePathRule) {
  for (const char* p : {"a", "a/./b", "src/app/x.c", "a b/c:d.h", "..a/b..", "\xc3\xa9/x"}) {
    EXPECT_TRUE(is_safe_path(p)) << p;
  }
  for (const char* p : {"", "/a", "a/", "a//b", "a\\b", "..", "a/../b", "a/.."}) {
    EXPECT_FALSE(is_safe_path(p)) << p;
  }
}

}  // namespace
