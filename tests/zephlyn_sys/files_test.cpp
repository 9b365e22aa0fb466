#include "kelo_sys/files.h"

#include "failing_ops.h"
#include "support/socket_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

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
  // Each text names the step and the file that failed: the temporary file of this thread.
  const Step steps[] = {
      {"open", [](FailingOps& o) { o.fail_open_write = [](const std::string&) { return EACCES; }; },
       "creating {t}: Permission denied (os error 13)"},
      // A read-only file system refuses every change of the folder, even the removal of a file that is
      // not there: the step that fails is the creation, not the removal of a leftover.
      {"read-only",
       [](FailingOps& o) {
         o.fail_unlink = [](const std::string&) { return EROFS; };
         o.fail_open_write = [](const std::string&) { return EROFS; };
       },
       "creating {t}: Read-only file system (os error 30)"},
      {"write", [](FailingOps& o) { o.fail_write = ENOSPC; }, "writing {t}: No space left on device (os error 28)"},
      {"fsync", [](FailingOps& o) { o.fail_fsync = EIO; }, "flushing {t}: Input/output error (os error 5)"},
      {"rename", [](FailingOps& o) { o.fail_rename = [](const std::string&) { return EACCES; }; },
       "renaming {t} to {p}: Permission denied (os error 13)"},
  };
  for (const Step& s : steps) {
    TempDir d;
    Path p = d / "kelo.eep";
    ASSERT_TRUE(write_atomic(p, std::string_view("old")));
    FailingOps ops;
    s.arm(ops);
    auto r = write_atomic(p, std::string_view("new"), ".tmp", ops);
    ASSERT_FALSE(r) << s.name;
    std::string expected = s.message_end;
    expected.replace(expected.find("{t}"), 3, temp_path(p, ".tmp").native());
    if (auto at = expected.find("{p}"); at != std::string::npos) expected.replace(at, 3, p.native());
    EXPECT_EQ(r.error().message, expected) << s.name;
    EXPECT_EQ(contents(p), "old") << s.name;
    EXPECT_EQ(listing(d.path()), "kelo.eep\n") << s.name << ": the temporary file is removed";
  }
}

// A leftover under the temporary name that cannot be removed stops the replace with its own text.
TEST(Files, AStaleTemporaryThatCannotBeRemovedIsNamed) {
  TempDir d;
  const Path p = d / "kelo.eep";
  ASSERT_TRUE(write_atomic(p, std::string_view("old")));
  ASSERT_TRUE(write_atomic(temp_path(p, ".tmp"), std::string_view("stale")));
  FailingOps ops;
  ops.fail_unlink = [](const std::string&) { return EACCES; };
  auto r = write_atomic(p, std::string_view("new"), ".tmp", ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "removing the stale " + temp_path(p, ".tmp").native() + ": Permission denied (os error 13)");
  EXPECT_EQ(contents(p), "old");
}

TEST(Files, PlantedLinksAreNeverWrittenThrough) {
  TempDir d;
  const Path p = d / "kelo.eep";
  const Path victim = d / "victim";
  ASSERT_TRUE(write_atomic(p, std::string_view("old")));
  ASSERT_TRUE(write_atomic(victim, std::string_view("precious")));
  // A link under the temporary name (and a stale leftover under it) is removed, not followed.
  std::filesystem::create_symlink(victim, temp_path(p, ".tmp"));
  ASSERT_TRUE(write_atomic(p, std::string_view("new")));
  EXPECT_EQ(contents(victim), "precious");
  EXPECT_EQ(contents(p), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(p));
  EXPECT_EQ(listing(d.path()), "kelo.eep\nvictim\n");

  // An appended log is never a link's target either.
  std::filesystem::create_symlink(victim, d / "crash.log");
  auto r = append(d / "crash.log", "-----\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ELOOP);
  EXPECT_EQ(contents(victim), "precious");
}

// The program's own logs are replaced without waiting for the disk: a flush that would fail is never
// asked for, while the player's files are flushed.
TEST(Files, ALogIsReplacedWithoutAFlush) {
  TempDir d;
  const Path log = d / "build.log";
  ASSERT_TRUE(write_atomic_here(log, "old"));
  FailingOps ops;
  ops.fail_fsync = EIO;
  ASSERT_TRUE(write_atomic_here(log, "new", ops));
  EXPECT_EQ(contents(log), "new");
  EXPECT_FALSE(write_atomic(d / "kelo.toml", std::string_view("x"), ".tmp", ops));
  EXPECT_EQ(listing(d.path()), "build.log\n");
}

TEST(Files, AReplaceOfALinkWritesThroughToItsTarget) {
  TempDir d;
  std::filesystem::create_directories(d / "data");
  std::filesystem::create_directories(d / "shared");
  const Path target = d / "shared" / "kelo.toml";
  ASSERT_TRUE(write_atomic(target, std::string_view("old")));
  // A relative link, and an absolute one to it: both lead to the file, whose own folder gets the
  // temporary file, and both stay links.
  const Path link = d / "data" / "kelo.toml";
  const Path outer = d / "outer.toml";
  std::filesystem::create_symlink("../shared/kelo.toml", link);
  std::filesystem::create_symlink(link, outer);
  ASSERT_TRUE(write_atomic(link, std::string_view("through the link"), ".new"));
  EXPECT_EQ(contents(target), "through the link");
  ASSERT_TRUE(write_atomic(outer, std::string_view("through two links")));
  EXPECT_EQ(contents(target), "through two links");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_symlink(outer));
  EXPECT_EQ(listing(d / "shared"), "kelo.toml\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d / "data"), {}), 1);  // the link alone
}

TEST(Files, ALinkThatLeadsNowhereIsRefusedWithItsTarget) {
  TempDir d;
  std::filesystem::create_directories(d / "folder");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    Path target;  // what the link points at
    int code;
    std::string reason;
  } cases[] = {
      {"dangling", d / "missing", ENOENT, "a link to " + (d / "missing").native() + ", which does not exist"},
      {"a loop", d / "kelo.eep", ELOOP, "a link in a loop of links"},
      {"a folder", d / "folder", EINVAL, "a link to " + (d / "folder").native() + ", which is not a regular file"},
      {"a FIFO", d / "fifo", EINVAL, "a link to " + (d / "fifo").native() + ", which is not a regular file"},
  };
  const Path p = d / "kelo.eep";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_symlink(c.target, p);
    auto r = write_atomic(p, std::string_view("new"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, p.native() + ": " + c.reason);
    EXPECT_TRUE(std::filesystem::is_symlink(p));
    EXPECT_FALSE(std::filesystem::exists(d / "missing"));
    EXPECT_TRUE(std::filesystem::is_directory(d / "folder"));
    EXPECT_TRUE(std::filesystem::is_fifo(d / "fifo"));
    std::filesystem::remove(p);
  }
  EXPECT_EQ(listing(d.path()), "fifo\nfolder\n");
}

TEST(Files, TemporariesOfWritersThatNoLongerRunAreRemoved) {
  TempDir d;
  const Path p = d / "kelo.eep";
  // A thread id that no task has (above the kernel's largest), one that runs (this process), and
  // names that are not temporaries of this file.
  for (const char* name : {"kelo.eep.tmp.99999999", "kelo.eep.tmp.1", "kelo.eep.tmp.x1", "other.tmp.99999999"})
    ASSERT_TRUE(create_empty(d / name));
  ASSERT_TRUE(write_atomic(p, std::string_view("save")));
  EXPECT_EQ(listing(d.path()), "kelo.eep\nkelo.eep.tmp.1\nkelo.eep.tmp.x1\nother.tmp.99999999\n");
}

// A new file goes to the first name nothing is at, whole or not at all, and never replaces one: also on
// a file system that cannot rename without replacing (EINVAL), where the name is looked at first.
TEST(Files, WriteNewTakesTheFirstFreeNameAndNeverReplaces) {
  struct NoNoReplace : FailingOps {
    int rename_noreplace(const char*, const char*) override { return -EINVAL; }
  };
  for (const bool can_noreplace : {true, false}) {
    TempDir d;
    NoNoReplace without;
    FailingOps with;
    FileOps& ops = can_noreplace ? static_cast<FileOps&>(with) : without;
    ASSERT_TRUE(write_atomic(d / "a", std::string_view("old")));
    std::filesystem::create_directory(d / "b");
    ASSERT_TRUE(create_empty(d / "a.tmp.99999999"));  // left by a writer that no longer runs
    // Left by a killed writer whose thread had this one's id (the main thread of a process whose id
    // this one took).
    ASSERT_TRUE(create_empty(temp_path(d / "a", ".tmp")));
    const std::vector<Path> names = {d / "a", d / "b", d / "c"};
    auto w = write_new(d / "a", names, std::as_bytes(std::span(std::string_view("new"))), ops);
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_EQ(*w, d / "c");
    EXPECT_EQ(contents(d / "a"), "old");
    EXPECT_EQ(contents(d / "c"), "new");
    auto full = write_new(d / "a", std::span(names).first(2), std::as_bytes(std::span(std::string_view("more"))), ops);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, EEXIST);
    EXPECT_EQ(listing(d.path()), "a\nb\nc\n") << "no temporary file is left, nor one a killed writer left";
  }
}

TEST(Files, AFailedWriteNewLeavesNoName) {
  TempDir d;
  FailingOps ops;
  ops.fail_fsync = EIO;
  const std::vector<Path> names = {d / "kept"};
  auto w = write_new(d / "kept", names, std::as_bytes(std::span(std::string_view("bytes"))), ops);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message,
            "flushing " + temp_path(d / "kept", ".tmp").native() + ": Input/output error (os error 5)");
  EXPECT_EQ(listing(d.path()), "");
}

TEST(Files, AListingGivesEachEntryWithItsOwnKind) {
  TempDir d;
  ASSERT_TRUE(create_empty(d / "file"));
  std::filesystem::create_directory(d / "folder");
  std::filesystem::create_symlink(d / "folder", d / "link");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  auto entries = list(d.path());
  ASSERT_TRUE(entries);
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  using K = DirEntry::Kind;
  EXPECT_EQ(*entries,
            (std::vector<DirEntry>{{"fifo", K::Other}, {"file", K::File}, {"folder", K::Folder}, {"link", K::Link}}));
  auto missing = list(d / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, (d / "none").native() + ": No such file or directory (os error 2)");
  // The folder of a file named without one ("kelo.eep") is the current one.
  struct Asked : FileOps {
    std::string folder;
    int list_dir(const char* p, std::vector<DirEntry>& out) override {
      folder = p;
      return FileOps::list_dir(p, out);
    }
  } asked;
  EXPECT_TRUE(list(Path("kelo.eep").parent_path(), asked));
  EXPECT_EQ(asked.folder, ".");
}

TEST(Files, AReplaceKeepsTheOldFilesMode) {
  for (mode_t mode : {0600, 0640, 0755}) {
    TempDir d;
    const Path p = d / "kelo.eep";
    ASSERT_TRUE(write_atomic(p, std::string_view("old")));
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    ASSERT_TRUE(write_atomic(p, std::string_view("new")));
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
}

TEST(Files, WritersOnSeveralThreadsNeverShareATemporaryFile) {
  // Thread ids are unique across processes too: this is two processes saving into one folder.
  TempDir d;
  const Path p = d / "kelo.toml";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string text(1000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 100; ++i)
        if (!write_atomic(p, std::string_view(text), ".new")) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string last = contents(p);
  ASSERT_GE(last.size(), 1000u);
  EXPECT_EQ(last, std::string(last.size(), last[0])) << "one whole write";
  EXPECT_EQ(listing(d.path()), "kelo.toml\n");
}

// Each kind is refused by its name without being opened: a socket cannot be opened at all (ENXIO), and
// opening a device may do something of its own.
TEST(Files, ReadsRefuseWhatIsNotARegularFileWithoutBlocking) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(create_dirs(d / "folder"));
  ASSERT_TRUE(kelo_test::make_socket_file(d / "socket"));
  struct Opens : FileOps {
    std::vector<std::string> opened;
    int open(const char* path, int flags, mode_t mode) override {
      opened.push_back(path);
      return FileOps::open(path, flags, mode);
    }
  } ops;
  ScopedFileOps scoped(ops);
  struct Case {
    Path path;
    int code;
    std::string reason;
  } cases[] = {
      {d / "fifo", EINVAL, "not a regular file (a FIFO)"},
      {d / "folder", EISDIR, "not a regular file (a folder)"},
      {"/dev/zero", EINVAL, "not a regular file (a character device)"},
      {d / "socket", EINVAL, "not a regular file (a socket)"},
  };
  for (const Case& c : cases) {
    auto r = read(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_EQ(r.error().message, c.path.native() + ": " + c.reason);
    auto s = open_regular_stream(c.path);
    ASSERT_FALSE(s) << c.path;
    EXPECT_EQ(s.error().reason, c.reason);
    auto f = FileReader::open(c.path);
    ASSERT_FALSE(f) << c.path;
    EXPECT_EQ(f.error().reason, c.reason);
  }
  EXPECT_EQ(ops.opened, std::vector<std::string>{});
}

// A reader reads the parts asked for at their offsets, never past the file's end, whatever the offset.
TEST(Files, AFileReaderReadsAtItsOffsetsAndStopsAtTheEnd) {
  TempDir d;
  const Path p = d / "module.so";
  ASSERT_TRUE(write_atomic(p, std::string_view("0123456789")));
  auto f = FileReader::open(p);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->size(), 10u);
  const auto text = [&](uint64_t offset, size_t n) {
    auto bytes = f->read_at(offset, n);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : "<error>";
  };
  EXPECT_EQ(text(0, 4), "0123");
  EXPECT_EQ(text(6, 100), "6789");
  EXPECT_EQ(text(3, 2), "34");
  EXPECT_EQ(text(10, 5), "");
  EXPECT_EQ(text(~uint64_t{0}, 5), "");
}

TEST(Files, ReadsStopAtTheirLimitAndNameTheSize) {
  TempDir d;
  const Path p = d / "input.txt";
  ASSERT_TRUE(write_atomic(p, std::string_view("0123456789")));
  EXPECT_EQ(read_text(p, 10).value_or("<refused>"), "0123456789");
  auto r = read_text(p, 9);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EFBIG);
  EXPECT_EQ(r.error().message, p.native() + ": too large (10 bytes; the limit is 9)");
  // A file that tells no size (as /proc files do) is cut off while it is read.
  auto proc = read_text("/proc/self/maps", 16);
  ASSERT_FALSE(proc);
  EXPECT_EQ(proc.error().code, EFBIG);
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

  // A link in the way is told by where it leads, at the folder itself or at a parent.
  std::filesystem::create_symlink(d / "nowhere", d / "dangling");
  std::filesystem::create_symlink(d / "loop2", d / "loop1");
  std::filesystem::create_symlink(d / "loop1", d / "loop2");
  std::filesystem::create_symlink(d / "file", d / "to-file");
  const struct {
    Path path, link;
    std::string reason;
  } links[] = {
      {d / "dangling", d / "dangling", "a link to " + (d / "nowhere").string() + ", which does not exist"},
      {d / "dangling/data", d / "dangling", "a link to " + (d / "nowhere").string() + ", which does not exist"},
      {d / "loop1", d / "loop1", "a link in a loop of links"},
      {d / "loop2/data", d / "loop2", "a link in a loop of links"},
      {d / "to-file", d / "to-file", "a link to " + (d / "file").string() + ", which is not a folder"},
  };
  for (const auto& c : links) {
    auto made = create_dirs(c.path);
    ASSERT_FALSE(made) << c.path;
    EXPECT_EQ(made.error().code, EEXIST);
    EXPECT_EQ(made.error().message, c.link.string() + ": " + c.reason);
  }
  EXPECT_FALSE(std::filesystem::exists(d / "nowhere"));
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

TEST(Files, IdentityFollowsLinksAndChangesWithTheFile) {
  TempDir d;
  const Path p = d / "clang";
  ASSERT_TRUE(write_atomic(p, std::string_view("version 1")));
  std::filesystem::last_write_time(p, std::filesystem::file_time_type(std::chrono::seconds(1'700'000'000)));
  std::filesystem::create_symlink(p, d / "link");
  auto first = identity(p);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 9u);
  EXPECT_NE(first->inode, 0u);
  auto through_link = identity(d / "link");
  ASSERT_TRUE(through_link);
  EXPECT_EQ(*through_link, *first);
  EXPECT_EQ(*identity(p), *first);  // unchanged file, same identity

  // Rewritten in place with the same size: only the last write tells.
  {
    auto fd = open(p, O_WRONLY);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_all(fd->get(), std::as_bytes(std::span(std::string_view("version 2"))), "clang"));
  }
  std::filesystem::last_write_time(
      p, std::filesystem::file_time_type(std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(1)));
  auto rewritten = identity(p);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->inode, first->inode);
  EXPECT_EQ(rewritten->mtime_ns, first->mtime_ns + 1);
  EXPECT_NE(*rewritten, *first);

  // Replaced by another file with the same size and time: the inode tells.
  ASSERT_TRUE(write_atomic(p, std::string_view("version 3")));
  std::filesystem::last_write_time(
      p, std::filesystem::file_time_type(std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(1)));
  auto replaced = identity(d / "link");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size, rewritten->size);
  EXPECT_EQ(replaced->mtime_ns, rewritten->mtime_ns);
  EXPECT_NE(replaced->inode, rewritten->inode);

  ASSERT_TRUE(remove_file(p));
  auto gone = identity(d / "link");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ENOENT);
  EXPECT_EQ(gone.error().message, (d / "link").string() + ": No such file or directory (os error 2)");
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
