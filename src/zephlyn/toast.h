// The window's notice holder: short toasts and the larger cards, each with its deadline, and their
// GUI pass over the game picture (above the game, below the performance overlay and the Move HUD
// editor; above the menu while it is open). Main thread only; other threads send AppEvent::Toast to
// the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zephlyn::window {
class GuiLayer;
struct PassTarget;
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
  // the last, then the toasts above them, 44 points apart. With the texts' measured heights, a text
  // that wraps (or holds line breaks) adds what it takes beyond one line, so no panel covers another.
  std::vector<Placement> layout(const TextHeight& measured = {}) const;
  // Prunes, then runs the pass and paints it over the surface; with nothing left, runs nothing.
  // True when the pass ran.
  bool draw(const window::PassTarget& target, Clock::time_point now = Clock::now());

 private:
  std::unique_ptr<window::GuiLayer> layer_;  // made on the first pass
};

}  // namespace zephlyn::toast
