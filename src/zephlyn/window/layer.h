// One GUI layer over the game picture: its own Dear ImGui context, fonts and painter, run once per
// redraw and painted over what the frame's surface already holds. The toasts, the performance
// overlay and the Move HUD editor each own one, so their state never mixes.
#pragma once

#include "zephlyn/window/painter.h"

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace zephlyn::window {

struct PassTarget;

// The zoom of everything drawn over the game (the toasts, the performance overlay, the Move HUD
// editor, the menu, the first-run screens): the window's height in logical points / 720, 1.0 to 2.5.
float gui_zoom(float logical_height);
// The same for a surface of that many physical pixels at that scale factor.
float overlay_zoom(uint32_t surface_height, float scale_factor);

// Straight RGBA as ImGui takes it.
constexpr ImU32 rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return IM_COL32(r, g, b, a); }

class GuiLayer {
 public:
  // Makes this layer's context current and opens a frame over the whole surface at the window's scale
  // factor times `zoom` pixels per point; time is the seconds since the layer was made. No input.
  void begin(const PassTarget& target, float zoom);
  // Closes the frame and paints it over the surface's contents.
  void paint(const PassTarget& target);
  // Pixels per point of the frame last begun.
  float pixels_per_point() const { return ppp_; }
  float zoom() const { return zoom_; }
  ImGuiContext* context() const { return context_.get(); }

  // Text at `points` in the sans (or mono) face, in `colour`, at the cursor.
  void text(std::string_view text, float points, ImU32 colour, bool mono = false) const;
  // The font for `points` and the window font scale that shows it at that size.
  std::pair<ImFont*, float> font(float points, bool mono = false) const;

 private:
  GuiContext context_;
  GuiFonts fonts_;
  GuiPainter painter_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double last_time_ = -1.0;
  float ppp_ = 1.0f;
  float zoom_ = 1.0f;
};

}  // namespace zephlyn::window
