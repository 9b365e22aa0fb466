// The Move HUD editor's GUI pass over the game picture.
#include "zephlyn/hud_edit/editor.h"

#include "zephlyn/window/layer.h"
#include "zephlyn/window/pass.h"

#include <algorithm>
#include <cmath>

namespace zephlyn::hud_edit {

namespace {

// Gives an empty label for a slot that HUD_ELEMENTS does not list.
std::string_view label_of(const DragTarget& t) {
  if (t.overlay) return "Performance";
  for (const HudElement& e : HUD_ELEMENTS)
    if (e.id == t.slot) return e.label;
  return {};
}

}  // namespace

// Besides drawing, stores the screen size and ppp that drag_event and the button zones use, so
// pointer hits follow the picture last drawn. A zero-sized target counts as 1 x 1.
void draw_pass(HudEdit& e, window::GuiLayer& layer, const window::PassTarget& target) {
  const uint32_t W = std::max<uint32_t>(target.width, 1), H = std::max<uint32_t>(target.height, 1);
  // Zoomed as everything drawn over the game is, the menu too.
  layer.begin(target, window::overlay_zoom(target.height, target.pixels_per_point));
  e.screen_w = float(W);
  e.screen_h = float(H);
  e.ppp = layer.pixels_per_point();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const float ppp = layer.pixels_per_point(), s = std::max(e.ppp, 0.5f), c = float(W) / 2;
  // The zones and targets are in physical pixels but ImGui draws in points, hence the division by
  // ppp.
  auto pt = [&](float x, float y) { return ImVec2(x / ppp, y / ppp); };
  auto text_size = [&](std::string_view t, float size) {
    const auto [font, unused] = layer.font(size);
    return std::pair{font, font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.data(), t.data() + t.size())};
  };
  const std::vector<DragTarget> targets = drag_targets(e);
  for (const DragTarget& t : targets) {
    // The slot number counts only for HUD elements; for the overlay the flag alone decides.
    const bool dragged =
        e.active_drag && e.active_drag->overlay == t.overlay && (t.overlay || e.active_drag->slot == t.slot);
    const ImVec2 a(t.rect[0] / ppp - 3, t.rect[1] / ppp - 3), b(t.rect[2] / ppp + 3, t.rect[3] / ppp + 3);
    list->AddRectFilled(a, b, dragged ? window::rgba(60, 120, 255, 60) : window::rgba(255, 255, 255, 24), 4.0f);
    list->AddRect(a, b, dragged ? window::rgba(90, 150, 255) : window::rgba(255, 255, 255, 170), 4.0f, 0, 1.5f);
    if (dragged) {
      const std::string_view label = label_of(t);
      const auto [font, size] = text_size(label, 14);
      list->AddText(font, 14, ImVec2((a.x + b.x) / 2 - size.x / 2, a.y - 4 - size.y), window::rgba(255, 255, 255, 220),
                    label.data(), label.data() + label.size());
    }
  }
  const std::string_view line = hint(e);
  const auto [hint_font, hint_size] = text_size(line, 16);
  // The hint sits 16 points below the buttons, but no lower than 40% of the height. At ppp 1 that
  // is 68 on a 720 high surface and 48 on one 120 high.
  const float hint_y = std::min(52 * s + 16 * e.ppp, 0.4f * float(H));
  list->AddText(hint_font, 16, ImVec2(c / ppp - hint_size.x / 2, hint_y / ppp), window::rgba(255, 255, 255, 220),
                line.data(), line.data() + line.size());
  auto button = [&](std::string_view label, float x0, float x1, ImU32 fill) {
    const ImVec2 a = pt(x0, 12 * s), b = pt(x1, 52 * s);
    const float h = b.y - a.y;
    // A radius of half the height gives fully rounded ends.
    list->AddRectFilled(a, b, fill, std::clamp(std::round(h / 2), 0.0f, 255.0f));
    const float size = 0.45f * h;
    const auto [font, ts] = text_size(label, size);
    list->AddText(font, size, ImVec2((a.x + b.x) / 2 - ts.x / 2, (a.y + b.y) / 2 - ts.y / 2),
                  window::rgba(255, 255, 255, 220), label.data(), label.data() + label.size());
  };
  // These bounds repeat reset_zone and done_zone (70 + 56 = 126, 70 - 56 = 14), as do the 12 and
  // 52 above; change them together, or clicks miss the drawn buttons.
  button("Reset", c - 126 * s, c - 14 * s, window::rgba(90, 90, 100, 230));
  button("Done", c + 14 * s, c + 126 * s, window::rgba(40, 90, 230, 230));
  layer.paint(target);
}

}  // namespace zephlyn::hud_edit
