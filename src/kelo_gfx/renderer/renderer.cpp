/*
 * Renders draw lists with OpenGL and keeps colour images by address that can be drawn, copied,
 * resized, shown and read back. apply sends each command to draw_frame, draw_over or
 * copy_framebuffer, and the two drawing paths end in render, which prepares textures, uniforms and
 * pipelines before it opens a pass. Textures, samplers, programs and pipelines are made on first
 * need and cached. All colour images share the size in size_, which set_resolution changes. render
 * leaves its HUD bounds in hud_bounds, from where draw_frame stores them with the image.
 */
#include "kelo_gfx/renderer/renderer.h"

#include "kelo_base/panic.h"
#include "kelo_gfx/placement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelo_gfx::renderer {

namespace {

// OpenGL wants uniform ranges to start at a driver-defined alignment, so each draw gets a fixed
// slot: draw 3 starts at byte 768.
constexpr std::size_t SLOT = 256;  // bytes per draw in the uniform buffer
constexpr std::uint32_t VERTEX_STRIDE = sizeof(Vertex);
// Each offset is the sum of the four-byte components before it: 16, then 32, then 40, and the last
// four end at 56. The assert below ties the table to the size of Vertex, so change both together.
constexpr gl::Attribute VERTEX_ATTRIBUTES[] = {{0, 4, 0}, {1, 4, 16}, {2, 2, 32}, {3, 4, 40}};
static_assert(sizeof(Vertex) == 56);

// The fixed helper programs: a full-screen triangle and what it fills with.
constexpr std::string_view HELPER_VS = R"(#version 330 core
out vec2 uv;
void main() {
    float x = float((gl_VertexID << 1) & 2);
    float y = float(gl_VertexID & 2);
    gl_Position = vec4(2.0 * x - 1.0, 2.0 * y - 1.0, 0.0, 1.0);
    uv = vec2(x, 1.0 - y);
}
)";
constexpr std::string_view HELPER_FS_HEAD = R"(#version 330 core
in vec2 uv;
uniform sampler2D tex;
layout(location = 0) out vec4 frag_color;
)";
constexpr std::string_view HELPER_FS_MAIN = "void main() { frag_color = texture(tex, uv); }\n";
// Averages an 8 x 8 grid of samples spread evenly over the area one output pixel covers in the
// source. fwidth gives the size of that area, and base is its corner.
constexpr std::string_view HELPER_FS_BOX = R"(void main() {
    vec2 step_ = fwidth(uv);
    vec2 base = uv - step_ * 0.5;
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            sum += textureLod(tex, base + (vec2(i, j) + 0.5) / 8.0 * step_, 0.0);
    frag_color = sum / 64.0;
}
)";
// Fetches the texel at the fragment's own pixel position, so the copy is one to one whatever the
// viewport or sampler filter.
constexpr std::string_view HELPER_FS_LOAD =
    "void main() { frag_color = texelFetch(tex, ivec2(gl_FragCoord.xy), 0); }\n";
constexpr std::string_view HELPER_FS_BLACK = "void main() { frag_color = vec4(0.0, 0.0, 0.0, 1.0); }\n";

// Smallest power of two that is at least n: 300 gives 512, 256 stays 256, and 0 gives 1.
std::size_t next_pow2(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Float to integer without an out-of-range cast, which C++ leaves undefined. The negated test also
// sends NaN to 0, and the upper bound is the largest float below 2^32. Fractions are cut off.
std::uint32_t sat_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967040.0f) return 0xFFFFFFFFu;
  return std::uint32_t(v);
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

}  // namespace

// What a draw switches between: a program, which several pipelines can share, and the raster state
// that belongs to one pipeline key.
struct Renderer::Pipeline {
  gl::ProgramPtr program;
  gl::RasterState raster;
};

std::size_t Renderer::ProgramKeyHash::operator()(const ProgramKey& k) const {
  // depth_stage has to count, because the same shader key builds a different fragment stage for
  // the depth pass.
  return mix(mix(combiner::hash_value(k.shader), k.n64_filter), k.depth_stage);
}
std::size_t Renderer::PipelineKeyHash::operator()(const PipelineKeyFull& k) const {
  return mix(mix(combiner::hash_value(k.pipeline), k.pass), k.n64_filter);
}

// ---- Pure helpers -------------------------------------------------------------------------------

std::vector<std::uint8_t> bleed_transparent(std::uint32_t width, std::uint32_t height,
                                            const std::vector<std::uint8_t>& rgba) {
  // Gives fully transparent texels the mean colour of their visible neighbours while their alpha
  // stays 0. Otherwise linear filtering and mip averaging would pull the hidden colour into the
  // edges of the visible part.
  const std::size_t n = std::size_t(width) * height;
  if (rgba.size() < n * 4) kelo::panic("bleed_transparent: image data shorter than width x height x 4");
  std::vector<std::uint8_t> out(rgba.begin(), rgba.begin() + std::ptrdiff_t(n * 4));
  bool intensity = true, any_clear = false, any_opaque = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &rgba[i * 4];
    // An image with four equal channels in every texel is left alone: filling in colour without
    // alpha would break that equality.
    if (!(p[0] == p[1] && p[1] == p[2] && p[2] == p[3])) intensity = false;
    (p[3] == 0 ? any_clear : any_opaque) = true;
  }
  if (intensity || !any_clear || !any_opaque) return out;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = (std::size_t(y) * width + x) * 4;
      if (rgba[i + 3] != 0) continue;
      // Left, right, upper and lower neighbours, wrapping at the borders: with width 8, x = 0 has
      // x = 7 on its left. The width is added before subtracting to keep the unsigned value from
      // underflowing.
      const std::uint32_t xs[4] = {(x + width - 1) % width, (x + 1) % width, x, x};
      const std::uint32_t ys[4] = {y, y, (y + height - 1) % height, (y + 1) % height};
      std::uint32_t sum[3] = {}, count = 0;
      for (int k = 0; k < 4; ++k) {
        const std::size_t j = (std::size_t(ys[k]) * width + xs[k]) * 4;
        if (rgba[j + 3] == 0) continue;
        for (int c = 0; c < 3; ++c) sum[c] += rgba[j + std::size_t(c)];
        ++count;
      }
      if (count == 0) continue;
      // Sums come from rgba and results go to out, so a filled texel never feeds another and the
      // fill is one texel deep. The mean is cut off: 10 and 11 give 10.
      for (int c = 0; c < 3; ++c) out[i + std::size_t(c)] = std::uint8_t(sum[c] / count);
    }
  }
  return out;
}

// Halves the image until it is 1 x 1, each side rounding down but not below 1: 5 x 3 is followed
// by 2 x 1 and 1 x 1.
std::vector<Level> mip_chain(Level level0) {
  std::vector<Level> levels;
  levels.push_back(std::move(level0));
  while (levels.back().width != 1 || levels.back().height != 1) {
    // This reference points into the vector, so it must not be used after the push_back at the end
    // of the loop body.
    const Level& p = levels.back();
    Level l;
    l.width = std::max(p.width / 2, 1u);
    l.height = std::max(p.height / 2, 1u);
    l.rgba.resize(std::size_t(l.width) * l.height * 4);
    for (std::uint32_t y = 0; y < l.height; ++y) {
      // The clamp matters once a side has length 1: the same row or column is then read twice.
      // With an odd length the last one is left out, so width 5 uses columns 0 to 3.
      const std::uint32_t y0 = std::min(2 * y, p.height - 1), y1 = std::min(2 * y + 1, p.height - 1);
      for (std::uint32_t x = 0; x < l.width; ++x) {
        const std::uint32_t x0 = std::min(2 * x, p.width - 1), x1 = std::min(2 * x + 1, p.width - 1);
        for (std::size_t c = 0; c < 4; ++c) {
          auto at = [&](std::uint32_t xx, std::uint32_t yy) {
            return std::uint32_t(p.rgba[(std::size_t(yy) * p.width + xx) * 4 + c]);
          };
          l.rgba[(std::size_t(y) * l.width + x) * 4 + c] =
              std::uint8_t((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1)) >> 2);
        }
      }
    }
    levels.push_back(std::move(l));
  }
  return levels;
}

// Centres the largest rectangle of the wanted aspect in the surface. Mode 0 starts from 0 and is
// lifted to 4:3 by the lower limit, mode 1 takes the surface's own aspect, other modes the given
// one. In mode 0, 1920 x 1080 gives a 1440 x 1080 picture at x = 240; in mode 1, 600 x 800 is
// still held to 4:3 and gives 600 x 450 at y = 175.
PixelRectU picture_rect(std::uint32_t aspect_mode, float aspect, std::uint32_t width, std::uint32_t height) {
  float a = aspect_mode == 0 ? 0.0f : aspect_mode == 1 ? float(width) / float(std::max(height, 1u)) : aspect;
  a = std::max(a, 1.3333334f);
  const float w = float(std::max(width, 1u)), h = float(std::max(height, 1u));
  PixelRectU r;
  if (w / h > a) {
    r.width = sat_u32(std::round(a * h));
    r.x = sat_u32(std::round((w - a * h) * 0.5f));
    r.height = std::uint32_t(h);
    r.y = 0;
  } else {
    r.height = sat_u32(std::round(w / a));
    r.y = sat_u32(std::round((h - w / a) * 0.5f));
    r.width = std::uint32_t(w);
    r.x = 0;
  }
  // Sizes are limited to 1 up to the surface before the offsets are. In that order the
  // subtractions below cannot wrap, and the rectangle ends inside the surface even after rounding.
  r.width = r.width == 0 ? 1 : std::min(r.width, std::uint32_t(w));
  r.height = r.height == 0 ? 1 : std::min(r.height, std::uint32_t(h));
  r.x = std::min(std::uint32_t(w) - r.width, r.x);
  r.y = std::min(std::uint32_t(h) - r.height, r.y);
  return r;
}

// ---- Creation and resources ---------------------------------------------------------------------

kelo::Result<std::unique_ptr<Renderer>> Renderer::create(const RenderOptions& options) {
  auto device = gl::Device::create();
  if (!device) return kelo::unexpected(std::move(device).error());
  // Too many samples are refused, not lowered. A request for 0 passes here and becomes 1 in the
  // constructor.
  if (options.msaa > (*device)->max_samples()) {
    return kelo::unexpected(fmt::format("{} samples of anti-aliasing were asked for, the OpenGL driver offers {}",
                                        options.msaa, (*device)->max_samples()));
  }
  return std::unique_ptr<Renderer>(new Renderer(std::move(device).value(), options));
}

Renderer::Renderer(std::unique_ptr<gl::Device> device, const RenderOptions& opts)
    : options(opts), device_(std::move(device)) {
  if (options.msaa == 0) options.msaa = 1;
  // One opaque white texel that bindings puts on a unit whose texture is absent or not uploaded,
  // so both units have something to sample.
  white_.texture = device_->texture("kelo white", 1, 1, 1, 1, gl::Format::Rgba8);
  const std::uint8_t texel[4] = {255, 255, 255, 255};
  device_->write_texture(*white_.texture, 0, 1, 1, texel);
  // GL 3.3 always has 32-bit float depth with 8-bit stencil.
  depth_format_ = gl::Format::Depth32fStencil8;
}

Renderer::~Renderer() = default;

// Makes one sampler per distinct key and reuses it. Only filter value 1 filters linearly; any
// other value samples the nearest texel.
const gl::Sampler& Renderer::sampler(SamplerKey key) {
  auto& slot = samplers_[key];
  if (!slot) {
    gl::SamplerDesc d;
    // Wrap values above 2 are treated as 2 before the cast to the enum.
    d.wrap_s = gl::Wrap(std::min<std::uint8_t>(key.wrap_u, 2));
    d.wrap_t = gl::Wrap(std::min<std::uint8_t>(key.wrap_v, 2));
    d.linear = key.filter == 1;
    d.mip_linear = key.filter == 1;
    // Software rasterisers magnify wrongly with anisotropy (llvmpipe is up to 50/255 off plain
    // bilinear on a stretched texture) and draw about ten times slower: they filter without it.
    d.anisotropy = key.filter == 1 && !device_->software_adapter() ? 8.0f : 1.0f;
    // The texture may carry a full mip chain; limiting the level of detail to 0 is what keeps this
    // sampler on the first level.
    if (key.mips == 0) d.max_lod = 0.0f;
    slot = device_->sampler("kelo", d);
  }
  return *slot;
}

// Uploads the levels exactly as given, without completing the chain down to 1 x 1. A texture
// already stored under the key is replaced.
void Renderer::upload_texture(std::uint64_t key, const std::vector<Level>& levels) {
  if (levels.empty()) kelo::panic("upload_texture without a level 0");
  GpuTexture t;
  t.texture = device_->texture("kelo tile", levels[0].width, levels[0].height, std::uint32_t(levels.size()), 1,
                               gl::Format::Rgba8);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    device_->write_texture(*t.texture, std::uint32_t(i), levels[i].width, levels[i].height, levels[i].rgba);
  }
  textures_[key] = std::move(t);
}

void Renderer::upload_mipmapped(std::uint64_t key, std::uint32_t width, std::uint32_t height,
                                const std::vector<std::uint8_t>& rgba) {
  // The colour bleed runs before the reduction, so the smaller levels average filled colours
  // instead of hidden ones.
  std::vector<Level> chain = mip_chain({width, height, bleed_transparent(width, height, rgba)});
  const std::uint32_t max = device_->max_texture_size();
  // Levels larger than the driver allows are dropped from the top: with a limit of 4096, an 8192
  // wide image starts at its second level. The last level is kept in any case.
  std::size_t first = 0;
  while (first + 1 < chain.size() && (chain[first].width > max || chain[first].height > max)) ++first;
  chain.erase(chain.begin(), chain.begin() + std::ptrdiff_t(first));
  upload_texture(key, chain);
}

const GpuTexture* Renderer::texture(std::uint64_t key) const {
  auto it = textures_.find(key);
  return it == textures_.end() ? nullptr : &it->second;
}

// Builds a helper program the first time it is asked for. A name other than fs_main, fs_box or
// fs_load gets the black fill. The sources are fixed, so a failed build is a panic and not an
// error to return.
const gl::ProgramObject& Renderer::helper(std::string_view entry) {
  auto& slot = helpers_[entry];
  if (!slot) {
    std::string_view body = entry == "fs_main"   ? HELPER_FS_MAIN
                            : entry == "fs_box"  ? HELPER_FS_BOX
                            : entry == "fs_load" ? HELPER_FS_LOAD
                                                 : HELPER_FS_BLACK;
    const std::string_view vs[] = {HELPER_VS};
    const std::string_view fs[] = {HELPER_FS_HEAD, body};
    const std::pair<std::string_view, GLuint> units[] = {{"tex", 0}};
    auto p = device_->program(entry == "fs_load" || entry == "fs_black" ? "kelo fb helper" : "kelo blit", vs, fs, "", 0,
                              units);
    if (!p) kelo::panic(fmt::format("the helper shader {} does not build: {}", entry, p.error()));
    slot = std::move(p).value();
  }
  return *slot;
}

// Scales source into the viewport of dest, or into all of it when none is given. dest is cleared
// to opaque black first, so whatever lies outside the viewport ends up black. The pass stays
// current afterwards, and present relies on that to draw its strips.
void Renderer::blit(const GpuTexture& source, const GpuTexture& dest, std::uint32_t filter,
                    std::optional<PixelRectU> viewport) {
  const PixelRectU vp = viewport.value_or(PixelRectU{0, 0, dest.width(), dest.height()});
  float rx = float(source.width()) / float(std::max(vp.width, 1u));
  float ry = float(source.height()) / float(std::max(vp.height, 1u));
  if (std::isnan(rx)) rx = ry;
  if (std::isnan(ry)) ry = rx;
  // Linear filtering reads only 2 x 2 texels and would skip some at larger reductions. The box
  // filter takes over when both ratios exceed 2: 1920 x 1080 into 640 x 360 gives 3 and uses it,
  // while exactly 2 does not.
  const bool box = filter != 0 && std::min(rx, ry) > 2.0f;
  auto& samp = blit_samplers_[filter != 0 ? 1 : 0];
  if (!samp) {
    gl::SamplerDesc d;
    d.linear = filter != 0;
    samp = device_->sampler("kelo blit", d);
  }
  device_->begin_pass(*dest.texture);
  device_->clear(std::array<float, 4>{0, 0, 0, 1}, std::nullopt, std::nullopt);
  device_->set_raster({});
  device_->use_program(helper(box ? "fs_box" : "fs_main"));
  device_->bind_texture(0, *source.texture);
  device_->bind_sampler(0, *samp);
  device_->set_viewport({vp.x, vp.y, vp.width, vp.height});
  device_->draw_fullscreen();
}

std::vector<std::uint8_t> Renderer::readback(const GpuTexture& t) { return device_->readback(*t.texture); }

GpuTexture Renderer::color_target(std::uint32_t width, std::uint32_t height, std::string_view label) {
  return {device_->texture(label, width, height, 1, 1, gl::Format::Rgba8)};
}

// ---- Frame pass -------------------------------------------------------------------------------

void Renderer::ensure_targets(std::uint32_t width, std::uint32_t height) {
  if (targets_ && targets_->width == width && targets_->height == height) return;
  // The old attachments are let go before the new ones are allocated, so both sets need not fit in
  // memory together.
  targets_.reset();
  Targets t;
  t.width = width;
  t.height = height;
  t.depth_stencil.texture = device_->texture("kelo depth", width, height, 1, options.msaa, depth_format_);
  // Without multisampling, render draws straight into the target and needs no colour attachment of
  // its own.
  if (options.msaa >= 2) {
    t.msaa_color.texture = device_->texture("kelo msaa color", width, height, 1, options.msaa, gl::Format::Rgba8);
  }
  targets_ = std::move(t);
}

const Renderer::Pipeline& Renderer::pipeline(const combiner::PipelineKey& key, std::uint8_t pass) {
  // pass 0 is an ordinary draw; passes 1 and 2 are the two halves of a DepthImage draw. The filter
  // option is part of the key, so toggling it picks other pipelines instead of reusing stale ones.
  const PipelineKeyFull full{key, pass, options.n64_filter};
  auto& slot = pipelines_[full];
  if (slot) return *slot;
  const bool depth_stage = pass == 2;
  // Programs are shared by every key of the same module text: the cache holds canonical keys.
  const ProgramKey pk{combiner::canonical(key.shader), options.n64_filter, depth_stage};
  auto& prog = programs_[pk];
  if (!prog) {
    const std::string text = combiner::shader_source(pk.shader, options.n64_filter);
    const std::string_view vs[] = {combiner::stage_prelude(combiner::Stage::VsMain), text};
    const std::string_view fs[] = {
        combiner::stage_prelude(depth_stage ? combiner::Stage::FsDepth : combiner::Stage::FsMain), text};
    const std::pair<std::string_view, GLuint> units[] = {{combiner::TEXTURE0, combiner::TEXTURE0_UNIT},
                                                         {combiner::TEXTURE1, combiner::TEXTURE1_UNIT}};
    auto p = device_->program("kelo combiner", vs, fs, combiner::UNIFORM_BLOCK, combiner::UNIFORM_BINDING, units);
    if (!p) kelo::panic(fmt::format("a combiner shader does not build: {}", p.error()));
    prog = std::move(p).value();
  }
  auto made = std::make_unique<Pipeline>();
  made->program = prog;
  gl::RasterState& r = made->raster;
  using combiner::BlendKind;
  using combiner::DrawMode;
  const auto mode = key.shader.mode;
  // The depth test stays enabled even for draws that do not test, because OpenGL writes no depth
  // while it is disabled. Such draws use GL_ALWAYS instead.
  r.depth = true;
  r.stencil_ref = 1;
  if (pass == 0) {
    r.blend = mode == DrawMode::Normal && key.shader.blend.kind == BlendKind::Alpha;
    r.color_write =
        !(mode == DrawMode::DepthClear || mode == DrawMode::DepthImage || key.shader.blend.kind == BlendKind::KeepDst);
    r.depth_write = key.depth.write;
    // Greater depth is nearer here, which goes with render clearing depth to 0.
    r.depth_func = key.depth.test ? GL_GEQUAL : GL_ALWAYS;
  } else if (pass == 1) {
    // The first half changes neither colour nor depth. It only sets the stencil to 1 where a
    // fragment survives the shader and the depth test.
    r.color_write = false;
    r.depth_write = false;
    r.depth_func = key.depth.test ? GL_GEQUAL : GL_ALWAYS;
    r.stencil_pass = GL_REPLACE;
    r.stencil_write_mask = 0xFF;
  } else {
    // The second half writes depth where the first left a 1. It needs no depth comparison, since
    // the first half made it. Zeroing the stencil on the way lets each marked pixel be written
    // once and leaves the stencil clear for the next DepthImage draw.
    r.color_write = false;
    r.depth_write = true;
    r.depth_func = GL_ALWAYS;
    r.stencil_func = GL_EQUAL;
    r.stencil_pass = GL_ZERO;
    r.stencil_write_mask = 0xFF;
  }
  r.cull = key.cull == 1 ? GL_FRONT : key.cull == 2 ? GL_BACK : GL_NONE;
  // Pass 2 gets no bias, so the depth it stores is not shifted by the decal setting.
  r.bias = key.depth.decal && pass != 2;
  slot = std::move(made);
  return *slot;
}

// Picks a texture and a sampler for both units, so that no unit keeps what an earlier draw bound.
// The textures must have been uploaded before, or the white texel is used in their place.
Renderer::Bindings Renderer::bindings(const Draw& draw) {
  Bindings b{};
  const TextureRef* refs[2] = {&draw.tex0, &draw.tex1};
  for (int i = 0; i < 2; ++i) {
    const TextureRef& r = *refs[i];
    if (r.present()) {
      const GpuTexture* t = texture(r.key);
      b.texture[i] = t ? t->texture.get() : white_.texture.get();
      // Point sampling reads level 0 only, unless texture LOD is on (lodp.w): the console never
      // averages texels it point-samples.
      const bool mips = r.bilinear != 0 || draw.uniforms.lodp[3] != 0.0f;
      b.sampler[i] = &sampler({r.bilinear, r.wrap_s, r.wrap_t, std::uint8_t(mips ? 1 : 0)});
    } else {
      b.texture[i] = white_.texture.get();
      b.sampler[i] = &sampler({0, 0, 0});
    }
  }
  return b;
}

// Draws a list into target. All uploads, uniforms and pipelines are prepared before the first pass
// opens. With into_color_image the target keeps its earlier contents, apart from black beside the
// picture area; without it the target starts out black.
void Renderer::render(const DrawList& list, const GpuTexture& target, std::uint32_t width, std::uint32_t height,
                      bool into_color_image) {
  gl::Device& dev = *device_;
  ensure_targets(width, height);
  // Textures and packed chains the renderer does not hold yet.
  for (const auto& [key, image] : list.textures) {
    // A key is uploaded once and its pixels are not compared again, so changed pixels need a new
    // key.
    if (!textures_.contains(key)) upload_mipmapped(key, image->width, image->height, image->rgba);
  }
  for (const auto& [chain_key, level_keys] : list.chains) {
    // A chain is one texture whose levels are separate images of the list, named by their keys
    // from the largest down.
    if (textures_.contains(chain_key) || !level_keys || level_keys->empty()) continue;
    std::vector<const kelo_formats::TextureImage*> images;
    for (std::uint64_t k : *level_keys) {
      auto it = list.textures.find(k);
      if (it == list.textures.end()) break;
      images.push_back(it->second.get());
    }
    // If a level is missing from the list, the chain is skipped whole. Nothing is stored under its
    // key, so a later list can still supply it.
    if (images.size() != level_keys->size()) continue;
    const std::uint32_t max = dev.max_texture_size();
    // When the first level is too large for the driver, the supplied levels are given up and a new
    // chain is reduced from the first, which upload_mipmapped can start further down.
    if (images[0]->width > max || images[0]->height > max) {
      upload_mipmapped(chain_key, images[0]->width, images[0]->height, images[0]->rgba);
      continue;
    }
    std::vector<Level> levels;
    for (const auto* img : images)
      levels.push_back({img->width, img->height, bleed_transparent(img->width, img->height, img->rgba)});
    upload_texture(chain_key, levels);
  }

  const std::size_t n = list.draws.size();
  // Zero-filled, with at least one slot, so that an empty list still yields a buffer of non-zero
  // size.
  staging_.assign(std::max<std::size_t>(n, 1) * SLOT, 0);
  std::vector<PixelRect> scissors;
  scissors.reserve(n);

  hud_bounds = n == 0 ? HudBoundsSet{} : renderer::hud_bounds(list, options, width, height, opaque_bounds_);
  const HudOffsets slots = slot_offsets(hud_bounds, options.hud_offsets, options, width, height);

  struct Prepared {
    const Pipeline* pipes[2] = {nullptr, nullptr};
    Bindings bind{};
  };
  std::vector<Prepared> prepared(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Draw& d = list.draws[i];
    std::pair<float, float> offset = options.hud_drift;
    // Only elements from 1 up to HUD_SLOTS - 1 outside a split view move by their slot's offset.
    // Every draw gets the general drift.
    if (d.hud_element >= 1 && d.hud_element < HUD_SLOTS && d.split_view.active == 0) {
      offset.first += slots[d.hud_element].first;
      offset.second += slots[d.hud_element].second;
    }
    const DrawPlacement placement = place_draw(options, d, width, height, offset);
    // A copy, because the list is const and shared. The fields set below depend on the output size
    // and the options, so they are filled in again on each render.
    DrawUniforms u = d.uniforms;
    u.screen = placement.screen;
    u.lod[1] = d.hud ? 1.0f - options.brightness : 0.0f;
    if (options.n64_filter) {
      const bool f0 = d.tex0.bilinear == 1, f1 = d.tex1.bilinear == 1;
      // Both wrap modes are packed into one float as s + 3 * t: s = 2 and t = 1 give 5. Units that
      // are not bilinear get 0.
      u.filt = {f0 ? 1.0f : 0.0f, f1 ? 1.0f : 0.0f, f0 ? float(d.tex0.wrap_s + 3 * d.tex0.wrap_t) : 0.0f,
                f1 ? float(d.tex1.wrap_s + 3 * d.tex1.wrap_t) : 0.0f};
    }
    // The block must fit into SLOT bytes, or it would run into the next draw's slot.
    std::memcpy(&staging_[i * SLOT], &u, sizeof u);
    scissors.push_back(placement.pixel_scissor);
    prepared[i].bind = bindings(d);
    if (d.pipeline.shader.mode == combiner::DrawMode::DepthImage) {
      // The order in pipes is the drawing order: the stencil marks have to exist before the depth
      // pass consumes them.
      prepared[i].pipes[0] = &pipeline(d.pipeline, 1);
      prepared[i].pipes[1] = &pipeline(d.pipeline, 2);
    } else {
      prepared[i].pipes[0] = &pipeline(d.pipeline, 0);
    }
  }

  // Buffers: powers of two, grown only.
  const std::size_t uniform_bytes = next_pow2(staging_.size());
  // Replaced only when too small for the bytes needed. Five draws take 1280 bytes and get a 2048
  // byte buffer, which then serves up to eight.
  if (!uniform_buffer_ || uniform_buffer_->capacity < staging_.size()) {
    uniform_buffer_ = dev.buffer("kelo uniforms", uniform_bytes);
  }
  const std::size_t vertex_bytes = list.vertices.size() * sizeof(Vertex);
  if (!vertex_buffer_ || vertex_buffer_->capacity < vertex_bytes) {
    // At least 64 bytes, so that a vertex buffer exists to be bound even when the list has no
    // vertices.
    vertex_buffer_ = dev.buffer("kelo vertices", next_pow2(std::max<std::size_t>(vertex_bytes, 64)));
  }
  dev.write_buffer(*uniform_buffer_, staging_);
  if (vertex_bytes > 0) {
    dev.write_buffer(*vertex_buffer_, {reinterpret_cast<const std::uint8_t*>(list.vertices.data()), vertex_bytes});
  }

  // The picture area of a colour image.
  std::uint32_t left = 0, right = width;
  // Finds the columns of a centred 4:3 area inside the picture. For 1920 x 1080 in aspect mode 0,
  // vw is 1440 and vx 240, so left is 240 and right 1680.
  if (into_color_image) {
    const float W = float(width), H = float(height);
    const float A = options.aspect_mode == 0   ? 0.0f
                    : options.aspect_mode == 1 ? W / float(std::max(height, 1u))
                                               : options.aspect;
    const float K = std::max(A, 4.0f / 3.0f);
    float vw, vh, vx;
    if (W / H > K) {
      vw = K * H, vh = H, vx = (W - K * H) / 2;
    } else {
      vw = W, vh = W / K, vx = 0;
    }
    const float bw = vh * 4 / 3, bx = (vw - bw) / 2 + vx, Z = std::min(bw, vw);
    // Rounded outwards, so partly covered columns are kept, and limited so that left <= right <=
    // width.
    left = std::min(width, sat_u32(std::floor(bx)));
    right = std::max(left, std::min(width, sat_u32(std::ceil(bx + Z))));
    // draw_over sets drawing_pixels_ to keep the full width of the image it draws on.
    bool whole = drawing_pixels_;
    for (std::size_t i = 0; i < n && !whole; ++i) {
      const PixelRect& s = scissors[i];
      // One visible draw that reaches beyond the 4:3 columns is enough to keep the whole width;
      // draws without vertices or with an empty scissor do not count.
      if (list.draws[i].count != 0 && s.width != 0 && s.height != 0 && (s.x < left || s.x + s.width > right)) {
        whole = true;
      }
    }
    if (whole) left = 0, right = width;
  }

  const bool msaa = options.msaa >= 2;
  if (msaa) {
    // Reload the colour image into the multisampled attachment, black outside the picture area.
    if (!targets_->msaa_color.texture) kelo::panic("MSAA attachment (ensure_targets)");
    auto& samp = blit_samplers_[0];
    if (!samp) samp = device_->sampler("kelo blit", {});
    dev.begin_pass(*targets_->msaa_color.texture);
    dev.clear(std::array<float, 4>{0, 0, 0, 1}, std::nullopt, std::nullopt);
    if (into_color_image && right > left) {
      dev.set_raster({});
      dev.use_program(helper("fs_load"));
      dev.bind_texture(0, *target.texture);
      dev.bind_sampler(0, *samp);
      dev.set_scissor(gl::Rect{left, 0, right - left, height});
      dev.draw_fullscreen();
    }
  } else if (into_color_image && right - left < width) {
    // Without multisampling the earlier picture is already in the target, so only the side strips
    // are painted. With left 240 and right 1680 of 1920, each is 240 columns wide.
    dev.begin_pass(*target.texture);
    dev.set_raster({});
    dev.use_program(helper("fs_black"));
    if (left > 0) {
      dev.set_scissor(gl::Rect{0, 0, left, height});
      dev.draw_fullscreen();
    }
    if (width > right) {
      dev.set_scissor(gl::Rect{right, 0, width - right, height});
      dev.draw_fullscreen();
    }
  }

  // The main pass.
  const gl::Texture& color = msaa ? *targets_->msaa_color.texture : *target.texture;
  dev.begin_pass(color, targets_->depth_stencil.texture.get());
  // In these cases the colour was prepared above and must survive, so only depth and stencil are
  // cleared. Depth 0 is the farthest value under the GL_GEQUAL test.
  if (msaa || into_color_image) {
    dev.clear(std::nullopt, 0.0f, 0);
  } else {
    dev.clear(std::array<float, 4>{0, 0, 0, 1}, 0.0f, 0);
  }
  dev.bind_vertices(*vertex_buffer_, VERTEX_STRIDE, VERTEX_ATTRIBUTES);
  for (std::size_t i = 0; i < n; ++i) {
    const Draw& d = list.draws[i];
    const PixelRect& s = scissors[i];
    if (d.count == 0 || s.width == 0 || s.height == 0) continue;
    dev.set_scissor(gl::Rect{s.x, s.y, s.width, s.height});
    // The offset selects the slot filled for draw i above, so the index must count skipped draws
    // too.
    dev.bind_uniforms(combiner::UNIFORM_BINDING, *uniform_buffer_, i * SLOT, combiner::UNIFORM_BLOCK_SIZE);
    for (int t = 0; t < 2; ++t) {
      dev.bind_texture(GLuint(t), *prepared[i].bind.texture[t]);
      dev.bind_sampler(GLuint(t), *prepared[i].bind.sampler[t]);
    }
    // Both halves of a DepthImage draw run back to back before the next draw, because they share
    // the stencil. Ordinary draws leave the second entry null.
    for (const Pipeline* p : prepared[i].pipes) {
      if (!p) continue;
      dev.use_program(*p->program);
      dev.set_raster(p->raster);
      dev.draw(d.first, d.count);
    }
  }
  // Callers only look at target, so the multisampled result has to be brought back into it.
  if (msaa) dev.copy(color, *target.texture);
}

// ---- Framebuffer emulation --------------------------------------------------------------------

ColorImage Renderer::new_color_image(std::uint32_t width, std::uint32_t height) {
  ColorImage image;
  image.target.texture = device_->texture("kelo framebuffer", width, height, 1, 1, gl::Format::Rgba8);
  // A new texture has undefined contents in OpenGL, so it is cleared to opaque black before anyone
  // can show or copy it.
  device_->begin_pass(*image.target.texture);
  device_->clear(std::array<float, 4>{0, 0, 0, 1}, std::nullopt, std::nullopt);
  return image;
}

// Returns the image at the address or adds a black one of the current size. If no size has been
// set yet, size_ becomes 1 x 1, and a later set_resolution enlarges the image.
ColorImage& Renderer::ensure_framebuffer(std::uint32_t address) {
  if (auto it = color_images_.find(address); it != color_images_.end()) return it->second;
  if (size_.first == 0 || size_.second == 0) size_ = {1, 1};
  return color_images_.emplace(address, new_color_image(size_.first, size_.second)).first->second;
}

const ColorImage* Renderer::framebuffer(std::uint32_t address) const {
  auto it = color_images_.find(address);
  return it == color_images_.end() ? nullptr : &it->second;
}

// Runs one framebuffer command. Only a frame with draws becomes the image's last_list, which
// redraw replays; an empty frame leaves the earlier list in place, and pixels drawn over the image
// are not recorded.
void Renderer::apply(const FbCommand& command) {
  if (const auto* f = std::get_if<FbCommand::Frame>(&command.command)) {
    draw_frame(f->address, f->list);
    if (f->list && !f->list->draws.empty()) ensure_framebuffer(f->address).last_list = f->list;
  } else if (const auto* c = std::get_if<FbCommand::Copy>(&command.command)) {
    copy_framebuffer(c->dest, c->source);
  } else if (const auto* p = std::get_if<FbCommand::Pixels>(&command.command)) {
    if (p->list) draw_over(p->address, *p->list);
  }
}

// Draws a frame into the image at the address. The image is created even when the list is null or
// empty, but its contents and flags then stay as they are.
void Renderer::draw_frame(std::uint32_t address, const SharedDrawList& list) {
  ColorImage& image = ensure_framebuffer(address);
  if (!list || list->draws.empty()) return;
  bool full = false;
  if (options.fill_screen) {
    for (const Draw& d : list->draws) {
      // With fill_screen on, the frame counts as full screen if a Widened draw has a scissor
      // covering at least 16, 10 to 304, 220. A scissor of 0, 0, 320, 240 does; one starting at x
      // = 24 does not. present and read_framebuffer then leave the edges alone.
      if (d.kind == DrawKind::Widened && d.scissor[0] <= 16 && d.scissor[1] <= 10 && d.scissor[2] >= 304 &&
          d.scissor[3] >= 220) {
        full = true;
        break;
      }
    }
  }
  const GpuTexture target = image.target;
  render(*list, target, size_.first, size_.second, true);
  ColorImage& after = ensure_framebuffer(address);
  after.full_screen = full;
  // render has just set hud_bounds for this list; they are stored with the image before another
  // render replaces them.
  after.hud_bounds = hud_bounds;
}

// Draws extra content onto an existing image without making it the image's frame: last_list and
// the full_screen flag stay as they were, and the HUD bounds that render overwrites are put back.
void Renderer::draw_over(std::uint32_t address, const DrawList& list) {
  ColorImage& image = ensure_framebuffer(address);
  if (list.draws.empty()) return;
  const GpuTexture target = image.target;
  const bool banded = std::any_of(list.draws.begin(), list.draws.end(),
                                  [](const Draw& d) { return d.band_y[0] != 0.0f || d.band_y[1] != 0.0f; });
  const HudBoundsSet kept = hud_bounds;
  drawing_pixels_ = true;
  // Vertical bands are dropped when the image underneath is not full screen. That is done on a
  // copy, since the list belongs to the caller.
  if (!image.full_screen && banded) {
    DrawList copy = list;
    for (Draw& d : copy.draws) d.band_y = {0.0f, 0.0f};
    render(copy, target, size_.first, size_.second, true);
  } else {
    render(list, target, size_.first, size_.second, true);
  }
  drawing_pixels_ = false;
  hud_bounds = kept;
}

void Renderer::copy_framebuffer(std::uint32_t dest, std::uint32_t source) {
  if (dest == source) return;
  HudBoundsSet bounds{};
  SharedDrawList list;
  bool full = false;
  // Everything needed from the source is copied out first, because ensure_framebuffer may insert
  // into the same map. The list, flag and bounds travel with the pixels, so the copy can be
  // redrawn and presented like its source.
  std::optional<GpuTexture> from;
  if (const ColorImage* s = framebuffer(source)) {
    bounds = s->hud_bounds;
    list = s->last_list;
    full = s->full_screen;
    from = s->target;
  }
  ColorImage& d = ensure_framebuffer(dest);
  d.full_screen = full;
  d.last_list = std::move(list);
  d.hud_bounds = bounds;
  if (from) {
    device_->copy(*from->texture, *d.target.texture);
  } else {
    // An unknown source leaves the destination black, with no list to redraw.
    device_->begin_pass(*d.target.texture);
    device_->clear(std::array<float, 4>{0, 0, 0, 1}, std::nullopt, std::nullopt);
  }
}

// Resizes every colour image and keeps its picture by scaling it, so there is something to show
// until the next frame. Sizes of 0 are raised to 1.
void Renderer::set_resolution(std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (size_ == std::pair{width, height}) return;
  // The ratios need the old size, so they are taken before size_ changes. From 640 x 480 to 1280 x
  // 960 both are 2, and a bound at x0 = 100 moves to 200.
  const float sx = float(width) / float(std::max(size_.first, 1u));
  const float sy = float(height) / float(std::max(size_.second, 1u));
  size_ = {width, height};
  for (auto& [address, image] : color_images_) {
    ColorImage fresh = new_color_image(width, height);
    blit(image.target, fresh.target, 1);
    fresh.last_list = image.last_list;
    fresh.full_screen = image.full_screen;
    fresh.hud_bounds = image.hud_bounds;
    for (HudBounds& b : fresh.hud_bounds) {
      b.x0 *= sx, b.x1 *= sx, b.y0 *= sy, b.y1 *= sy;
    }
    image = std::move(fresh);
  }
}

// Replays the last frame with the current options and size. Returns false if the image does not
// exist or has had no frame with draws.
bool Renderer::redraw(std::uint32_t address) {
  auto it = color_images_.find(address);
  if (it == color_images_.end() || !it->second.last_list) return false;
  // A shared copy keeps the list alive while it is drawn, whatever happens to the map entry.
  const SharedDrawList list = it->second.last_list;
  draw_frame(address, list);
  return true;
}

// ---- Present and read-backs -------------------------------------------------------------------

void Renderer::present(bool has_framebuffer, std::uint32_t address, const GpuTexture& surface,
                       std::uint32_t scale_filter) {
  const ColorImage* image = has_framebuffer ? framebuffer(address) : nullptr;
  if (!image) {
    device_->begin_pass(*surface.texture);
    device_->clear(std::array<float, 4>{0, 0, 0, 1}, std::nullopt, std::nullopt);
    return;
  }
  const PixelRectU r = picture_rect(options.aspect_mode, options.aspect, surface.width(), surface.height());
  // When the image fits the rectangle exactly, filter 0 copies texel for pixel instead of
  // resampling.
  const std::uint32_t filter = size_ == std::pair{r.width, r.height} ? 0 : scale_filter;
  blit(image->target, surface, filter, r);
  if (image->full_screen) return;
  // One 240th of the picture height, rounded up: 240 rows give 1, 480 give 2 and 1080 give 5.
  const std::uint32_t i = std::max(1u, (r.height + 239) / 240);
  // blit left the viewport on the picture, so it is widened to the surface, and the scissors alone
  // choose the strips.
  device_->set_viewport({0, 0, surface.width(), surface.height()});
  device_->use_program(helper("fs_black"));
  const gl::Rect strips[2] = {{r.x, r.y, r.width, std::min(r.height, i)},
                              {r.x + (r.width > i ? r.width - i : 0), r.y, std::min(i, r.width), r.height}};
  // The top strip is drawn in every aspect mode, the right one only in mode 0.
  for (int s = 0; s < (options.aspect_mode == 0 ? 2 : 1); ++s) {
    if (strips[s].width == 0 || strips[s].height == 0) continue;
    device_->set_scissor(strips[s]);
    device_->draw_fullscreen();
  }
}

void Renderer::present_to_window(bool has_framebuffer, std::uint32_t address, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t scale_filter) {
  // Sizes of 0 become 1, so the surface texture has valid dimensions. The surface is kept between
  // calls and remade only when the size changes.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (window_surface_.width() != width || window_surface_.height() != height) {
    window_surface_ = color_target(width, height, "kelo surface");
  }
  present(has_framebuffer, address, window_surface_, scale_filter);
  device_->copy_to_window(*window_surface_.texture, width, height);
}

// Returns the image's pixels with the same edge strips blanked as in present, or nothing if the
// address has no image. The strips are blanked in the returned bytes only; the image itself keeps
// them.
std::optional<std::vector<std::uint8_t>> Renderer::read_framebuffer(std::uint32_t address) {
  const ColorImage* image = framebuffer(address);
  if (!image) return std::nullopt;
  std::vector<std::uint8_t> bytes = readback(image->target);
  const auto [w, h] = size_;
  const std::uint32_t i = std::max(1u, (h + 239) / 240);
  if (!image->full_screen) {
    // Writes 0 to all four channels, so alpha is 0 here too, while present paints its strips
    // opaque.
    std::fill(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::size_t(std::min(h, i)) * w * 4), 0);
    if (options.aspect_mode == 0) {
      const std::uint32_t x0 = w > i ? w - i : 0, cols = std::min(i, w);
      for (std::uint32_t y = 0; y < h; ++y) {
        // Blanks the last columns of each row: for 640 x 480, i is 2, so columns 638 and 639.
        auto* row = &bytes[(std::size_t(y) * w + x0) * 4];
        std::fill(row, row + std::size_t(cols) * 4, 0);
      }
    }
  }
  return bytes;
}

// Renders into a texture of its own, so no colour image changes, but hud_bounds afterwards
// describes this list.
std::vector<std::uint8_t> Renderer::screenshot(const DrawList& list, std::uint32_t width, std::uint32_t height) {
  GpuTexture target = color_target(width, height, "kelo screenshot");
  render(list, target, width, height, false);
  return readback(target);
}

}  // namespace kelo_gfx::renderer
