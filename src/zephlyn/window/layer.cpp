/*
 * Runs one ImGui frame for a layer and paints it over the game picture. begin settles the pixels
 * per point, has the fonts built for them and opens the frame; the caller adds its windows and
 * text; paint closes the frame and hands its draw data to the painter. Both make the layer's own
 * context current first, since ImGui calls act on the current one.
 */
#include "zephlyn/window/layer.h"

#include "zephlyn/window/pass.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace zephlyn::window {

float gui_zoom(float logical_height) { return std::clamp(logical_height / 720.0f, 1.0f, 2.5f); }

float overlay_zoom(uint32_t surface_height, float scale_factor) {
  return gui_zoom(float(surface_height) / (scale_factor > 0 ? scale_factor : 1.0f));
}

void GuiLayer::begin(const PassTarget& target, float zoom) {
  context_.make_current();
  ImGuiIO& io = ImGui::GetIO();
  // A difference within FLT_EPSILON keeps the old zoom, because ensure rebuilds the atlas on any
  // change of ppp_.
  if (std::fabs(zoom_ - zoom) > FLT_EPSILON) zoom_ = zoom;
  const float scale = target.pixels_per_point > 0 ? target.pixels_per_point : 1.0f;
  ppp_ = scale * zoom_;
  fonts_.ensure(io, ppp_);
  io.DisplaySize = ImVec2(float(target.width) / ppp_, float(target.height) / ppp_);
  io.DisplayFramebufferScale = ImVec2(ppp_, ppp_);
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // The first frame, and one whose clock has not advanced, counts as 1/60 s, as ImGui wants a
  // positive step.
  io.DeltaTime = last_time_ < 0 || now <= last_time_ ? 1.0f / 60.0f : float(now - last_time_);
  last_time_ = now;
  ImGui::NewFrame();
}

void GuiLayer::paint(const PassTarget& target) {
  context_.make_current();
  ImGui::Render();
  painter_.paint(target.device, ImGui::GetIO(), *ImGui::GetDrawData(), target.texture, std::nullopt);
}

std::pair<ImFont*, float> GuiLayer::font(float points, bool mono) const {
  // The nearest built size of the face, scaled to the asked one.
  size_t best = 0;
  float best_d = FLT_MAX;
  for (size_t i = 0; i < GUI_FONT_SIZES.size(); ++i) {
    if ((GUI_FONT_SIZES[i].face == FontFace::Mono) != mono) continue;
    const float d = std::fabs(GUI_FONT_SIZES[i].points - points);
    // Only a strictly nearer size wins, so a tie keeps the earlier entry: sans 24 lies 4 from both
    // 20 and 28 and gives the 20 font at scale 1.2.
    if (d < best_d) best = i, best_d = d;
  }
  return {fonts_.font(best), points / GUI_FONT_SIZES[best].points};
}

void GuiLayer::text(std::string_view text, float points, ImU32 colour, bool mono) const {
  const auto [f, scale] = font(points, mono);
  if (f) ImGui::PushFont(f);
  ImGui::SetWindowFontScale(scale);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1.0f);
  if (f) ImGui::PopFont();
}

}  // namespace zephlyn::window
