/*
 * Owns one GL sync object, inserted behind the work submitted so far, polled with a zero timeout
 * and deleted when the fence goes.
 */
#include "kelo_gfx/gl/fence.h"

namespace kelo_gfx::gl {

Fence Fence::insert() {
  GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  return Fence(sync);
}

Fence& Fence::operator=(Fence&& other) noexcept {
  if (this != &other) {
    if (sync_) glDeleteSync(sync_);
    sync_ = std::exchange(other.sync_, nullptr);
  }
  return *this;
}

Fence::~Fence() {
  if (sync_) glDeleteSync(sync_);
}

bool Fence::signalled() const {
  if (!sync_) return true;
  const GLenum r = glClientWaitSync(sync_, 0, 0);
  // A failed wait counts as signalled.
  return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED || r == GL_WAIT_FAILED;
}

}  // namespace kelo_gfx::gl
