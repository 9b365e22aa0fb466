/*
 * Builds the font atlas of an ImGui context and draws that context's frames with the gl device.
 * GuiFonts::ensure rebuilds the atlas for a new pixel scale and clears its texture id; the next
 * GuiPainter::paint sees the missing id, uploads the image and stores the new id in the atlas.
 * paint then gathers all draw lists into one vertex and one index buffer and issues a draw per
 * command, finding each texture by id in textures_. The program, sampler and uniform buffer are
 * made at the first paint, when a device is at hand.
 */
#include "zephlyn/window/painter.h"

#include "kelo_base/panic.h"
#include "kelo_sys/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace zephlyn::window {

namespace gl = kelo_gfx::gl;

GuiContext::GuiContext(const std::function<void()>& configure) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (configure) configure();
  ImGui::SetCurrentContext(previous ? previous : context_);
}

GuiContext::~GuiContext() { ImGui::DestroyContext(context_); }

namespace {

constexpr const char* SANS_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* MONO_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

constexpr std::string_view VERTEX = R"(#version 330 core
layout(std140) uniform Gui {
  vec4 scale_offset;  // x, y scale; x, y offset
  vec4 mode;          // x: 1 for a premultiplied texture
};
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 col;
out vec2 v_uv;
out vec4 v_col;
void main() {
  v_uv = uv;
  v_col = col;
  gl_Position = vec4(pos * scale_offset.xy + scale_offset.zw, 0.0, 1.0);
}
)";

// A premultiplied texel already carries its own alpha in its colour, so only the vertex alpha is
// multiplied into rgb; a straight texel is simply multiplied by the vertex colour.
constexpr std::string_view FRAGMENT = R"(#version 330 core
layout(std140) uniform Gui {
  vec4 scale_offset;
  vec4 mode;
};
uniform sampler2D tex;
in vec2 v_uv;
in vec4 v_col;
out vec4 colour;
void main() {
  vec4 t = texture(tex, v_uv);
  if (mode.x > 0.5) colour = vec4(t.rgb * v_col.rgb * v_col.a, t.a * v_col.a);
  else colour = v_col * t;
}
)";

// One font file's bytes, read once and kept for the atlases that point into them.
const std::vector<std::byte>& font_file(FontFace face) {
  // A file that cannot be read leaves an empty vector for the rest of the run; ensure then takes
  // ImGui's built-in font.
  static const std::vector<std::byte> sans = [] {
    auto r = kelo_sys::files::read(SANS_PATH);
    return r ? std::move(*r) : std::vector<std::byte>{};
  }();
  static const std::vector<std::byte> mono = [] {
    auto r = kelo_sys::files::read(MONO_PATH);
    return r ? std::move(*r) : std::vector<std::byte>{};
  }();
  return face == FontFace::Sans ? sans : mono;
}

}  // namespace

const ImWchar* gui_glyph_ranges() {
  // Pairs of first and last code point, ended by 0. The array is static because the atlas keeps
  // the pointer and reads it when it is built.
  static const ImWchar ranges[] = {
      0x0020, 0x00FF,  // Basic Latin and Latin-1 (× ·)
      0x2010, 0x2027,  // dashes, quotes, bullet, … (— …)
      0x2039, 0x203A,  // ‹ ›
      0x2190, 0x2193,  // arrows
      0x2212, 0x2212,  // − (minus sign)
      0,
  };
  return ranges;
}

bool GuiFonts::ensure(ImGuiIO& io, float pixels_per_point) {
  const float s = pixels_per_point > 0 ? pixels_per_point : 1.0f;
  // The scales are compared exactly, so the costly rebuild happens only at the first call or when
  // the scale really differs.
  if (s == scale_ && !fonts_.empty()) return false;
  scale_ = s;
  ImFontAtlas& atlas = *io.Fonts;
  // Clear destroys the atlas's fonts, so fonts_ is emptied with it, and an ImFont pointer taken
  // from font() before a rebuild must not be used after it.
  atlas.Clear();
  fonts_.clear();
  for (const FontSize& f : sizes_) {
    const std::vector<std::byte>& data = font_file(f.face);
    ImFontConfig config;
    // The bytes belong to the static vectors in font_file; an atlas that owned them would free
    // them.
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 2;
    ImFont* font = nullptr;
    if (!data.empty()) {
      font = atlas.AddFontFromMemoryTTF(const_cast<std::byte*>(data.data()), int(data.size()), f.points * s, &config,
                                        gui_glyph_ranges());
    }
    if (!font) {
      ImFontConfig fallback;
      // The built-in font is asked for in whole pixels: at scale 1.5, 19.5 becomes 20.
      fallback.SizePixels = std::round(13.0f * s);
      font = atlas.AddFontDefault(&fallback);
    }
    // Glyphs are rasterised at points times s and shown at 1/s: 15 points at scale 2 are built 30
    // pixels high but still measure 15 points in the layout.
    font->Scale = 1.0f / s;
    fonts_.push_back(font);
  }
  atlas.Build();
  atlas.SetTexID(nullptr);  // the painter uploads the new image
  // Needs at least one entry in sizes_, since front() of an empty vector is undefined.
  io.FontDefault = fonts_.front();
  return true;
}

ImTextureID GuiPainter::add_texture(gl::TexturePtr texture, bool premultiplied) {
  // Ids count up from 1 and are not reused, so none equals the null id that stands for the font
  // atlas, and a removed texture's id cannot come to name a later one.
  const intptr_t id = next_id_++;
  textures_[id] = {std::move(texture), premultiplied};
  return reinterpret_cast<ImTextureID>(id);
}

void GuiPainter::remove_texture(ImTextureID id) { textures_.erase(reinterpret_cast<intptr_t>(id)); }

void GuiPainter::create(gl::Device& device) {
  const std::string_view vs[] = {VERTEX};
  const std::string_view fs[] = {FRAGMENT};
  const std::pair<std::string_view, GLuint> units[] = {{"tex", 0}};
  auto program = device.program("kelo gui", vs, fs, "Gui", 0, units);
  if (!program) kelo::panic(fmt::format("the GUI program does not build: {}", program.error()));
  program_ = std::move(*program);
  sampler_ = device.sampler("kelo gui", {gl::Wrap::Clamp, gl::Wrap::Clamp, true, false, 0.0f, 1.0f});
  // Room for two copies of the 32-byte uniform block (two vec4), each starting at an offset the
  // device can bind. paint works out the same spacing and must stay in step with it.
  const size_t align = std::max<size_t>(device.uniform_alignment(), 32);
  uniforms_ = device.buffer("kelo gui uniforms", align * 2);
  created_ = true;
}

void GuiPainter::upload_fonts(gl::Device& device, ImFontAtlas& atlas) {
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
  // The entry owns the old atlas texture, so erasing it here keeps textures_ from growing with
  // every rebuild.
  if (font_id_ != 0) textures_.erase(font_id_);
  gl::TexturePtr t = device.texture("kelo gui fonts", uint32_t(w), uint32_t(h), 1, 1, gl::Format::Rgba8);
  device.write_texture(*t, 0, uint32_t(w), uint32_t(h), std::span<const uint8_t>(pixels, size_t(w) * size_t(h) * 4));
  ImTextureID id = add_texture(std::move(t), false);
  font_id_ = reinterpret_cast<intptr_t>(id);
  atlas.SetTexID(id);
}

void GuiPainter::paint(gl::Device& device, ImGuiIO& io, const ImDrawData& data, const gl::Texture& target,
                       const GuiLoad& load) {
  if (!created_) create(device);
  // Taken after a rebuild cleared the id, and also when the id names a texture this painter does
  // not hold.
  if (io.Fonts->TexID == nullptr || !textures_.contains(reinterpret_cast<intptr_t>(io.Fonts->TexID)))
    upload_fonts(device, *io.Fonts);

  device.begin_pass(target);
  if (load) device.clear(*load, std::nullopt, std::nullopt);
  // Returning only after the pass has begun and the clear has run means that an empty frame still
  // clears its target.
  if (data.TotalVtxCount == 0 || data.DisplaySize.x <= 0 || data.DisplaySize.y <= 0) return;

  // Every list's vertices and indices in one buffer each; draws address them by offsets.
  vertex_data_.clear();
  index_data_.clear();
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    vertex_data_.insert(vertex_data_.end(), list.VtxBuffer.Data, list.VtxBuffer.Data + list.VtxBuffer.Size);
    index_data_.insert(index_data_.end(), list.IdxBuffer.Data, list.IdxBuffer.Data + list.IdxBuffer.Size);
  }
  const size_t vbytes = vertex_data_.size() * sizeof(ImDrawVert), ibytes = index_data_.size() * sizeof(ImDrawIdx);
  // A buffer that is too small is replaced by one of twice the need, at least 64 KiB, so a slowly
  // growing GUI does not make a new buffer at each paint.
  if (!vertices_ || vertices_->capacity < vbytes)
    vertices_ = device.buffer("kelo gui vertices", std::max<size_t>(vbytes * 2, 64 * 1024));
  if (!indices_ || indices_->capacity < ibytes)
    indices_ = device.buffer("kelo gui indices", std::max<size_t>(ibytes * 2, 32 * 1024));
  device.write_buffer(*vertices_,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(vertex_data_.data()), vbytes));
  device.write_buffer(*indices_,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(index_data_.data()), ibytes));

  // Points to clip space. With the device's upper-left clip origin, clip y +1 is the target's first
  // row, so y grows downwards as ImGui's does.
  const float fw = float(target.width), fh = float(target.height);
  const ImVec2 fb_scale = data.FramebufferScale;
  // For a target 1920 pixels wide at 1.5 pixels per point, sx is 2 * 1.5 / 1920 = 0.0015625: point
  // 0 lands at -1 and point 1280 at +1. The offsets also take DisplayPos off.
  const float sx = 2.0f * fb_scale.x / fw, sy = -2.0f * fb_scale.y / fh;
  const float ox = -1.0f - data.DisplayPos.x * sx, oy = 1.0f - data.DisplayPos.y * sy;
  const size_t align = std::max<size_t>(device.uniform_alignment(), 32);
  std::vector<uint8_t> block(align * 2, 0);
  // Copy 0 has mode.x 0 for straight textures and copy 1 has 1 for premultiplied ones, so a draw
  // switches between them by its bind offset alone.
  for (int k = 0; k < 2; ++k) {
    const float u[8] = {sx, sy, ox, oy, float(k), 0, 0, 0};
    std::memcpy(block.data() + align * size_t(k), u, sizeof(u));
  }
  device.write_buffer(*uniforms_, block);

  static constexpr gl::Attribute layout[] = {
      {0, 2, offsetof(ImDrawVert, pos)},
      {1, 2, offsetof(ImDrawVert, uv)},
      {2, 4, offsetof(ImDrawVert, col), true},
  };
  device.use_program(*program_);
  device.bind_indexed(*vertices_, *indices_, sizeof(ImDrawVert), layout);
  device.bind_sampler(0, *sampler_);
  gl::RasterState raster;
  raster.blend = true;

  // ImGui numbers indices from the start of each list. After a list of 100 vertices, index 0 of
  // the next one is vertex 100 of the shared buffer, so both bases advance by the size of each
  // finished list.
  int32_t base_vertex = 0;
  uint32_t base_index = 0;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      // User callbacks are not run; such a command is passed over like an empty one.
      if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) continue;
      // No id: the font atlas (recorded before this paint uploaded a rebuilt atlas).
      const intptr_t id = cmd.GetTexID() ? reinterpret_cast<intptr_t>(cmd.GetTexID()) : font_id_;
      const auto it = textures_.find(id);
      if (it == textures_.end()) continue;
      // The clip rectangle in target pixels, cut to the target.
      const float x0 = std::max((cmd.ClipRect.x - data.DisplayPos.x) * fb_scale.x, 0.0f);
      const float y0 = std::max((cmd.ClipRect.y - data.DisplayPos.y) * fb_scale.y, 0.0f);
      const float x1 = std::min((cmd.ClipRect.z - data.DisplayPos.x) * fb_scale.x, fw);
      const float y1 = std::min((cmd.ClipRect.w - data.DisplayPos.y) * fb_scale.y, fh);
      if (x1 <= x0 || y1 <= y0) continue;
      // Left and top round down, right and bottom round up, so partly covered pixels stay inside:
      // 10.4 to 20.2 starts at 10 and is 11 wide. The checks above keep the values non-negative
      // and the size above zero.
      const uint32_t cx = uint32_t(x0), cy = uint32_t(y0);
      device.set_scissor(gl::Rect{cx, cy, uint32_t(std::ceil(x1)) - cx, uint32_t(std::ceil(y1)) - cy});
      raster.premultiplied = it->second.premultiplied;
      device.set_raster(raster);
      device.bind_uniforms(0, *uniforms_, raster.premultiplied ? align : 0, 32);
      device.bind_texture(0, *it->second.texture);
      device.draw_indexed(base_index + cmd.IdxOffset, cmd.ElemCount, sizeof(ImDrawIdx),
                          base_vertex + int32_t(cmd.VtxOffset));
    }
    base_vertex += list.VtxBuffer.Size;
    base_index += uint32_t(list.IdxBuffer.Size);
  }
  // Scissor and raster state stay set on the device, so they are put back for whatever draws next.
  device.set_scissor(std::nullopt);
  device.set_raster({});
}

}  // namespace zephlyn::window
