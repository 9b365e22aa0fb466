// Loading shared libraries: open with every symbol bound at once and none shared with other
// libraries, look up exported symbols, and ask where the system placed the library. Libraries that
// only one feature uses are opened when that feature first needs them (on_demand), so that starting
// the program does not pay for them.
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
  // Points fn at the exported function `name`; false (and fn null) when there is none.
  template <class F>
  bool bind(const char* name, F*& fn) const {
    fn = reinterpret_cast<F*>(symbol(name));
    return fn != nullptr;
  }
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

// A system library opened by its SONAME ("libcurl.so.4", the runtime package's file, so that no
// development package is needed) the first time a feature asks for it, and kept open for the rest of
// the process. A library that could not be opened is not tried again. The error names the library:
// "libcurl.so.4: cannot open shared object file: No such file or directory". Any thread.
kelo::Result<const Library*> on_demand(const std::string& soname);

// A shared object of the program's own, installed beside the executable, opened as on_demand opens
// a system library; the error names the file: "/opt/zephlyn/kelo_bluez.so: libsdbus-c++.so.1:
// cannot open shared object file: No such file or directory".
kelo::Result<const Library*> beside_executable(const std::string& file_name);

// From now on on_demand(name) and beside_executable(name) open `replacement` instead (tests point a
// feature at a library that does not exist). Only for a name not asked for yet.
void substitute(const std::string& name, std::string replacement);

// Fills a table of functions from one library, recording the first name the library lacks.
class Binder {
 public:
  Binder(const Library& library, std::string library_name)
      : library_(library), library_name_(std::move(library_name)) {}
  template <class F>
  Binder& operator()(F*& fn, const char* name) {
    if (!library_.bind(name, fn) && missing_.empty()) missing_ = name;
    return *this;
  }
  // "librsvg-2.so.2 has no rsvg_handle_render_document" for the first missing function.
  kelo::Status status() const;

 private:
  const Library& library_;
  std::string library_name_;
  std::string missing_;
};

}  // namespace kelo_sys::module
