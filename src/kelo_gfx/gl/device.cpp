/*
 * Draws through the current OpenGL context: it creates textures, samplers, programs and buffers,
 * and sends passes, state and draw calls to GL. Members mirror what GL has bound or set, so a
 * request that matches the mirror costs no GL call, and restore_state() brings GL and mirror to
 * one known start. A pass goes through begin_pass(), then state and bindings, then draws.
 * Framebuffers are made on demand and kept in the colour texture they draw to. Resources delete
 * their GL objects in their destructors, so the context must be current when the last reference
 * goes.
 */
#include "kelo_gfx/gl/device.h"

#include "kelo_base/ascii.h"
#include "kelo_base/panic.h"
#include "kelo_gfx/gl/context.h"

#include <fmt/format.h>

#include <atomic>

namespace kelo_gfx::gl {

namespace {

// Starts at 1 because framebuffer() uses 0 as the key for "no depth texture". GL may hand out a
// deleted texture's name again, while a serial is not reused, so a framebuffer cached for a
// deleted depth texture cannot match a newer one.
std::atomic<std::uint64_t> next_serial{1};

GLenum internal_format(Format f) {
  switch (f) {
    case Format::Rgba8: return GL_RGBA8;
    case Format::Depth32fStencil8: return GL_DEPTH32F_STENCIL8;
    case Format::Depth24Stencil8: return GL_DEPTH24_STENCIL8;
  }
  return GL_RGBA8;
}

// Everything but Rgba8 counts as depth with stencil, so a new colour format has to be excluded
// here too.
bool is_depth(Format f) { return f != Format::Rgba8; }

GLenum target_of(const Texture& t) { return t.samples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D; }

GLint wrap_mode(Wrap w) {
  switch (w) {
    case Wrap::Repeat: return GL_REPEAT;
    case Wrap::Mirror: return GL_MIRRORED_REPEAT;
    case Wrap::Clamp: break;
  }
  return GL_CLAMP_TO_EDGE;
}

// Records the layout in the bound vertex array. Each glVertexAttribPointer() also captures the
// buffer bound to GL_ARRAY_BUFFER, so both must be bound before the call, and the buffer can be
// unbound after it. Byte attributes are normalised: 255 reaches the shader as 1.0.
void vertex_layout(std::uint32_t stride, std::span<const Attribute> attributes) {
  for (const Attribute& a : attributes) {
    glVertexAttribPointer(a.location, a.components, a.unorm8 ? GL_UNSIGNED_BYTE : GL_FLOAT,
                          a.unorm8 ? GL_TRUE : GL_FALSE, GLsizei(stride),
                          reinterpret_cast<const void*>(std::uintptr_t(a.offset)));
    glEnableVertexAttribArray(a.location);
  }
}

}  // namespace

// Returns a mask in which bit n stands for n samples per pixel; bit 1, plain single sampling, is
// set from the start. A driver that lists 8, 4 and 2 gives 2 + 4 + 16 + 256 = 278.
std::uint32_t multisample_counts(Format format) {
  const GLenum internal = internal_format(format);
  std::uint32_t counts = 1u << 1;
  if (epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_internalformat_query")) {
    GLint n = 0;
    glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, internal, GL_NUM_SAMPLE_COUNTS, 1, &n);
    if (n > 0) {
      std::vector<GLint> samples(static_cast<std::size_t>(n));
      glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, internal, GL_SAMPLES, n, samples.data());
      for (GLint s : samples)
        if (s > 0 && s < 32) counts |= 1u << s;
      return counts;
    }
  }
  // Without the per-format query only a maximum is known, so the powers of two up to it are taken:
  // a maximum of 8 adds 2, 4 and 8.
  GLint max = 1;
  glGetIntegerv(is_depth(format) ? GL_MAX_DEPTH_TEXTURE_SAMPLES : GL_MAX_COLOR_TEXTURE_SAMPLES, &max);
  for (GLint s = 2; s <= max && s < 32; s *= 2) counts |= 1u << s;
  return counts;
}

Texture::~Texture() {
  // These framebuffers have this texture as their colour attachment. GL does not share framebuffer
  // objects between contexts, so the context that made them has to be the current one here.
  for (auto& [serial, fbo] : framebuffers) glDeleteFramebuffers(1, &fbo);
  if (depth_framebuffer != 0) glDeleteFramebuffers(1, &depth_framebuffer);
  if (id != 0) glDeleteTextures(1, &id);
}
Sampler::~Sampler() {
  if (id != 0) glDeleteSamplers(1, &id);
}
ProgramObject::~ProgramObject() {
  if (id != 0) glDeleteProgram(id);
}
Buffer::~Buffer() {
  if (id != 0) glDeleteBuffers(1, &id);
}

kelo::Result<std::unique_ptr<Device>> Device::create() {
  if (epoxy_gl_version() < 33) {
    return kelo::unexpected(fmt::format("the OpenGL context is version {}.{}, 3.3 is needed", epoxy_gl_version() / 10,
                                        epoxy_gl_version() % 10));
  }
  if (epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return kelo::unexpected(fmt::format(
        "the OpenGL driver ({}) lacks clip control (GL_ARB_clip_control), which drawing needs", name ? name : "?"));
  }
  std::unique_ptr<Device> d(new Device());
  GLint v = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
  d->max_texture_size_ = std::uint32_t(v);
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &v);
  d->uniform_alignment_ = std::uint32_t(std::max(v, 1));
  glGetIntegerv(GL_MAX_SAMPLES, &v);
  d->max_samples_ = std::uint32_t(std::max(v, 1));
  // The core, ARB and EXT forms use the same enum values, so the EXT names serve all three.
  // Without support the field keeps its initial value, and sampler() tests it before use.
  if (epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic") ||
      epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic")) {
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &d->max_anisotropy_);
  }
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  d->software_ = software_renderer(renderer ? renderer : "");
  d->labels_ = epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug");
  d->restore_state();
  glGenVertexArrays(1, &d->vao_);
  glGenVertexArrays(1, &d->empty_vao_);
  glGenVertexArrays(1, &d->indexed_vao_);
  d->label(GL_VERTEX_ARRAY, d->vao_, "kelo vertices");
  d->label(GL_VERTEX_ARRAY, d->indexed_vao_, "kelo indexed vertices");
  d->label(GL_VERTEX_ARRAY, d->empty_vao_, "kelo no vertices");
  return d;
}

std::string Device::renderer_name() {
  const auto* s = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return s ? s : "";
}

bool Device::software_renderer(std::string_view renderer) {
  const std::string lower = kelo::ascii_lower(renderer);
  // The words must be lower case, since the name is lowered before the search.
  for (std::string_view word : {"llvmpipe", "softpipe", "swiftshader", "microsoft basic render"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// Sets GL and the cached copies together. It is needed again whenever something other than this
// class has changed GL state, because the setters skip calls that match their cache and would
// trust stale values.
void Device::restore_state() {
  raster_ = {};
  // A marker for "unknown", so the next bind reaches GL. Zero would not do for the framebuffer,
  // where it names the window's own.
  framebuffer_ = bound_vao_ = program_ = ~0u;
  textures_.fill(~0u);
  samplers_.fill(~0u);
  uniform_ = {};
  // GL does not generate buffer name 0, so the next bind_vertices() or bind_indexed() specifies
  // its layout afresh.
  vertex_buffer_ = 0;
  indexed_vertices_ = indexed_indices_ = 0;
  viewport_.reset();
  scissor_.reset();
  // Puts the top of the picture in row 0 of a render target and depth in 0 to 1. copy_to_window()
  // flips rows for this reason.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // Front faces are counter-clockwise as seen on screen (rows top first); the upper-left origin
  // keeps GL's winding rule in those terms.
  glFrontFace(GL_CCW);
  // The state cache starts from this state.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquation(GL_FUNC_ADD);
  glPolygonOffset(1.0f, 8.0f);
  // A default RasterState has to agree with everything set in this method: set_raster() returns
  // early for a state equal to raster_, and otherwise sends mostly differences.
  const RasterState& r = raster_;
  glDepthFunc(r.depth_func);
  glDepthMask(r.depth_write ? GL_TRUE : GL_FALSE);
  glStencilFunc(r.stencil_func, GLint(r.stencil_ref), 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, r.stencil_pass);
  glStencilMask(r.stencil_write_mask);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Pixel rows are tightly packed in both directions, which write_texture() and readback() count
  // on when they work out sizes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_SCISSOR_TEST);
  blend_on_ = depth_on_ = stencil_on_ = cull_on_ = bias_on_ = scissor_on_ = false;
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // With a pixel buffer bound, GL would take the pointers given to glTexSubImage2D() and
  // glReadPixels() as offsets into that buffer.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

Device::~Device() {
  glDeleteVertexArrays(1, &vao_);
  glDeleteVertexArrays(1, &empty_vao_);
  glDeleteVertexArrays(1, &indexed_vao_);
}

void Device::label(GLenum kind, GLuint id, std::string_view text) const {
  if (labels_) glObjectLabel(kind, id, GLsizei(text.size()), text.data());
}

// Allocates storage without filling it, so the contents are undefined until written or cleared.
// levels must be at least 1 for a single-sampled texture, as the last level is levels - 1; a
// multisampled one ignores it.
TexturePtr Device::texture(std::string_view label_text, std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                           std::uint32_t samples, Format format) {
  auto t = std::make_shared<Texture>();
  t->width = width;
  t->height = height;
  t->levels = levels;
  t->samples = samples;
  t->format = format;
  t->serial = next_serial.fetch_add(1);
  glGenTextures(1, &t->id);
  const GLenum target = target_of(*t);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(target, t->id);
  if (samples > 1) {
    // Fixed sample locations, because GL wants them to agree among the multisampled attachments of
    // a framebuffer.
    glTexImage2DMultisample(target, GLsizei(samples), internal_format(format), GLsizei(width), GLsizei(height),
                            GL_TRUE);
  } else {
    // No data is passed, but GL still rejects a format and type that do not suit the internal
    // format.
    const GLenum fmt = is_depth(format) ? GL_DEPTH_STENCIL : GL_RGBA;
    const GLenum type = format == Format::Depth32fStencil8  ? GL_FLOAT_32_UNSIGNED_INT_24_8_REV
                        : format == Format::Depth24Stencil8 ? GL_UNSIGNED_INT_24_8
                                                            : GL_UNSIGNED_BYTE;
    std::uint32_t w = width, h = height;
    for (std::uint32_t l = 0; l < levels; ++l) {
      glTexImage2D(target, GLint(l), GLint(internal_format(format)), GLsizei(w), GLsizei(h), 0, fmt, type, nullptr);
      // Halves rounding down and stops at 1: 5 x 3 is followed by 2 x 1 and then 1 x 1.
      w = std::max(w / 2, 1u);
      h = std::max(h / 2, 1u);
    }
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // Tells GL where the chain ends. By default it expects levels down to 1 x 1 and treats a
    // shorter chain as incomplete when a mipmap filter is used.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
  }
  glBindTexture(target, 0);
  // The unit caches no longer describe unit 0's binding of this target.
  textures_[0] = ~0u;
  label(GL_TEXTURE, t->id, label_text);
  return t;
}

void Device::write_texture(const Texture& t, std::uint32_t level, std::uint32_t width, std::uint32_t height,
                           std::span<const std::uint8_t> rgba) {
  // GL gets a bare pointer and would read past a short span. Widening to size_t before multiplying
  // keeps large sizes from wrapping; a 2 x 2 region needs 16 bytes.
  if (rgba.size() < std::size_t(width) * height * 4) kelo::panic("texture data shorter than its size");
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t.id);
  glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE,
                  rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  // Unit 0 was borrowed for the upload, so its cached binding is forgotten and the next
  // bind_texture() goes through.
  textures_[0] = ~0u;
}

SamplerPtr Device::sampler(std::string_view label_text, const SamplerDesc& desc) {
  auto s = std::make_shared<Sampler>();
  glGenSamplers(1, &s->id);
  glSamplerParameteri(s->id, GL_TEXTURE_WRAP_S, wrap_mode(desc.wrap_s));
  glSamplerParameteri(s->id, GL_TEXTURE_WRAP_T, wrap_mode(desc.wrap_t));
  glSamplerParameteri(s->id, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(s->id, GL_TEXTURE_MAG_FILTER, desc.linear ? GL_LINEAR : GL_NEAREST);
  // The filter is a mipmap one in each case. A texture with one level still works, because
  // texture() limits its maximum level to 0.
  const GLint min = desc.linear ? (desc.mip_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                : (desc.mip_linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  glSamplerParameteri(s->id, GL_TEXTURE_MIN_FILTER, min);
  glSamplerParameterf(s->id, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(s->id, GL_TEXTURE_MAX_LOD, desc.max_lod);
  if (max_anisotropy_ >= 1.0f) {
    // Asks for no more than the driver offers: 16 wanted with a limit of 8 gives 8.
    glSamplerParameterf(s->id, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(desc.anisotropy, max_anisotropy_));
  }
  label(GL_SAMPLER, s->id, label_text);
  return s;
}

kelo::Result<ProgramPtr> Device::program(std::string_view label_text, std::span<const std::string_view> vertex,
                                         std::span<const std::string_view> fragment, std::string_view block,
                                         GLuint block_binding,
                                         std::span<const std::pair<std::string_view, GLuint>> units) {
  auto built = build_program_from(vertex, fragment);
  if (!built) return kelo::unexpected(std::move(built).error());
  auto p = std::make_shared<ProgramObject>();
  p->id = *built;
  ++stats_.programs_created;
  if (!block.empty()) {
    // A string_view need not end in a null, which the GL lookup requires.
    const std::string name(block);
    const GLuint index = glGetUniformBlockIndex(p->id, name.c_str());
    // A block the linker found unused has no index; that is no error, so it is skipped.
    if (index != GL_INVALID_INDEX) glUniformBlockBinding(p->id, index, block_binding);
  }
  // glUniform1i() writes to the program in use, so it must be bound first. The units are stored in
  // the program and need setting just once.
  glUseProgram(p->id);
  for (const auto& [sampler_name, unit] : units) {
    const std::string name(sampler_name);
    const GLint loc = glGetUniformLocation(p->id, name.c_str());
    if (loc >= 0) glUniform1i(loc, GLint(unit));
  }
  // The new program stays bound: going back to the one bound before could name a program that was
  // deleted meanwhile (a GUI layer's, gone with its layer), which GL refuses.
  program_ = p->id;
  label(GL_PROGRAM, p->id, label_text);
  return p;
}

kelo::Result<GLuint> Device::build_program_from(std::span<const std::string_view> vertex,
                                                std::span<const std::string_view> fragment) {
  StageSource vs{GL_VERTEX_SHADER, {vertex.begin(), vertex.end()}};
  StageSource fs{GL_FRAGMENT_SHADER, {fragment.begin(), fragment.end()}};
  auto built = build_program({vs, fs});
  if (!built) return kelo::unexpected(std::move(built).error());
  return built->id;
}

BufferPtr Device::buffer(std::string_view label_text, std::size_t capacity) {
  auto b = std::make_shared<Buffer>();
  b->capacity = capacity;
  glGenBuffers(1, &b->id);
  // The copy-write target takes no part in drawing, so the bound vertex array and its index buffer
  // stay untouched.
  glBindBuffer(GL_COPY_WRITE_BUFFER, b->id);
  glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(capacity), nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  label(GL_BUFFER, b->id, label_text);
  return b;
}

// Replaces the whole contents, starting at offset 0. As the storage is renewed, bytes beyond the
// given ones are undefined afterwards, so a partial update cannot keep older data.
void Device::write_buffer(const Buffer& b, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > b.capacity) kelo::panic("buffer write beyond its capacity");
  glBindBuffer(GL_COPY_WRITE_BUFFER, b.id);
  // Orphan the old storage so that a draw still reading it does not stall the write.
  glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(b.capacity), nullptr, GL_DYNAMIC_DRAW);
  glBufferSubData(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(bytes.size()), bytes.data());
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

// Finds or makes the framebuffer for a colour and depth pair. A hit binds nothing, while a miss
// leaves the new framebuffer bound for reading and drawing, so callers bind what they need
// afterwards. The cache sits in the colour texture, whose destructor frees the entries. A pair GL
// finds incomplete, such as one with differing sample counts, panics.
GLuint Device::framebuffer(const Texture& color, const Texture* depth) {
  const std::uint64_t key = depth ? depth->serial : 0;
  auto& fbos = const_cast<Texture&>(color).framebuffers;
  if (auto it = fbos.find(key); it != fbos.end()) return it->second;
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  framebuffer_ = fbo;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target_of(color), color.id, 0);
  if (depth) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, target_of(*depth), depth->id, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) kelo::panic(fmt::format("incomplete framebuffer ({:#x})", status));
  label(GL_FRAMEBUFFER, fbo, "kelo pass");
  fbos.emplace(key, fbo);
  return fbo;
}

void Device::begin_pass(const Texture& color, const Texture* depth) {
  const GLuint fbo = framebuffer(color, depth);
  // A framebuffer just made is already bound and recorded, so it is not bound twice.
  if (framebuffer_ != fbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    framebuffer_ = fbo;
    ++stats_.state_changes;
  }
  target_width_ = color.width;
  target_height_ = color.height;
  set_viewport({0, 0, color.width, color.height});
  set_scissor(std::nullopt);
}

// cached must be the flag that belongs to cap; it is what decides whether GL is called.
void Device::enable(GLenum cap, bool on, bool& cached) {
  if (cached == on) return;
  if (on) {
    glEnable(cap);
  } else {
    glDisable(cap);
  }
  cached = on;
  ++stats_.state_changes;
}

void Device::clear(std::optional<std::array<float, 4>> color, std::optional<float> depth, std::optional<int> stencil) {
  GLbitfield bits = 0;
  // glClear() obeys the scissor test and the write masks. The test is turned off and the masks of
  // the cleared buffers are opened, or a state with depth writes off would leave the old depth in
  // place.
  enable(GL_SCISSOR_TEST, false, scissor_on_);
  scissor_.reset();
  if (color) {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor((*color)[0], (*color)[1], (*color)[2], (*color)[3]);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (depth) {
    glDepthMask(GL_TRUE);
    glClearDepth(*depth);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if (stencil) {
    glStencilMask(0xFF);
    glClearStencil(*stencil);
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  glClear(bits);
  // Put back the write masks of the current state.
  const GLboolean w = raster_.color_write ? GL_TRUE : GL_FALSE;
  glColorMask(w, w, w, w);
  glDepthMask(raster_.depth_write ? GL_TRUE : GL_FALSE);
  glStencilMask(raster_.stencil_write_mask);
}

void Device::set_viewport(const Rect& r) {
  if (viewport_ == r) return;
  // Row 0 is the top row under the clip control set in restore_state(), so y needs no flipping.
  glViewport(GLint(r.x), GLint(r.y), GLsizei(r.width), GLsizei(r.height));
  viewport_ = r;
  ++stats_.state_changes;
}

void Device::set_scissor(std::optional<Rect> r) {
  if (scissor_ && *scissor_ == r) return;
  enable(GL_SCISSOR_TEST, r.has_value(), scissor_on_);
  if (r) {
    glScissor(GLint(r->x), GLint(r->y), GLsizei(r->width), GLsizei(r->height));
    ++stats_.state_changes;
  }
  scissor_ = r;
}

// Compares the wanted state with the last one set and sends the parts that differ. raster_ is
// replaced only at the end, so it must be changed nowhere without GL following.
void Device::set_raster(const RasterState& s) {
  const RasterState old = raster_;
  if (old == s) return;
  enable(GL_BLEND, s.blend, blend_on_);
  if (old.premultiplied != s.premultiplied) {
    // Premultiplied colours already contain their alpha and are added as they are. White at half
    // alpha adds 0.5 either way: 0.5 times 1 when premultiplied, 1.0 times 0.5 when straight.
    glBlendFuncSeparate(s.premultiplied ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
                        GL_ONE_MINUS_SRC_ALPHA);
    ++stats_.state_changes;
  }
  if (old.color_write != s.color_write) {
    const GLboolean w = s.color_write ? GL_TRUE : GL_FALSE;
    glColorMask(w, w, w, w);
    ++stats_.state_changes;
  }
  enable(GL_DEPTH_TEST, s.depth, depth_on_);
  // One flag drives both tests: stencil is on exactly when depth is.
  enable(GL_STENCIL_TEST, s.depth, stencil_on_);
  if (old.depth_func != s.depth_func) {
    glDepthFunc(s.depth_func);
    ++stats_.state_changes;
  }
  if (old.depth_write != s.depth_write) {
    glDepthMask(s.depth_write ? GL_TRUE : GL_FALSE);
    ++stats_.state_changes;
  }
  if (old.stencil_func != s.stencil_func || old.stencil_ref != s.stencil_ref) {
    glStencilFunc(s.stencil_func, GLint(s.stencil_ref), 0xFF);
    ++stats_.state_changes;
  }
  if (old.stencil_pass != s.stencil_pass) {
    glStencilOp(GL_KEEP, GL_KEEP, s.stencil_pass);
    ++stats_.state_changes;
  }
  if (old.stencil_write_mask != s.stencil_write_mask) {
    glStencilMask(s.stencil_write_mask);
    ++stats_.state_changes;
  }
  enable(GL_CULL_FACE, s.cull != GL_NONE, cull_on_);
  // GL_NONE is not a face glCullFace() accepts, so it just turns culling off. Coming back from it,
  // old.cull differs and the face is sent again.
  if (s.cull != GL_NONE && old.cull != s.cull) {
    glCullFace(s.cull);
    ++stats_.state_changes;
  }
  enable(GL_POLYGON_OFFSET_FILL, s.bias, bias_on_);
  raster_ = s;
}

void Device::use_program(const ProgramObject& p) {
  if (program_ == p.id) return;
  glUseProgram(p.id);
  program_ = p.id;
  ++stats_.program_binds;
}

void Device::bind_texture(GLuint unit, const Texture& t) {
  if (textures_[unit] == t.id) return;
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, t.id);
  textures_[unit] = t.id;
  ++stats_.texture_binds;
}

void Device::bind_sampler(GLuint unit, const Sampler& s) {
  if (samplers_[unit] == s.id) return;
  glBindSampler(unit, s.id);
  samplers_[unit] = s.id;
  ++stats_.sampler_binds;
}

void Device::bind_uniforms(GLuint binding, const Buffer& b, std::size_t offset, std::size_t size) {
  if (uniform_.buffer == b.id && uniform_.offset == offset && uniform_.size == size) return;
  // GL refuses an offset that is not a multiple of the alignment create() read: with 256, an
  // offset of 512 is accepted and 300 is not.
  glBindBufferRange(GL_UNIFORM_BUFFER, binding, b.id, GLintptr(offset), GLsizeiptr(size));
  uniform_ = {b.id, offset, size};
  ++stats_.uniform_binds;
}

void Device::bind_vertices(const Buffer& b, std::uint32_t stride, std::span<const Attribute> attributes) {
  if (bound_vao_ != vao_) {
    glBindVertexArray(vao_);
    bound_vao_ = vao_;
    ++stats_.state_changes;
  }
  // The layout is remembered by buffer alone, so a buffer has to keep the same stride and
  // attributes for as long as it stays bound here.
  if (vertex_buffer_ == b.id) return;
  glBindBuffer(GL_ARRAY_BUFFER, b.id);
  vertex_layout(stride, attributes);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  vertex_buffer_ = b.id;
  ++stats_.state_changes;
}

void Device::draw(std::uint32_t first, std::uint32_t count) {
  glDrawArrays(GL_TRIANGLES, GLint(first), GLsizei(count));
  ++stats_.draws;
}

void Device::bind_indexed(const Buffer& vertices, const Buffer& indices, std::uint32_t stride,
                          std::span<const Attribute> attributes) {
  // The vertex array comes first, because the index buffer binding is part of it. For the same
  // reason the index buffer is not unbound afterwards, unlike the vertex buffer.
  if (bound_vao_ != indexed_vao_) {
    glBindVertexArray(indexed_vao_);
    bound_vao_ = indexed_vao_;
    ++stats_.state_changes;
  }
  if (indexed_indices_ != indices.id) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices.id);
    indexed_indices_ = indices.id;
    ++stats_.state_changes;
  }
  if (indexed_vertices_ == vertices.id) return;
  glBindBuffer(GL_ARRAY_BUFFER, vertices.id);
  vertex_layout(stride, attributes);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  indexed_vertices_ = vertices.id;
  ++stats_.state_changes;
}

void Device::draw_indexed(std::uint32_t first, std::uint32_t count, std::uint32_t index_bytes,
                          std::int32_t base_vertex) {
  const GLenum type = index_bytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
  // GL takes a byte offset while first counts indices: first 6 with 2-byte indices gives 12.
  // base_vertex is added to each index after it is read.
  glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(count), type,
                           reinterpret_cast<const void*>(std::uintptr_t(first) * index_bytes), base_vertex);
  ++stats_.draws;
}

// Draws one triangle without vertex data, so the bound program's vertex shader has to work out the
// three positions itself. The core profile still needs a vertex array bound, hence the empty one.
void Device::draw_fullscreen() {
  if (bound_vao_ != empty_vao_) {
    glBindVertexArray(empty_vao_);
    bound_vao_ = empty_vao_;
    ++stats_.state_changes;
  }
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ++stats_.draws;
}

void Device::copy(const Texture& source, const Texture& dest) {
  // Both are looked up before either is bound, since making a framebuffer changes the read and
  // draw bindings.
  const GLuint read = framebuffer(source, nullptr);
  const GLuint draw = framebuffer(dest, nullptr);
  // The scissor test would also cut off the blit.
  enable(GL_SCISSOR_TEST, false, scissor_on_);
  scissor_.reset();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
  glBlitFramebuffer(0, 0, GLint(source.width), GLint(source.height), 0, 0, GLint(dest.width), GLint(dest.height),
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Marks the binding as unknown, so the next begin_pass() binds its target again.
  framebuffer_ = ~0u;
  ++stats_.state_changes;
}

void Device::copy_to_window(const Texture& source, std::uint32_t width, std::uint32_t height) {
  enable(GL_SCISSOR_TEST, false, scissor_on_);
  scissor_.reset();
  // The lookup may bind a new framebuffer for drawing too, so the window is bound as the draw
  // target after it.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer(source, nullptr));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The window counts rows from the bottom, so the destination runs from height down to 0: at
  // height 100, source row 0 lands in window row 99, the top one. Differing sizes are scaled.
  glBlitFramebuffer(0, 0, GLint(source.width), GLint(source.height), 0, GLint(height), GLint(width), 0,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  framebuffer_ = 0;
  ++stats_.state_changes;
}

void Device::clear_window(const std::array<float, 4>& color) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  framebuffer_ = 0;
  clear(color, std::nullopt, std::nullopt);
}

// Returns 4 bytes per pixel with the top row first, so 3 x 2 gives 24 bytes. glReadPixels() into
// memory waits for the drawing before it to finish, which makes this slow within a frame.
std::vector<std::uint8_t> Device::readback(const Texture& t) {
  if (t.format != Format::Rgba8 || t.samples != 1) kelo::panic("read-back of a texture that is not RGBA8");
  std::vector<std::uint8_t> out(std::size_t(t.width) * t.height * 4);
  const GLuint fbo = framebuffer(t, nullptr);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glReadPixels(0, 0, GLsizei(t.width), GLsizei(t.height), GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  framebuffer_ = ~0u;
  // GL keeps an error until it is read, so one raised by an earlier call can surface here as well.
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) kelo::panic(fmt::format("read-back failed (GL error {:#x})", error));
  return out;
}

}  // namespace kelo_gfx::gl
