// Virtual memory at exact addresses: the fixed address windows, the high heap and the RDRAM alias.
//
// Every placement asks for one exact address and is accepted only when the system put the block
// there (a mapping the system placed elsewhere is undone again). A placement reports the address
// obtained and, on failure, the system's error text, so that callers can name both in their
// messages. Sizes and addresses are multiples of the page size.
#pragma once

#include "kelo_base/expected.h"

#include <cstdint>
#include <string>

namespace kelo_sys::vm {

inline constexpr std::uint64_t PAGE_SIZE = 4096;

// The outcome of asking for a block at one exact address.
struct Placement {
  std::uint64_t asked = 0;
  std::uint64_t obtained = 0;  // where the system put the block; 0 when it refused
  std::string error;           // the system's error text when the placement failed
  bool ok() const { return obtained != 0 && obtained == asked; }
};

enum class Access {
  None,       // no access: reserved address space
  ReadWrite,  // committed read-write
  Guard,      // a guard page; Linux has no one-shot guard, so it is a no-access page
};

// Reserves [addr, addr + size) with no access and without committing memory.
Placement reserve(std::uint64_t addr, std::uint64_t size);
// Reserves and commits [addr, addr + size) read-write.
Placement reserve_commit(std::uint64_t addr, std::uint64_t size);
// Reserves size bytes of no-access address space wherever the system likes (0 and an error text
// when it cannot).
Placement reserve_anywhere(std::uint64_t size);

// Commits read-write memory inside a reservation.
kelo::Status commit(std::uint64_t addr, std::uint64_t size);
// Changes the access of committed or reserved pages.
kelo::Status protect(std::uint64_t addr, std::uint64_t size, Access access);
// Gives the pages' memory back to the system; the range stays reserved with no access.
kelo::Status decommit(std::uint64_t addr, std::uint64_t size);
// Ends the reservation of [addr, addr + size) (or any part of it).
kelo::Status release(std::uint64_t addr, std::uint64_t size);

// A memory section not backed by a file, which can be mapped read-write at several addresses:
// every view shows the same bytes. It lives as long as any view does.
class SharedSection {
 public:
  SharedSection() = default;
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;
  SharedSection(SharedSection&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  SharedSection& operator=(SharedSection&& o) noexcept;
  ~SharedSection();

  // Creates a zero-filled section of size bytes; the name is shown by the system's tools only.
  static kelo::Result<SharedSection> create(const char* name, std::uint64_t size);
  // Maps the whole section read-write at exactly addr.
  Placement map(std::uint64_t addr) const;
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The text of the system error number err (strerror), e.g. "File exists".
std::string error_text(int err);

}  // namespace kelo_sys::vm
