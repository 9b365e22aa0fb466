#include "kelo_sys/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "kelo_base/printable.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelo_sys {

std::string os_error_text(int code) {
  char buf[256];
  // The GNU strerror_r returns the text (maybe not in buf).
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

IoError io_error(int code, std::string_view context) { return io_error(code, context, os_error_text(code)); }

IoError io_error(int code, std::string_view context, std::string reason) {
  std::string message = context.empty() ? reason : fmt::format("{}: {}", context, reason);
  return IoError{code, std::move(message), std::move(reason)};
}

std::string plain_reason(const IoError& e) {
  if (e.reason != os_error_text(e.code)) return e.reason;
  char buf[256];
  return strerror_r(e.code, buf, sizeof buf);
}

namespace {
int ret(int r) { return r < 0 ? -errno : r; }
ssize_t sret(ssize_t r) { return r < 0 ? -errno : r; }

FileOps& real_ops() {
  static FileOps ops;
  return ops;
}
std::atomic<FileOps*> g_ops{nullptr};
}  // namespace

int FileOps::open(const char* path, int flags, mode_t mode) { return ret(::open(path, flags, mode)); }
ssize_t FileOps::read(int fd, void* buf, size_t n) { return sret(::read(fd, buf, n)); }
ssize_t FileOps::pread(int fd, void* buf, size_t n, off_t offset) { return sret(::pread(fd, buf, n, offset)); }
ssize_t FileOps::write(int fd, const void* buf, size_t n) { return sret(::write(fd, buf, n)); }
int FileOps::fsync(int fd) { return ret(::fsync(fd)); }
int FileOps::close(int fd) { return ret(::close(fd)); }
int FileOps::rename(const char* from, const char* to) { return ret(::rename(from, to)); }
int FileOps::rename_noreplace(const char* from, const char* to) {
  return ret(::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
}
int FileOps::exchange(const char* a, const char* b) {
  return ret(::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE));
}
int FileOps::unlink(const char* path) { return ret(::unlink(path)); }
int FileOps::mkdir(const char* path, mode_t mode) { return ret(::mkdir(path, mode)); }
int FileOps::flock(int fd, int operation) { return ret(::flock(fd, operation)); }
int FileOps::fstat(int fd, struct stat* st) { return ret(::fstat(fd, st)); }
int FileOps::stat(const char* path, struct stat* st) { return ret(::stat(path, st)); }
int FileOps::lstat(const char* path, struct stat* st) { return ret(::lstat(path, st)); }
int FileOps::fchmod(int fd, mode_t mode) { return ret(::fchmod(fd, mode)); }
ssize_t FileOps::readlink(const char* path, char* buf, size_t n) { return sret(::readlink(path, buf, n)); }
int FileOps::statvfs(const char* path, struct statvfs* st) { return ret(::statvfs(path, st)); }
int FileOps::list_dir(const char* path, std::vector<DirEntry>& out) {
  out.clear();
  DIR* dir = ::opendir(path);
  if (!dir) return -errno;
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {  // a file system that does not say: looked at one by one
      struct stat st;
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = IFTODT(st.st_mode);
    }
    const DirEntry::Kind kind = type == DT_REG   ? DirEntry::Kind::File
                                : type == DT_DIR ? DirEntry::Kind::Folder
                                : type == DT_LNK ? DirEntry::Kind::Link
                                                 : DirEntry::Kind::Other;
    out.push_back(DirEntry{std::string(name), kind});
  }
  const int code = errno;
  ::closedir(dir);
  return code ? -code : 0;
}
int FileOps::is_dir(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return -errno;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}
int FileOps::is_non_dir(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return -errno;
  return S_ISDIR(st.st_mode) ? 0 : 1;
}

FileOps& file_ops() {
  FileOps* o = g_ops.load(std::memory_order_acquire);
  return o ? *o : real_ops();
}

ScopedFileOps::ScopedFileOps(FileOps& ops) : previous_(g_ops.exchange(&ops, std::memory_order_acq_rel)) {}
ScopedFileOps::~ScopedFileOps() { g_ops.store(previous_, std::memory_order_release); }

namespace files {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.fd_;
    ops_ = o.ops_;
    o.fd_ = -1;
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ops_->close(fd_);
  fd_ = -1;
}

IoStatus Fd::close(std::string_view context) {
  if (fd_ < 0) return {};
  int r = ops_->close(fd_);
  fd_ = -1;
  if (r < 0) return kelo::unexpected(io_error(-r, context));
  return {};
}

IoResult<Fd> open(const Path& path, int flags, FileOps& ops) {
  int fd;
  do {
    fd = ops.open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd == -EINTR);
  if (fd < 0) return kelo::unexpected(io_error(-fd, kelo::printable(path)));
  return Fd(fd, ops);
}

namespace {
std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

IoError not_regular(const Path& path, mode_t mode) {
  return io_error(S_ISDIR(mode) ? EISDIR : EINVAL, kelo::printable(path),
                  fmt::format("not a regular file ({})", kind_of(mode)));
}
}  // namespace

IoResult<Fd> open_regular(const Path& path, FileOps& ops) {
  // The kind is looked at before the open: a socket cannot be opened at all (ENXIO), a device without
  // its driver neither (ENXIO, ENODEV), and one with a driver would be opened, which may do something
  // of its own (a terminal taken as the controlling one, a tape rewound). A path that cannot be looked
  // at is left to the open, whose error says why.
  struct stat st;
  if (ops.stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kelo::unexpected(not_regular(path, st.st_mode));
  // What is opened is looked at again, since something else may have been put at the path meanwhile.
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  auto fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, ops);
  if (!fd) return fd;
  if (int r = ops.fstat(fd->get(), &st); r < 0) return kelo::unexpected(io_error(-r, kelo::printable(path)));
  if (!S_ISREG(st.st_mode)) return kelo::unexpected(not_regular(path, st.st_mode));
  // Reads of a regular file never wait, but keep the descriptor as an ordinary blocking one.
  if (int flags = ::fcntl(fd->get(), F_GETFL); flags >= 0) ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

IoResult<uint64_t> regular_file_size(const Path& path, FileOps& ops) {
  auto fd = open_regular(path, ops);
  if (!fd) return kelo::unexpected(fd.error());
  struct stat st;
  if (int r = ops.fstat(fd->get(), &st); r < 0) return kelo::unexpected(io_error(-r, kelo::printable(path)));
  return static_cast<uint64_t>(st.st_size);
}

IoStatus check_replaceable(const Path& path, FileOps& ops) {
  struct stat st;
  if (int r = ops.stat(path.c_str(), &st); r < 0) {
    if (r == -ENOENT) return {};
    return kelo::unexpected(io_error(-r, kelo::printable(path)));
  }
  if (S_ISREG(st.st_mode)) return {};
  return kelo::unexpected(not_regular(path, st.st_mode));
}

std::optional<std::string> other_kind(const Path& path, FileOps& ops) {
  struct stat st;
  if (ops.stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return std::string(kind_of(st.st_mode));
}

std::optional<std::string> folder_refusal(int code, const Path& folder) {
  if (code == EROFS) return fmt::format("the folder {} is read-only", kelo::printable(folder));
  if (code == EPERM)
    return fmt::format(
        "the system doesn't let the folder {} be changed (it may be marked immutable or append-only, as chattr +i "
        "or +a does)",
        kelo::printable(folder));
  return std::nullopt;
}

IoResult<std::FILE*> open_regular_stream(const Path& path, FileOps& ops) {
  auto fd = open_regular(path, ops);
  if (!fd) return kelo::unexpected(fd.error());
  std::FILE* f = ::fdopen(fd->get(), "rb");
  if (!f) return kelo::unexpected(io_error(errno, kelo::printable(path)));
  fd->release();
  return f;
}

IoError too_large_error(const Path& path, uint64_t size, uint64_t limit) {
  return io_error(EFBIG, kelo::printable(path), fmt::format("too large ({} bytes; the limit is {})", size, limit));
}

IoStatus write_all(int fd, std::span<const std::byte> bytes, std::string_view context, FileOps& ops) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ops.write(fd, bytes.data() + done, bytes.size() - done);
    if (n == -EINTR) continue;
    if (n < 0) return kelo::unexpected(io_error(static_cast<int>(-n), context));
    if (n == 0) return kelo::unexpected(io_error(EIO, context));
    done += static_cast<size_t>(n);
  }
  return {};
}

namespace {
std::span<const std::byte> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// The folder that holds path, as open(2) wants it ("." for a bare name).
Path parent_or_dot(const Path& path) {
  Path p = path.parent_path();
  return p.empty() ? Path(".") : p;
}
}  // namespace

Path temp_path(const Path& path, std::string_view suffix) {
  Path tmp = path;
  tmp += fmt::format("{}.{}", suffix, ::gettid());
  return tmp;
}

namespace {
// Removes the temporary files of earlier replaces of path whose writer no longer runs (a process
// killed while it wrote): "<name><suffix>.<thread id>" where no thread of that id exists. A file of a
// thread id that is in use again is left alone.
void remove_stale_temporaries(const Path& path, std::string_view suffix, FileOps& ops) {
  const std::string prefix = path.filename().native() + std::string(suffix) + ".";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent_or_dot(path), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const std::string_view id = std::string_view(name).substr(prefix.size());
    if (id.find_first_not_of("0123456789") != std::string_view::npos || id.size() > 9) continue;
    struct stat st;
    if (ops.stat(fmt::format("/proc/{}", id).c_str(), &st) == -ENOENT) ops.unlink(it->path().c_str());
  }
}
}  // namespace

namespace {
// The path at the end of path's links: path itself when it is no link (or, at the path itself,
// nothing yet), else the last name its links lead to, a relative link read from the folder that holds
// it. A link to nothing (ENOENT) and a loop of links (ELOOP) are refused with a reason that names the
// link's target.
IoResult<Path> link_end(const Path& path, FileOps& ops) {
  constexpr int MAX_LINKS = 40;  // as many as the kernel follows in one path
  Path at = path;
  for (int links = 0;; ++links) {
    std::string target(4096, '\0');
    const ssize_t n = ops.readlink(at.c_str(), target.data(), target.size());
    // Not a link, or (at the path itself) nothing yet: that is the end.
    if (n == -EINVAL || (n == -ENOENT && links == 0)) break;
    if (n == -ENOENT)
      return kelo::unexpected(io_error(ENOENT, kelo::printable(path),
                                       fmt::format("a link to {}, which does not exist", kelo::printable(at))));
    if (n == -ELOOP || (n >= 0 && links == MAX_LINKS))
      return kelo::unexpected(io_error(ELOOP, kelo::printable(path), "a link in a loop of links"));
    if (n < 0) return kelo::unexpected(io_error(static_cast<int>(-n), kelo::printable(path)));
    if (static_cast<size_t>(n) == target.size()) return kelo::unexpected(io_error(ENAMETOOLONG, kelo::printable(path)));
    target.resize(static_cast<size_t>(n));
    at = Path(target).is_absolute() ? Path(target) : parent_or_dot(at) / target;
  }
  return at;
}
}  // namespace

IoResult<Path> replace_target(const Path& path, FileOps& ops) {
  auto end = link_end(path, ops);
  if (!end) return end;
  const Path& at = *end;
  if (at == path) return at;
  struct stat st;
  if (ops.stat(at.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return kelo::unexpected(io_error(EINVAL, kelo::printable(path),
                                     fmt::format("a link to {}, which is not a regular file", kelo::printable(at))));
  return at;
}

namespace {
// durable: the new file and the rename are flushed to disk before the replace returns.
IoStatus replace_file(const Path& path, std::span<const std::byte> bytes, std::string_view suffix, FileOps& ops,
                      const RenameRetry& retry, bool durable = true) {
  const Path tmp = temp_path(path, suffix);
  const std::string& t = tmp.native();
  const std::string shown = kelo::printable(tmp);  // in the messages
  // A stale file of that name (or a link planted there) goes first; the new one is created exclusively
  // and never through a link, so the bytes cannot land anywhere but in a file of our own. A folder
  // that refuses every change (a read-only file system) refuses the removal of a name that is not
  // there too: then the creation below is the step that fails, and its text says so.
  if (int r = ops.unlink(t.c_str()); r < 0 && r != -ENOENT && exists_here(tmp, ops))
    return kelo::unexpected(io_error(-r, fmt::format("removing the stale {}", shown)));
  auto fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, ops);
  if (!fd) return kelo::unexpected(io_error(fd.error().code, fmt::format("creating {}", shown)));
  auto fail = [&](IoError e) -> IoStatus {
    fd->reset();
    ops.unlink(t.c_str());
    return kelo::unexpected(std::move(e));
  };
  // The replacement keeps the old file's permissions (a private save stays private).
  struct stat old;
  if (ops.stat(path.c_str(), &old) == 0) {
    if (int r = ops.fchmod(fd->get(), old.st_mode & 07777); r < 0)
      return fail(io_error(-r, fmt::format("setting the mode of {}", shown)));
  }
  if (auto w = write_all(fd->get(), bytes, fmt::format("writing {}", shown), ops); !w) return fail(w.error());
  if (durable) {
    if (int r = ops.fsync(fd->get()); r < 0) return fail(io_error(-r, fmt::format("flushing {}", shown)));
  }
  if (auto c = fd->close(fmt::format("closing {}", shown)); !c) return fail(c.error());
  for (int attempt = 1;; ++attempt) {
    const int r = ops.rename(t.c_str(), path.c_str());
    if (r == 0) break;
    if (retry && retry(-r, attempt)) continue;
    ops.unlink(t.c_str());
    return kelo::unexpected(io_error(-r, fmt::format("renaming {} to {}", shown, kelo::printable(path))));
  }
  // Make the rename itself durable. The new contents are in place already, so a folder that cannot be
  // synced (some file systems refuse) is not a failure of the replace.
  if (durable) {
    if (auto dir = open(parent_or_dot(path), O_RDONLY | O_DIRECTORY, ops)) ops.fsync(dir->get());
  }
  remove_stale_temporaries(path, suffix, ops);
  return {};
}
}  // namespace

IoStatus write_atomic(const Path& path, std::span<const std::byte> bytes, std::string_view suffix, FileOps& ops,
                      const RenameRetry& retry) {
  auto target = replace_target(path, ops);
  if (!target) return kelo::unexpected(std::move(target.error()));
  return replace_file(*target, bytes, suffix, ops, retry);
}

IoStatus write_atomic(const Path& path, std::string_view text, std::string_view suffix, FileOps& ops,
                      const RenameRetry& retry) {
  return write_atomic(path, as_bytes(text), suffix, ops, retry);
}

IoStatus write_atomic_here(const Path& path, std::string_view text, FileOps& ops) {
  return replace_file(path, as_bytes(text), ".tmp", ops, {}, false);
}

IoResult<Path> write_new(const Path& temp_base, std::span<const Path> names, std::span<const std::byte> bytes,
                         FileOps& ops) {
  if (names.empty()) return kelo::unexpected(io_error(EEXIST, "no name to write"));
  const Path tmp = temp_path(temp_base, ".tmp");
  const std::string& t = tmp.native();
  const std::string shown = kelo::printable(tmp);
  if (int r = ops.unlink(t.c_str()); r < 0 && r != -ENOENT && exists_here(tmp, ops))
    return kelo::unexpected(io_error(-r, fmt::format("removing the stale {}", shown)));
  auto fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, ops);
  if (!fd) return kelo::unexpected(io_error(fd.error().code, fmt::format("creating {}", shown)));
  auto fail = [&](IoError e) -> IoResult<Path> {
    fd->reset();
    ops.unlink(t.c_str());
    return kelo::unexpected(std::move(e));
  };
  if (auto w = write_all(fd->get(), bytes, fmt::format("writing {}", shown), ops); !w) return fail(w.error());
  if (int r = ops.fsync(fd->get()); r < 0) return fail(io_error(-r, fmt::format("flushing {}", shown)));
  if (auto c = fd->close(fmt::format("closing {}", shown)); !c) return fail(c.error());
  for (const Path& name : names) {
    int r = ops.rename_noreplace(t.c_str(), name.c_str());
    // A file system that cannot rename so: the name is taken when nothing is there just before.
    if (r == -EINVAL) r = exists_here(name, ops) ? -EEXIST : ops.rename(t.c_str(), name.c_str());
    if (r == -EEXIST) continue;
    if (r < 0) return fail(io_error(-r, fmt::format("renaming {} to {}", shown, kelo::printable(name))));
    // The new name is made durable before anything that counts on it goes on. A folder that cannot
    // be synced (some file systems refuse) is not a failure: the file is in place.
    if (auto dir = open(parent_or_dot(name), O_RDONLY | O_DIRECTORY, ops)) ops.fsync(dir->get());
    remove_stale_temporaries(temp_base, ".tmp", ops);
    return name;
  }
  return fail(io_error(EEXIST, kelo::printable(names.back())));
}

IoResult<std::vector<DirEntry>> list(const Path& folder, FileOps& ops) {
  const Path at = folder.empty() ? Path(".") : folder;
  std::vector<DirEntry> out;
  if (int r = ops.list_dir(at.c_str(), out); r < 0) return kelo::unexpected(io_error(-r, kelo::printable(at)));
  return out;
}

IoStatus append(const Path& path, std::string_view bytes, FileOps& ops) {
  auto fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, ops);
  if (!fd) return kelo::unexpected(fd.error());
  if (auto w = write_all(fd->get(), as_bytes(bytes), kelo::printable(path), ops); !w) return w;
  return fd->close(kelo::printable(path));
}

IoStatus sync_file(const Path& path, FileOps& ops) {
  auto fd = open(path, O_WRONLY, ops);
  if (!fd) return kelo::unexpected(fd.error());
  const int r = ops.fsync(fd->get());
  IoStatus closed = fd->close(kelo::printable(path));
  if (r < 0) return kelo::unexpected(io_error(-r, kelo::printable(path)));
  return closed;
}

IoResult<std::vector<std::byte>> read(const Path& path, uint64_t limit, FileOps& ops) {
  auto fd = open_regular(path, ops);
  if (!fd) return kelo::unexpected(fd.error());
  struct stat st;
  if (int r = ops.fstat(fd->get(), &st); r < 0) return kelo::unexpected(io_error(-r, kelo::printable(path)));
  if (static_cast<uint64_t>(st.st_size) > limit)
    return kelo::unexpected(too_large_error(path, static_cast<uint64_t>(st.st_size), limit));
  std::vector<std::byte> out;
  out.reserve(static_cast<size_t>(st.st_size));
  std::byte buf[65536];
  for (;;) {
    ssize_t n = ops.read(fd->get(), buf, sizeof buf);
    if (n == -EINTR) continue;
    if (n < 0) return kelo::unexpected(io_error(static_cast<int>(-n), kelo::printable(path)));
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
    // A file that grows while it is read (or reports no size, as /proc files do) is cut off here.
    if (out.size() > limit) return kelo::unexpected(too_large_error(path, out.size(), limit));
  }
  return out;
}

IoResult<std::string> read_text(const Path& path, uint64_t limit, FileOps& ops) {
  auto bytes = read(path, limit, ops);
  if (!bytes) return kelo::unexpected(bytes.error());
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

IoResult<std::vector<std::byte>> read(const Path& path, FileOps& ops) { return read(path, DEFAULT_READ_LIMIT, ops); }
IoResult<std::string> read_text(const Path& path, FileOps& ops) { return read_text(path, DEFAULT_READ_LIMIT, ops); }

IoResult<FileReader> FileReader::open(const Path& path, FileOps& ops) {
  auto fd = open_regular(path, ops);
  if (!fd) return kelo::unexpected(fd.error());
  struct stat st;
  if (int r = ops.fstat(fd->get(), &st); r < 0) return kelo::unexpected(io_error(-r, kelo::printable(path)));
  return FileReader(std::move(*fd), path, static_cast<uint64_t>(st.st_size), ops);
}

IoResult<std::vector<std::byte>> FileReader::read_at(uint64_t offset, size_t max_bytes) {
  std::vector<std::byte> bytes(static_cast<size_t>(std::min<uint64_t>(max_bytes, size_ - std::min(offset, size_))));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ops_->pread(fd_.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n == -EINTR) continue;
    if (n < 0) return kelo::unexpected(io_error(static_cast<int>(-n), kelo::printable(path_)));
    if (n == 0) break;  // it became shorter since it was opened
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

IoStatus create_dirs(const Path& path, FileOps& ops) {
  if (path.empty()) return kelo::unexpected(io_error(ENOENT, kelo::printable(path)));
  if (ops.is_dir(path.c_str()) == 1) return {};
  // Create the missing parents first, from the outermost one in.
  Path parent = path.parent_path();
  if (!parent.empty() && parent != path && parent != path.root_path()) {
    if (auto p = create_dirs(parent, ops); !p) return p;
  }
  int r = ops.mkdir(path.c_str(), 0777);
  if (r == -EEXIST && ops.is_dir(path.c_str()) == 1) return {};
  if (r == -EEXIST) {
    // A link is there: what it leads to is the cause (nothing, a loop, or no folder), not the name
    // being taken. The error stays mkdir's, as callers know it.
    struct stat st;
    if (ops.lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      auto end = link_end(path, ops);
      if (!end) return kelo::unexpected(io_error(EEXIST, kelo::printable(path), end.error().reason));
      return kelo::unexpected(io_error(EEXIST, kelo::printable(path),
                                       fmt::format("a link to {}, which is not a folder", kelo::printable(*end))));
    }
  }
  if (r < 0) return kelo::unexpected(io_error(-r, kelo::printable(path)));
  return {};
}

IoStatus rename_new(const Path& from, const Path& to, FileOps& ops) {
  if (int r = ops.rename_noreplace(from.c_str(), to.c_str()); r < 0)
    return kelo::unexpected(io_error(-r, fmt::format("renaming {} to {}", kelo::printable(from), kelo::printable(to))));
  return {};
}

IoStatus exchange(const Path& a, const Path& b, FileOps& ops) {
  if (int r = ops.exchange(a.c_str(), b.c_str()); r < 0)
    return kelo::unexpected(io_error(-r, fmt::format("exchanging {} and {}", kelo::printable(a), kelo::printable(b))));
  return {};
}

IoStatus create_empty(const Path& path, FileOps& ops) {
  auto fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, ops);
  if (!fd) return kelo::unexpected(fd.error());
  return fd->close(kelo::printable(path));
}

IoStatus probe_writable(const Path& folder, std::string_view name, FileOps& ops) {
  constexpr int NAMES = 8;
  for (int n = 1;; ++n) {
    const Path probe = temp_path(folder / name, n == 1 ? std::string() : fmt::format("-{}", n));
    auto fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, ops);
    if (!fd) {
      if (fd.error().code == EEXIST && n < NAMES) continue;
      return kelo::unexpected(fd.error());
    }
    if (IoStatus closed = fd->close(kelo::printable(probe)); !closed) {
      (void)remove_file(probe, ops);
      return closed;
    }
    return remove_file(probe, ops);
  }
}

IoStatus remove_file(const Path& path, FileOps& ops) {
  if (int r = ops.unlink(path.c_str()); r < 0) return kelo::unexpected(io_error(-r, kelo::printable(path)));
  return {};
}

bool is_file(const Path& path, FileOps& ops) { return ops.is_non_dir(path.c_str()) == 1; }
bool is_dir(const Path& path, FileOps& ops) { return ops.is_dir(path.c_str()) == 1; }
bool exists_here(const Path& path, FileOps& ops) {
  struct stat st;
  return ops.lstat(path.c_str(), &st) == 0;
}

IoResult<Owner> owner(const Path& path, FileOps& ops) {
  struct stat st;
  if (int r = ops.stat(path.c_str(), &st); r < 0) return kelo::unexpected(io_error(-r, kelo::printable(path)));
  Owner o{static_cast<unsigned>(st.st_uid), st.st_uid == ::geteuid(), std::nullopt};
  std::vector<char> buf(16384);
  struct passwd pw = {}, *found = nullptr;
  if (getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
    o.name = found->pw_name;
  return o;
}

IoResult<uint64_t> free_bytes(const Path& path, FileOps& ops) {
  struct statvfs st;
  if (int r = ops.statvfs(path.c_str(), &st); r < 0) return kelo::unexpected(io_error(-r, kelo::printable(path)));
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

IoResult<FileIdentity> identity(const Path& path, FileOps& ops) {
  struct stat st;
  if (int r = ops.stat(path.c_str(), &st); r < 0) return kelo::unexpected(io_error(-r, kelo::printable(path)));
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

IoResult<LockFile> LockFile::open(const Path& path, FileOps& ops) {
  auto fd = files::open(path, O_WRONLY | O_CREAT, ops);
  if (!fd) return kelo::unexpected(fd.error());
  return LockFile(std::move(*fd), ops);
}

IoResult<LockFile> LockFile::open_folder(const Path& path, FileOps& ops) {
  auto fd = files::open(path, O_RDONLY | O_DIRECTORY, ops);
  if (!fd) return kelo::unexpected(fd.error());
  return LockFile(std::move(*fd), ops);
}

LockResult LockFile::lock_now(int kind) {
  int r;
  do {
    r = ops_->flock(fd_.get(), kind | LOCK_NB);
  } while (r == -EINTR);
  if (r == 0) {
    last_error_ = 0;
    return LockResult::Locked;
  }
  last_error_ = -r;
  return -r == EWOULDBLOCK ? LockResult::HeldElsewhere : LockResult::Failed;
}

LockResult LockFile::try_lock() { return lock_now(LOCK_EX); }

LockResult LockFile::try_lock_shared() { return lock_now(LOCK_SH); }

bool LockFile::is_at(const Path& path) const {
  struct stat held, there;
  if (ops_->fstat(fd_.get(), &held) < 0 || ops_->stat(path.c_str(), &there) < 0) return false;
  return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

void LockFile::unlock() { ops_->flock(fd_.get(), LOCK_UN); }

}  // namespace files
}  // namespace kelo_sys
