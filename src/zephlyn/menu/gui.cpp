// The menu window: its context and passes, the window's geometry and remembered heights, the page
// items and the row widgets.
#include "zephlyn/menu/gui.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "zephlyn/input/publish.h"
#include "zephlyn/window/layer.h"
#include "zephlyn/window/wrap.h"

namespace zephlyn::menu {

float menu_zoom(float logical_height) { return window::gui_zoom(logical_height); }

// The menu's style, set on its own context.
MenuGui::MenuGui()
    : context_([] {
        ImGui::StyleColorsDark();
        ImGuiStyle& style = ImGui::GetStyle();
        style.Colors[ImGuiCol_Text] = ImVec4(0.86f, 0.86f, 0.86f, 1.0f);
        style.Colors[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.55f, 0.55f, 1.0f);
        style.WindowRounding = 6.0f;
      }) {}

void MenuGui::set_zoom(float zoom) {
  if (std::fabs(zoom - zoom_) > FLT_EPSILON) zoom_ = zoom;
}

void MenuGui::frame(Menu& menu, MenuHost& host, ControllerArt* art, std::uint32_t width, std::uint32_t height,
                    float pixels_per_point, double time) {
  context_.make_current();
  ImGuiIO& io = ImGui::GetIO();
  ppp_ = pixels_per_point > 0 ? pixels_per_point : 1.0f;
  io.DisplaySize = ImVec2(float(width) / ppp_, float(height) / ppp_);
  io.DisplayFramebufferScale = ImVec2(ppp_, ppp_);
  fonts_.ensure(io, ppp_);
  const std::vector<PointerEvent> queue = std::exchange(events, {});
  std::size_t i = 0;
  do {
    // The events up to the next change of the button, then a pass over them.
    bool moved = false;
    while (i < queue.size()) {
      const PointerEvent& e = queue[i++];
      pointer_ = ImVec2(e.x, e.y);
      moved = moved || e.kind == PointerEvent::Kind::Moved;
      if (e.kind == PointerEvent::Kind::Button && e.pressed != button_) {
        button_ = e.pressed;
        break;
      }
    }
    io.MousePos = pointer_;
    io.MouseDown[0] = button_;
    pass(menu, host, art, time, moved);
  } while (i < queue.size());
  if (layout_.unsettled) pass(menu, host, art, time, false);
}

void MenuGui::pass(Menu& menu, MenuHost& host, ControllerArt* art, double time, bool moved) {
  ImGuiIO& io = ImGui::GetIO();
  const double t = last_time_ < 0 ? time : std::max(time, last_time_ + 1e-4);
  io.DeltaTime = last_time_ < 0 ? 1.0f / 60.0f : float(t - last_time_);
  last_time_ = t;
  ImGui::NewFrame();
  // A pointer that was only placed where it now is has not moved.
  if (!moved) io.MouseDelta = ImVec2(0.0f, 0.0f);
  layout_ = show(menu, host, art, zoom_);
  ImGui::Render();
}

void push_pointer_button(const Menu& menu, MenuGui& gui, float x, float y, bool pressed) {
  gui.events.push_back({PointerEvent::Kind::Button, x / menu.pixels_per_point, y / menu.pixels_per_point, pressed});
}

void push_pointer_moved(const Menu& menu, MenuGui& gui, float x, float y) {
  gui.push_moved(x / menu.pixels_per_point, y / menu.pixels_per_point);
}

void push_pointer_placed(const Menu& menu, MenuGui& gui, float x, float y) {
  gui.push_placed(x / menu.pixels_per_point, y / menu.pixels_per_point);
}

namespace {

// The font of a size in points (0: the default font).
ImFont* font_at(float size) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  for (std::size_t i = 0; i < MENU_FONT_SIZES.size(); ++i)
    if (MENU_FONT_SIZES[i].points == size && int(i) < atlas.Fonts.Size) return atlas.Fonts[int(i)];
  return atlas.Fonts.Size > 0 ? atlas.Fonts[0] : ImGui::GetFont();
}

ImFont* small_font() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  return int(SMALL_FONT) < atlas.Fonts.Size ? atlas.Fonts[int(SMALL_FONT)] : ImGui::GetFont();
}

ImVec4 rgb(const Rgb& c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f); }

ImVec4 weak_colour() { return ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// `text` in lines no wider than `wrap` points in the current font, broken at spaces (a path or a
// file name stays whole where it fits a line).
std::string lines_of(std::string_view text, float wrap) {
  return window::wrap_at_spaces(*ImGui::GetFont(), ImGui::GetFontSize(), text, std::max(wrap, 1.0f));
}

float text_height(std::string_view lines) {
  return ImGui::CalcTextSize(lines.data(), lines.data() + lines.size(), false).y;
}

// The height of `text` in the current font wrapped at `wrap` points, or of the tallest of `room_for`
// wrapped the same way when one of those is taller.
float room_height(std::string_view text, std::span<const std::string_view> room_for, float wrap) {
  float room = text_height(lines_of(text, wrap));
  for (std::string_view t : room_for) room = std::max(room, text_height(lines_of(t, wrap)));
  return room;
}

// The height `wrapped` gives a label in `font`.
float wrapped_height(std::string_view text, ImFont* font, std::span<const std::string_view> room_for = {}) {
  ImGui::PushFont(font);
  const float height = room_height(text, room_for, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  ImGui::PopFont();
  return height;
}

// A label in `font`, wrapped at the width left in the window, in a space as tall as `room_height`
// gives for it.
void wrapped(std::string_view text, ImFont* font, std::optional<ImVec4> colour,
             std::span<const std::string_view> room_for = {}) {
  ImGui::PushFont(font);
  const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(0.0f, room_height(text, room_for, wrap)));
  const ImU32 c = colour ? ImGui::GetColorU32(*colour) : ImGui::GetColorU32(ImGuiCol_Text);
  const std::string lines = lines_of(text, wrap);
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, c, lines.data(),
                                      lines.data() + lines.size());
  ImGui::PopFont();
}

// The selected row scrolls into the middle of its scroll area while the menu asks for it.
void scroll_if_selected(const Menu& menu, std::uint64_t index) {
  if (menu.selected == index && menu.scroll_to_selection) ImGui::SetScrollHereY(0.5f);
}

// How strong the frame of a row under the pointer is beside the selected row's (which keeps its own
// under the pointer), so that a hovered row never looks like a second selection.
constexpr float HOVER_SHARE = 0.4f;

// The height of a row of these text parts at `size` points, in the current font of that size.
float parts_height(std::span<const RowPart> parts) {
  float height = ImGui::GetFontSize();
  for (const RowPart& p : parts)
    height = std::max(height, ImGui::CalcTextSize(p.text.data(), p.text.data() + p.text.size()).y);
  return height;
}

float row_height(std::span<const RowPart> parts, float size) {
  ImGui::PushFont(font_at(size));
  const float height = parts_height(parts);
  ImGui::PopFont();
  return height;
}

// The selectable frame of a row with its text parts drawn over it; true when clicked.
bool selectable(const Menu& menu, std::uint64_t index, std::span<const RowPart> parts, float size) {
  ImGui::PushFont(font_at(size));
  const float text_height = parts_height(parts);
  const bool selected = menu.selected == index;
  const ImVec4 lit = ImGui::GetStyleColorVec4(ImGuiCol_Header);
  const ImVec4 frame = selected ? lit : ImVec4(lit.x, lit.y, lit.z, lit.w * HOVER_SHARE);
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, frame);
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, frame);
  // The frame reaches into the spacing around the row; the text starts where the row does.
  ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Selectable("##row", selected, 0, ImVec2(0.0f, text_height));
  ImGui::PopStyleColor(2);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const RowPart& p : parts) {
    const ImU32 colour = p.colour ? ImGui::GetColorU32(*p.colour) : ImGui::GetColorU32(ImGuiCol_Text);
    draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, colour, p.text.data(), p.text.data() + p.text.size());
    at.x += ImGui::CalcTextSize(p.text.data(), p.text.data() + p.text.size()).x;
  }
  ImGui::PopFont();
  return clicked;
}

// The font and colour of a label.
struct LabelLook {
  ImFont* font;
  std::optional<ImVec4> colour;
};
LabelLook label_look(const PageItem& it) {
  using Style = PageItem::Style;
  const float size = it.size > 0 ? it.size : ROW_SIZE;
  LabelLook look{it.style == Style::Small ? small_font() : font_at(size), std::nullopt};
  switch (it.style) {
    case Style::Plain: break;
    case Style::Weak:
    case Style::Small: look.colour = weak_colour(); break;
    case Style::Strong: look.colour = ImVec4(1, 1, 1, 1); break;
    case Style::Coloured:
      if (it.colour) look.colour = rgb(*it.colour);
      break;
  }
  return look;
}

// The text of a binding row: its slot's label and its names, or the capture's prompt instead.
std::string binding_text(std::string_view label, const std::optional<std::string>& override_text,
                         std::string_view value) {
  return fmt::format("{}  {}", label, override_text ? std::string_view(*override_text) : value);
}

// The three parts of a setting row that asks for a restart: its label, its value (orange while the
// restart is pending) and the faint mark.
std::array<RowPart, 3> restart_parts(const SettingRowView& v) {
  return {{{v.label_part, std::nullopt},
           {v.value, v.changed ? std::optional(rgb(ORANGE)) : std::nullopt},
           {RESTART_MARK, weak_colour()}}};
}

// Where an item stands once drawn from the top `top` (screen points): its widgets one under the
// other, each below the last by the item spacing, on a whole point as ImGui puts them.
struct Extent {
  float top = 0, bottom = 0;
  float next = 0;  // the top of the item after it
};

class ItemPainter {
 public:
  ItemPainter(Menu& menu, MenuHost& host) : m_(menu), host_(host) {}

  // Where `draw` will put the item when the cursor stands at `top`, without drawing it.
  Extent extent(const PageItem& it, float top) const {
    using Kind = PageItem::Kind;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    Extent e{top, top, top};
    const auto widget = [&](float height) {
      e.bottom = e.next + height;
      e.next = std::floor(e.bottom + spacing);
    };
    const auto text_row = [&](std::string_view text, float size) {
      const RowPart part{text, std::nullopt};
      widget(row_height(std::span(&part, 1), size));
    };
    switch (it.kind) {
      case Kind::TextRow: text_row(it.text, ROW_SIZE); break;
      case Kind::RichRow: text_row(it.text, it.size > 0 ? it.size : ROW_SIZE); break;
      case Kind::LockedRow: text_row(trim_end(it.text), ROW_SIZE); break;
      case Kind::BindingRow:
        text_row(binding_text(it.text, it.prompt, it.names), ROW_SIZE);
        if (!it.note.empty()) widget(wrapped_height(it.note, font_at(NOTE_SIZE)));
        break;
      case Kind::SettingRow:
        switch (it.setting.form) {
          case SettingRowView::Form::Locked: text_row(trim_end(it.setting.text), ROW_SIZE); break;
          case SettingRowView::Form::Ordinary: text_row(it.setting.text, ROW_SIZE); break;
          case SettingRowView::Form::Restart: widget(row_height(restart_parts(it.setting), ROW_SIZE)); break;
        }
        break;
      case Kind::Label: widget(wrapped_height(it.text, label_look(it).font, it.room_for)); break;
      case Kind::Space: widget(it.size); break;
    }
    return e;
  }

  void draw(const PageItem& it) {
    using Kind = PageItem::Kind;
    switch (it.kind) {
      case Kind::TextRow: row(m_, host_, *it.row, it.text); break;
      case Kind::RichRow: {
        const RowPart part{it.text, it.colour ? std::optional(rgb(*it.colour)) : std::nullopt};
        row_button(m_, host_, *it.row, std::span(&part, 1), it.size > 0 ? it.size : ROW_SIZE);
        break;
      }
      case Kind::LockedRow: disabled_row(m_, *it.row, it.text); break;
      case Kind::BindingRow: binding_row(m_, host_, *it.row, it.prompt, it.text, it.names, it.note); break;
      case Kind::SettingRow: setting(it); break;
      case Kind::Label: {
        const LabelLook look = label_look(it);
        wrapped(it.text, look.font, look.colour, it.room_for);
        break;
      }
      case Kind::Space: ImGui::Dummy(ImVec2(0.0f, it.size)); break;
    }
  }

 private:
  void setting(const PageItem& it) {
    const SettingRowView& v = it.setting;
    switch (v.form) {
      case SettingRowView::Form::Locked: disabled_row(m_, *it.row, v.text); break;
      case SettingRowView::Form::Ordinary: row(m_, host_, *it.row, v.text); break;
      case SettingRowView::Form::Restart: row_button(m_, host_, *it.row, restart_parts(v), ROW_SIZE); break;
    }
  }

  Menu& m_;
  MenuHost& host_;
};

using Box = PassLayout::Box;

Box joined(const Box& a, const Box& b) {
  return {ImVec2(std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)),
          ImVec2(std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y))};
}

// Where the items of a pass went, in screen points: each row by its index, each status line as the
// box of all its items.
struct Drawn {
  std::vector<std::pair<std::uint64_t, Box>> rows;
  std::vector<std::pair<StatusLine, Box>> status;
};

void draw_items(ItemPainter& painter, std::span<const PageItem> items, Drawn& drawn) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  for (const PageItem& it : items) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    painter.draw(it);
    const Box box{top, ImVec2(top.x + width, std::max(ImGui::GetCursorScreenPos().y - spacing, top.y))};
    if (it.row) drawn.rows.emplace_back(*it.row, box);
    if (it.status == StatusLine::None) continue;
    const auto line =
        std::find_if(drawn.status.begin(), drawn.status.end(), [&](const auto& l) { return l.first == it.status; });
    if (line == drawn.status.end()) drawn.status.emplace_back(it.status, box);
    else line->second = joined(line->second, box);
  }
}

// The height `items` take drawn one under the other `wrap` points wide (labels and spaces).
float items_height(std::span<const PageItem> items, float wrap) {
  float height = 0.0f;
  for (const PageItem& it : items) {
    if (it.kind != PageItem::Kind::Label) {
      height += it.size;
      continue;
    }
    ImGui::PushFont(label_look(it).font);
    height += room_height(it.text, it.room_for, wrap);
    ImGui::PopFont();
  }
  return items.empty() ? 0.0f : height + ImGui::GetStyle().ItemSpacing.y * float(items.size() - 1);
}

// Where the items of a scroll area stand in this pass, in its screen points, from its first item on:
// spaces are left out (they show nothing, whole or not).
std::vector<Extent> place_items(const ItemPainter& painter, std::span<const PageItem> items, float top) {
  std::vector<Extent> placed;
  for (const PageItem& it : items) {
    const Extent e = painter.extent(it, top);
    if (it.kind != PageItem::Kind::Space) placed.push_back(e);
    top = e.next;
  }
  return placed;
}

// A scroll area shows only whole items: where the view from `view_top` to `view_bottom` (screen
// points) cuts an item at its top or its bottom, the part of the view up to the nearest whole item
// (with the half spacing a row's frame reaches beyond its row) is all it shows, so that the cut item
// is neither drawn nor under the pointer. None where nothing is cut, or where no item is whole (one
// taller than the view).
std::optional<std::pair<float, float>> whole_items_band(std::span<const Extent> placed, float view_top,
                                                        float view_bottom) {
  const float pad = ImGui::GetStyle().ItemSpacing.y / 2, slack = 0.5f;
  bool cut_top = false, cut_bottom = false;
  std::optional<std::pair<float, float>> whole;
  for (const Extent& e : placed) {
    cut_top = cut_top || (e.top < view_top - slack && e.bottom > view_top + slack);
    cut_bottom = cut_bottom || (e.top < view_bottom - slack && e.bottom > view_bottom + slack);
    if (e.top >= view_top - slack && e.bottom <= view_bottom + slack)
      whole = whole ? std::pair(whole->first, e.bottom) : std::pair(e.top, e.bottom);
  }
  if (!whole || (!cut_top && !cut_bottom)) return std::nullopt;
  return std::pair(cut_top ? whole->first - pad : view_top, cut_bottom ? whole->second + pad : view_bottom);
}

// The scroll nearest to `want` (content points) at which the view begins at the top of an item (with
// the half spacing of a row's frame above it) and still holds [need_top, need_bottom]; `want` itself
// where no such scroll is there (at the end of the rows, say).
float scroll_at_an_item(float want, std::span<const Extent> placed, float origin, float view, float max_scroll,
                        std::optional<std::pair<float, float>> need) {
  const float pad = ImGui::GetStyle().ItemSpacing.y / 2, slack = 0.5f;
  std::optional<float> best;
  for (const Extent& e : placed) {
    const float at = std::max(e.top - origin - pad, 0.0f);
    if (at > max_scroll + slack) break;
    if (need && (at > need->first + slack || need->second > at + view + slack)) continue;
    if (!best || std::fabs(at - want) < std::fabs(*best - want)) best = at;
  }
  return best.value_or(want);
}

// In the rows' scroll area after its items were drawn: the status lines that appeared are scrolled
// into view, together with the selected row when both fit, else as far as the selected row stays
// whole in view (the lines of a page that comes up only where they fit beside its selected row); the
// selected row is centred first when the menu asks for that too. When the area or its rows changed
// height since the last pass (a line above the rows grew, the window did), the selected row is kept
// whole in view as well. Where it scrolls, the view begins with a whole item. True when the rows are
// to scroll.
bool bring_into_view(const Menu& menu, const Drawn& drawn, std::span<const Extent> placed, float content,
                     bool changed) {
  std::optional<Box> line;
  for (const auto& [kind, box] : drawn.status)
    if (std::find(menu.status_reveal.begin(), menu.status_reveal.end(), kind) != menu.status_reveal.end())
      line = line ? joined(*line, box) : box;
  const auto selected =
      std::find_if(drawn.rows.begin(), drawn.rows.end(), [&](const auto& r) { return r.first == menu.selected; });
  const bool has_row = selected != drawn.rows.end();
  const bool centre = has_row && menu.scroll_to_selection;
  if (!line && !(has_row && (changed || centre))) return false;
  // In content points from the top of the rows, with half the spacing around the rows' frames.
  const float origin = ImGui::GetWindowPos().y - ImGui::GetScrollY();
  const float pad = ImGui::GetStyle().ItemSpacing.y / 2, view = ImGui::GetWindowHeight();
  float scroll = ImGui::GetScrollY();
  float row_top = 0.0f, row_bottom = 0.0f;
  // What the view must hold whole: the selected row, with the lines where both fit.
  std::optional<std::pair<float, float>> need;
  if (has_row) {
    row_top = selected->second.min.y - origin - pad;
    row_bottom = selected->second.max.y - origin + pad;
    if (centre) scroll = (row_top + row_bottom - view) / 2;
    need = std::pair(row_top, row_bottom);
  }
  if (line) {
    float top = line->min.y - origin - pad, bottom = line->max.y - origin + pad;
    const bool together = has_row && std::max(bottom, row_bottom) - std::min(top, row_top) <= view;
    if (together) {
      top = std::min(top, row_top);
      bottom = std::max(bottom, row_bottom);
      need = std::pair(top, bottom);
    } else if (!has_row) {
      need = std::pair(top, bottom);
    }
    if (together || !has_row || !menu.status_with_page) {
      if (bottom > scroll + view) scroll = bottom - view;
      if (top < scroll) scroll = top;
    }
  }
  if (has_row) scroll = std::min(std::max(scroll, row_bottom - view), row_top);
  const float max_scroll = std::max(content - view, 0.0f);
  scroll = scroll_at_an_item(std::clamp(scroll, 0.0f, max_scroll), placed, origin, view, max_scroll, need);
  const bool moves = std::fabs(scroll - ImGui::GetScrollY()) > 0.5f;
  ImGui::SetScrollY(scroll);
  return moves;
}

// The selected row and the status lines of `drawn`, into the pass's layout.
void add_drawn(const Drawn& drawn, const Menu& menu, PassLayout& layout) {
  for (const auto& [index, box] : drawn.rows)
    if (index == menu.selected) layout.selected = box;
  layout.status.insert(layout.status.end(), drawn.status.begin(), drawn.status.end());
}

// A vertical scroll area of `size` (at least 64 x 64) holding `items`; returns their height. Its
// scroll bar keeps its room whether the rows scroll or not, so that nothing moves or wraps anew when
// they come to; it shows only while they do.
float rows_area(const char* id, Menu& menu, ItemPainter& painter, std::span<const PageItem> items, ImVec2 size,
                PassLayout& layout) {
  size.x = size.x > 0 ? std::max(size.x, MIN_SCROLL) : size.x;
  size.y = std::max(size.y, MIN_SCROLL);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("rows content"), view_key = ImGui::GetID("rows view");
  const float last_content = storage->GetFloat(key, 0.0f), last_view = storage->GetFloat(view_key, -1.0f);
  const bool scrolls = last_content > size.y + 0.5f;
  constexpr ImGuiCol BAR[] = {ImGuiCol_ScrollbarBg, ImGuiCol_ScrollbarGrab, ImGuiCol_ScrollbarGrabHovered,
                              ImGuiCol_ScrollbarGrabActive};
  if (!scrolls)
    for (ImGuiCol c : BAR) ImGui::PushStyleColor(c, ImVec4(0, 0, 0, 0));
  const bool open = ImGui::BeginChild(id, size, false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
  if (!scrolls) ImGui::PopStyleColor(int(std::size(BAR)));
  float content = 0.0f;
  if (open) {
    // Where the view cuts an item, it shows the whole ones only.
    const std::vector<Extent> placed = place_items(painter, items, ImGui::GetCursorScreenPos().y);
    const ImVec2 at = ImGui::GetWindowPos();
    const float width = ImGui::GetWindowWidth();
    const std::optional<std::pair<float, float>> band = whole_items_band(placed, at.y, at.y + ImGui::GetWindowHeight());
    if (band) ImGui::PushClipRect(ImVec2(at.x, band->first), ImVec2(at.x + width, band->second), true);
    Drawn drawn;
    draw_items(painter, items, drawn);
    if (band) ImGui::PopClipRect();
    content = std::max(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y, 0.0f);
    if (bring_into_view(menu, drawn, placed, content,
                        last_view >= 0.0f && (last_view != size.y || last_content != content)))
      layout.unsettled = true;
    layout.rows = Box{at, ImVec2(at.x + width, at.y + ImGui::GetWindowHeight())};
    add_drawn(drawn, menu, layout);
  } else {
    content = ImGui::GetScrollMaxY() + size.y;
  }
  ImGui::EndChild();
  storage->SetFloat(key, content);
  storage->SetFloat(view_key, size.y);
  return content;
}

// The page's items in the fixed area above the rows, those of the rows, and those of the fixed area
// under them.
struct PageParts {
  std::span<const PageItem> above, rows, under;
};
PageParts page_parts(std::span<const PageItem> items) {
  const auto first_row = std::find_if(items.begin(), items.end(), [](const PageItem& it) { return !it.above_rows; });
  const auto first_under = std::find_if(first_row, items.end(), [](const PageItem& it) { return it.under_rows; });
  return {{items.begin(), first_row}, {first_row, first_under}, {first_under, items.end()}};
}

// The height a fixed area of `items` takes `wrap` points wide, with the spacing between it and the
// rows; none without items.
float fixed_height(std::span<const PageItem> items, float wrap) {
  return items.empty() ? 0.0f : items_height(items, wrap) + ImGui::GetStyle().ItemSpacing.y;
}

// The height the fixed area under the rows takes `wrap` points wide, with the spacing above it.
float fixed_area_height(std::span<const PageItem> items, float wrap) {
  return fixed_height(page_parts(items).under, wrap);
}

// The page's items: the rows in their scroll area of `width` (0: all there is) and at most `height`
// points; under it the fixed area with the help line, the key hints and the version line, when the
// rows keep at least their smallest height beside it, and above it the lines at the head of the page,
// when the rows keep that height beside both (else these scroll with the rows). The scroll area takes
// the height left whole, or shrinks to the rows' height of the last pass; returns the height of all.
float rows_and_help(Menu& menu, ItemPainter& painter, std::span<const PageItem> items, float width, float height,
                    bool shrink, PassLayout& layout) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const PageParts parts = page_parts(items);
  const float wrap = ImGui::GetContentRegionAvail().x;
  // The lines above the rows are as wide as the rows beside their scroll bar's room (a row standing
  // there is lit as wide as the rows under it).
  const float rows_wrap = std::max((width > 0 ? width : wrap) - ImGui::GetStyle().ScrollbarSize, 1.0f);
  const float under_height = fixed_height(parts.under, wrap), above_height = fixed_height(parts.above, rows_wrap);
  // (Half a point for the rounding of a height that was left for exactly this.)
  const bool under = height - under_height + 0.5f >= MIN_SCROLL;
  const bool above = under && !parts.above.empty() && height - under_height - above_height + 0.5f >= MIN_SCROLL;
  const float room = height - (under ? under_height : 0.0f) - (above ? above_height : 0.0f);
  if (above) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImVec2 size(rows_wrap, above_height - spacing);
    if (ImGui::BeginChild("above rows", size, false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
      Drawn drawn;
      draw_items(painter, parts.above, drawn);
      add_drawn(drawn, menu, layout);
    }
    ImGui::EndChild();
    layout.above_rows = Box{top, ImVec2(top.x + size.x, top.y + size.y)};
  }
  const std::span<const PageItem> scrolled(above ? parts.rows.begin() : items.begin(),
                                           under ? parts.rows.end() : items.end());
  const float last = ImGui::GetStateStorage()->GetFloat(ImGui::GetID("rows content"), room);
  const float rows_height =
      rows_area("rows", menu, painter, scrolled, ImVec2(width, shrink ? std::min(last, room) : room), layout);
  if (!under) return rows_height;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float wide = ImGui::GetContentRegionAvail().x;
  for (const PageItem& it : parts.under) painter.draw(it);
  layout.under_rows = Box{top, ImVec2(top.x + wide, ImGui::GetCursorScreenPos().y - spacing)};
  return (above ? above_height : 0.0f) + rows_height + under_height;
}

// The contents of the window's content area; returns the height they need.
float contents(Menu& menu, MenuHost& host, ControllerArt* art, bool wide, PassLayout& layout) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const MenuPage page = menu.page;
  const std::vector<PageItem> items = page_contents(menu, host);
  status_lines_shown(menu, items);
  ItemPainter painter(menu, host);
  float needed = 0.0f;
  if (menu.page != MenuPage::Controls) {
    needed = rows_and_help(menu, painter, items, 0.0f, avail.y, false, layout);
  } else {
    const std::optional<std::string> slot = selected_binding_name(menu);
    const std::optional<std::string_view> lit = slot ? std::optional<std::string_view>(*slot) : std::nullopt;
    // On the narrow page the rows keep most of the height with the art above them; where that leaves
    // too little for a picture worth showing, the art stands beside the rows as on the wide page.
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float rows_least = ROW_SIZE + spacing + float(NARROW_BINDINGS) * (ROW_SIZE + NOTE_SIZE + 2 * spacing);
    const float room = avail.y - NARROW_GAP - fixed_area_height(items, avail.x);
    const float art_above = std::min(room * NARROW_ART_SHARE, room - rows_least);
    const float rows_width = std::min((avail.x - WIDE_GAP) * WIDE_ROWS_SHARE, WIDE_ROWS_MAX);
    const bool beside = wide || (art && art_above < NARROW_ART_LEAST &&
                                 std::min(avail.x - rows_width - WIDE_GAP, avail.y) >= NARROW_ART_LEAST);
    if (!beside) {
      float above = 0.0f;
      if (art && art_above >= NARROW_ART_LEAST) {
        const float top = ImGui::GetCursorPosY();
        above = art->draw(lit, art_above) + NARROW_GAP;
        ImGui::SetCursorPosY(top + above);
      }
      needed = above + rows_and_help(menu, painter, items, 0.0f, avail.y - above, false, layout);
    } else {
      float column = 0.0f;
      ImGui::BeginChild("wide rows", ImVec2(rows_width, avail.y), false, ImGuiWindowFlags_NoScrollbar);
      // The scroll area shrinks to the rows' height of the last pass.
      column = rows_and_help(menu, painter, items, rows_width, avail.y, true, layout);
      ImGui::EndChild();
      ImGui::SameLine(0.0f, WIDE_GAP);
      ImGui::BeginGroup();
      const float art_height = art ? art->draw(lit, avail.y) : 0.0f;
      ImGui::EndGroup();
      needed = std::max(column, art_height);
    }
  }
  // The rows have read the requests to scroll. A click in this pass that opened another page asked
  // anew, for that page's first pass.
  if (menu.page == page) rows_drawn(menu, host);
  return needed;
}

}  // namespace

PassLayout show(Menu& menu, MenuHost& host, ControllerArt* art, float zoom) {
  PassLayout layout;
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float w = io.DisplaySize.x, h = io.DisplaySize.y;
  // The screen is dimmed below every window.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(w, h), IM_COL32(0, 0, 0, DIM_ALPHA));
  // The window's size: wide on the controls page when the screen has room, at most the height share.
  const bool wide = menu.page == MenuPage::Controls && w >= WIDE_FROM;
  const float base = wide ? std::min(WIDE_SHARE * w, WIDE_MAX) : WINDOW_WIDTH;
  const float limit = std::max(HEIGHT_SHARE * h - menu.chrome_height, MIN_HEIGHT);
  const float width = std::max(std::min(base, w - SCREEN_MARGIN), 1.0f);
  const float height = std::min(menu.window_height, limit);
  // The title bar takes the title's font; the content area is exactly width x height. The window
  // stands in the centre, or where it stood before it grew.
  ImGui::PushFont(font_at(TITLE_SIZE));
  const float title_bar = ImGui::GetFontSize() + style.FramePadding.y * 2;
  const ImVec2 outer(width + style.WindowPadding.x * 2, height + title_bar + style.WindowPadding.y * 2);
  ImGui::SetNextWindowPos(ImVec2(w * 0.5f, menu.window_top.value_or((h - outer.y) * 0.5f)), ImGuiCond_Always,
                          ImVec2(0.5f, 0.0f));
  ImGui::SetNextWindowSize(outer, ImGuiCond_Always);
  bool keep = true;
  const std::string title(page_title(menu.page));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                     ImGuiWindowFlags_NoSavedSettings;
  const bool shown = ImGui::Begin(title.c_str(), &keep, flags);
  ImGui::PopFont();
  const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  layout.window = Box{at, ImVec2(at.x + size.x, at.y + size.y)};
  if (shown) {
    // The contents, measured as they are drawn.
    const float content_height = ImGui::GetContentRegionAvail().y;
    const MenuPage page = menu.page;
    const float needed = contents(menu, host, art, wide, layout);
    // The height the page needs, kept per page until the screen or the zoom changes, with the window
    // in the centre; meanwhile the window grows (never shrinks) with lines that appear on its page: it
    // keeps its place and grows downwards, as far as the screen allows (its margin kept free under it).
    // (A click that opened another page leaves the window to that page's height.)
    menu.chrome_height = std::max(ImGui::GetWindowHeight() - content_height, 0.0f);
    const float n = std::min(limit, std::max(needed, MIN_HEIGHT));
    PageHeight& record = menu.page_heights[static_cast<std::size_t>(page)];
    const bool same_screen = record.valid && record.zoom == zoom && record.area_width == w && record.area_height == h;
    if (menu.page == page && !same_screen) {
      menu.window_height = n;
      menu.window_top.reset();
    } else if (menu.page == page && n > menu.window_height) {
      const float room = h - SCREEN_MARGIN / 2 - at.y - menu.chrome_height;
      if (const float grown = std::min(n, room); grown > menu.window_height) {
        menu.window_height = grown;
        menu.window_top = at.y;
        layout.unsettled = true;
      }
    }
    record = PageHeight{true, n, w, h, zoom};
  }
  ImGui::End();
  // The close button closes the menu.
  menu.open = menu.open && keep;
  return layout;
}

void row_button(Menu& menu, MenuHost& host, std::uint64_t index, std::span<const RowPart> parts, float size) {
  ImGui::PushID(static_cast<int>(index));
  const bool clicked = selectable(menu, index, parts, size);
  const ImVec2 delta = ImGui::GetIO().MouseDelta;
  if (ImGui::IsItemHovered() && (delta.x != 0.0f || delta.y != 0.0f)) menu.selected = index;
  if (clicked) {
    menu.selected = index;
    menu.activate(host);
  }
  scroll_if_selected(menu, index);
  ImGui::PopID();
}

void row(Menu& menu, MenuHost& host, std::uint64_t index, std::string_view label) {
  const RowPart part{label, std::nullopt};
  row_button(menu, host, index, std::span(&part, 1), ROW_SIZE);
}

void binding_row(Menu& menu, MenuHost& host, std::uint64_t index, const std::optional<std::string>& override_text,
                 std::string_view label, std::string_view value, std::string_view note) {
  row(menu, host, index, binding_text(label, override_text, value));
  if (!note.empty()) wrapped(note, font_at(NOTE_SIZE), weak_colour());
}

void disabled_row(Menu& menu, std::uint64_t index, std::string_view label) {
  ImGui::PushID(static_cast<int>(index));
  // The text is greyed; the selection's frame is as strong as on any row (the disabled scope would
  // dim it to the strength of a hovered row's).
  ImVec4 lit = ImGui::GetStyleColorVec4(ImGuiCol_Header);
  lit.w = std::min(lit.w / std::max(ImGui::GetStyle().DisabledAlpha, 0.01f), 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Header, lit);
  ImGui::BeginDisabled(true);
  const RowPart part{trim_end(label), std::nullopt};
  (void)selectable(menu, index, std::span(&part, 1), ROW_SIZE);
  ImGui::EndDisabled();
  ImGui::PopStyleColor();
  scroll_if_selected(menu, index);
  ImGui::PopID();
}

std::optional<std::string> selected_binding_name(const Menu& menu) {
  const std::vector<MenuRow> rows = menu.rows();
  if (menu.selected >= rows.size() || rows[menu.selected].kind != MenuRow::Kind::Binding) return std::nullopt;
  const MenuRow& r = rows[menu.selected];
  const auto slots = r.payload == DEVICE_GAMEPAD ? input::gamepad_binding_names() : input::key_binding_names();
  if (r.index >= slots.size()) return std::nullopt;
  return slots[r.index].first;
}

}  // namespace zephlyn::menu
