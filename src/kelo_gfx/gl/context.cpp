/*
 * Makes OpenGL contexts that need no window and turns shader source strings into linked programs.
 * create_surfaceless() opens an EGL display, picks a configuration, creates the context and makes
 * it current; create_shared() reuses that display and configuration for a second context. A flag
 * records which Context terminates the display, and release() undoes everything from both the
 * destructor and move assignment. build_program() and the string queries act on whatever context
 * is current on the calling thread, so make_current() has to come first.
 */
#include "kelo_gfx/gl/context.h"

#include <epoxy/egl.h>
#include <fmt/format.h>

#include <utility>

namespace kelo_gfx::gl {

namespace {

// eglGetError() reports the last EGL call on this thread and resets it, so the text must be built
// before any further EGL call. In fail(egl_error(...)) the argument is evaluated first, ahead of
// the eglTerminate() inside fail.
std::string egl_error(std::string_view what) { return fmt::format("{} (EGL error {:#x})", what, eglGetError()); }

std::string_view stage_name(GLenum type) {
  switch (type) {
    case GL_VERTEX_SHADER: return "vertex";
    case GL_FRAGMENT_SHADER: return "fragment";
    case GL_GEOMETRY_SHADER: return "geometry";
    default: return "shader";
  }
}

std::string shader_log(GLuint shader) {
  GLint len = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
  // The reported length counts the terminating null. A log "ok\n" has length 4, and the loop below
  // strips the null and the newline, leaving "ok".
  std::string log(len > 0 ? std::size_t(len) : 0, '\0');
  if (len > 0) glGetShaderInfoLog(shader, len, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log;
}

std::string program_log(GLuint program) {
  GLint len = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &len);
  std::string log(len > 0 ? std::size_t(len) : 0, '\0');
  if (len > 0) glGetProgramInfoLog(program, len, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log;
}

}  // namespace

kelo::Result<Context> Context::create_surfaceless() {
  // Asking with EGL_NO_DISPLAY queries the client extensions, the ones known before a display
  // exists.
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    return kelo::unexpected("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)");
  }
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return kelo::unexpected(egl_error("no surfaceless EGL display"));
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return kelo::unexpected(egl_error("initialising EGL"));
  // For failures between eglInitialize() and the construction of result, while nothing else owns
  // the display.
  auto fail = [&](std::string why) {
    eglTerminate(display);
    return kelo::unexpected(std::move(why));
  };
  // The bound API is per-thread state that starts as OpenGL ES, and eglCreateContext() makes a
  // context for whichever API is bound.
  if (!eglBindAPI(EGL_OPENGL_API)) return fail(egl_error("binding the OpenGL API"));

  // The surface type is spelled out because EGL otherwise asks for window support.
  const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // The call can succeed with no match, so the count is tested as well.
  if (!eglChooseConfig(display, config_attribs, &config, 1, &configs) || configs == 0) {
    return fail(egl_error("no EGL configuration for OpenGL"));
  }
  const EGLint context_attribs[] = {
      EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
  if (context == EGL_NO_CONTEXT) return fail(egl_error("creating an OpenGL 3.3 core context"));
  // From here result owns display and context, so the early returns below clean up through its
  // destructor instead of fail.
  Context result(display, context, config, true);
  if (auto current = result.make_current(); !current) return kelo::unexpected(std::move(current).error());
  // Epoxy gives the version as major times ten plus minor, so 45 is 4.5, where clip control became
  // core. Both queries need the current context.
  if (epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) {
    return kelo::unexpected(fmt::format("the OpenGL driver ({}) lacks ARB_clip_control", result.renderer()));
  }
  return result;
}

Context::Context(Context&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      config_(other.config_),
      owns_display_(other.owns_display_) {}

kelo::Result<Context> Context::create_shared() const {
  const EGLint context_attribs[] = {
      EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(display_, config_, context_, context_attribs);
  if (context == EGL_NO_CONTEXT) return kelo::unexpected(egl_error("creating a shared OpenGL context"));
  // Without display ownership, destroying the shared context leaves the display running for this
  // one.
  return Context(display_, context, config_, false);
}

Context& Context::operator=(Context&& other) noexcept {
  if (this != &other) {
    // Frees the old context before its handles are overwritten; the self-check keeps this from
    // destroying the very context being moved.
    release();
    display_ = std::exchange(other.display_, nullptr);
    context_ = std::exchange(other.context_, nullptr);
    config_ = other.config_;
    owns_display_ = other.owns_display_;
  }
  return *this;
}

Context::~Context() { release(); }

void Context::release() {
  if (display_ == nullptr) return;
  // EGL delays destroying a context while it is current, so it is unbound first if this thread has
  // it.
  if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != nullptr) eglDestroyContext(display_, context_);
  if (owns_display_) eglTerminate(display_);
  display_ = context_ = nullptr;
}

kelo::Status Context::make_current() const {
  if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
    return kelo::unexpected(egl_error("making the OpenGL context current"));
  }
  return {};
}

std::string Context::renderer() const {
  const auto* s = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return s ? s : "";
}

std::string Context::version() const {
  const auto* s = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return s ? s : "";
}

kelo::Result<Program> build_program(std::initializer_list<StageSource> stages) {
  Program program;
  std::vector<GLuint> shaders;
  auto cleanup = [&] {
    for (GLuint s : shaders) glDeleteShader(s);
  };
  for (const StageSource& stage : stages) {
    const GLuint shader = glCreateShader(stage.type);
    if (shader == 0) {
      cleanup();
      return kelo::unexpected(fmt::format("creating a {} shader failed", stage_name(stage.type)));
    }
    shaders.push_back(shader);
    std::vector<const GLchar*> strings;
    std::vector<GLint> lengths;
    for (std::string_view s : stage.sources) {
      strings.push_back(s.data());
      lengths.push_back(GLint(s.size()));
    }
    // The lengths are passed because a string_view need not end in a null.
    glShaderSource(shader, GLsizei(strings.size()), strings.data(), lengths.data());
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    std::string log = shader_log(shader);
    if (ok != GL_TRUE) {
      cleanup();
      return kelo::unexpected(fmt::format("compiling the {} shader failed:\n{}", stage_name(stage.type), log));
    }
    if (!log.empty()) program.log += fmt::format("{} shader: {}\n", stage_name(stage.type), log);
  }
  program.id = glCreateProgram();
  for (GLuint s : shaders) glAttachShader(program.id, s);
  glLinkProgram(program.id);
  // Attached shaders are only flagged for deletion here; GL frees them once the program goes.
  cleanup();
  GLint ok = GL_FALSE;
  glGetProgramiv(program.id, GL_LINK_STATUS, &ok);
  // The log is read before the program is deleted, since it goes with it.
  std::string log = program_log(program.id);
  if (ok != GL_TRUE) {
    glDeleteProgram(program.id);
    return kelo::unexpected(fmt::format("linking the program failed:\n{}", log));
  }
  if (!log.empty()) program.log += fmt::format("link: {}\n", log);
  return program;
}

}  // namespace kelo_gfx::gl
