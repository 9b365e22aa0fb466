// The controller picture of the Controls page, with the input of the selected binding lit: the
// game's own sprites from the ROM when it has them (pad_sprites.h), else a vector drawing of the
// controller embedded as SVG (440 x 360, every letter a stroked path) and rasterised at the size in
// use. The image becomes a GUI texture, cached per size, source, slot and colour (6 entries, most
// recently used first), and is painted into the space the widget takes.
//
// The drawing's inputs are groups "btn-<slot>" whose lit part has class "face", arrows class "mark"
// and letters class "glyph"; the four stick directions have hidden indicator groups
// "ind-STICK_<dir>" (class "ind"). Lighting an input adds a style sheet before "</svg>".
#pragma once

#include "kelo_base/expected.h"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephlyn::pad_art {

inline constexpr float DRAWING_WIDTH = 440, DRAWING_HEIGHT = 360;
inline constexpr float MAX_WIDTH_POINTS = 380;
inline constexpr size_t CACHE_ENTRIES = 6;
// Wider images are not rendered.
inline constexpr uint32_t MAX_PIXEL_WIDTH = 536870911;

// The embedded drawing.
std::string_view drawing();

struct Lit {
  std::string element;                   // "btn-A"
  std::optional<std::string> indicator;  // "ind-STICK_UP" for a stick direction
};
// The element to light for an upper-case binding slot name, or none.
std::optional<Lit> slot_element(std::string_view slot);

// The style sheet that lights an input in a colour ("#rrggbb").
std::string highlight_style(const Lit& lit, uint8_t r, uint8_t g, uint8_t b);

struct ArtImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
  bool premultiplied = false;  // the rendered drawing is; the composed sprites are not
};
// The SVG renderer's libraries, opened for the first drawing (kelo_sys::module::on_demand).
inline constexpr const char* RSVG_LIBRARY = "librsvg-2.so.2";
inline constexpr const char* CAIRO_LIBRARY = "libcairo.so.2";
inline constexpr const char* GOBJECT_LIBRARY = "libgobject-2.0.so.0";
inline constexpr const char* GLIB_LIBRARY = "libglib-2.0.so.0";
// Whether the drawing can be rendered: the error names the renderer's library that could not be
// opened, and is logged once as "the controller drawing cannot be shown: {}".
kelo::Status drawing_support();

// The drawing rendered px pixels wide with the slot lit; none when it cannot be rendered (a parse
// failure, a side of 0, px above MAX_PIXEL_WIDTH, no SVG renderer: drawing_support).
std::optional<ArtImage> render_drawing(uint32_t px, std::optional<std::string_view> slot, uint8_t r, uint8_t g,
                                       uint8_t b);

// The widget's size in points for an available width and a maximum height: w0 = the width clamped to
// 1..380, h = min(w0 * 360 / 440, max(max_height, 1)), w = h * 440 / 360.
ImVec2 art_size(float available_width, float max_height);

// What the art needs of the GUI painter: textures made from RGBA images.
class Textures {
 public:
  virtual ~Textures() = default;
  // A texture with linear filtering, clamped edges and no mipmaps.
  virtual ImTextureID create(const ArtImage& image, const char* name) = 0;
  virtual void release(ImTextureID texture) = 0;
};

// Draws the picture into the current window and returns the height it takes, in points. Main thread,
// inside the menu's GUI pass; the cache belongs to the current GUI context.
float controller_image(Textures& textures, std::optional<std::string_view> slot, float max_height);
// Releases the cache of a GUI context that is going away.
void forget_context(Textures& textures, ImGuiContext* context);
// How many textures the current context's cache holds (for tests).
size_t cached_textures();

}  // namespace zephlyn::pad_art
