/*
 * Keeps timed messages in two lists, cards and toasts, and paints them as fading panels stacked up
 * from the bottom of the screen, clear of an open menu. Each draw first gives back the time
 * entries spent held, drops those that are due, then asks layout for places and paints the placed
 * ones. Entries that get no place are held until the next draw, so their time stands still while
 * nobody can see them. Layout touches no drawing state: text heights reach it through a function,
 * and draw passes one that measures in the layer's own fonts.
 */
#include "zephlyn/toast.h"

#include "kelo_base/log.h"
#include "zephlyn/window/layer.h"
#include "zephlyn/window/pass.h"
#include "zephlyn/window/wrap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <limits>

namespace zephlyn::toast {

namespace {

constexpr float ITEM_SPACING = 2.0f;  // between the texts of a panel
constexpr float TITLE_POINTS = 17.0f;
constexpr float TEXT_POINTS = 14.0f;

// The clamp keeps the product within a byte before the cast, which drops the fraction: a base of
// 190 at 0.25 is 47.5 and gives 47.
uint8_t alpha(float base, float a) { return uint8_t(std::clamp(base * a, 0.0f, 255.0f)); }

// Every text one line tall, where no measure is given.
float one_line(std::string_view, float points, float) { return points; }

// The texts of an entry with their sizes: a card's title and lines, or a toast's text.
template <typename F>
void each_text(const Toasts& t, bool card, size_t index, F&& f) {
  if (!card) {
    f(std::string_view(t.toasts[index].text), TEXT_POINTS);
    return;
  }
  f(std::string_view(t.cards[index].title), TITLE_POINTS);
  for (const std::string& line : t.cards[index].lines) f(std::string_view(line), TEXT_POINTS);
}

// The height of an entry's contents, its texts wrapped in `column`.
float content_height(const Toasts& t, bool card, size_t index, float column, const TextHeight& measured) {
  float content = 0;
  each_text(t, card, index, [&](std::string_view text, float points) {
    // The gap goes between texts only, so the first one adds none.
    if (content > 0) content += ITEM_SPACING;
    content += measured(text, points, column);
  });
  return content;
}

// How far an entry raises the next one of its stack, its texts wrapped in `column`.
float step(const Toasts& t, bool card, size_t index, float column, const TextHeight& measured) {
  float h = card ? CARD_LINE * float(t.cards[index].lines.size()) + CARD_EXTRA : TOAST_STEP;
  // What a text takes beyond one line at its size.
  each_text(t, card, index, [&](std::string_view text, float points) {
    // Subtracting the height of one line leaves the extra lines only: at 14 points, a text wrapped
    // to three lines adds 42 - 14 = 28. With one_line as the measure this adds nothing.
    h += std::max(0.0f, measured(text, points, column) - measured("M", points, column));
  });
  return h;
}

}  // namespace

// Full strength until the last second, then falling in a straight line: 0.25 s left gives 0.25,
// and a deadline that has passed gives 0.
float fade(Clock::time_point deadline, Clock::time_point now) {
  const float remaining = deadline > now ? std::chrono::duration<float>(deadline - now).count() : 0.0f;
  return std::min(1.0f, remaining);
}

std::optional<float> column_in(float width) {
  const float column = width - 2 * PADDING;
  // Written as a negated comparison so that a NaN width is turned down too.
  if (!(column >= LEAST_COLUMN)) return std::nullopt;
  return std::min(column, TOAST_COLUMN);
}

uint8_t fill_alpha(float a) { return alpha(190.0f, a); }
uint8_t text_alpha(float a) { return alpha(255.0f, a); }

Toasts::Toasts() = default;
Toasts::~Toasts() = default;
Toasts::Toasts(Toasts&&) noexcept = default;
Toasts& Toasts::operator=(Toasts&&) noexcept = default;

void Toasts::push(std::string_view text, uint64_t seconds, Clock::time_point now, uint64_t about) {
  kelo::log::info("zephlyn::toast", "toast: {}", text);
  toasts.push_back({std::string(text), now + std::chrono::seconds(seconds), std::nullopt, about});
}

void Toasts::take_back(uint64_t about) {
  // 0 marks a toast without a subject, so it matches nothing here; another number removes each
  // toast that carries it.
  if (about != 0) std::erase_if(toasts, [&](const Toast& t) { return t.about == about; });
}

void Toasts::push_card(std::string_view title, std::vector<std::string> lines, uint64_t seconds,
                       Clock::time_point now) {
  cards.push_back({std::string(title), std::move(lines), now + std::chrono::seconds(seconds), std::nullopt});
}

void Toasts::expire(Clock::time_point now) {
  // A held entry stays whatever its deadline says, since resume has yet to move that deadline on.
  std::erase_if(toasts, [&](const Toast& t) { return !t.held && t.deadline <= now; });
  std::erase_if(cards, [&](const Card& c) { return !c.held && c.deadline <= now; });
}

void Toasts::resume(Clock::time_point now) {
  const auto go_on = [&](auto& entry) {
    // The exchange clears the hold as it reads it, so a second call adds nothing. A deadline at 10
    // s, held at 4 s and resumed at 7 s, becomes 13 s: the 6 s that were left are left again.
    if (entry.held) entry.deadline += now - *std::exchange(entry.held, std::nullopt);
  };
  for (Toast& t : toasts) go_on(t);
  for (Card& c : cards) go_on(c);
}

std::vector<Placement> Toasts::layout(const Room& room, const TextHeight& measured) const {
  const TextHeight& measure = measured ? measured : TextHeight(one_line);
  std::vector<Placement> out;
  out.reserve(cards.size() + toasts.size());
  // The rooms the panels may stand in: a column from `left`, filled from `bottom` up to `top`
  // (distances above the screen's bottom); `next` is where the next panel of the room goes.
  struct Stack {
    float left, column, next, top;
  };
  std::vector<Stack> stacks;
  if (!room.menu) {
    // Without a menu there is one stack with no upper limit, so every entry gets a place.
    stacks.push_back({MARGIN, TOAST_COLUMN, MARGIN, std::numeric_limits<float>::infinity()});
  } else {
    const Box& m = *room.menu;
    const auto add = [&](float left, float right, float bottom, float top) {
      if (const std::optional<float> column = column_in(right - left); column && top > bottom)
        stacks.push_back({left, *column, bottom, top});
    };
    const float under_left = std::max(m.left, MARGIN), under_right = std::min(m.right, room.width - MARGIN);
    // The order of these calls is the order of preference: left of the menu, right of it, below
    // it, above it.
    add(MARGIN, m.left - MARGIN, MARGIN, room.height - MARGIN);
    add(m.right + MARGIN, room.width - MARGIN, MARGIN, room.height - MARGIN);
    // Box edges count down from the screen's top while stacks count up from its bottom, hence the
    // subtraction: with a height of 600 and a menu ending at 500, the room below reaches up to 100
    // less the margin.
    add(under_left, under_right, MARGIN, room.height - m.bottom - MARGIN);
    add(under_left, under_right, room.height - m.top + MARGIN, room.height - MARGIN);
  }
  const auto place = [&](bool card, size_t index) {
    for (Stack& s : stacks) {
      const float panel = content_height(*this, card, index, s.column, measure) + 2 * PADDING;
      // The whole panel must fit under the top, else the next room is tried. An entry that fits
      // nowhere gets no placement, though a smaller one after it still may.
      if (s.next + panel > s.top) continue;
      out.push_back({card, index, s.left, s.next, s.column});
      s.next += step(*this, card, index, s.column, measure);
      return;
    }
  };
  // Cards go first, so they get the lower places and the first claim on scarce room.
  for (size_t i = 0; i < cards.size(); ++i) place(true, i);
  for (size_t j = 0; j < toasts.size(); ++j) place(false, j);
  return out;
}

bool Toasts::draw(const window::PassTarget& target, Clock::time_point now,
                  const std::optional<window::SurfaceRect>& menu_window) {
  // Resuming comes first so that expire tests deadlines already moved on.
  resume(now);
  expire(now);
  if (toasts.empty() && cards.empty()) return false;
  if (!layer_) layer_ = std::make_unique<window::GuiLayer>();
  window::GuiLayer& layer = *layer_;
  layer.begin(target, window::overlay_zoom(target.height, target.pixels_per_point));
  // The screen and the menu's window in this layer's points.
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  Room room{screen.x, screen.y, std::nullopt};
  if (menu_window) {
    const float ppp = layer.pixels_per_point();
    room.menu =
        Box{menu_window->left / ppp, menu_window->top / ppp, menu_window->right / ppp, menu_window->bottom / ppp};
  }
  // Every text wrapped in its column at its spaces, and its height, in the layer's fonts.
  const auto wrapped = [&](std::string_view t, float points, float column) {
    return window::wrap_at_spaces(*layer.font(points).first, points, t, column);
  };
  const TextHeight height = [&](std::string_view t, float points, float column) {
    const std::string lines = wrapped(t, points, column);
    // No wrap width is passed, as the line breaks are already in the text.
    return layer.font(points).first->CalcTextSizeA(points, FLT_MAX, 0.0f, lines.data(), lines.data() + lines.size()).y;
  };
  const std::vector<Placement> placed = layout(room, height);
  // The entries without room wait from now.
  const auto shown = [&](bool card, size_t index) {
    return std::any_of(placed.begin(), placed.end(),
                       [&](const Placement& p) { return p.card == card && p.index == index; });
  };
  for (size_t i = 0; i < cards.size(); ++i)
    if (!shown(true, i)) cards[i].held = now;
  for (size_t j = 0; j < toasts.size(); ++j)
    if (!shown(false, j)) toasts[j].held = now;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(PADDING, PADDING));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // These paddings and spacings must match what content_height and the window size below add up,
  // or the texts would not fit their panel.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ITEM_SPACING));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                     ImGuiWindowFlags_NoNav;
  for (const Placement& p : placed) {
    const Clock::time_point deadline = p.card ? cards[p.index].deadline : toasts[p.index].deadline;
    const float a = fade(deadline, now);
    const ImU32 fill = window::rgba(15, 18, 24, fill_alpha(a));
    const ImU32 text = window::rgba(235, 238, 245, text_alpha(a));
    // Sized up front from the wrapped texts, so a new entry shows on its first frame.
    const float content = content_height(*this, p.card, p.index, p.column, height);
    // The pivot puts the panel's lower left corner at this point, so it grows upwards.
    ImGui::SetNextWindowPos(ImVec2(p.left, screen.y - p.bottom), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(p.column + 2 * PADDING, content + 2 * PADDING), ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    // The prefix keeps the first card and the first toast apart, as both have index 0.
    const std::string id = fmt::format("{}#{}", p.card ? "card" : "toast", p.index);
    ImGui::Begin(id.c_str(), nullptr, flags);
    each_text(*this, p.card, p.index,
              [&](std::string_view t, float points) { layer.text(wrapped(t, points, p.column), points, text); });
    ImGui::End();
    ImGui::PopStyleColor();
  }
  ImGui::PopStyleVar(4);
  layer.paint(target);
  // True even when every entry is held without room.
  return true;
}

}  // namespace zephlyn::toast
