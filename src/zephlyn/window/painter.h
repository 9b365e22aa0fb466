// The GUI painter: one Dear ImGui layer's draw data painted through the gl device into a surface
// texture, and the fonts every layer draws with.
//
// Each layer (toasts, overlay, Move HUD, menu, the first-run and ROM screens) keeps its own ImGui
// context and its own GuiPainter, so their textures and buffers never mix. Textures are drawn
// straight-alpha (as ImGui's own colours are) unless registered as premultiplied.
#pragma once

#include "kelo_gfx/gl/device.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zephlyn::window {

// Clear the target to this colour first, or keep what it holds (none).
using GuiLoad = std::optional<std::array<float, 4>>;
// The clear colour of the screens that stand in for the game.
inline constexpr std::array<float, 4> SCREEN_CLEAR{0.035f, 0.05f, 0.08f, 1.0f};

// ---- fonts -------------------------------------------------------------------------------------

enum class FontFace { Sans, Mono };
struct FontSize {
  FontFace face;
  float points;
};
// The sizes the screens draw with, in points; the first is the context's default font.
inline constexpr std::array<FontSize, 5> GUI_FONT_SIZES{
    {{FontFace::Sans, 15}, {FontFace::Sans, 13}, {FontFace::Sans, 20}, {FontFace::Sans, 28}, {FontFace::Mono, 14}}};
// The glyph ranges: Latin-1 and the punctuation the texts use (× · … ‹ › − — and arrows).
const ImWchar* gui_glyph_ranges();

// One ImGui context of its own, with no ini or log file. Made and configured with itself current
// (ImGui makes a new context current only when none is), then the context that was current before
// is current again (this one when there was none).
class GuiContext {
 public:
  // `configure` runs with the new context current, for its style.
  explicit GuiContext(const std::function<void()>& configure = {});
  ~GuiContext();
  GuiContext(const GuiContext&) = delete;
  GuiContext& operator=(const GuiContext&) = delete;

  ImGuiContext* get() const { return context_; }
  void make_current() const { ImGui::SetCurrentContext(context_); }

 private:
  ImGuiContext* context_ = nullptr;
};

// The fonts of one ImGui context, built at the sizes above times a pixel scale and shown at their
// point size (so text stays sharp at any scale). `ensure` rebuilds the atlas when the scale changed;
// the painter then uploads it again.
class GuiFonts {
 public:
  GuiFonts() = default;
  // A layer whose texts use other sizes (the first is again the default font).
  explicit GuiFonts(std::span<const FontSize> sizes) : sizes_(sizes) {}
  // True when the atlas was (re)built.
  bool ensure(ImGuiIO& io, float pixels_per_point);
  // The font of GUI_FONT_SIZES[i] (after ensure), or the default font.
  ImFont* font(size_t i) const { return i < fonts_.size() ? fonts_[i] : nullptr; }
  float scale() const { return scale_; }

 private:
  std::span<const FontSize> sizes_ = GUI_FONT_SIZES;
  float scale_ = 0.0f;
  std::vector<ImFont*> fonts_;
};

// ---- the painter -------------------------------------------------------------------------------

class GuiPainter {
 public:
  GuiPainter() = default;
  GuiPainter(const GuiPainter&) = delete;
  GuiPainter& operator=(const GuiPainter&) = delete;

  // A texture the layer's draw data may name; premultiplied: its colours are already multiplied by
  // its alpha.
  ImTextureID add_texture(kelo_gfx::gl::TexturePtr texture, bool premultiplied);
  void remove_texture(ImTextureID id);

  // Paints `data` (ImGui::GetDrawData of the layer's context after ImGui::Render) into `target` of
  // its own size, after the clear (or over the contents). Uploads the context's font atlas when it
  // changed (draw commands without a texture id name the atlas). Draw commands naming an unknown
  // texture are skipped.
  void paint(kelo_gfx::gl::Device& device, ImGuiIO& io, const ImDrawData& data, const kelo_gfx::gl::Texture& target,
             const GuiLoad& load);

  size_t texture_count() const { return textures_.size(); }

 private:
  struct Entry {
    kelo_gfx::gl::TexturePtr texture;
    bool premultiplied = false;
  };
  void create(kelo_gfx::gl::Device& device);
  void upload_fonts(kelo_gfx::gl::Device& device, ImFontAtlas& atlas);

  bool created_ = false;
  kelo_gfx::gl::ProgramPtr program_;
  kelo_gfx::gl::SamplerPtr sampler_;
  kelo_gfx::gl::BufferPtr vertices_, indices_, uniforms_;
  std::unordered_map<intptr_t, Entry> textures_;
  intptr_t next_id_ = 1;
  intptr_t font_id_ = 0;
  const void* font_pixels_ = nullptr;  // the atlas image last uploaded
  std::vector<ImDrawVert> vertex_data_;
  std::vector<ImDrawIdx> index_data_;
};

}  // namespace zephlyn::window
