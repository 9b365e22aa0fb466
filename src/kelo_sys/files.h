// Files: the program's file operations over POSIX, behind a seam.
//
// Every operation goes through a FileOps object so that tests can make one step fail (the CI runs as
// root, where permissions cannot make a write fail). The default is the real system; a test installs
// its own with ScopedFileOps, or passes one explicitly.
//
//   write_atomic   replace a file whole: write "<path><suffix>", fsync, rename over the path, fsync
//                  the folder; a failure removes the temporary file and leaves the old file intact
//   append         one whole write at the end of a file (created when missing)
//   LockFile       an open file with an advisory whole-file lock (flock) that ends with the process
#pragma once

#include "kelo_base/expected.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo_sys {

// An operating-system error: the errno value and the text that names what was being done.
struct IoError {
  int code = 0;         // errno
  std::string message;  // "<context>: <os text>", or the os text alone when there is no context
};

template <class T>
using IoResult = kelo::Expected<T, IoError>;
using IoStatus = kelo::Expected<void, IoError>;

// The system's text for an errno value, with the number: "Permission denied (os error 13)".
std::string os_error_text(int code);
// An IoError for `code` whose message is "<context>: <os text>".
IoError io_error(int code, std::string_view context);

// The primitive operations. Each returns what the system call returns, with -errno for a failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buf, size_t n);
  virtual ssize_t write(int fd, const void* buf, size_t n);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int flock(int fd, int operation);
  // 1 when path is a folder, 0 when it is something else, -errno when it cannot be looked at.
  virtual int is_dir(const char* path);
  // 1 when path exists and is not a folder, 0 when it is a folder, -errno otherwise.
  virtual int is_non_dir(const char* path);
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
  // Closes and reports the error of close (a delayed write error shows up there).
  IoStatus close(std::string_view context);

 private:
  int fd_ = -1;
  FileOps* ops_ = nullptr;
};

// Opens path with open(2) flags (O_CLOEXEC is always added) and mode 0666 (before the umask).
IoResult<Fd> open(const Path& path, int flags, FileOps& ops = file_ops());

// Writes all of bytes to fd, looping over short writes and EINTR.
IoStatus write_all(int fd, std::span<const std::byte> bytes, std::string_view context, FileOps& ops = file_ops());

// Replaces path with bytes atomically (see the header comment). suffix names the temporary file.
IoStatus write_atomic(const Path& path, std::span<const std::byte> bytes, std::string_view suffix = ".tmp",
                      FileOps& ops = file_ops());
IoStatus write_atomic(const Path& path, std::string_view text, std::string_view suffix = ".tmp",
                      FileOps& ops = file_ops());

// Opens an existing file for writing, flushes its data to stable storage and closes it; the file is
// closed in any case and the first error is returned.
IoStatus sync_file(const Path& path, FileOps& ops = file_ops());

// Appends bytes at the end of path in one write, creating the file when missing.
IoStatus append(const Path& path, std::string_view bytes, FileOps& ops = file_ops());

// Reads the whole file.
IoResult<std::vector<std::byte>> read(const Path& path, FileOps& ops = file_ops());
IoResult<std::string> read_text(const Path& path, FileOps& ops = file_ops());

// Creates path and every missing parent folder; an existing folder is success.
IoStatus create_dirs(const Path& path, FileOps& ops = file_ops());
// Creates or empties path.
IoStatus create_empty(const Path& path, FileOps& ops = file_ops());
// Deletes a file.
IoStatus remove_file(const Path& path, FileOps& ops = file_ops());
// True when path exists and is not a folder.
bool is_file(const Path& path, FileOps& ops = file_ops());
// True when path is a folder.
bool is_dir(const Path& path, FileOps& ops = file_ops());

enum class LockResult { Locked, HeldElsewhere, Failed };

// An open file used only for its whole-file advisory lock. The lock belongs to this open file: another
// open of the same file, in this process or another, conflicts with it.
class LockFile {
 public:
  // Opens path for writing, created when missing, never truncated.
  static IoResult<LockFile> open(const Path& path, FileOps& ops = file_ops());
  // An exclusive lock that fails at once when the file is locked elsewhere; after HeldElsewhere or
  // Failed, last_error() is the errno.
  LockResult try_lock();
  // Releases the lock; an error is ignored. The file stays open.
  void unlock();
  int last_error() const { return last_error_; }
  int fd() const { return fd_.get(); }

 private:
  LockFile(Fd fd, FileOps& ops) : fd_(std::move(fd)), ops_(&ops) {}
  Fd fd_;
  FileOps* ops_;
  int last_error_ = 0;
};

}  // namespace files
}  // namespace kelo_sys
