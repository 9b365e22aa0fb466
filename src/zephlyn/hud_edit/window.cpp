// The Move HUD editor inside the window: its start over the paused game, the renderer feeding, its
// GUI pass and its end with the save.
#include "zephlyn/hud_edit/editor.h"

#include "kelo_gfx/renderer/renderer.h"
#include "kelo_platform/os/os.h"
#include "zephlyn/app/app.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/settings/display.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/window/layer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zephlyn::hud_edit {

namespace {

void set_overlay_position(const std::optional<Point>& position) {
  opts::PerfOverlayConfig cfg = opts::perf_overlay_config();
  cfg.position = position;
  opts::set_perf_overlay_config(cfg);
}

void use_offsets(window::App& app, const HudOffsets& offsets) {
  if (!app.gfx) return;
  app.gfx->hud_offsets = offsets;
  app.gfx->renderer->options.hud_offsets = offsets;
}

std::string_view label_of(const DragTarget& t) {
  if (t.overlay) return "Performance";
  for (const HudElement& e : HUD_ELEMENTS)
    if (e.id == t.slot) return e.label;
  return {};
}

}  // namespace

void HudEdit::start(window::App& app) {
  HUD_EDITING.store(true);
  input::resume_game_input(true);
  if (app.menu && app.menu->is_open()) app.menu->close(app);
  HudEdit e;
  if (app.gfx) e.offsets = app.gfx->hud_offsets;
  e.overlay_position = opts::perf_overlay_config().position;
  app.hud_edit = e;
  app.request_redraw();
}

void HudEdit::apply(window::App& app) {
  if (!app.hud_edit || !app.hud_edit->dirty) return;
  HudEdit& e = *app.hud_edit;
  e.dirty = false;
  use_offsets(app, e.offsets);
  if (app.gfx && app.last_framebuffer) app.gfx->renderer->redraw(*app.last_framebuffer);
  set_overlay_position(e.overlay_position);
}

void HudEdit::drag(window::App& app, DragKind kind, float x, float y) {
  if (!app.hud_edit) return;
  const bool done = app.hud_edit->drag_event(kind, x, y);
  app.request_redraw();
  if (done) finish(app);
}

void HudEdit::finish(window::App& app) {
  if (!app.hud_edit) return;
  const HudEdit e = std::move(*app.hud_edit);
  app.hud_edit.reset();
  app.hud_dragging = false;
  use_offsets(app, e.offsets);
  set_overlay_position(e.overlay_position);
  if (kelo::Status saved = save_layout(e.offsets, e.overlay_position); !saved)
    settings::stderr_line(fmt::format("[hud] layout not saved: {}", saved.error()));
  HUD_EDITING.store(false);
  input::resume_game_input(false);
  if (app.menu) app.menu->open(app);
  app.request_redraw();
}

void HudEdit::draw(window::App& app, const window::PassTarget& target) {
  if (!app.hud_edit || !app.gfx) return;
  HudEdit& e = *app.hud_edit;
  kelo_gfx::renderer::Renderer& r = *app.gfx->renderer;
  const uint32_t W = std::max<uint32_t>(target.width, 1), H = std::max<uint32_t>(target.height, 1);
  e.overlay_rect = app.perf.last_rect;
  const kelo_gfx::renderer::PixelRectU pic =
      kelo_gfx::renderer::picture_rect(r.options.aspect_mode, r.options.aspect, W, H);
  e.image = {float(pic.x), float(pic.y), float(pic.x + pic.width), float(pic.y + pic.height)};
  e.slot_rects = {};
  if (app.last_framebuffer) {
    if (const kelo_gfx::renderer::ColorImage* image = r.framebuffer(*app.last_framebuffer)) {
      const auto [iw, ih] = r.size();
      const float sx = float(pic.width) / float(std::max<uint32_t>(iw, 1));
      const float sy = float(pic.height) / float(std::max<uint32_t>(ih, 1));
      for (size_t k = 0; k < 16; ++k) {
        const kelo_gfx::renderer::HudBounds& b = image->hud_bounds[k];
        if (b.valid())
          e.slot_rects[k] =
              Rect{b.x0 * sx + e.image[0], b.y0 * sy + e.image[1], b.x1 * sx + e.image[0], b.y1 * sy + e.image[1]};
      }
    }
  }
  e.screen_w = float(W);
  e.screen_h = float(H);
  e.scale = float(pic.height) / 240.0f;
  e.ppp = target.pixels_per_point > 0 ? target.pixels_per_point : 1.0f;

  if (!app.hud_ui) app.hud_ui = std::make_unique<window::GuiLayer>();
  draw_pass(e, *app.hud_ui, target);
}

void draw_pass(const HudEdit& e, window::GuiLayer& layer, const window::PassTarget& target) {
  const uint32_t W = std::max<uint32_t>(target.width, 1), H = std::max<uint32_t>(target.height, 1);
  layer.begin(target, 1.0f);
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const float ppp = layer.pixels_per_point(), s = std::max(e.ppp, 0.5f), c = float(W) / 2;
  auto pt = [&](float x, float y) { return ImVec2(x / ppp, y / ppp); };
  auto text_size = [&](std::string_view t, float size) {
    const auto [font, unused] = layer.font(size);
    return std::pair{font, font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.data(), t.data() + t.size())};
  };
  const std::vector<DragTarget> targets = drag_targets(e);
  for (const DragTarget& t : targets) {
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
  const std::string_view hint =
      targets.empty() ? "No HUD on screen: start a flight, then come back here" : "Drag the HUD to move it";
  const auto [hint_font, hint_size] = text_size(hint, 16);
  const float hint_y = std::min(52 * s + 16 * e.ppp, 0.4f * float(H));
  list->AddText(hint_font, 16, ImVec2(c / ppp - hint_size.x / 2, hint_y / ppp), window::rgba(255, 255, 255, 220),
                hint.data(), hint.data() + hint.size());
  auto button = [&](std::string_view label, float x0, float x1, ImU32 fill) {
    const ImVec2 a = pt(x0, 12 * s), b = pt(x1, 52 * s);
    const float h = b.y - a.y;
    list->AddRectFilled(a, b, fill, std::clamp(std::round(h / 2), 0.0f, 255.0f));
    const float size = 0.45f * h;
    const auto [font, ts] = text_size(label, size);
    list->AddText(font, size, ImVec2((a.x + b.x) / 2 - ts.x / 2, (a.y + b.y) / 2 - ts.y / 2),
                  window::rgba(255, 255, 255, 220), label.data(), label.data() + label.size());
  };
  button("Reset", c - 126 * s, c - 14 * s, window::rgba(90, 90, 100, 230));
  button("Done", c + 14 * s, c + 126 * s, window::rgba(40, 90, 230, 230));
  layer.paint(target);
}

}  // namespace zephlyn::hud_edit
