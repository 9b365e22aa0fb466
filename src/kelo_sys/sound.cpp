#include "kelo_sys/sound.h"

#include "kelo_sys/module.h"

namespace kelo_sys::sound {

namespace {

// The library's error handler type (snd_lib_error_handler_t) and its setter; a null handler is its
// default, which prints.
using ErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using SetErrorHandler = int (*)(ErrorHandler handler);

void drop(const char*, int, const char*, int, const char*, ...) {}

SetErrorHandler setter() {
  // The runtime library's SONAME: the same instance SDL opens for its ALSA driver.
  const kelo::Result<const module::Library*> lib = module::on_demand("libasound.so.2");
  SetErrorHandler set = nullptr;
  if (lib) (*lib)->bind("snd_lib_error_set_handler", set);
  return set;
}

}  // namespace

QuietLibraryErrors::QuietLibraryErrors() {
  if (SetErrorHandler set = setter()) quiet_ = set(&drop) == 0;
}

QuietLibraryErrors::~QuietLibraryErrors() {
  if (!quiet_) return;
  if (SetErrorHandler set = setter()) set(nullptr);
}

}  // namespace kelo_sys::sound
