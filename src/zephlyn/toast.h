// The window's notice holder: short toasts and the larger cards, each with its deadline, and their
// GUI pass over the game picture (above the game, below the performance overlay and the Move HUD
// editor; above the menu while it is open, and then only in the room beside its window: an entry
// that has no room there waits, its time held, until it has). Main thread only; other threads send
// AppEvent::Toast to the event loop.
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

// An entry waiting for room beside the open menu's window has `held` set to when it began to wait:
// its deadline moves on by the time it waited once it is shown again. A toast may say what it is
// about (0: nothing in particular), so that it can be taken back once that is said elsewhere.
struct Toast {
  std::string text;
  Clock::time_point deadline;
  std::optional<Clock::time_point> held;
  uint64_t about = 0;
};

struct Card {
  std::string title;
  std::vector<std::string> lines;
  Clock::time_point deadline;
  std::optional<Clock::time_point> held;
};

// The layout's lengths, in points.
// Between a panel and the screen's edges, and between a panel and the open menu's window.
inline constexpr float MARGIN = 12.0f;
// A panel's inner margin on every side.
inline constexpr float PADDING = 8.0f;
// The column of a panel's contents (the panel is 2 x PADDING wider).
inline constexpr float TOAST_COLUMN = 360.0f;
// The narrowest column the panels take in the room beside the open menu's window: some 20
// characters of their text, three or four words a line, as beside the wide Controls page of a 16:9
// screen. In a narrower room a notice would turn into a tall strip of single words with its paths cut
// every few characters; the panels stand elsewhere, or wait.
inline constexpr float LEAST_COLUMN = 140.0f;
// The steps of the stack: each toast takes TOAST_STEP, each card CARD_LINE per line and CARD_EXTRA
// besides them, and each text that wraps (or holds line breaks) what it takes beyond one line.
inline constexpr float TOAST_STEP = 44.0f;
inline constexpr float CARD_LINE = 18.0f;
inline constexpr float CARD_EXTRA = 42.0f;

// A rectangle of the screen in points, measured from its top-left corner.
struct Box {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// The screen the panels stand on, in points, and the open menu's window on it (none while the menu is
// closed).
struct Room {
  float width = 0, height = 0;
  std::optional<Box> menu;
};

// Where one entry's panel stands: its kind, its index in its list, the distance of its left edge from
// the screen's left edge, that of its bottom edge above the screen's bottom, and the width of its
// column.
struct Placement {
  bool card = false;
  size_t index = 0;
  float left = MARGIN;
  float bottom = 0;
  float column = TOAST_COLUMN;
};

// The column a room `width` points wide gives a panel (less its inner margins), at most TOAST_COLUMN;
// none where that is narrower than LEAST_COLUMN.
std::optional<float> column_in(float width);

// The height in points of a text at a size in points, wrapped in a column of a width in points.
using TextHeight = std::function<float(std::string_view text, float points, float column)>;

// How strongly an entry is drawn: 1 until its last second, then falling linearly to 0 at its deadline.
float fade(Clock::time_point deadline, Clock::time_point now);
// The panel fill alpha and the text alpha for that strength.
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

  // Appends a toast shown for `seconds` from now (also logged at info level as "toast: {}"), about
  // `about`. Equal texts are never merged.
  void push(std::string_view text, uint64_t seconds, Clock::time_point now = Clock::now(), uint64_t about = 0);
  // Drops the toasts about `about` (not 0), before their time.
  void take_back(uint64_t about);
  // Appends a card with a title and its lines shown for `seconds` from now.
  void push_card(std::string_view title, std::vector<std::string> lines, uint64_t seconds,
                 Clock::time_point now = Clock::now());
  // Drops the toasts and cards whose deadline is not later than `now`; those that wait are kept.
  void expire(Clock::time_point now);
  // Moves the deadline of every waiting entry on by the time it waited up to `now`; it waits no more.
  void resume(Clock::time_point now);
  // The panels of the entries, cards first, then the toasts, each stacked on the one before by the
  // steps above (with the texts' measured heights; without them every text is one line tall). With
  // the menu closed they stand in one column at the screen's bottom-left corner, oldest lowest.
  // With it open they stand only beside its window, MARGIN from it and from the screen's edges, in
  // this order: in the room left of it, right of it, under it and above it, each room filled from
  // its bottom up and taken only where it gives a column (column_in); each entry goes to the first
  // room where its panel fits whole, and one that fits in none has no panel (it waits).
  std::vector<Placement> layout(const Room& room, const TextHeight& measured = {}) const;
  // Resumes, prunes, then runs the pass and paints it over the surface; with nothing left to show,
  // runs nothing. `menu_window` is where the open menu's window stands on the surface (none while it
  // is closed); the entries that have no room beside it wait from `now`. True when the pass ran.
  bool draw(const window::PassTarget& target, Clock::time_point now = Clock::now(),
            const std::optional<window::SurfaceRect>& menu_window = std::nullopt);

 private:
  std::unique_ptr<window::GuiLayer> layer_;  // made on the first pass
};

}  // namespace zephlyn::toast
