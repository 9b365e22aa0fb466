#include "kelo_sys/module.h"

#include <dlfcn.h>
#include <link.h>

namespace kelo_sys::module {

Library& Library::operator=(Library&& o) noexcept {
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
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = dlerror();
    std::string text = e ? e : "unknown error";
    if (text.size() > path.size() + 2 && text.compare(0, path.size(), path) == 0 &&
        text.compare(path.size(), 2, ": ") == 0) {
      text.erase(0, path.size() + 2);
    }
    return kelo::unexpected(std::move(text));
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

}  // namespace kelo_sys::module
