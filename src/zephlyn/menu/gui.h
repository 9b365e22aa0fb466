// The menu window on Dear ImGui: the dimmed screen with one centred window per page, sized to its
// content within the screen, the page's items drawn as rows and labels in scroll areas, and the
// controller art beside or above the rows of the Controls page.
//
// `MenuGui` is the menu's own ImGui context with its fonts and its queue of pointer events; `show`
// draws one pass into the current context. Both only read and change the `Menu` the way the rows
// ask (selection, activation, the window heights, the open flag); painting the pass is the caller's.
#pragma once

#include <imgui.h>

#include <array>
#include <cfloat>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zephlyn/menu/model.h"
#include "zephlyn/menu/page.h"
#include "zephlyn/window/painter.h"

namespace zephlyn::menu {

// The controller picture of the Controls page: drawn into the current ImGui window with the given
// binding slot lit (none: nothing lit), at most `max_height` points tall; returns the height it took.
class ControllerArt {
 public:
  virtual ~ControllerArt() = default;
  virtual float draw(std::optional<std::string_view> slot, float max_height) = 0;
};

// The fixed sizes of the window, in points.
inline constexpr float TITLE_SIZE = 18, ROW_SIZE = 16, NOTE_SIZE = 13;
inline constexpr float WINDOW_WIDTH = 460, WIDE_FROM = 1000, WIDE_SHARE = 0.85f, WIDE_MAX = 880;
inline constexpr float SCREEN_MARGIN = 32, HEIGHT_SHARE = 0.8f, MIN_HEIGHT = 120;
inline constexpr float WIDE_ROWS_SHARE = 0.62f, WIDE_ROWS_MAX = 440, WIDE_GAP = 8;
inline constexpr float NARROW_GAP = 4, MIN_SCROLL = 64;
// Narrow Controls: the art stands above the rows only where it can be at least this tall while the
// rows keep most of the height beside the fixed area under them (at most NARROW_ART_SHARE of it goes
// to the art) and room for NARROW_BINDINGS binding rows under the Keyboard heading; elsewhere it
// stands beside the rows, as on the wide page, where it can be that tall, and is left out where not.
inline constexpr float NARROW_ART_LEAST = 64;
inline constexpr float NARROW_ART_SHARE = 0.4f;
inline constexpr int NARROW_BINDINGS = 5;
inline constexpr std::uint8_t DIM_ALPHA = 140;

// The menu's fonts: the default (rows) first, then the title, note, help and small sizes.
inline constexpr std::array<window::FontSize, 5> MENU_FONT_SIZES{{{window::FontFace::Sans, ROW_SIZE},
                                                                  {window::FontFace::Sans, TITLE_SIZE},
                                                                  {window::FontFace::Sans, NOTE_SIZE},
                                                                  {window::FontFace::Sans, 14},
                                                                  {window::FontFace::Sans, 12}}};
inline constexpr std::size_t SMALL_FONT = 4;

// The menu zoom: that of everything drawn over the game (window::gui_zoom), from the window's inner
// height in logical points.
float menu_zoom(float logical_height);

// Where a pass put the page, in screen points: the menu's window (with its frame and title bar), the
// visible part of the rows' scroll area, the fixed area above it with the lines at the head of the
// page (none without them, or on a window too low for them, where they scroll with the rows), the
// fixed area under it with the help line, the key hints and the version line (none on a window too
// low for both), the selected row (none when it was not drawn) and the status lines (each the box of
// all its items).
struct PassLayout {
  struct Box {
    ImVec2 min, max;
  };
  Box window;
  Box rows;
  std::optional<Box> above_rows;
  std::optional<Box> under_rows;
  std::optional<Box> selected;
  std::vector<std::pair<StatusLine, Box>> status;
  // The pass left the window for the next one to settle: it grew in place, or the rows are to scroll.
  bool unsettled = false;
};

// One queued pointer event, its position in points: the pointer moved, or the window said again
// where it is without a movement (after the window moved or changed its size, so that it may stand
// over another row now), or the primary button changed.
struct PointerEvent {
  enum class Kind : std::uint8_t { Moved, Placed, Button };
  Kind kind = Kind::Moved;
  float x = 0, y = 0;
  bool pressed = false;
};

class MenuGui {
 public:
  MenuGui();

  ImGuiContext* context() const { return context_.get(); }
  window::GuiFonts& fonts() { return fonts_; }
  float zoom() const { return zoom_; }
  // Takes the zoom when it differs from the context's by more than the float epsilon.
  void set_zoom(float zoom);

  // The queue the window fills between passes (positions already in points).
  std::vector<PointerEvent> events;
  void push_moved(float x, float y) { events.push_back({PointerEvent::Kind::Moved, x, y, false}); }
  void push_placed(float x, float y) { events.push_back({PointerEvent::Kind::Placed, x, y, false}); }

  // Runs the passes of one frame over a screen of `width` x `height` physical pixels at
  // `pixels_per_point`, `time` seconds into the menu's life: the queued events are taken, and every
  // button change gets a pass of its own so a press and a release in one frame still make a click.
  // A pass whose pointer was only placed sees it there without a movement, so the row under it is
  // not selected. A last pass that left the window unsettled (a line that appeared grew it, or its
  // rows are to scroll to the line) is followed by one more, so that the frame shows the result.
  // The draw data of the last pass is ImGui::GetDrawData() of the context afterwards.
  void frame(Menu& menu, MenuHost& host, ControllerArt* art, std::uint32_t width, std::uint32_t height,
             float pixels_per_point, double time);
  // Where the last pass put the page, and the pixels per point of its frame.
  const PassLayout& layout() const { return layout_; }
  float pixels_per_point() const { return ppp_; }

 private:
  void pass(Menu& menu, MenuHost& host, ControllerArt* art, double time, bool moved);

  window::GuiContext context_;
  window::GuiFonts fonts_{MENU_FONT_SIZES};
  float zoom_ = 1.0f;
  double last_time_ = -1.0;
  ImVec2 pointer_{-FLT_MAX, -FLT_MAX};
  bool button_ = false;
  PassLayout layout_;
  float ppp_ = 1.0f;
};

// Queues a primary-button event at (x, y) physical pixels over the menu's pixels per point.
void push_pointer_button(const Menu& menu, MenuGui& gui, float x, float y, bool pressed);
void push_pointer_moved(const Menu& menu, MenuGui& gui, float x, float y);
void push_pointer_placed(const Menu& menu, MenuGui& gui, float x, float y);

// One pass of the menu into the current ImGui context (between NewFrame and Render) at `zoom`; returns
// where it put the page.
PassLayout show(Menu& menu, MenuHost& host, ControllerArt* art, float zoom);

// The rows: a selectable row (the pointer moving over it selects it, a click selects and performs
// it), and its three forms: a plain label, a binding slot with its note, a greyed row that only the
// keyboard and pad can select.
struct RowPart {
  std::string_view text;
  std::optional<ImVec4> colour;  // none: the normal text colour
};
void row_button(Menu& menu, MenuHost& host, std::uint64_t index, std::span<const RowPart> parts, float size);
void row(Menu& menu, MenuHost& host, std::uint64_t index, std::string_view label);
void binding_row(Menu& menu, MenuHost& host, std::uint64_t index, const std::optional<std::string>& override_text,
                 std::string_view label, std::string_view value, std::string_view note);
void disabled_row(Menu& menu, std::uint64_t index, std::string_view label);

// The slot name the controller art lights: the selected row's, when it is a binding row.
std::optional<std::string> selected_binding_name(const Menu& menu);

}  // namespace zephlyn::menu
