// A GPU fence: a marker after all the work submitted so far on the current context, which any
// context of its share group can poll without waiting.
#pragma once

#include <epoxy/gl.h>

#include <utility>

namespace kelo_gfx::gl {

class Fence {
 public:
  // Inserts the marker on the current context and flushes, so it signals without further calls.
  static Fence insert();

  Fence() = default;
  Fence(Fence&& other) noexcept : sync_(std::exchange(other.sync_, nullptr)) {}
  Fence& operator=(Fence&& other) noexcept;
  Fence(const Fence&) = delete;
  Fence& operator=(const Fence&) = delete;
  ~Fence();

  // True once the GPU has finished everything submitted before the marker (or when there is no
  // marker); never blocks. Needs a context of the share group current on the calling thread.
  bool signalled() const;
  explicit operator bool() const { return sync_ != nullptr; }

 private:
  explicit Fence(GLsync sync) : sync_(sync) {}
  GLsync sync_ = nullptr;
};

}  // namespace kelo_gfx::gl
