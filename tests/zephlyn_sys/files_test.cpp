#include "kelo_sys/files.h"

#include "failing_ops.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kelo_sys::files {
namespace {

using zephlyn_test::FailingOps;
using zephlyn_test::listing;
using zephlyn_test::TempDir;

std::string contents(const Path& p) {
  auto t = read_text(p);
  return t ? *t : "<" + t.error().message + ">";
}

TEST(Files, ErrorTexts) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(io_error(ENOENT, "/x/kelo.toml").message, "/x/kelo.toml: No such file or directory (os error 2)");
  EXPECT_EQ(io_error(ENOENT, "").message, "No such file or directory (os error 2)");
}

TEST(Files, WriteAtomicReplacesWholeAndLeavesNoTemporary) {
  TempDir d;
  Path p = d / "kelo.toml";
  ASSERT_TRUE(write_atomic(p, std::string_view("first")));
  ASSERT_TRUE(write_atomic(p, std::string_view("second")));
  EXPECT_EQ(contents(p), "second");
  EXPECT_EQ(listing(d.path()), "kelo.toml\n");
  ASSERT_TRUE(write_atomic(p, std::string_view("third"), ".new"));
  EXPECT_EQ(contents(p), "third");
  EXPECT_EQ(listing(d.path()), "kelo.toml\n");
}

TEST(Files, FailedAtomicWriteKeepsTheOldFile) {
  struct Step {
    const char* name;
    std::function<void(FailingOps&)> arm;
    std::string message_end;
  };
  const Step steps[] = {
      {"open", [](FailingOps& o) { o.fail_open_write = [](const std::string&) { return EACCES; }; },
       "kelo.eep.tmp: Permission denied (os error 13)"},
      {"write", [](FailingOps& o) { o.fail_write = ENOSPC; }, "kelo.eep.tmp: No space left on device (os error 28)"},
      {"fsync", [](FailingOps& o) { o.fail_fsync = EIO; }, "kelo.eep.tmp: Input/output error (os error 5)"},
      {"rename", [](FailingOps& o) { o.fail_rename = [](const std::string&) { return EACCES; }; },
       "kelo.eep: Permission denied (os error 13)"},
  };
  for (const Step& s : steps) {
    TempDir d;
    Path p = d / "kelo.eep";
    ASSERT_TRUE(write_atomic(p, std::string_view("old")));
    FailingOps ops;
    s.arm(ops);
    auto r = write_atomic(p, std::string_view("new"), ".tmp", ops);
    ASSERT_FALSE(r) << s.name;
    EXPECT_TRUE(r.error().message.ends_with(s.message_end)) << s.name << ": " << r.error().message;
    EXPECT_EQ(contents(p), "old") << s.name;
    EXPECT_EQ(listing(d.path()), "kelo.eep\n") << s.name << ": the temporary file is removed";
  }
}

TEST(Files, ScopedOpsReachTheDefaultArgument) {
  TempDir d;
  FailingOps ops;
  ops.fail_open_write = [](const std::string&) { return EROFS; };
  {
    ScopedFileOps scoped(ops);
    auto r = append(d / "crash.log", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EROFS);
  }
  EXPECT_TRUE(append(d / "crash.log", "x"));
}

TEST(Files, AppendAddsWholeEntries) {
  TempDir d;
  Path p = d / "crash.log";
  ASSERT_TRUE(append(p, "-----\na\n"));
  ASSERT_TRUE(append(p, "-----\nb\n"));
  EXPECT_EQ(contents(p), "-----\na\n-----\nb\n");
}

TEST(Files, CreateDirsMakesParentsAndReportsTheFailingFolder) {
  TempDir d;
  Path deep = d / "a/b/c";
  ASSERT_TRUE(create_dirs(deep));
  EXPECT_TRUE(is_dir(deep));
  EXPECT_TRUE(create_dirs(deep));  // existing: fine

  FailingOps ops;
  ops.fail_mkdir = [&](const std::string& p) { return p == (d / "x").string() ? EACCES : 0; };
  auto r = create_dirs(d / "x/y", ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, (d / "x").string() + ": Permission denied (os error 13)");
  EXPECT_FALSE(is_dir(d / "x"));

  ASSERT_TRUE(create_empty(d / "file"));
  auto under_file = create_dirs(d / "file/sub");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message, (d / "file").string() + ": File exists (os error 17)");
  EXPECT_FALSE(create_dirs(""));
}

TEST(Files, IsFileAndRemove) {
  TempDir d;
  EXPECT_FALSE(is_file(d / "portable.txt"));
  ASSERT_TRUE(create_dirs(d / "portable.txt"));
  EXPECT_FALSE(is_file(d / "portable.txt"));  // a folder of that name is not a file
  ASSERT_TRUE(create_empty(d / "kelo.eep"));
  EXPECT_TRUE(is_file(d / "kelo.eep"));
  EXPECT_TRUE(remove_file(d / "kelo.eep"));
  EXPECT_FALSE(is_file(d / "kelo.eep"));
  auto again = remove_file(d / "kelo.eep");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ENOENT);
}

TEST(Files, LockConflictsBetweenOpenFiles) {
  TempDir d;
  Path p = d / "instance.lock";
  ASSERT_TRUE(write_atomic(p, std::string_view("keep")));
  auto a = LockFile::open(p);
  auto b = LockFile::open(p);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(contents(p), "keep");  // never truncated
  EXPECT_EQ(a->try_lock(), LockResult::Locked);
  EXPECT_EQ(b->try_lock(), LockResult::HeldElsewhere);
  EXPECT_EQ(b->last_error(), EWOULDBLOCK);
  a->unlock();
  EXPECT_EQ(b->try_lock(), LockResult::Locked);
  EXPECT_EQ(a->try_lock(), LockResult::HeldElsewhere);

  FailingOps ops;
  ops.fail_flock = ENOLCK;
  auto c = LockFile::open(d / "other.lock", ops);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->try_lock(), LockResult::Failed);
  EXPECT_EQ(c->last_error(), ENOLCK);
}

}  // namespace
}  // namespace kelo_sys::files
