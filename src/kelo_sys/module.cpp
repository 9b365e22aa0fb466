/*
 * Loads shared libraries with dlopen and keeps a process-wide table of those opened on request. A
 * Library owns one handle and closes it when destroyed or assigned over, unless release has given
 * it up. on_demand and beside_executable look for a substitute first and then go through
 * open_once, all under one mutex. A substitute therefore affects only the lookups made after it.
 */
#include "kelo_sys/module.h"

#include "kelo_base/printable.h"
#include "kelo_sys/process.h"

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <mutex>

namespace kelo_sys::module {

Library& Library::operator=(Library&& o) noexcept {
  // Without this test a move onto itself would close the library and leave the handle null.
  if (this != &o) {
    close();
    handle_ = o.handle_;
    o.handle_ = nullptr;
  }
  return *this;
}

Library::~Library() { close(); }

kelo::Result<Library> Library::open(const std::string& path) {
  dlerror();
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the symbols out of the lookups of libraries loaded later.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = dlerror();
    std::string text = e ? e : "unknown error";
    // Drops a leading path, which open_once puts in front itself: for "libx.so", "libx.so: cannot
    // open" becomes "cannot open".
    if (text.size() > path.size() + 2 && text.compare(0, path.size(), path) == 0 &&
        text.compare(path.size(), 2, ": ") == 0) {
      text.erase(0, path.size() + 2);
    }
    // The system's text names files (the library's dependencies): shown as every path is.
    return kelo::unexpected(kelo::printable(text));
  }
  return Library(h);
}

void* Library::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

kelo::Result<std::uint64_t> Library::load_bias() const {
  link_map* map = nullptr;
  if (handle_ == nullptr) return kelo::unexpected("no library");
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    const char* e = dlerror();
    return kelo::unexpected(std::string(e ? e : "dlinfo failed"));
  }
  // The offset from addresses in the ELF file to those in memory: with 0x7f0000000000, a symbol at
  // 0x1000 sits at 0x7f0000001000.
  return static_cast<std::uint64_t>(map->l_addr);
}

void* Library::release() {
  void* h = handle_;
  handle_ = nullptr;
  return h;
}

void Library::close() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

namespace {

struct OnDemand {
  std::mutex mutex;
  std::map<std::string, std::string> substitutes;
  std::map<std::string, kelo::Result<const Library*>> opened;  // by the name or path handed to the system
};

OnDemand& on_demand_state() {
  static OnDemand* state = new OnDemand;  // the libraries stay open until the process ends
  return *state;
}

// The library at `what` (a SONAME or a path), opened once; the caller holds the state's lock.
kelo::Result<const Library*> open_once(OnDemand& state, const std::string& what) {
  auto it = state.opened.find(what);
  if (it != state.opened.end()) return it->second;
  auto result = [&]() -> kelo::Result<const Library*> {
    kelo::Result<Library> lib = Library::open(what);
    if (!lib) return kelo::unexpected(kelo::printable(what) + ": " + lib.error());
    return new Library(std::move(*lib));
  }();
  // A failure is stored too, so a later request for the same name gets the same error without
  // another dlopen.
  state.opened.emplace(what, result);
  return result;
}

}  // namespace

// The mutex stays held during dlopen, so a library's initialisers must not call back into here.
kelo::Result<const Library*> on_demand(const std::string& soname) {
  OnDemand& state = on_demand_state();
  std::lock_guard lock(state.mutex);
  const auto sub = state.substitutes.find(soname);
  return open_once(state, sub == state.substitutes.end() ? soname : sub->second);
}

kelo::Result<const Library*> beside_executable(const std::string& file_name) {
  OnDemand& state = on_demand_state();
  std::lock_guard lock(state.mutex);
  if (const auto sub = state.substitutes.find(file_name); sub != state.substitutes.end())
    return open_once(state, sub->second);
  auto exe = process::exe_path();
  if (!exe)
    return kelo::unexpected(kelo::printable(file_name) +
                            ": the program's own folder is unknown: " + exe.error().message);
  return open_once(state, (exe->parent_path() / file_name).string());
}

void substitute(const std::string& name, std::string replacement) {
  OnDemand& state = on_demand_state();
  std::lock_guard lock(state.mutex);
  state.substitutes[name] = std::move(replacement);
}

kelo::Status Binder::status() const {
  if (missing_.empty()) return {};
  return kelo::unexpected(library_name_ + " has no " + missing_);
}

}  // namespace kelo_sys::module
