// The GPU side of graphics: one Renderer per OpenGL context draws DrawLists into emulated colour
// images (one per framebuffer address of the game), presents one of them, and reads pictures back.
//
// Every GPU object is made once per key and kept: textures by texture key, samplers by sampler key,
// programs by canonical shader key (keys of one module text share a program), draw states by pipeline
// key. A renderer is used only by the thread whose context was current when it was made.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_gfx/fb_command.h"
#include "kelo_gfx/gl/device.h"
#include "kelo_gfx/hud_bounds.h"
#include "kelo_gfx/interp.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kelo_gfx::renderer {

// The placement (aspect, fill screen, HUD drift) and what else the frame pass draws with.
struct RenderOptions : HudPlacement {
  std::uint32_t msaa = 1;  // samples of the frame pass (1: none)
  float brightness = 1.0f;
  HudOffsets hud_offsets{};
  bool n64_filter = false;
  bool fill_screen = false;
};

// A texture the renderer draws into or samples, with its size.
struct GpuTexture {
  gl::TexturePtr texture;
  std::uint32_t width() const { return texture ? texture->width : 0; }
  std::uint32_t height() const { return texture ? texture->height : 0; }
};

// Filter 0 nearest, 1 linear (2: no texture, inside a BindingKey); wrap 0 clamp, 1 repeat, 2 mirror;
// mips 1 samples every mip level, 0 level 0 only.
struct SamplerKey {
  std::uint8_t filter = 0, wrap_u = 0, wrap_v = 0, mips = 1;
  friend bool operator==(const SamplerKey&, const SamplerKey&) = default;
};

struct BindingHalf {
  std::uint64_t key = 0;
  SamplerKey sampler{2, 0, 0};
  bool present() const { return sampler.filter != 2; }
  friend bool operator==(const BindingHalf& a, const BindingHalf& b) {
    if (!a.present() || !b.present()) return a.present() == b.present();
    return a.key == b.key && a.sampler == b.sampler;
  }
};
struct BindingKey {
  std::array<BindingHalf, 2> half;
  friend bool operator==(const BindingKey&, const BindingKey&) = default;
};

// One mip level (or the only one) of an upload.
struct Level {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// The transparent-texel fix: every fully transparent texel takes the mean colour of its opaque
// neighbours (left, right, up, down, wrapping), alpha kept 0, so filtering never pulls in black.
std::vector<std::uint8_t> bleed_transparent(std::uint32_t width, std::uint32_t height,
                                            const std::vector<std::uint8_t>& rgba);
// The 2 x 2 box mip chain of an image down to 1 x 1, level 0 first.
std::vector<Level> mip_chain(Level level0);

// An emulated colour image of the game.
struct ColorImage {
  HudBoundsSet hud_bounds{};
  GpuTexture target;
  SharedDrawList last_list;
  bool full_screen = false;
};

struct PixelRectU {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRectU&, const PixelRectU&) = default;
};

// The scale filter codes of `Renderer::present` (and of `Renderer::blit`).
inline constexpr std::uint32_t SCALE_NEAREST = 0;
inline constexpr std::uint32_t SCALE_LINEAR = 1;

// Where present puts the picture on a surface of width x height.
PixelRectU picture_rect(std::uint32_t aspect_mode, float aspect, std::uint32_t width, std::uint32_t height);

class Renderer {
 public:
  // Needs a current OpenGL 3.3 core context with clip control; fails naming what is missing.
  static kelo::Result<std::unique_ptr<Renderer>> create(const RenderOptions& options);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  RenderOptions options;
  HudBoundsSet hud_bounds{};

  // ---- Resources ----
  const gl::Sampler& sampler(SamplerKey key);
  void upload_texture(std::uint64_t key, const std::vector<Level>& levels);
  void upload_mipmapped(std::uint64_t key, std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint8_t>& rgba);
  const GpuTexture& white() const { return white_; }
  const GpuTexture* texture(std::uint64_t key) const;
  std::size_t texture_count() const { return textures_.size(); }
  // Draws the whole source scaled into the viewport of dest (whole dest when absent), the rest black.
  void blit(const GpuTexture& source, const GpuTexture& dest, std::uint32_t filter,
            std::optional<PixelRectU> viewport = std::nullopt);
  std::vector<std::uint8_t> readback(const GpuTexture& texture);

  // ---- Frame pass ----
  void render(const DrawList& list, const GpuTexture& target, std::uint32_t width, std::uint32_t height,
              bool into_color_image);

  // ---- Framebuffer emulation ----
  void apply(const FbCommand& command);
  void draw_frame(std::uint32_t address, const SharedDrawList& list);
  void draw_over(std::uint32_t address, const DrawList& list);
  void copy_framebuffer(std::uint32_t dest, std::uint32_t source);
  void set_resolution(std::uint32_t width, std::uint32_t height);
  bool redraw(std::uint32_t address);
  ColorImage& ensure_framebuffer(std::uint32_t address);
  const ColorImage* framebuffer(std::uint32_t address) const;
  std::pair<std::uint32_t, std::uint32_t> size() const { return size_; }
  std::size_t color_image_count() const { return color_images_.size(); }

  // ---- Present and read-backs ----
  // Draws the framebuffer last shown into `surface` (black when there is none), scaled with
  // `scale_filter` (SCALE_NEAREST or SCALE_LINEAR; nearest whenever the picture is unscaled).
  void present(bool has_framebuffer, std::uint32_t address, const GpuTexture& surface, std::uint32_t scale_filter);
  // present onto the window's default framebuffer of width x height (through a surface texture of
  // that size kept by the renderer). The framebuffer stays bound for the window's own drawing.
  void present_to_window(bool has_framebuffer, std::uint32_t address, std::uint32_t width, std::uint32_t height,
                         std::uint32_t scale_filter);
  // To be called before the renderer's next work whenever other code drew with the same context.
  void restore_gl_state() { device_->restore_state(); }
  std::optional<std::vector<std::uint8_t>> read_framebuffer(std::uint32_t address);
  std::vector<std::uint8_t> screenshot(const DrawList& list, std::uint32_t width, std::uint32_t height);
  // A texture of the renderer's format that can be drawn into and read back (e.g. a stand-in surface).
  GpuTexture color_target(std::uint32_t width, std::uint32_t height, std::string_view label);

  gl::Device& device() { return *device_; }
  std::size_t program_count() const { return programs_.size(); }
  std::size_t pipeline_count() const { return pipelines_.size(); }

 private:
  explicit Renderer(std::unique_ptr<gl::Device> device, const RenderOptions& options);
  struct Pipeline;
  struct Targets {
    std::uint32_t width = 0, height = 0;
    GpuTexture msaa_color;
    GpuTexture depth_stencil;
  };
  struct ProgramKey {
    combiner::ShaderKey shader;  // canonical
    bool n64_filter = false;
    bool depth_stage = false;
    friend bool operator==(const ProgramKey&, const ProgramKey&) = default;
  };
  struct ProgramKeyHash {
    std::size_t operator()(const ProgramKey& k) const;
  };
  struct PipelineKeyFull {
    combiner::PipelineKey pipeline;
    std::uint8_t pass = 0;
    bool n64_filter = false;
    friend bool operator==(const PipelineKeyFull&, const PipelineKeyFull&) = default;
  };
  struct PipelineKeyHash {
    std::size_t operator()(const PipelineKeyFull& k) const;
  };
  struct SamplerKeyHash {
    std::size_t operator()(const SamplerKey& k) const {
      return k.filter | k.wrap_u << 8 | k.wrap_v << 16 | k.mips << 24;
    }
  };
  struct Bindings {
    const gl::Texture* texture[2];
    const gl::Sampler* sampler[2];
  };

  void ensure_targets(std::uint32_t width, std::uint32_t height);
  const Pipeline& pipeline(const combiner::PipelineKey& key, std::uint8_t pass);
  const gl::ProgramObject& helper(std::string_view entry);
  ColorImage new_color_image(std::uint32_t width, std::uint32_t height);
  Bindings bindings(const Draw& draw);

  std::unique_ptr<gl::Device> device_;
  gl::Format depth_format_ = gl::Format::Depth32fStencil8;
  GpuTexture white_;
  std::optional<Targets> targets_;
  std::unordered_map<std::uint32_t, ColorImage> color_images_;
  std::pair<std::uint32_t, std::uint32_t> size_{0, 0};
  bool drawing_pixels_ = false;
  std::unordered_map<ProgramKey, gl::ProgramPtr, ProgramKeyHash> programs_;
  std::unordered_map<PipelineKeyFull, std::unique_ptr<Pipeline>, PipelineKeyHash> pipelines_;
  std::unordered_map<std::uint64_t, GpuTexture> textures_;
  std::unordered_map<SamplerKey, gl::SamplerPtr, SamplerKeyHash> samplers_;
  std::unordered_map<std::string_view, gl::ProgramPtr> helpers_;
  std::array<gl::SamplerPtr, 2> blit_samplers_;
  OpaqueBoundsCache opaque_bounds_;
  gl::BufferPtr vertex_buffer_, uniform_buffer_;
  std::vector<std::uint8_t> staging_;
  GpuTexture window_surface_;
};

}  // namespace kelo_gfx::renderer
