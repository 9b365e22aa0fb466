// Files: the program's file operations over POSIX, behind a seam.
//
// Every operation goes through a FileOps object so that tests can make one step fail (the CI runs as
// root, where permissions cannot make a write fail). The default is the real system; a test installs
// its own with ScopedFileOps, or passes one explicitly.
//
//   write_atomic   replace a file whole: write a temporary file "<path><suffix>.<thread id>" (created
//                  exclusively, never through a link, with the old file's mode), fsync, rename over
//                  the path, fsync the folder; a failure removes the temporary file and leaves the old
//                  file intact, and its text names the step and the file. A path that is a symbolic
//                  link is written through: the file at the end of its links is replaced the same way
//                  in its own folder, and the link stays (write_atomic_here replaces the link itself)
//   read           a whole regular file up to a size limit; a FIFO, device, socket or folder is refused
//                  before it is opened
//   FileReader     the parts of a regular file that its reader asks for, each at its offset
//   append         one whole write at the end of a file (created when missing, never through a link)
//   write_new      a new file written whole under the first free one of some names, or not at all
//   list           the entries of a folder, each with its kind, from one listing
//   rename_new     a rename that never replaces what is at its target
//   exchange       two paths swapped in one step, so that neither is ever missing
//   LockFile       an open file with an advisory whole-file lock (flock) that ends with the process
#pragma once

#include "kelo_base/expected.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct stat;
struct statvfs;

namespace kelo_sys {

// An operating-system error: the errno value and the text that names what was being done.
struct IoError {
  int code = 0;         // errno
  std::string message;  // "<context>: <reason>", or the reason alone when there is no context
  // What went wrong without the context: the os text, or the refusal's own text (set by io_error).
  std::string reason = {};
};

template <class T>
using IoResult = kelo::Expected<T, IoError>;
using IoStatus = kelo::Expected<void, IoError>;

// The system's text for an errno value, with the number: "Permission denied (os error 13)".
std::string os_error_text(int code);
// An IoError for `code` whose message is "<context>: <os text>".
IoError io_error(int code, std::string_view context);
// An IoError for `code` with a reason of its own instead of the os text.
IoError io_error(int code, std::string_view context, std::string reason);
// The reason in the C library's words: strerror's text for a system error ("No such file or
// directory"), the refusal's own text otherwise.
std::string plain_reason(const IoError& e);

// One entry of a folder as it is itself: a link is a link, wherever it leads.
struct DirEntry {
  enum class Kind : uint8_t { File, Folder, Link, Other };
  std::string name;
  Kind kind = Kind::Other;
  bool operator==(const DirEntry&) const = default;
};

// The primitive operations. Each returns what the system call returns, with -errno for a failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buf, size_t n);
  // read at an offset, which the descriptor's own position does not move (pread).
  virtual ssize_t pread(int fd, void* buf, size_t n, off_t offset);
  virtual ssize_t write(int fd, const void* buf, size_t n);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  // rename that fails with EEXIST when something is at `to` (renameat2 with RENAME_NOREPLACE).
  virtual int rename_noreplace(const char* from, const char* to);
  // Swaps what a and b name, in one step (renameat2 with RENAME_EXCHANGE); both must exist.
  virtual int exchange(const char* a, const char* b);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int flock(int fd, int operation);
  virtual int fstat(int fd, struct stat* st);
  virtual int stat(const char* path, struct stat* st);
  virtual int lstat(const char* path, struct stat* st);
  virtual int fchmod(int fd, mode_t mode);
  // 1 when path is a folder, 0 when it is something else, -errno when it cannot be looked at.
  virtual int is_dir(const char* path);
  // 1 when path exists and is not a folder, 0 when it is a folder, -errno otherwise.
  virtual int is_non_dir(const char* path);
  virtual ssize_t readlink(const char* path, char* buf, size_t n);
  // The file system that holds path (statvfs).
  virtual int statvfs(const char* path, struct statvfs* st);
  // The entries of the folder at path, without "." and "..", into out (emptied first).
  virtual int list_dir(const char* path, std::vector<DirEntry>& out);
};

// The operations in use (the real system unless a test installed others).
FileOps& file_ops();
// Installs `ops` for the life of the object (process-wide); restores the previous ones after.
class ScopedFileOps {
 public:
  explicit ScopedFileOps(FileOps& ops);
  ~ScopedFileOps();
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  FileOps* previous_;
};

namespace files {

using Path = std::filesystem::path;

// An owned file descriptor, closed through the FileOps that opened it.
class Fd {
 public:
  Fd() = default;
  Fd(int fd, FileOps& ops) : fd_(fd), ops_(&ops) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_), ops_(o.ops_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes and reports the error of close (a delayed write error shows up there).
  IoStatus close(std::string_view context);

 private:
  int fd_ = -1;
  FileOps* ops_ = nullptr;
};

// Opens path with open(2) flags (O_CLOEXEC is always added) and mode 0666 (before the umask).
IoResult<Fd> open(const Path& path, int flags, FileOps& ops = file_ops());

// Opens path for reading when it is a regular file (links followed). A FIFO, a device, a socket or a
// folder is refused with EINVAL (EISDIR for a folder) and a reason that names its kind, without being
// opened (what is put at the path while it is opened is refused the same way); the open never blocks.
IoResult<Fd> open_regular(const Path& path, FileOps& ops = file_ops());
// The size of a regular file, opened as open_regular opens it (so a FIFO, a device or a folder is
// refused by its kind and nothing waits).
IoResult<uint64_t> regular_file_size(const Path& path, FileOps& ops = file_ops());
// open_regular as a stdio stream for libraries that read through one (the caller closes it).
IoResult<std::FILE*> open_regular_stream(const Path& path, FileOps& ops = file_ops());

// The limit of read and read_text when none is given: far above any file the program reads whole.
inline constexpr uint64_t DEFAULT_READ_LIMIT = uint64_t{256} << 20;
// The refusal of a file above a reader's limit: EFBIG, "<path>: too large (<size> bytes; the limit is
// <limit>)" (the size as far as it was read when the file grew while being read).
IoError too_large_error(const Path& path, uint64_t size, uint64_t limit);

// Writes all of bytes to fd, looping over short writes and EINTR.
IoStatus write_all(int fd, std::span<const std::byte> bytes, std::string_view context, FileOps& ops = file_ops());

// The temporary file of a replace of path by this thread: "<path><suffix>.<thread id>" (thread ids are
// unique among the running threads of every process, so two processes or threads never share one).
Path temp_path(const Path& path, std::string_view suffix);

// Decides after a failed rename (errno `code`, attempt 1, 2, ...) whether to try again; it may sleep.
using RenameRetry = std::function<bool(int code, int attempt)>;

// The file that a replace of path writes: path itself, or, when path is a symbolic link, the file at
// the end of its links (a relative link read from the folder that holds it). A link to nothing (ENOENT),
// a loop of links (ELOOP) and a link to something other than a regular file (EINVAL) are refused with
// a reason that names the link's target.
IoResult<Path> replace_target(const Path& path, FileOps& ops = file_ops());

// Replaces path with bytes atomically (see the header comment). suffix names the temporary file; a
// failed rename is tried again while retry says so.
IoStatus write_atomic(const Path& path, std::span<const std::byte> bytes, std::string_view suffix = ".tmp",
                      FileOps& ops = file_ops(), const RenameRetry& retry = {});
IoStatus write_atomic(const Path& path, std::string_view text, std::string_view suffix = ".tmp",
                      FileOps& ops = file_ops(), const RenameRetry& retry = {});
// The same replace of path itself: a link there is replaced by the new file, never followed (for the
// program's own logs, where a planted link must not lead the write elsewhere). Nothing is flushed to
// disk: a log or a hint that a crash loses costs nothing, and the first run waits for every flush.
IoStatus write_atomic_here(const Path& path, std::string_view text, FileOps& ops = file_ops());

// Writes bytes as a new file under the first of names (all in one folder) that nothing is at, whole or
// not at all: a temporary file "<temp_base>.tmp.<thread id>" beside them is written and flushed to
// disk, then renamed to the name without replacing what is there (a name taken meanwhile moves on to
// the next), and the folder is flushed, so that neither a kill nor a power loss leaves any of the names
// holding less than all of bytes; what killed writers left under temp_base is removed. Returns the name
// written; EEXIST when every name is taken. On a file system that cannot rename without replacing, a
// name is taken only when nothing is there just before.
IoResult<Path> write_new(const Path& temp_base, std::span<const Path> names, std::span<const std::byte> bytes,
                         FileOps& ops = file_ops());

// The entries of folder ("." when it is empty), in the order the system lists them.
IoResult<std::vector<DirEntry>> list(const Path& folder, FileOps& ops = file_ops());

// What is at path (links followed) when it is no regular file: "a folder", "a FIFO", "a socket", "a
// character device", "a block device"; none for a regular file, or when nothing is there.
std::optional<std::string> other_kind(const Path& path, FileOps& ops = file_ops());

// What a text says of a folder that refused a change with errno code: "the folder {} is read-only" on a
// read-only file system (EROFS), "the system doesn't let the folder {} be changed (it may be marked
// immutable or append-only, as chattr +i or +a does)" where the system refuses it (EPERM); none for
// any other cause.
std::optional<std::string> folder_refusal(int code, const Path& folder);

// Whether a file may be written at path by replacing what is there: success when nothing is there or
// a regular file is (links followed). A folder, FIFO, device or socket is refused as open_regular
// refuses it (EISDIR for a folder, else EINVAL, with a reason that names its kind); a path that cannot
// be looked at gives the system's error.
IoStatus check_replaceable(const Path& path, FileOps& ops = file_ops());

// Opens an existing file for writing, flushes its data to stable storage and closes it; the file is
// closed in any case and the first error is returned.
IoStatus sync_file(const Path& path, FileOps& ops = file_ops());

// Appends bytes at the end of path in one write, creating the file when missing. A link at path is
// not followed (ELOOP).
IoStatus append(const Path& path, std::string_view bytes, FileOps& ops = file_ops());

// Reads the whole of a regular file (open_regular), refusing one above limit bytes (too_large_error).
IoResult<std::vector<std::byte>> read(const Path& path, uint64_t limit, FileOps& ops = file_ops());
IoResult<std::string> read_text(const Path& path, uint64_t limit, FileOps& ops = file_ops());
// The same with DEFAULT_READ_LIMIT.
IoResult<std::vector<std::byte>> read(const Path& path, FileOps& ops = file_ops());
IoResult<std::string> read_text(const Path& path, FileOps& ops = file_ops());

// A regular file opened for reading (open_regular), read piece by piece at the offsets its reader
// asks for, so that a reader that needs a few parts of a large file reads only those.
class FileReader {
 public:
  static IoResult<FileReader> open(const Path& path, FileOps& ops = file_ops());
  // The file's size when it was opened.
  uint64_t size() const { return size_; }
  // The bytes from offset on, at most max_bytes of them: fewer only where the file ends.
  IoResult<std::vector<std::byte>> read_at(uint64_t offset, size_t max_bytes);

 private:
  FileReader(Fd fd, Path path, uint64_t size, FileOps& ops)
      : fd_(std::move(fd)), path_(std::move(path)), size_(size), ops_(&ops) {}
  Fd fd_;
  Path path_;
  uint64_t size_ = 0;
  FileOps* ops_;
};

// Renames from to to unless something is at to (EEXIST then; also when that is an empty folder). A file
// system that cannot rename this way refuses with EINVAL.
IoStatus rename_new(const Path& from, const Path& to, FileOps& ops = file_ops());
// Swaps the files or folders at a and b in one step: a process that looks at either path meanwhile finds
// one of the two, never nothing. ENOENT when either is missing; EINVAL from a file system that cannot.
IoStatus exchange(const Path& a, const Path& b, FileOps& ops = file_ops());

// Creates path and every missing parent folder; an existing folder is success. A link where a folder
// is to be made that leads to nothing, into a loop of links or to something that is no folder is
// refused (EEXIST, as mkdir refuses it) with a reason that says so and names the link's target.
IoStatus create_dirs(const Path& path, FileOps& ops = file_ops());
// Creates or empties path.
IoStatus create_empty(const Path& path, FileOps& ops = file_ops());
// Whether a new file can be made in folder: a file of this call's own is created, closed and deleted
// again. It is "<folder>/<name>.<thread id>" (another name after it when that one is taken, as by a
// file a killed process left), created exclusively and never through a link, so probes of one folder
// at the same moment, by threads or by processes, never meet: none empties or deletes another's file.
// The first step that fails is the error, naming the probe's file.
IoStatus probe_writable(const Path& folder, std::string_view name, FileOps& ops = file_ops());
// Deletes a file.
IoStatus remove_file(const Path& path, FileOps& ops = file_ops());
// True when path exists and is not a folder.
bool is_file(const Path& path, FileOps& ops = file_ops());
// True when path is a folder.
bool is_dir(const Path& path, FileOps& ops = file_ops());
// True when something is at path itself (a link counts, wherever it leads).
bool exists_here(const Path& path, FileOps& ops = file_ops());
// The bytes that may still be written on the file system that holds path (what an ordinary user may
// use, without the room kept for the administrator).
IoResult<uint64_t> free_bytes(const Path& path, FileOps& ops = file_ops());
// The owner of what is at path (a link followed): its user id, whether that is this process's own
// (effective) user, and the user's name when the system knows one.
struct Owner {
  unsigned uid = 0;
  bool ours = false;
  std::optional<std::string> name;
};
IoResult<Owner> owner(const Path& path, FileOps& ops = file_ops());

// What tells one version of a file from another without reading it: the device and inode of the file
// that path names after links are followed, its size and its last write in ns. A file replaced,
// rewritten or removed gives another identity (or an error).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
IoResult<FileIdentity> identity(const Path& path, FileOps& ops = file_ops());

enum class LockResult { Locked, HeldElsewhere, Failed };

// An open file used only for its whole-file advisory lock. The lock belongs to this open file: another
// open of the same file, in this process or another, conflicts with it.
class LockFile {
 public:
  // Opens path for writing, created when missing, never truncated.
  static IoResult<LockFile> open(const Path& path, FileOps& ops = file_ops());
  // Opens a folder that is there, only for its lock: nothing is created or written.
  static IoResult<LockFile> open_folder(const Path& path, FileOps& ops = file_ops());
  // An exclusive lock that fails at once when the file is locked elsewhere; after HeldElsewhere or
  // Failed, last_error() is the errno.
  LockResult try_lock();
  // A shared lock, which others can hold beside it but no exclusive one, failing at once like
  // try_lock. Held already in the other kind, the lock is changed, which is not one step: the old
  // one may be gone when the new one cannot be had.
  LockResult try_lock_shared();
  // Whether the file held open is the one that path names now (the same device and inode).
  bool is_at(const Path& path) const;
  // Releases the lock; an error is ignored. The file stays open.
  void unlock();
  int last_error() const { return last_error_; }
  int fd() const { return fd_.get(); }

 private:
  LockFile(Fd fd, FileOps& ops) : fd_(std::move(fd)), ops_(&ops) {}
  LockResult lock_now(int kind);
  Fd fd_;
  FileOps* ops_;
  int last_error_ = 0;
};

}  // namespace files
}  // namespace kelo_sys
