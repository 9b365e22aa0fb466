/*
 * Runs ImGui for full-window screens and gives their bodies centred parts to draw with. Pointer
 * calls only queue events; frame() has pass() replay the queue through one or more ImGui passes,
 * then paints the last one. The parts have two modes, chosen by measured_: normally they emit
 * ImGui items, while inside measure() they only add up heights. Both modes must advance by the
 * same amount, or a layout worked out from a measurement will not match what is drawn.
 */
#include "zephlyn/firstrun/screen.h"

#include "kelo_base/ascii.h"
#include "zephlyn/env.h"
#include "zephlyn/window/gfx.h"
#include "zephlyn/window/pass.h"
#include "zephlyn/window/wrap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

namespace zephlyn::firstrun {

// Positions are converted with the zoom in force when the event arrives: at scale 2 and zoom 1.5,
// x = 300 is queued as 100.
void ScreenGui::pointer_moved(float x, float y, float scale) {
  const float d = (scale > 0 ? scale : 1.0f) * zoom_;
  events_.push_back({x / d, y / d, button_, false});
}

void ScreenGui::pointer_button(float x, float y, float scale, bool pressed) {
  const float d = (scale > 0 ? scale : 1.0f) * zoom_;
  events_.push_back({x / d, y / d, pressed, true});
}

void ScreenGui::set_zoom(float zoom) {
  if (std::fabs(zoom - zoom_) > FLT_EPSILON) zoom_ = zoom;
}

double ScreenGui::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void ScreenGui::frame(const window::PassTarget& target, const std::function<void()>& body) {
  pass(target.width, target.height, target.pixels_per_point, body);
  painter_.paint(target.device, ImGui::GetIO(), *ImGui::GetDrawData(), target.texture, window::SCREEN_CLEAR);
}

void ScreenGui::pass(uint32_t width, uint32_t height, float pixels_per_point, const std::function<void()>& body) {
  context_.make_current();
  ImGuiIO& io = ImGui::GetIO();
  const float ppp = (pixels_per_point > 0 ? pixels_per_point : 1.0f) * zoom_;
  fonts_.ensure(io, ppp);
  io.DisplaySize = ImVec2(float(width) / ppp, float(height) / ppp);
  io.DisplayFramebufferScale = ImVec2(ppp, ppp);
  // The queue is emptied first, so events queued while the body runs wait for the next frame.
  const std::vector<Pointer> queue = std::exchange(events_, {});
  size_t i = 0;
  // One pass runs even with no events. ImGui sees one button state per pass, so a press and a
  // release queued together need two: the first pass stops at the press, the second takes the
  // release, and the widget reports a click. A button event that repeats the current state does
  // not end a batch.
  do {
    // The events up to the next change of the button, then a pass over them.
    while (i < queue.size()) {
      const Pointer& e = queue[i++];
      pointer_ = ImVec2(e.x, e.y);
      if (e.is_button && e.button != button_) {
        button_ = e.button;
        break;
      }
    }
    io.MousePos = pointer_;
    io.MouseDown[0] = button_;
    const double now = seconds();
    // ImGui needs a positive DeltaTime after its first frame, and two passes of one frame can read
    // nearly the same time, so the clock moves on by at least 0.1 ms.
    const double t = last_time_ < 0 ? now : std::max(now, last_time_ + 1e-4);
    io.DeltaTime = last_time_ < 0 ? 1.0f / 60.0f : float(t - last_time_);
    last_time_ = t;
    ImGui::NewFrame();
    drawn_ = {};
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(PANEL_MARGIN, PANEL_MARGIN));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, PANEL_FILL);
    ImGui::Begin("##screen", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    body();
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    ImGui::Render();
  } while (i < queue.size());
}

ImFont* ScreenGui::font(float points, bool mono) const {
  for (size_t i = 0; i < SCREEN_FONT_SIZES.size(); ++i)
    if (SCREEN_FONT_SIZES[i].points == points && (SCREEN_FONT_SIZES[i].face == window::FontFace::Mono) == mono)
      return fonts_.font(i);
  return fonts_.font(0);
}

float ScreenGui::available_width() const { return ImGui::GetContentRegionAvail().x; }
float ScreenGui::available_height() const { return ImGui::GetContentRegionAvail().y; }

// Giving measured_ a value puts the parts in measuring mode. The outer value is put back
// afterwards, so measurements can nest; the inner height is returned, not added to the outer one.
float ScreenGui::measure(const std::function<void()>& body) const {
  const std::optional<float> outer = std::exchange(measured_, 0.0f);
  body();
  const float height = *measured_;
  measured_ = outer;
  return height;
}

float ScreenGui::cursor_y() const { return measured_ ? *measured_ : ImGui::GetCursorPosY(); }

void ScreenGui::set_cursor_y(float y) const {
  if (measured_) measured_ = y;
  else ImGui::SetCursorPosY(y);
}

void ScreenGui::space(float points) const {
  if (measured_) *measured_ += points + ImGui::GetStyle().ItemSpacing.y;
  else ImGui::Dummy(ImVec2(0, points));
}

void ScreenGui::text(std::string_view text, float points, ImU32 colour, bool mono) const {
  if (!measured_) drawn_.texts.emplace_back(text);
  ImFont* f = font(points, mono);
  if (f) ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImFont* current = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const float avail = available_width();
  const float column = std::min(COLUMN_WIDTH, avail);
  const float left = ImGui::GetCursorPosX() + (avail - column) / 2;
  // Line by line at the column's width, broken at spaces; each line centred in the window's content.
  const std::string wrapped = window::wrap_at_spaces(*current, size, text, column);
  const char* p = wrapped.data();
  const char* end = p + wrapped.size();
  for (;;) {
    const char* nl = std::find(p, end, '\n');
    const ImVec2 line = current->CalcTextSizeA(size, FLT_MAX, 0.0f, p, nl);
    if (measured_) {
      *measured_ += line.y + ImGui::GetStyle().ItemSpacing.y;
    } else {
      // A 200-point line in a 560-point column starts 180 points in; a line wider than the column
      // starts at its left edge.
      ImGui::SetCursorPosX(left + std::max(0.0f, (column - line.x) / 2));
      ImGui::TextUnformatted(p, nl);
    }
    if (nl == end) break;
    p = nl + 1;
  }
  ImGui::PopStyleColor();
  if (f) ImGui::PopFont();
}

namespace {

// `text` wrapped at `column` in `font`, cut after `lines` lines, the last one ending in "…" (shortened
// to keep within the column); the text as it is when it has no more lines.
std::string first_lines(const ImFont& font, float size, std::string_view text, float column, int lines) {
  const std::string wrapped = window::wrap_at_spaces(font, size, text, column);
  size_t end = 0;
  // For a text wrapped to lines A, B and C with lines = 2, end steps past the first break and
  // stays on the second, which cuts after B. Running out of breaks means the text fits, and it
  // goes back unwrapped for text() to wrap.
  for (int n = 0; n < lines; ++n) {
    end = wrapped.find('\n', end);
    if (end == std::string::npos) return std::string(text);
    if (n + 1 < lines) ++end;
  }
  std::string kept = wrapped.substr(0, end);
  const size_t last = kept.rfind('\n') + 1;  // (0 for the first line)
  const auto fits = [&] {
    const std::string line = kept.substr(last) + "\u2026";
    return font.CalcTextSizeA(size, FLT_MAX, 0.0f, line.data(), line.data() + line.size()).x <= column;
  };
  // Whole characters go from the line's end (a UTF-8 sequence with its continuation bytes).
  while (kept.size() > last && !fits()) {
    while (kept.size() > last && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80) kept.pop_back();
    // The loop above dropped the continuation bytes; this drops the lead byte. If nothing fits,
    // the ellipsis stands alone.
    if (kept.size() > last) kept.pop_back();
  }
  return kept + "\u2026";
}

}  // namespace

void ScreenGui::text_in_room(std::string_view text, float points, ImU32 colour, int lines, float most) const {
  const float top = cursor_y();
  // Each line of text() is one item: its height (the font's size in points) and the spacing under it.
  const float line = points + ImGui::GetStyle().ItemSpacing.y;
  if (!text.empty()) {
    // Half a point of slack keeps rounding from losing a line: at 19 points a line and most =
    // 56.6, 57.1 / 19 still gives 3.
    const float lines_in = std::floor((most + 0.5f) / line);
    // With most at FLT_MAX the quotient is far beyond int, where the conversion would be
    // undefined, hence the cap. One line is shown even when most is less than a line.
    const int fit = lines_in >= 1e6f ? 1000000 : std::max(int(lines_in), 1);
    ImFont* f = font(points, false);
    const float column = std::min(COLUMN_WIDTH, available_width());
    this->text(f ? first_lines(*f, points, text, column, fit) : std::string(text), points, colour);
  }
  // Fills the reserved room after a short text: with lines = 3 at 19 points each, a one-line text
  // ends at top + 19 and the cursor goes on to top + 57. A taller text is not pulled back.
  const float room = top + std::min(line * float(lines), most);
  if (cursor_y() < room) set_cursor_y(room);
}

int ScreenGui::buttons(float lead, const std::vector<Button>& row, float gap) const {
  if (measured_) {
    *measured_ += ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
    return -1;
  }
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + lead);
  int clicked = -1;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) ImGui::SameLine(0.0f, gap);
    const std::string label(row[i].label);
    // A 130-point label with min_width 120 gives a 146-point button. Height 0 means ImGui's frame
    // height, the one counted while measuring. The label is also the ImGui id, so labels in a row
    // must differ.
    const float w = std::max(row[i].min_width, ImGui::CalcTextSize(label.c_str()).x + 16);
    if (ImGui::Button(label.c_str(), ImVec2(w, 0))) clicked = int(i);
    const ImVec2 min = ImGui::GetItemRectMin(), size = ImGui::GetItemRectSize();
    drawn_.buttons.push_back(ImVec4(min.x, min.y, size.x, size.y));
  }
  return clicked;
}

void ScreenGui::progress_bar(float fraction, float height) const {
  if (measured_) {
    *measured_ += height + ImGui::GetStyle().ItemSpacing.y;
    return;
  }
  const float avail = available_width();
  const float column = std::min(COLUMN_WIDTH, avail);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - column) / 2);
  // Taken before Dummy moves the cursor; Dummy reserves the space, which draw list calls do not.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(column, height));
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float rounding = height / 2;
  draw.AddRectFilled(at, ImVec2(at.x + column, at.y + height), window::rgba(34, 42, 58), rounding);
  const float filled = column * std::clamp(fraction, 0.0f, 1.0f);
  if (filled > 0) {
    // At least as wide as it is high, so the ends stay round: 1 % of 560 points at height 20 is
    // drawn 20 wide, not 5.6.
    draw.AddRectFilled(at, ImVec2(at.x + std::max(filled, height), at.y + height), window::rgba(86, 156, 236),
                       rounding);
    // The moving sheen that says the work goes on.
    const float t = float(std::fmod(seconds(), 1.6) / 1.6);
    // Over 1.6 s the band moves from one height left of the bar to the end of the fill: with 280
    // filled and height 20, from -20 to 280. The clip hides what lies outside the fill.
    const float x = at.x + (filled + height) * t - height;
    draw.PushClipRect(at, ImVec2(at.x + filled, at.y + height), true);
    draw.AddRectFilledMultiColor(ImVec2(x, at.y), ImVec2(x + height * 2, at.y + height), window::rgba(255, 255, 255, 0),
                                 window::rgba(255, 255, 255, 60), window::rgba(255, 255, 255, 60),
                                 window::rgba(255, 255, 255, 0));
    draw.PopClipRect();
  }
  const std::string percent = fmt::format("{:.0f} %", fraction * 100);
  const ImVec2 size = ImGui::CalcTextSize(percent.c_str());
  draw.AddText(ImVec2(at.x + (column - size.x) / 2, at.y + (height - size.y) / 2), STRONG_TEXT, percent.c_str());
}

std::string screen_sentence(std::string_view line) {
  std::string sentence(line);
  if (!sentence.empty()) sentence[0] = kelo::ascii_upper(sentence[0]);
  return sentence;
}

bool shots_wanted(const window::Gfx& gfx) { return shots_wanted(!gfx.win_shot_frames.empty()); }

bool shots_wanted(bool win_shots) { return win_shots || env::present("KELO_SETTINGS_SHOT"); }

window::PassTarget surface_target(window::Gfx& gfx) {
  return {gfx.device(), *gfx.surface.texture, gfx.config.width, gfx.config.height, gfx.scale_factor()};
}

void present(window::Gfx& gfx, const window::PassTarget& target) {
  // The copy comes before the swap, which shows what the window's back buffer holds.
  target.device.copy_to_window(target.texture, target.width, target.height);
  SDL_GL_SwapWindow(gfx.window);
}

}  // namespace zephlyn::firstrun
