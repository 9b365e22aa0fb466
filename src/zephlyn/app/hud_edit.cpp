// The Move HUD editor's flow in the window: its start over the paused game, the renderer feeding,
// the measured state its pass draws from, the pointer and its end with the save.
#include "kelo_gfx/renderer/renderer.h"
#include "zephlyn/app/app.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/input/splitscreen.h"
#include "zephlyn/settings/display.h"
#include "zephlyn/settings/settings.h"

#include <fmt/format.h>

#include <algorithm>

namespace zephlyn::app {

namespace {

// Copies the whole configuration and replaces only the position, so the overlay's other options
// survive; an empty position is stored as empty.
void set_overlay_position(const std::optional<hud_edit::Point>& position) {
  opts::PerfOverlayConfig cfg = opts::perf_overlay_config();
  cfg.position = position;
  opts::set_perf_overlay_config(cfg);
}

}  // namespace

// Sets both copies: the renderer's takes effect at the next draw, while take_game_frame overwrites
// it from the window's at every game frame, so setting the renderer's alone would not last.
void App::use_hud_offsets(const settings::HudOffsets& offsets) {
  if (!gfx) return;
  gfx->hud_offsets = offsets;
  gfx->renderer->options.hud_offsets = offsets;
}

void App::start_hud_edit() {
  HUD_EDITING.store(true);
  input::resume_game_input(true);
  if (menu && menu->is_open()) menu->close(*this);
  hud_edit::HudEdit e;
  if (gfx) e.offsets = gfx->hud_offsets;
  e.overlay_position = opts::perf_overlay_config().position;
  hud_edit = e;
  request_redraw();
}

void App::apply_hud_edit() {
  if (!hud_edit || !hud_edit->dirty) return;
  hud_edit::HudEdit& e = *hud_edit;
  e.dirty = false;
  use_hud_offsets(e.offsets);
  // The offsets must already be in the renderer's options here, as this draws the paused frame
  // again with them.
  if (gfx && last_framebuffer) gfx->renderer->redraw(*last_framebuffer);
  set_overlay_position(e.overlay_position);
}

void App::drag_hud_edit(hud_edit::DragKind kind, float x, float y) {
  if (!hud_edit) return;
  const bool done = hud_edit->drag_event(kind, x, y);
  request_redraw();
  // Finishing empties hud_edit, so nothing after this may use it.
  if (done) finish_hud_edit();
}

void App::finish_hud_edit() {
  if (!hud_edit) return;
  // The rest works on this local copy; with hud_edit empty, a nested call returns at once and
  // redraw skips the editor.
  const hud_edit::HudEdit e = std::move(*hud_edit);
  hud_edit.reset();
  hud_dragging = false;
  // Applied once more because a last drag may still be marked dirty, and apply_hud_edit does
  // nothing once the editor is gone.
  use_hud_offsets(e.offsets);
  set_overlay_position(e.overlay_position);
  // A failed save is only reported: the layout stays in effect for this run and the editor still
  // closes.
  if (kelo::Status saved = hud_edit::save_layout(e.offsets, e.overlay_position); !saved)
    settings::stderr_line(fmt::format("[hud] layout not saved: {}", saved.error()));
  HUD_EDITING.store(false);
  input::resume_game_input(false);
  if (menu) menu->open(*this);
  request_redraw();
}

void App::draw_hud_edit(const window::PassTarget& target) {
  if (!hud_edit || !gfx) return;
  hud_edit::HudEdit& e = *hud_edit;
  kelo_gfx::renderer::Renderer& r = *gfx->renderer;
  const uint32_t W = std::max<uint32_t>(target.width, 1), H = std::max<uint32_t>(target.height, 1);
  e.overlay_rect = perf.last_rect;
  const kelo_gfx::renderer::PixelRectU pic =
      kelo_gfx::renderer::picture_rect(r.options.aspect_mode, r.options.aspect, W, H);
  e.image = {float(pic.x), float(pic.y), float(pic.x + pic.width), float(pic.y + pic.height)};
  e.slot_rects = {};
  if (last_framebuffer) {
    if (const kelo_gfx::renderer::ColorImage* image = r.framebuffer(*last_framebuffer)) {
      const auto [iw, ih] = r.size();
      // Maps framebuffer pixels to window pixels: with a picture 960 wide at x 160 and a
      // framebuffer 320 wide, sx is 3 and a bound at 10 lands at 10 * 3 + 160 = 190.
      const float sx = float(pic.width) / float(std::max<uint32_t>(iw, 1));
      const float sy = float(pic.height) / float(std::max<uint32_t>(ih, 1));
      for (size_t k = 0; k < 16; ++k) {
        const kelo_gfx::renderer::HudBounds& b = image->hud_bounds[k];
        if (b.valid())
          e.slot_rects[k] = hud_edit::Rect{b.x0 * sx + e.image[0], b.y0 * sy + e.image[1], b.x1 * sx + e.image[0],
                                           b.y1 * sy + e.image[1]};
      }
    }
  }
  // A picture 720 pixels high gives a scale of 3.
  e.scale = float(pic.height) / 240.0f;
  e.split_screen = input::SPLITSCREEN_ACTIVE.load();

  if (!hud_ui) hud_ui = std::make_unique<window::GuiLayer>();
  hud_edit::draw_pass(e, *hud_ui, target);
}

}  // namespace zephlyn::app
