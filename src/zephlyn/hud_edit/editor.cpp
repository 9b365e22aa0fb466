/*
 * Turns pointer presses and moves into HUD offsets and an overlay position, and writes the result
 * to the settings document. The rectangles in HudEdit stay where they were measured, and the moved
 * ones are worked out afresh from the offsets on each call, so drawing, hit tests and hints agree.
 * Offsets are in N64 pixels and rectangles in physical pixels, with scale converting between them.
 * The screen size, rectangles, scale and ppp must be filled in before pointer events mean
 * anything. Saving rounds the offsets, edits the parsed document and writes it back under one
 * lock.
 */
#include "zephlyn/hud_edit/editor.h"

#include "kelo_gfx/hud_bounds.h"
#include "zephlyn/settings/sort.h"
#include "zephlyn/settings/store.h"

#include <algorithm>
#include <cmath>

namespace zephlyn::hud_edit {

namespace {

// The floor of 0.5 keeps the button zones from shrinking away; draw_pass applies the same floor,
// so both must change together.
float s_of(const HudEdit& e) { return std::max(e.ppp, 0.5f); }

Rect grown(const Rect& r, float by) { return {r[0] - by, r[1] - by, r[2] + by, r[3] + by}; }
bool contains(const Rect& r, Point p) {
  return p.first >= r[0] && p.first <= r[2] && p.second >= r[1] && p.second <= r[3];
}
// Strict comparisons: rectangles that only share an edge do not overlap.
bool overlaps(const Rect& a, const Rect& b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; }
float area(const Rect& r) { return (r[2] - r[0]) * (r[3] - r[1]); }
Rect moved(const Rect& r, float dx, float dy) { return {r[0] + dx, r[1] + dy, r[2] + dx, r[3] + dy}; }

// Dereferences the slot's rectangle, so callers must first check that slot_rects[k] is set.
std::pair<float, float> clamped(const HudEdit& e, uint8_t k, std::pair<float, float> offset) {
  return kelo_gfx::renderer::clamp_hud_offset(*e.slot_rects[k], offset, e.scale, e.image);
}

// Rounds to whole physical pixels after clamping: an offset of 2.5 at scale 3 moves the rectangle
// by 8, not 7.5.
Rect slot_rect(const HudEdit& e, uint8_t k, std::pair<float, float> offset) {
  const auto d = clamped(e, k, offset);
  return moved(*e.slot_rects[k], std::round(d.first * e.scale), std::round(d.second * e.scale));
}

// The overlay's rectangle: where it was drawn, or at its working position kept inside the screen.
Rect overlay_target(const HudEdit& e) {
  Rect r = *e.overlay_rect;
  if (!e.overlay_position) return r;
  const float w = r[2] - r[0], h = r[3] - r[1];
  // The inner max keeps the upper bound from falling below 0 when the overlay is wider than the
  // screen, as std::clamp needs ordered bounds. With a 1920 wide screen, a 300 wide overlay at 0.9
  // would start at 1728 and is held at 1620.
  const float x = std::clamp(e.overlay_position->first * e.screen_w, 0.0f, std::max(e.screen_w - w, 0.0f));
  const float y = std::clamp(e.overlay_position->second * e.screen_h, 0.0f, std::max(e.screen_h - h, 0.0f));
  return {x, y, x + w, y + h};
}

bool on_button(const HudEdit& e, const Rect& r) { return overlaps(r, reset_zone(e)) || overlaps(r, done_zone(e)); }

// Clamps before rounding, so the result cannot pass the limit: 12.34 gives 12.3 and 400 gives 320.
double one_decimal(float v) {
  const double c = std::clamp(double(v), -double(MAX_SAVED_OFFSET), double(MAX_SAVED_OFFSET));
  return std::round(c * 10.0) / 10.0;
}

}  // namespace

// Each button is 112 x 40 units of s, centred 70 units to one side of the middle. At s = 1 on a
// 1280 wide screen, Reset spans 514..626 and Done 654..766.
Rect reset_zone(const HudEdit& e) {
  const float s = s_of(e), c = e.screen_w / 2;
  return {c - 70 * s - 56 * s, 12 * s, c - 70 * s + 56 * s, 52 * s};
}

Rect done_zone(const HudEdit& e) {
  const float s = s_of(e), c = e.screen_w / 2;
  return {c + 70 * s - 56 * s, 12 * s, c + 70 * s + 56 * s, 52 * s};
}

std::vector<DragTarget> drag_targets(const HudEdit& e) {
  std::vector<DragTarget> out;
  // Slot 0 is never a target. The overlay must stay last, because hint looks for it at the back of
  // the list.
  for (uint8_t k = 1; k < 16; ++k)
    if (e.slot_rects[k]) out.push_back({false, k, slot_rect(e, k, e.offsets[k])});
  if (e.overlay_rect) out.push_back({true, 0, overlay_target(e)});
  return out;
}

std::string_view hint(const HudEdit& e) {
  const std::vector<DragTarget> targets = drag_targets(e);
  const bool overlay = !targets.empty() && targets.back().overlay;
  // Split-screen views draw the game's HUD where it is: only the overlay (if shown) can move then.
  if (e.split_screen && (targets.empty() || (targets.size() == 1 && overlay)))
    return overlay ? "Split-screen views keep the game's HUD in place: drag the performance overlay to move it"
                   : "Split-screen views keep the game's HUD in place";
  return targets.empty() ? "No HUD on screen: start a flight, then come back here" : "Drag the HUD to move it";
}

bool HudEdit::drag_event(DragKind kind, float x, float y) {
  const Point p{x, y};
  switch (kind) {
    case DragKind::Press: {
      // The buttons are tested before the targets, so an element lying under one cannot swallow
      // the press. The zone is widened by 4 points on each side.
      if (contains(grown(reset_zone(*this), 4 * ppp), p)) {
        active_drag.reset();
        offsets = {};
        overlay_position.reset();
        dirty = true;
        return false;
      }
      if (contains(grown(done_zone(*this), 4 * ppp), p)) {
        active_drag.reset();
        return true;
      }
      // A second press during a drag leaves the first one's starting point untouched.
      if (active_drag) return false;
      const std::vector<DragTarget> targets = drag_targets(*this);
      // The comparison is strict, so of two equally large targets the earlier in the list wins.
      const auto smallest = [&](float tolerance) {
        const DragTarget* pick = nullptr;
        for (const DragTarget& t : targets)
          if (contains(grown(t.rect, tolerance), p) && (!pick || area(t.rect) < area(pick->rect))) pick = &t;
        return pick;
      };
      const DragTarget* pick = smallest(0);
      if (!pick) pick = smallest(10 * ppp);
      if (pick) {
        // The unit of start differs: N64 pixels for a slot, physical pixels for the overlay. The
        // move branches below rely on this.
        const Point start = pick->overlay ? Point{pick->rect[0], pick->rect[1]} : offsets[pick->slot];
        active_drag = Drag{pick->overlay, pick->slot, p, start};
      }
      return false;
    }
    case DragKind::Move: {
      if (!active_drag) return false;
      if (active_drag->overlay) {
        if (screen_w < 1 || screen_h < 1 || !overlay_rect) return false;
        const float w = (*overlay_rect)[2] - (*overlay_rect)[0], h = (*overlay_rect)[3] - (*overlay_rect)[1];
        const Rect current = overlay_target(*this);
        // Measured from the press rather than the previous event, so clamped or refused steps do
        // not add up and the target meets the pointer again.
        const float nx =
            std::clamp(active_drag->start.first + (x - active_drag->press.first), 0.0f, std::max(screen_w - w, 0.0f));
        const float ny =
            std::clamp(active_drag->start.second + (y - active_drag->press.second), 0.0f, std::max(screen_h - h, 0.0f));
        // Only a step from clear space onto a button is refused; an overlay that already lies on
        // one can still be dragged off.
        if (on_button(*this, {nx, ny, nx + w, ny + h}) && !on_button(*this, current)) return false;
        const Point pos{nx / screen_w, ny / screen_h};
        if (overlay_position != pos) {
          overlay_position = pos;
          dirty = true;
        }
        return false;
      }
      const uint8_t k = active_drag->slot;
      if (!slot_rects[k] || !(scale > 0)) return false;
      // Converts the pointer's path to N64 pixels: 30 physical pixels at scale 3 are an offset of
      // 10. The check above keeps the divisor positive.
      const std::pair<float, float> want{active_drag->start.first + (x - active_drag->press.first) / scale,
                                         active_drag->start.second + (y - active_drag->press.second) / scale};
      const std::pair<float, float> next = clamped(*this, k, want);
      if (on_button(*this, slot_rect(*this, k, next)) && !on_button(*this, slot_rect(*this, k, offsets[k])))
        return false;
      if (offsets[k] != next) {
        offsets[k] = next;
        dirty = true;
      }
      return false;
    }
    case DragKind::Release: active_drag.reset(); return false;
  }
  return false;
}

std::vector<SavedOffset> saved_offsets(const HudOffsets& offsets) {
  std::vector<std::pair<std::string, std::pair<double, double>>> entries;
  for (const HudElement& e : HUD_ELEMENTS) {
    const auto [dx, dy] = offsets[e.id];
    if (dx == 0 && dy == 0) continue;
    entries.push_back({std::string(e.name), {one_decimal(dx), one_decimal(dy)}});
  }
  settings::sort_named_entries(entries);
  std::vector<SavedOffset> out;
  for (auto& [name, v] : entries) out.push_back({std::move(name), v.first, v.second});
  return out;
}

kelo::Status put_layout(toml::table& doc, const HudOffsets& offsets, const std::optional<Point>& overlay_position) {
  const std::vector<SavedOffset> saved = saved_offsets(offsets);
  if (saved.empty()) {
    doc.erase("hud");
  } else {
    toml::table hud;
    for (const SavedOffset& s : saved) hud.insert_or_assign(s.name, toml::array{s.dx, s.dy});
    doc.insert_or_assign("hud", std::move(hud));
  }
  // By now doc already holds the new hud, so after this error the caller must discard it, as
  // save_layout does by returning before the write.
  toml::node* perf = doc.get("perf");
  if (perf && !perf->is_table()) return kelo::unexpected(std::string("[perf] is not a table in kelo.toml; not saved"));
  if (!perf) perf = &doc.insert_or_assign("perf", toml::table{}).first->second;
  toml::table& t = *perf->as_table();
  if (overlay_position) {
    // Four decimals are finer than a pixel: on a 1920 wide window the rounding moves the overlay
    // by less than 0.1 pixel.
    const double x = std::round(double(overlay_position->first) * 10000.0) / 10000.0;
    const double y = std::round(double(overlay_position->second) * 10000.0) / 10000.0;
    t.insert_or_assign("pos", toml::array{x, y});
  } else {
    t.erase("pos");
  }
  if (t.empty()) doc.erase("perf");
  return {};
}

kelo::Status save_layout(const HudOffsets& offsets, const std::optional<Point>& overlay_position) {
  // Held until the write has finished, so no other holder of the lock can change the file between
  // the read and the write.
  const auto lock = settings::lock_file();
  kelo::Result<toml::table> doc = settings::read_document();
  if (!doc) return kelo::unexpected(std::move(doc).error());
  if (kelo::Status put = put_layout(*doc, offsets, overlay_position); !put) return put;
  return settings::write_file(*doc);
}

}  // namespace zephlyn::hud_edit
