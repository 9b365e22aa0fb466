// Loading shared libraries: open with every symbol bound at once and none shared with other
// libraries, look up exported symbols, and ask where the system placed the library.
#pragma once

#include "kelo_base/expected.h"

#include <cstdint>
#include <string>

namespace kelo_sys::module {

// An open library. Closing it (or destroying the handle) unloads it unless released.
class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
  Library& operator=(Library&& o) noexcept;
  ~Library();

  // Opens the library at path (RTLD_NOW | RTLD_LOCAL). The error is the system's text, without the
  // path that the system puts in front of it.
  static kelo::Result<Library> open(const std::string& path);

  // The address of an exported symbol, or null.
  void* symbol(const char* name) const;
  // How far the system moved the library from the addresses it was linked at (0 = not moved).
  kelo::Result<std::uint64_t> load_bias() const;
  // Keeps the library loaded for the rest of the process; the handle becomes empty.
  void* release();
  void close();

  explicit operator bool() const { return handle_ != nullptr; }

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace kelo_sys::module
