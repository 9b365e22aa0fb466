// What each page of the menu shows, as a list of items the menu window draws in order: rows (with
// their index in the page's row list), labels with their style, size and colour, and spaces. The
// setting rows come in one of three forms: locked, restart (label, value in orange while a restart
// is pending, the faint "(restart)") or ordinary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zephlyn/menu/model.h"

namespace zephlyn::menu {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb LIGHT_RED{255, 128, 128};
inline constexpr Rgb YELLOW{255, 255, 0};
inline constexpr Rgb ORANGE{255, 165, 0};
inline constexpr Rgb LIGHT_GREEN{144, 238, 144};

struct SettingRowView {
  enum class Form : std::uint8_t { Locked, Restart, Ordinary };
  Form form = Form::Ordinary;
  SettingId id = SettingId::FrameTime;
  std::string text;        // locked and ordinary: "{label}: {value}  {suffix}", trailing space removed
  std::string label_part;  // restart: "{label}: " in the normal colour
  std::string value;       // restart: the value, orange when `changed`
  bool changed = false;
  bool operator==(const SettingRowView&) const = default;
};
inline constexpr std::string_view RESTART_MARK = "  (restart)";
// A restart that did not start, under the row that asked for it, whichever row that was.
inline constexpr Rgb RESTART_FAILED = LIGHT_RED;
// After the label of the row whose restart is under way.
inline constexpr std::string_view RESTARTING = " (restarting…)";
// Under the save rows while a save transfer's file dialog is open.
inline constexpr std::string_view WAITING_FOR_DIALOG =
    "Waiting for the file dialog: choose a file there, or cancel it.";

SettingRowView setting_row_view(const Menu& menu, MenuHost& host, SettingId id);

struct PageItem {
  enum class Kind : std::uint8_t {
    TextRow,     // a selectable row with a fixed text (size 16)
    RichRow,     // a selectable row with its own colour and size
    LockedRow,   // shown, not selectable
    BindingRow,  // slot label, bound names (or the capture prompt), role note
    SettingRow,  // `setting`
    Label,       // `style`, `size` (0: the style's own), `colour` for coloured labels
    Space,       // `size` points of empty space
  };
  enum class Style : std::uint8_t { Plain, Weak, Strong, Coloured, Small };

  Kind kind = Kind::Label;
  std::string text;
  Style style = Style::Plain;
  float size = 0.0f;
  std::optional<Rgb> colour;
  std::optional<std::uint64_t> row;  // the row's index in the page's row list
  SettingRowView setting;
  std::string names, note;            // binding rows
  std::optional<std::string> prompt;  // binding rows: replaces the names while capturing
  // Labels: texts the label's space is kept tall enough for (the help line holds the help of every
  // row of its page, so it takes the same height whichever row is selected).
  std::vector<std::string_view> room_for;
  // The status line the item belongs to (its items are brought into view together when it appears).
  StatusLine status = StatusLine::None;
  // The lines at the head of a page that belong to all its rows (the resolution prompt, the pending
  // restart with its row and its failure): drawn in a fixed area above the rows.
  bool above_rows = false;
  // The help line, the key hints and the version line: drawn in a fixed area under the rows.
  bool under_rows = false;

  bool operator==(const PageItem&) const = default;
};

// The items of the current page, the first of them `above_rows` where the page has lines at its head,
// then (`under_rows`) the help line of the selected row, the control hints and the version line.
std::vector<PageItem> page_contents(Menu& menu, MenuHost& host);
// A pass is about to draw `items`: the status lines among them that the last pass of the same page
// did not show (or showed with another text) are to be brought into view (`Menu::status_reveal`).
void status_lines_shown(Menu& menu, const std::vector<PageItem>& items);
// After a pass has drawn the page's items, whose selected row scrolled itself into view while the
// menu asked for it, and the status lines that appeared: the requests are done with, once the menu
// is half a second old.
void rows_drawn(Menu& menu, MenuHost& host);

// "Keep this resolution? Confirm to keep, reverting in {} s": the seconds left, rounded up.
std::uint64_t prompt_seconds_left(Instant deadline, Instant now);

}  // namespace zephlyn::menu
