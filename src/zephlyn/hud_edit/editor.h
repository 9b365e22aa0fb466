// The Move HUD editor: the user drags the HUD elements and the performance overlay over the paused
// game picture, sees the result at once and saves it to [hud] (and perf.pos) of kelo.toml. This is
// its state and pointer handling over plain numbers, and its GUI pass; the App drives it (start, apply,
// draw, finish).
#pragma once

#include "kelo_base/expected.h"
#include "zephlyn/settings/hud.h"

#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephlyn::window {
class GuiLayer;
struct PassTarget;
}  // namespace zephlyn::window

namespace zephlyn::hud_edit {

// The element table and the offsets' form (zephlyn/settings/hud.h).
using settings::HUD_ELEMENTS;
using settings::HudElement;
using settings::HudOffsets;

// (x0, y0, x1, y1), physical pixels.
using Rect = std::array<float, 4>;
using Point = std::pair<float, float>;

// The loader's bound of a saved offset, N64 pixels either way.
inline constexpr float MAX_SAVED_OFFSET = 320.0f;

struct DragTarget {
  bool overlay = false;
  uint8_t slot = 0;  // for a slot
  Rect rect{};
  friend bool operator==(const DragTarget&, const DragTarget&) = default;
};

struct Drag {
  bool overlay = false;
  uint8_t slot = 0;
  Point press{};
  Point start{};  // a slot's offset at the press, or the overlay's top-left corner (physical pixels)
};

enum class DragKind : uint8_t { Press = 0, Move = 1, Release = 2 };

struct HudEdit {
  std::optional<Drag> active_drag;  // the drag in progress
  HudOffsets offsets{};
  std::optional<Point> overlay_position;  // fractions of the window
  std::array<std::optional<Rect>, 16> slot_rects{};
  std::optional<Rect> overlay_rect;
  float screen_w = 0, screen_h = 0;
  Rect image{};
  float scale = 0;   // physical pixels per N64 pixel
  float ppp = 1.0f;  // the editor's physical pixels per point (its pass's)
  bool dirty = false;
  bool split_screen = false;  // the game shows split-screen views, whose HUD stays in place

  // Pointer input in physical pixels. True when the press hit Done: the caller then finishes. A press
  // takes the smallest target under the pointer, else the smallest one near it, so that one lying
  // over another (the overlay over a HUD element in its corner) leaves the other one to grab.
  bool drag_event(DragKind kind, float x, float y);
};

// The editor's GUI pass over the surface: it takes the surface's size and its pixels per point (the
// window's scale factor times the zoom of everything drawn over the game, window::overlay_zoom, so
// that the editor grows with the window as the menu does), then draws from its measured state the
// targets (the dragged one labelled), the hint and the Reset and Done buttons.
void draw_pass(HudEdit& e, window::GuiLayer& layer, const window::PassTarget& target);

// The targets in list order: slots 1..15 that have a rectangle (moved by their clamped offset), then
// the overlay when it was drawn.
std::vector<DragTarget> drag_targets(const HudEdit& e);
// The line under the buttons that says what can be dragged.
std::string_view hint(const HudEdit& e);
// The pointer zones of the two buttons (physical pixels).
Rect reset_zone(const HudEdit& e);
Rect done_zone(const HudEdit& e);

// The [hud] entries the editor saves: every element whose offset is not (0, 0), in byte order of its
// name, each number limited to what the loader accepts (-320..320) and rounded to one decimal.
struct SavedOffset {
  std::string name;
  double dx = 0, dy = 0;
  friend bool operator==(const SavedOffset&, const SavedOffset&) = default;
};
std::vector<SavedOffset> saved_offsets(const HudOffsets& offsets);
// Writes the layout into an editable kelo.toml document: `hud` (removed when empty) and perf.pos
// (removed without a position; `perf` removed when left empty). Error when perf is no table.
kelo::Status put_layout(toml::table& doc, const HudOffsets& offsets, const std::optional<Point>& overlay_position);
// The same on kelo.toml in the data folder, under its save lock.
kelo::Status save_layout(const HudOffsets& offsets, const std::optional<Point>& overlay_position);

}  // namespace zephlyn::hud_edit
