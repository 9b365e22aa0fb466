// The cache's own files: a module checked against the digest its build recorded, and the cache's
// folders made where a file is in their way.
#include "kelo_cbuild/cache_files.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kelo_cbuild::build;
using namespace kelo_cbuild_test;

// SHA-256 of "module\n".
constexpr const char* MODULE_DIGEST = "ac255051373b0ee71bcaf575bd128f969f0c464493b83a8a7fe64226c3e14077";

// Each row starts from the same state, a module holding "module\n" and no build.json. Its make
// step then changes the files, and check_module's verdict, digest and text are compared with the
// row.
TEST(ModuleCheck, TheModuleAgainstItsRecord) {
  using V = ModuleCheck::Verdict;
  // These two members are enough for a whole verdict, but the "no member" row shows that "files"
  // without a digest is refused as damaged.
  const std::string record = std::string("{\n  \"files\": 3,\n  \"module_sha256\": \"") + MODULE_DIGEST + "\"\n}\n";
  struct Case {
    std::string name;
    std::function<void(const BuildOutput&)> make;
    V verdict;
    std::string text;
  };
  const Case cases[] = {
      {"whole", [&](const BuildOutput& o) { write_text(o.json, record); }, V::Whole, ""},
      {"one byte changed",
       [&](const BuildOutput& o) {
         // The changed text is as long as the original, 7 bytes, so a comparison of sizes would
         // miss it and the digest has to tell them apart.
         write_text(o.module, "modulE\n");
         write_text(o.json, record);
       },
       V::Damaged, "(the text names the digest it has)"},
      {"no build.json", [](const BuildOutput&) {}, V::Unrecorded, "build.json is missing"},
      {"no member", [](const BuildOutput& o) { write_text(o.json, "{\"files\": 3}\n"); }, V::Unrecorded,
       "build.json is damaged (its members are not those a build writes)"},
      {"not JSON", [](const BuildOutput& o) { write_text(o.json, "{\"module_sha256\": "); }, V::Unrecorded,
       "build.json is damaged (it is not a whole JSON record)"},
      {"not a digest", [](const BuildOutput& o) { write_text(o.json, "{\"module_sha256\": \"AC25\"}"); }, V::Unrecorded,
       "build.json is damaged (its module_sha256 is no SHA-256)"},
      {"module gone",
       [&](const BuildOutput& o) {
         // The record is still written after the module goes, so the verdict must come from the
         // module and not from a missing build.json.
         fs::remove(o.module);
         write_text(o.json, record);
       },
       V::Unreadable, "No such file or directory (os error 2)"},
      {"a folder where the module belongs",
       [&](const BuildOutput& o) {
         // The loop has already written a file under this name, and it must go before a folder can
         // take its place.
         fs::remove(o.module);
         fs::create_directories(o.module);
         write_text(o.json, record);
       },
       V::Unreadable, "not a regular file (a folder)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const BuildOutput out = BuildOutput::make(s / "game/key");
    write_text(out.module, "module\n");
    c.make(out);
    const ModuleCheck checked = check_module(out);
    EXPECT_EQ(static_cast<int>(checked.verdict), static_cast<int>(c.verdict));
    // Only a whole module's digest is one a caller may go by (to refuse it after a failed load).
    EXPECT_EQ(checked.digest, c.verdict == V::Whole ? MODULE_DIGEST : "");
    // The text expected here holds a digest worked out at run time, so this row's text in the
    // table is a note to the reader and is never compared.
    if (c.name == "one byte changed") {
      // The digest of the bytes as they are, whatever they are.
      const auto actual = file_digest(out.module);
      ASSERT_TRUE(actual);
      EXPECT_EQ(checked.text,
                "the file is damaged (its SHA-256 is " + *actual + ", build.json records " + MODULE_DIGEST + ")");
      // Without this, the text above would also match if both digests in it were the recorded one.
      EXPECT_NE(*actual, MODULE_DIGEST);
    } else {
      EXPECT_EQ(checked.text, c.text);
    }
  }
}

// A build.json told by what it records: the digest of a record a build wrote; an earlier program's whole
// record, which kept none; and each way it can be damaged or missing, which is no earlier program's
// record. Only the first 64 KiB are read: a larger file is damaged, whatever it holds.
TEST(ModuleRecord, EachRecordIsToldByWhatItHolds) {
  using S = ModuleRecord::State;
  // A whole record of the earlier kind has these eight members: six texts and two counts, none of
  // them a digest. The rows below alter it to show how exact the match must be.
  const std::string earlier =
      "{\n  \"key\": \"k\",\n  \"key_extra\": \"x\",\n  \"flags\": \"f\",\n  \"zig_version\": \"1.0\",\n  \"commit\": "
      "\"c\",\n  \"abi\": \"a\",\n  \"files\": 3,\n  \"warnings\": 0\n}\n";
  // The last 3 characters, "\n}\n", are cut off so that the digest can follow "warnings": 0 as a
  // ninth member before the object is closed again.
  const std::string whole =
      earlier.substr(0, earlier.size() - 3) + ",\n  \"module_sha256\": \"" + MODULE_DIGEST + "\"\n}\n";
  std::string binary(300, '\0');
  // The bytes run 11, 48, 85 and so on, wrapping at 256. As 37 is odd, the first 256 of them take
  // each byte value once, zero included, and they are the same on every run.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37 + 11);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    S state;
    std::string text;
  };
  const Case cases[] = {
      {"whole", [&](const fs::path& j) { write_text(j, whole); }, S::Recorded, ""},
      {"an earlier program's", [&](const fs::path& j) { write_text(j, earlier); }, S::Earlier,
       "build.json records no digest of it"},
      {"missing", [](const fs::path&) {}, S::Missing, "build.json is missing"},
      {"cut short", [&](const fs::path& j) { write_text(j, whole.substr(0, whole.size() / 2)); }, S::Damaged,
       "build.json is damaged (it is not a whole JSON record)"},
      {"empty", [](const fs::path& j) { write_text(j, ""); }, S::Damaged, "build.json is damaged (it is empty)"},
      {"binary", [&](const fs::path& j) { write_text(j, binary); }, S::Damaged,
       "build.json is damaged (it is not a whole JSON record)"},
      {"trailing bytes", [&](const fs::path& j) { write_text(j, whole + "}x"); }, S::Damaged,
       "build.json is damaged (it is not a whole JSON record)"},
      {"larger than 64 KiB", [&](const fs::path& j) { write_text(j, whole + std::string(64 * 1024, ' ')); }, S::Damaged,
       "build.json is damaged (too large (" + std::to_string(whole.size() + 64 * 1024) +
           " bytes; the limit is 65536))"},
      {"a folder", [](const fs::path& j) { fs::create_directories(j); }, S::Damaged,
       "build.json is damaged (not a regular file (a folder))"},
      {"members renamed",
       [&](const fs::path& j) {
         std::string t = whole;
         // The new name has the same 13 characters' length, and the JSON stays whole. The eight
         // earlier members are all still there, yet the unknown ninth keeps this from passing as
         // an earlier program's record.
         t.replace(t.find("module_sha256"), 13, "module_sha257");
         write_text(j, t);
       },
       S::Damaged, "build.json is damaged (its members are not those a build writes)"},
      {"no record", [](const fs::path& j) { write_text(j, "[\"module_sha256\"]\n"); }, S::Damaged,
       "build.json is damaged (its members are not those a build writes)"},
      {"an earlier program's with a count as a text",
       [&](const fs::path& j) {
         std::string t = earlier;
         // The 10 characters of "files": 3 become the same member with a quoted value. The names
         // all still match, so it is the type of the value that makes the record damaged.
         t.replace(t.find("\"files\": 3"), 10, "\"files\": \"3\"");
         write_text(j, t);
       },
       S::Damaged, "build.json is damaged (its members are not those a build writes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    // The "missing" row writes nothing, so the folder is made here; what is missing is then
    // build.json alone and not the folder around it.
    fs::create_directories(s.path());
    c.make(s / "build.json");
    const ModuleRecord record = read_module_record(s / "build.json");
    EXPECT_EQ(static_cast<int>(record.state), static_cast<int>(c.state));
    EXPECT_EQ(record.digest, c.state == S::Recorded ? MODULE_DIGEST : "");
    // A recorded digest has no complaint to word, so text() is not called in that state and the
    // row's text must be empty.
    EXPECT_EQ(c.state == S::Recorded ? "" : record.text(), c.text);
  }
  // One that the system does not let be read.
  struct Refused : kelo_sys::FileOps {
    // Errors come back as negated error numbers: -EIO is what becomes "os error 5" in the text
    // below. Any path that does not end in build.json is opened as usual.
    int open(const char* path, int flags, mode_t mode) override {
      return std::string_view(path).ends_with("build.json") ? -EIO : kelo_sys::FileOps::open(path, flags, mode);
    }
  } refused;
  Scratch s;
  // The record on disk is a good one, so the refused open is the one thing that can keep it from
  // being read. The result must be Unreadable, neither Missing nor Damaged.
  write_text(s / "build.json", whole);
  const ModuleRecord record = read_module_record(s / "build.json", refused);
  EXPECT_EQ(static_cast<int>(record.state), static_cast<int>(S::Unreadable));
  EXPECT_EQ(record.text(), "build.json cannot be read (Input/output error (os error 5))");
}

// The FileOps of the real system, with the moves of one path refused.
struct RefusedMove : kelo_sys::FileOps {
  // Compared as text with the source of a move, so it must be spelled just as the caller passes
  // it. The destination plays no part.
  std::string path;
  // A positive error number; the overrides negate it when they return it.
  int code = EROFS;
  int rename_noreplace(const char* from, const char* to) override {
    return from == path ? -code : kelo_sys::FileOps::rename_noreplace(from, to);
  }
  // Refused as well as rename_noreplace, so that code which turns to a plain rename when the first
  // call is not supported meets the same error.
  int rename(const char* from, const char* to) override {
    return from == path ? -code : kelo_sys::FileOps::rename(from, to);
  }
};

// Every folder of the cache that a start makes, with a file in its way: the file is moved aside (kept),
// the folder made, and stderr says so.
TEST(CacheFolders, AFileInTheWayIsMovedAsideAndTheFolderMade) {
  struct Case {
    std::string name;
    std::string in_the_way;  // below the scratch folder
    std::string dir;         // the folder made
    // The last row alone sets this, to name the root with a trailing '/'.
    std::string root = "cache";
  };
  const Case cases[] = {
      {"the cache root", "cache", "cache"},
      {"the module folders", "cache/game", "cache/game"},
      {"the build folders", "cache/build", "cache/build"},
      {"the source folders", "cache/decomp", "cache/decomp"},
      {"the cache root, on the way to a folder below it", "cache", "cache/game"},
      {"the cache root, named with a trailing '/'", "cache", "cache/", "cache/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    write_text(s / c.in_the_way, "what was there\n");
    ::testing::internal::CaptureStderr();
    auto made = make_cache_dir(s / c.dir, s / c.root);
    // The capture ends before the ASSERT below, which leaves the test on failure. A capture left
    // open would make the next CaptureStderr abort the program.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_TRUE(fs::is_directory(s / c.dir));
    // The file stays beside its old place: "cache/game" becomes "cache/game.moved-aside". For the
    // root given as "cache/" the name must still be "cache.moved-aside", not a file ".moved-aside"
    // inside the folder.
    EXPECT_EQ(read_text(s / (c.in_the_way + ".moved-aside")), "what was there\n");
    // The whole of stderr is compared, so one move gives one line, even where two folders are
    // made, as with "cache" and "cache/game".
    EXPECT_EQ(err, "[cache] " + (s / c.in_the_way).string() + " was in the way of a folder of the cache: moved it to " +
                       (s / c.in_the_way).string() + ".moved-aside\n");
  }
}

TEST(CacheFolders, WhatIsInTheWayAndWhatIsNot) {
  {
    SCOPED_TRACE("a link to nothing is moved aside as it is");
    Scratch s;
    fs::create_directories(s / "cache");
    // The link's target does not exist, so a check that follows links finds nothing here, while
    // the name is still taken and no folder can be made under it.
    fs::create_symlink(s / "nowhere", s / "cache/game");
    ::testing::internal::CaptureStderr();
    auto made = make_cache_dir(s / "cache/game", s / "cache");
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_TRUE(fs::is_directory(s / "cache/game"));
    // The link itself was renamed and still points to the same place; its target was not made in
    // its stead.
    EXPECT_EQ(fs::read_symlink(s / "cache/game.moved-aside"), s / "nowhere");
  }
  {
    SCOPED_TRACE("a link to a folder elsewhere is the player's choice of place: used");
    Scratch s;
    fs::create_directories(s / "elsewhere");
    fs::create_directories(s / "cache");
    fs::create_symlink(s / "elsewhere", s / "cache/game");
    ::testing::internal::CaptureStderr();
    // The folder asked for lies below the link, so it has to be made through it and appear in the
    // target, with nothing moved and nothing on stderr.
    auto made = make_cache_dir(s / "cache/game/key", s / "cache");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_TRUE(fs::is_directory(s / "elsewhere/key"));
  }
  {
    SCOPED_TRACE("a name already taken by an earlier move");
    Scratch s;
    write_text(s / "cache/game", "second\n");
    write_text(s / "cache/game.moved-aside", "first\n");
    ::testing::internal::CaptureStderr();
    auto made = make_cache_dir(s / "cache/game", s / "cache");
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_EQ(read_text(s / "cache/game.moved-aside"), "first\n");
    // The earlier file keeps its name and contents, and the later one gets a number, which starts
    // at 2.
    EXPECT_EQ(read_text(s / "cache/game.moved-aside-2"), "second\n");
  }
  {
    SCOPED_TRACE("a file above the cache root is not the cache's to move");
    Scratch s;
    write_text(s / "home", "mine\n");
    // The root is "home/cache", so the file "home" lies outside what may be moved. The call fails,
    // and in_the_way names that file and not the folder that was asked for.
    auto made = make_cache_dir(s / "home/cache/game", s / "home/cache");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().in_the_way, s / "home");
    EXPECT_EQ(made.error().text, (s / "home/cache/game").string() + ": " + (s / "home").string() +
                                     " is in the way, where a folder belongs");
    EXPECT_EQ(read_text(s / "home"), "mine\n");
  }
  // EROFS stands for a plain failure. EINVAL is what Linux gives when a file system does not
  // support a rename that must not replace, and here the plain rename is refused with it too.
  for (const int code : {EROFS, EINVAL}) {
    SCOPED_TRACE(code == EROFS ? "a move that fails" : "a file system that cannot move without replacing, failing");
    Scratch s;
    write_text(s / "cache/game", "stays\n");
    RefusedMove ops;
    ops.path = (s / "cache/game").string();
    ops.code = code;
    auto made = make_cache_dir(s / "cache/game", s / "cache", ops);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().in_the_way, s / "cache/game");
    EXPECT_EQ(made.error().text,
              (s / "cache/game").string() +
                  " is in the way, where a folder of the cache belongs, and could not be moved "
                  "aside: " +
                  (code == EROFS ? "Read-only file system (os error 30)" : "Invalid argument (os error 22)"));
    // A failed move must leave the file where it was with its contents, so nothing may be deleted
    // to make room for the folder.
    EXPECT_EQ(read_text(s / "cache/game"), "stays\n");
  }
}

}  // namespace
