// The window's notice holder: short toasts and the larger cards, each with its deadline, and their
// GUI pass over the game picture (above the game, below the performance overlay and the Move HUD
// editor; above the menu while it is open, and then beside its window where the room allows). Main
// thread only; other threads send AppEvent::Toast to the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zephlyn/window/pass.h"

namespace zephlyn::window {
class GuiLayer;
}  // namespace zephlyn::window

namespace zephlyn::toast {

using Clock = std::chrono::steady_clock;

struct Toast {
  std::string text;
  Clock::time_point deadline;
};

struct Card {
  std::string title;
  std::vector<std::string> lines;
  Clock::time_point deadline;
};

// Where one entry's area stands: its kind, its index in its list and the distance in points of its
// bottom edge above the screen's bottom (every area is 12 points in from the left edge).
struct Placement {
  bool card = false;
  size_t index = 0;
  float bottom = 0;
};

// The column width of every panel's contents, in points (the panels are 16 points wider).
inline constexpr float TOAST_COLUMN = 360.0f;
// The narrowest column the panels take beside the menu's window, in points: some 20 characters of
// their 14-point text, three or four words a line, as beside the wide Controls page of a 16:9 screen
// (152 points there). Narrower, a notice turns into a tall strip of single words and its paths are cut
// every few characters; the panels then keep their whole column and stand over the window.
inline constexpr float LEAST_COLUMN = 140.0f;

// The column width in points: TOAST_COLUMN; while the menu's window stands `menu_left` points from
// the screen's left edge, the room left of it instead (less 12 points from the screen's edge, 12 from
// the window and the panel's inner margins), at most TOAST_COLUMN, unless that is narrower than
// LEAST_COLUMN.
float column_width(std::optional<float> menu_left);

// The height in points of a text at a size in points, wrapped in the column.
using TextHeight = std::function<float(std::string_view text, float points)>;

// How strongly an entry is drawn: 1 until its last second, then falling linearly to 0 at its deadline.
float fade(Clock::time_point deadline, Clock::time_point now);
// The panel fill alpha (190 at full strength) and the text alpha (255) for that strength.
uint8_t fill_alpha(float a);
uint8_t text_alpha(float a);

struct Toasts {
  std::vector<Toast> toasts;
  std::vector<Card> cards;
  Clock::time_point start = Clock::now();

  Toasts();
  ~Toasts();
  Toasts(Toasts&&) noexcept;
  Toasts& operator=(Toasts&&) noexcept;

  // Appends a toast shown for `seconds` from now (also logged at info level as "toast: {}"). Equal
  // texts are never merged.
  void push(std::string_view text, uint64_t seconds, Clock::time_point now = Clock::now());
  // Appends a card with a title and its lines shown for `seconds` from now.
  void push_card(std::string_view title, std::vector<std::string> lines, uint64_t seconds,
                 Clock::time_point now = Clock::now());
  // Drops the toasts and cards whose deadline is not later than `now`.
  void expire(Clock::time_point now);
  // The areas of the entries: cards first (oldest lowest), each 18 points per line and 42 more above
  // the last, then the toasts above them, 44 points apart. With the texts' measured heights (wrapped
  // in the column), a text that wraps (or holds line breaks) adds what it takes beyond one line, so no
  // panel covers another.
  std::vector<Placement> layout(const TextHeight& measured = {}) const;
  // Prunes, then runs the pass and paints it over the surface; with nothing left, runs nothing.
  // `menu_window` is where the open menu's window stands on the surface (none while it is closed):
  // the column is as wide as column_width gives beside it, the texts wrapped in it. True when the
  // pass ran.
  bool draw(const window::PassTarget& target, Clock::time_point now = Clock::now(),
            const std::optional<window::SurfaceRect>& menu_window = std::nullopt);

 private:
  std::unique_ptr<window::GuiLayer> layer_;  // made on the first pass
};

}  // namespace zephlyn::toast
