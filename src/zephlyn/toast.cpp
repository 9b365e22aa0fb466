#include "zephlyn/toast.h"

#include "kelo_base/log.h"
#include "zephlyn/window/layer.h"
#include "zephlyn/window/pass.h"
#include "zephlyn/window/wrap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>

namespace zephlyn::toast {

namespace {

constexpr float MARGIN = 12.0f;      // from the left and bottom edges
constexpr float TOAST_STEP = 44.0f;  // between one-line toasts
constexpr float CARD_LINE = 18.0f;   // per card line in the card stack's estimate
constexpr float CARD_EXTRA = 42.0f;  // per card besides its lines
constexpr float PADDING = 8.0f;
constexpr float ITEM_SPACING = 2.0f;
constexpr float TITLE_POINTS = 17.0f;
constexpr float TEXT_POINTS = 14.0f;

uint8_t alpha(float base, float a) { return uint8_t(std::clamp(base * a, 0.0f, 255.0f)); }

}  // namespace

float fade(Clock::time_point deadline, Clock::time_point now) {
  const float remaining = deadline > now ? std::chrono::duration<float>(deadline - now).count() : 0.0f;
  return std::min(1.0f, remaining);
}

float column_width(std::optional<float> menu_left) {
  if (!menu_left) return TOAST_COLUMN;
  const float room = *menu_left - 2 * MARGIN - 2 * PADDING;
  return room >= LEAST_COLUMN ? std::min(room, TOAST_COLUMN) : TOAST_COLUMN;
}

uint8_t fill_alpha(float a) { return alpha(190.0f, a); }
uint8_t text_alpha(float a) { return alpha(255.0f, a); }

Toasts::Toasts() = default;
Toasts::~Toasts() = default;
Toasts::Toasts(Toasts&&) noexcept = default;
Toasts& Toasts::operator=(Toasts&&) noexcept = default;

void Toasts::push(std::string_view text, uint64_t seconds, Clock::time_point now) {
  kelo::log::info("zephlyn::toast", "toast: {}", text);
  toasts.push_back({std::string(text), now + std::chrono::seconds(seconds)});
}

void Toasts::push_card(std::string_view title, std::vector<std::string> lines, uint64_t seconds,
                       Clock::time_point now) {
  cards.push_back({std::string(title), std::move(lines), now + std::chrono::seconds(seconds)});
}

void Toasts::expire(Clock::time_point now) {
  std::erase_if(toasts, [&](const Toast& t) { return t.deadline <= now; });
  std::erase_if(cards, [&](const Card& c) { return c.deadline <= now; });
}

std::vector<Placement> Toasts::layout(const TextHeight& measured) const {
  // What a text takes beyond one line at its size.
  const auto extra = [&](std::string_view text, float points) {
    return measured ? std::max(0.0f, measured(text, points) - measured("M", points)) : 0.0f;
  };
  std::vector<Placement> out;
  out.reserve(cards.size() + toasts.size());
  float h = 0;
  for (size_t i = 0; i < cards.size(); ++i) {
    out.push_back({true, i, MARGIN + h});
    h += CARD_LINE * float(cards[i].lines.size()) + CARD_EXTRA + extra(cards[i].title, TITLE_POINTS);
    for (const std::string& line : cards[i].lines) h += extra(line, TEXT_POINTS);
  }
  for (size_t j = 0; j < toasts.size(); ++j) {
    out.push_back({false, j, MARGIN + h});
    h += TOAST_STEP + extra(toasts[j].text, TEXT_POINTS);
  }
  return out;
}

bool Toasts::draw(const window::PassTarget& target, Clock::time_point now,
                  const std::optional<window::SurfaceRect>& menu_window) {
  expire(now);
  if (toasts.empty() && cards.empty()) return false;
  if (!layer_) layer_ = std::make_unique<window::GuiLayer>();
  window::GuiLayer& layer = *layer_;
  layer.begin(target, window::overlay_zoom(target.height, target.pixels_per_point));
  const float screen_h = ImGui::GetIO().DisplaySize.y;
  // The menu's window in this layer's points.
  const float column =
      column_width(menu_window ? std::optional(menu_window->left / layer.pixels_per_point()) : std::nullopt);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(PADDING, PADDING));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ITEM_SPACING));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                     ImGuiWindowFlags_NoNav;
  // Every text wrapped in the column at its spaces, and its height, in the layer's fonts.
  const auto wrapped = [&](std::string_view t, float points) {
    return window::wrap_at_spaces(*layer.font(points).first, points, t, column);
  };
  const auto height = [&](std::string_view t, float points) {
    const std::string lines = wrapped(t, points);
    return layer.font(points).first->CalcTextSizeA(points, FLT_MAX, 0.0f, lines.data(), lines.data() + lines.size()).y;
  };
  for (const Placement& p : layout(height)) {
    const Clock::time_point deadline = p.card ? cards[p.index].deadline : toasts[p.index].deadline;
    const float a = fade(deadline, now);
    const ImU32 fill = window::rgba(15, 18, 24, fill_alpha(a));
    const ImU32 text = window::rgba(235, 238, 245, text_alpha(a));
    // Sized up front from the wrapped texts, so a new entry shows on its first frame.
    float content = 0;
    auto measure = [&](std::string_view t, float points) {
      if (content > 0) content += ITEM_SPACING;
      content += height(t, points);
    };
    if (p.card) {
      measure(cards[p.index].title, TITLE_POINTS);
      for (const std::string& line : cards[p.index].lines) measure(line, TEXT_POINTS);
    } else {
      measure(toasts[p.index].text, TEXT_POINTS);
    }
    ImGui::SetNextWindowPos(ImVec2(MARGIN, screen_h - p.bottom), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(column + 2 * PADDING, content + 2 * PADDING), ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    const std::string id = fmt::format("{}#{}", p.card ? "card" : "toast", p.index);
    ImGui::Begin(id.c_str(), nullptr, flags);
    if (p.card) {
      const Card& c = cards[p.index];
      layer.text(wrapped(c.title, TITLE_POINTS), TITLE_POINTS, text);
      for (const std::string& line : c.lines) layer.text(wrapped(line, TEXT_POINTS), TEXT_POINTS, text);
    } else {
      layer.text(wrapped(toasts[p.index].text, TEXT_POINTS), TEXT_POINTS, text);
    }
    ImGui::End();
    ImGui::PopStyleColor();
  }
  ImGui::PopStyleVar(4);
  layer.paint(target);
  return true;
}

}  // namespace zephlyn::toast
