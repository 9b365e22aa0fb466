// The OpenGL objects and state the renderer draws with: textures, samplers, programs and buffers
// owned by shared handles, framebuffers made per attachment set, and a cache of the bound state that
// drops every redundant bind or state change (and counts the ones it makes).
//
// A Device belongs to the thread whose context was current when it was made; every call needs that
// context current. Rows of textures and read-backs are top first: the device draws with an
// upper-left clip origin and depth 0..1.
#pragma once

#include "kelo_base/expected.h"

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelo_gfx::gl {

enum class Format : std::uint8_t { Rgba8, Depth32fStencil8, Depth24Stencil8 };

// The sample counts the current context allows for a multisampled texture of `format`: bit n set
// for n samples (bit 1 always). The driver's list where it can be queried, else the powers of two up
// to the context's limit for colour or depth textures.
std::uint32_t multisample_counts(Format format);

// A 2-D texture (multisampled when samples > 1). The framebuffers it is the colour attachment of are
// its own and die with it.
struct Texture {
  GLuint id = 0;
  std::uint32_t width = 0, height = 0, levels = 1, samples = 1;
  Format format = Format::Rgba8;
  std::uint64_t serial = 0;                                // unique for the life of the process (GL names are reused)
  std::unordered_map<std::uint64_t, GLuint> framebuffers;  // by depth attachment serial (0: none)
  GLuint depth_framebuffer = 0;                            // for a depth texture: itself alone
  Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  ~Texture();
};
using TexturePtr = std::shared_ptr<Texture>;

struct Sampler {
  GLuint id = 0;
  Sampler() = default;
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  ~Sampler();
};
using SamplerPtr = std::shared_ptr<Sampler>;

struct ProgramObject {
  GLuint id = 0;
  ProgramObject() = default;
  ProgramObject(const ProgramObject&) = delete;
  ProgramObject& operator=(const ProgramObject&) = delete;
  ~ProgramObject();
};
using ProgramPtr = std::shared_ptr<ProgramObject>;

struct Buffer {
  GLuint id = 0;
  std::size_t capacity = 0;
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();
};
using BufferPtr = std::shared_ptr<Buffer>;

enum class Wrap : std::uint8_t { Clamp, Repeat, Mirror };

struct SamplerDesc {
  Wrap wrap_s = Wrap::Clamp, wrap_t = Wrap::Clamp;
  bool linear = false;      // magnification and minification
  bool mip_linear = false;  // between mip levels
  float max_lod = 32.0f;
  float anisotropy = 1.0f;  // applied when the driver supports anisotropic filtering
};

// The fixed-function state of one draw.
struct RasterState {
  bool blend = false;  // src * src alpha + dst * (1 - src alpha); alpha src * 1 + dst * (1 - src alpha)
  bool color_write = true;
  bool depth = false;  // a depth-stencil attachment is in use (else depth and stencil are off)
  GLenum depth_func = GL_ALWAYS;
  bool depth_write = false;
  GLenum stencil_func = GL_ALWAYS;
  GLenum stencil_pass = GL_KEEP;
  GLuint stencil_write_mask = 0;
  GLuint stencil_ref = 1;
  GLenum cull = GL_NONE;       // GL_NONE, GL_FRONT or GL_BACK
  bool bias = false;           // constant 8, slope 1
  bool premultiplied = false;  // with blend: the source colour is taken as already multiplied by its alpha
  friend bool operator==(const RasterState&, const RasterState&) = default;
};

struct Rect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What the state cache let through, by kind; everything else it dropped as redundant.
struct Stats {
  std::uint64_t programs_created = 0;
  std::uint64_t program_binds = 0;
  std::uint64_t texture_binds = 0;
  std::uint64_t sampler_binds = 0;
  std::uint64_t uniform_binds = 0;
  std::uint64_t state_changes = 0;  // raster state, viewport, scissor, framebuffer
  std::uint64_t draws = 0;
};

// One vertex attribute of the vertex layout: location, component count, byte offset, and whether the
// components are unsigned bytes read as 0..1 (else floats).
struct Attribute {
  GLuint location;
  GLint components;
  std::uint32_t offset;
  bool unorm8 = false;
};

class Device {
 public:
  // Takes the context current on this thread. Fails, naming what is missing, when the driver lacks
  // clip control.
  static kelo::Result<std::unique_ptr<Device>> create();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  // GL_RENDERER of the current context: the adapter's name as the driver reports it (also before a
  // device could be made on it).
  static std::string renderer_name();
  std::uint32_t max_texture_size() const { return max_texture_size_; }
  std::uint32_t uniform_alignment() const { return uniform_alignment_; }
  std::uint32_t max_samples() const { return max_samples_; }
  // A software rasteriser (software_renderer of GL_RENDERER).
  bool software_adapter() const { return software_; }
  // Whether an adapter's name names a software rasteriser: llvmpipe, softpipe, swiftshader or
  // microsoft basic render, in any letter case.
  static bool software_renderer(std::string_view renderer);
  const Stats& stats() const { return stats_; }
  void reset_stats() { stats_ = {}; }

  // Puts GL back into the state the cache assumes, after other code (the window's own drawing) used
  // the context.
  void restore_state();

  // ---- Objects ----
  TexturePtr texture(std::string_view label, std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                     std::uint32_t samples, Format format);
  // RGBA8 rows top first, 4 * width bytes each.
  void write_texture(const Texture& texture, std::uint32_t level, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> rgba);
  SamplerPtr sampler(std::string_view label, const SamplerDesc& desc);
  // Links a program from vertex and fragment sources; its uniform block `block` (when present) goes
  // to binding `block_binding` and the samplers named in `units` to their texture units.
  kelo::Result<ProgramPtr> program(std::string_view label, std::span<const std::string_view> vertex,
                                   std::span<const std::string_view> fragment, std::string_view block,
                                   GLuint block_binding, std::span<const std::pair<std::string_view, GLuint>> units);
  BufferPtr buffer(std::string_view label, std::size_t capacity);
  void write_buffer(const Buffer& buffer, std::span<const std::uint8_t> bytes);

  // ---- Passes ----
  // Draws into `color` (and `depth` when given) from now on; the viewport becomes the whole target
  // and the scissor is off.
  void begin_pass(const Texture& color, const Texture* depth = nullptr);
  // Clears the whole attachment set of the pass (whatever the scissor).
  void clear(std::optional<std::array<float, 4>> color, std::optional<float> depth, std::optional<int> stencil);
  void set_viewport(const Rect& r);
  void set_scissor(std::optional<Rect> r);
  void set_raster(const RasterState& state);
  void use_program(const ProgramObject& program);
  void bind_texture(GLuint unit, const Texture& texture);
  void bind_sampler(GLuint unit, const Sampler& sampler);
  void bind_uniforms(GLuint binding, const Buffer& buffer, std::size_t offset, std::size_t size);
  // The vertex buffer of the draws that follow, with its layout.
  void bind_vertices(const Buffer& buffer, std::uint32_t stride, std::span<const Attribute> attributes);
  void draw(std::uint32_t first, std::uint32_t count);
  // The vertex and index buffers of indexed draws, with the vertex layout (a vertex array of their
  // own, apart from the one of `bind_vertices`).
  void bind_indexed(const Buffer& vertices, const Buffer& indices, std::uint32_t stride,
                    std::span<const Attribute> attributes);
  // Triangles of `count` indices from index `first` on, each index `index_bytes` wide (2 or 4) and
  // added to base_vertex.
  void draw_indexed(std::uint32_t first, std::uint32_t count, std::uint32_t index_bytes, std::int32_t base_vertex);
  // Three vertices without attributes (the full-screen triangle of the helper programs).
  void draw_fullscreen();
  // Copies (and resolves, when `source` is multisampled) `source` into `dest`, both of one size.
  void copy(const Texture& source, const Texture& dest);
  // Mip level 0 of an RGBA8 texture: width * height * 4 bytes, rows top first. Blocks until the GPU
  // has finished.
  std::vector<std::uint8_t> readback(const Texture& texture);
  // Copies `source` onto the window's default framebuffer of width x height, turned upright (the
  // window shows its last row at the top).
  void copy_to_window(const Texture& source, std::uint32_t width, std::uint32_t height);
  // Clears the window's default framebuffer to `color` (a frame that needs no shader).
  void clear_window(const std::array<float, 4>& color);
  // Waits until the GPU has finished all work given so far.
  void finish() { glFinish(); }

 private:
  Device() = default;
  GLuint framebuffer(const Texture& color, const Texture* depth);
  kelo::Result<GLuint> build_program_from(std::span<const std::string_view> vertex,
                                          std::span<const std::string_view> fragment);
  void label(GLenum kind, GLuint id, std::string_view text) const;
  void enable(GLenum cap, bool on, bool& cached);

  std::uint32_t max_texture_size_ = 0;
  std::uint32_t uniform_alignment_ = 256;
  std::uint32_t max_samples_ = 1;
  float max_anisotropy_ = 0.0f;
  bool software_ = false;
  bool labels_ = false;
  Stats stats_;
  GLuint vao_ = 0;          // vertex layout of the draws
  GLuint empty_vao_ = 0;    // no attributes (full-screen triangle)
  GLuint indexed_vao_ = 0;  // the layout of the indexed draws

  // The cache of bound state.
  GLuint framebuffer_ = ~0u;
  GLuint bound_vao_ = ~0u;
  GLuint program_ = ~0u;
  std::array<GLuint, 4> textures_{~0u, ~0u, ~0u, ~0u};
  std::array<GLuint, 4> samplers_{~0u, ~0u, ~0u, ~0u};
  struct UniformRange {
    GLuint buffer = ~0u;
    std::size_t offset = 0, size = 0;
  } uniform_;
  GLuint vertex_buffer_ = 0;
  GLuint indexed_vertices_ = 0, indexed_indices_ = 0;
  RasterState raster_;  // what GL has now
  std::optional<Rect> viewport_;
  std::optional<std::optional<Rect>> scissor_;
  bool blend_on_ = false, depth_on_ = false, stencil_on_ = false, cull_on_ = false, bias_on_ = false,
       scissor_on_ = false;
  std::uint32_t target_width_ = 0, target_height_ = 0;
};

}  // namespace kelo_gfx::gl
