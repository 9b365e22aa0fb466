// An OpenGL 3.3 core context without a window (EGL, surfaceless platform), and compiling and
// linking programs from source strings. Used where no window exists: tests, headless rendering.
#pragma once

#include "kelo_base/expected.h"

#include <epoxy/gl.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kelo_gfx::gl {

class Context {
 public:
  // Creates a 3.3 core context on EGL's surfaceless platform and makes it current on the calling
  // thread. Fails when no such context can be made or the driver lacks ARB_clip_control.
  static kelo::Result<Context> create_surfaceless();

  Context(Context&& other) noexcept;
  Context& operator=(Context&& other) noexcept;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  // A second context in this one's share group (textures, buffers and fences seen by both), not
  // current anywhere; for another thread. It must not outlive this one.
  kelo::Result<Context> create_shared() const;

  // Makes the context current on the calling thread.
  kelo::Status make_current() const;
  // GL_RENDERER and GL_VERSION of the context, e.g. for test logs.
  std::string renderer() const;
  std::string version() const;

 private:
  Context(void* display, void* context, void* config, bool owns_display)
      : display_(display), context_(context), config_(config), owns_display_(owns_display) {}
  void release();
  void* display_ = nullptr;
  void* context_ = nullptr;
  void* config_ = nullptr;
  bool owns_display_ = true;
};

// One shader stage: its type (GL_VERTEX_SHADER ...) and the strings that make its source, in order.
struct StageSource {
  GLenum type;
  std::vector<std::string_view> sources;
};

// A linked program and the compile and link logs (warnings; empty when the driver said nothing).
struct Program {
  GLuint id = 0;
  std::string log;
};

// Compiles every stage and links them into a program. On failure every object made is deleted and
// the error names the stage that failed with the driver's info log.
kelo::Result<Program> build_program(std::initializer_list<StageSource> stages);

}  // namespace kelo_gfx::gl
