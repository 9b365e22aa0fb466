// What the first-run, build-failed and ROM-needed screens share: their look (the dark panel, the
// 560-point column with every item centred, the error colour, the zoom rule) and the GUI frame that
// runs their body over the window's surface texture with the pointer events queued since the last
// frame, then paints it over the clear colour.
#pragma once

#include "zephlyn/window/layer.h"
#include "zephlyn/window/painter.h"

#include <imgui.h>

#include <array>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephlyn::window {
struct Gfx;
struct PassTarget;
}  // namespace zephlyn::window

namespace zephlyn::firstrun {

inline constexpr float COLUMN_WIDTH = 560, PANEL_MARGIN = 24;
inline constexpr ImU32 PANEL_FILL = window::rgba(9, 13, 20);
inline constexpr ImU32 ERROR_COLOUR = window::rgba(255, 140, 120);
inline constexpr ImU32 STRONG_TEXT = window::rgba(255, 255, 255);
inline constexpr ImU32 NORMAL_TEXT = window::rgba(210, 214, 222);
inline constexpr ImU32 WEAK_TEXT = window::rgba(140, 146, 158);
// The default text size of the screens, in points.
inline constexpr float BODY_SIZE = 15;

// The sizes the screens draw with (the first is the default font).
inline constexpr std::array<window::FontSize, 7> SCREEN_FONT_SIZES{{{window::FontFace::Sans, BODY_SIZE},
                                                                    {window::FontFace::Sans, 26},
                                                                    {window::FontFace::Sans, 16},
                                                                    {window::FontFace::Sans, 17},
                                                                    {window::FontFace::Sans, 19},
                                                                    {window::FontFace::Sans, 12},
                                                                    {window::FontFace::Mono, 14}}};

// The screens' zoom: clamp(surface height / scale factor / 720, 1.0, 2.5).
inline float screen_zoom(uint32_t surface_height, float scale_factor) {
  return window::overlay_zoom(surface_height, scale_factor);
}

class ScreenGui {
 public:
  struct Pointer {
    float x = 0, y = 0;  // in points
    bool button = false;
    bool is_button = false;
  };
  // The pointer in window coordinates (logical pixels) divided by the window's scale factor times
  // the last frame's zoom, queued for the next frame.
  void pointer_moved(float x, float y, float scale);
  void pointer_button(float x, float y, float scale, bool pressed);

  float zoom() const { return zoom_; }
  // The zoom for the surface, taken when it differs from the last by more than the float epsilon.
  void set_zoom(float zoom);
  double seconds() const;

  // One frame of the screen: `body` draws the column's content (it may run more than once when a
  // press and a release were queued together, so that both make a click); the last pass is painted
  // into the target over the clear colour.
  void frame(const window::PassTarget& target, const std::function<void()>& body);
  // The GUI pass of frame over a surface of that size, without painting (ImGui's draw data holds it).
  void pass(uint32_t width, uint32_t height, float pixels_per_point, const std::function<void()>& body);

  // What the last pass drew: its texts as given, and its buttons' rectangles in points, in order.
  struct Drawn {
    std::vector<std::string> texts;
    std::vector<ImVec4> buttons;  // x, y of the top-left corner, width, height
  };
  const Drawn& drawn() const { return drawn_; }

  // ---- the body's parts, centred in the column ----
  void space(float points) const;
  // One text, wrapped at the column's width (at spaces), each line centred.
  void text(std::string_view text, float points, ImU32 colour, bool mono = false) const;
  // A text as above in a room as tall as `lines` lines of it (at most `most` points), taken whether
  // the text is empty or not; a longer text takes what it needs, up to `most` points: the lines that
  // would go past that are left out, and the last one shown ends in "…".
  void text_in_room(std::string_view text, float points, ImU32 colour, int lines, float most = FLT_MAX) const;
  // A row of buttons: the leading space, then each button at least `min_width` wide with `gap`
  // between; the index of the one clicked, or -1.
  struct Button {
    std::string_view label;
    float min_width;
  };
  int buttons(float lead, const std::vector<Button>& row, float gap = 12) const;
  // A progress bar over the column's width, `height` points high, animated while it runs.
  void progress_bar(float fraction, float height) const;
  // The column's available width and height in points.
  float available_width() const;
  float available_height() const;
  // The height in points that the parts drawn by `body` take one under the other, each with the
  // spacing under it, measured without drawing anything (no button is shown, so none is clicked).
  float measure(const std::function<void()>& body) const;

 private:
  ImFont* font(float points, bool mono) const;
  // Where the next part goes, from the top of the window's content (or of what is measured).
  float cursor_y() const;
  void set_cursor_y(float y) const;

  window::GuiContext context_;
  window::GuiFonts fonts_{SCREEN_FONT_SIZES};
  window::GuiPainter painter_;
  std::vector<Pointer> events_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  double last_time_ = -1.0;
  ImVec2 pointer_{-FLT_MAX, -FLT_MAX};
  bool button_ = false;
  float zoom_ = 1.0f;
  mutable Drawn drawn_;
  mutable std::optional<float> measured_;  // the height so far, while measuring
};

// A line told on stderr ("waiting for ...") as a screen shows it: a sentence, its first letter upper-case.
std::string screen_sentence(std::string_view line);

// Whether the screens write their shots: when the surface is read back, that is when window shots were
// asked for (KELO_WIN_SHOT, win_shots) or the settings shot is (KELO_SETTINGS_SHOT set).
bool shots_wanted(const window::Gfx& gfx);
bool shots_wanted(bool win_shots);
// Shows the target in the window.
void present(window::Gfx& gfx, const window::PassTarget& target);
// The pass target of the window's surface texture.
window::PassTarget surface_target(window::Gfx& gfx);

}  // namespace zephlyn::firstrun
