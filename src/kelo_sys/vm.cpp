#include "kelo_sys/vm.h"

#include <fmt/format.h>

#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kelo_sys::vm {
namespace {

void* as_ptr(std::uint64_t addr) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(addr)); }
std::uint64_t as_addr(void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); }

kelo::Status errno_status() { return kelo::unexpected(error_text(errno)); }

// Maps at exactly addr or not at all. MAP_FIXED_NOREPLACE refuses to replace an existing mapping;
// a system that does not know the flag (an old kernel, valgrind) treats addr as a hint and may put
// the block elsewhere, which is undone here and reported with the address it chose.
Placement map_exact(std::uint64_t addr, std::uint64_t size, int prot, int flags, int fd) {
  Placement p;
  p.asked = addr;
  if (addr == 0 || size == 0 || addr % PAGE_SIZE != 0) {
    p.error = error_text(EINVAL);
    return p;
  }
  void* r = ::mmap(as_ptr(addr), size, prot, flags | MAP_FIXED_NOREPLACE, fd, 0);
  if (r == MAP_FAILED) {
    p.error = error_text(errno);
    return p;
  }
  p.obtained = as_addr(r);
  if (p.obtained != addr) {
    ::munmap(r, size);
    p.error = fmt::format("placed at {:#x} instead", p.obtained);
  }
  return p;
}

}  // namespace

std::string error_text(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which need not be in buf.
  return std::string(::strerror_r(err, buf, sizeof buf));
}

Placement reserve(std::uint64_t addr, std::uint64_t size) {
  return map_exact(addr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1);
}

Placement reserve_commit(std::uint64_t addr, std::uint64_t size) {
  return map_exact(addr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
}

Placement reserve_anywhere(std::uint64_t size) {
  Placement p;
  void* r = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (r == MAP_FAILED) {
    p.error = error_text(errno);
    return p;
  }
  p.asked = p.obtained = as_addr(r);
  return p;
}

kelo::Status commit(std::uint64_t addr, std::uint64_t size) { return protect(addr, size, Access::ReadWrite); }

kelo::Status protect(std::uint64_t addr, std::uint64_t size, Access access) {
  int prot = access == Access::ReadWrite ? PROT_READ | PROT_WRITE : PROT_NONE;
  if (::mprotect(as_ptr(addr), size, prot) != 0) return errno_status();
  return {};
}

kelo::Status decommit(std::uint64_t addr, std::uint64_t size) {
  // A fresh no-access mapping over the range drops its pages at once and keeps it reserved.
  void* r = ::mmap(as_ptr(addr), size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  if (r == MAP_FAILED) return errno_status();
  return {};
}

kelo::Status release(std::uint64_t addr, std::uint64_t size) {
  if (::munmap(as_ptr(addr), size) != 0) return errno_status();
  return {};
}

SharedSection& SharedSection::operator=(SharedSection&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
  }
  return *this;
}

SharedSection::~SharedSection() {
  if (fd_ >= 0) ::close(fd_);
}

kelo::Result<SharedSection> SharedSection::create(const char* name, std::uint64_t size) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return kelo::unexpected(error_text(errno));
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int err = errno;
    ::close(fd);
    return kelo::unexpected(error_text(err));
  }
  SharedSection s;
  s.fd_ = fd;
  s.size_ = size;
  return s;
}

Placement SharedSection::map(std::uint64_t addr) const {
  if (fd_ < 0) {
    Placement p;
    p.asked = addr;
    p.error = error_text(EBADF);
    return p;
  }
  return map_exact(addr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_);
}

}  // namespace kelo_sys::vm
