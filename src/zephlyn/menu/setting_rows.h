// The menu's settings, one row each: the label and help text, how the working value is shown,
// stepped, saved and put back by "Reset to defaults", when the row is locked and whether its value
// waits for a restart. The row texts, the steps, the save's settings value and the reset all read
// these rows; a new menu setting is its row here, its place in a page's row list (`Menu::rows`) and
// its working value.
//
// Most rows are a flag or a number with the generic rules below, tied to their kelo.toml key: the
// key's row gives the `Settings` field the value is saved to, the default the reset returns to and a
// number's range. The others name rules of their own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zephlyn/menu/model.h"
#include "zephlyn/settings/keys.h"

namespace zephlyn::menu {

struct SettingRow {
  SettingId id;
  std::string_view label;
  std::string_view help;
  // The kelo.toml key the working value is saved to.
  const settings::Key* key = nullptr;
  // A flag: a field of the menu or of its overlay configuration, shown as `on` or `off`, toggled by
  // a step, saved as the flag or, with `word_on` given, as `word_on` (set) or `word_off` (clear);
  // the reset takes the key's default.
  bool Menu::*flag = nullptr;
  bool opts::PerfOverlayConfig::*perf_flag = nullptr;
  std::string_view on = "On";
  std::string_view off = "Off";
  std::string_view word_on{};
  std::string_view word_off{};
  // A number in thousandths of the key's value, stepped to the next multiple of `unit` within the
  // key's range, shown as a percentage and saved as the key's value; the reset takes the key's
  // default.
  std::uint32_t Menu::*number = nullptr;
  std::uint32_t unit = 0;
  // Rules of the row's own, in place of the generic ones.
  std::string (*value)(const Menu& m) = nullptr;
  void (*step)(Menu& m, MenuHost& host, int step, bool wrap) = nullptr;
  void (*save)(const Menu& m, settings::Settings& s) = nullptr;
  void (*reset)(Menu& m, MenuHost& host) = nullptr;
  // What a step does besides changing the working value (the settings that act at once).
  void (*then)(Menu& m, MenuHost& host) = nullptr;
  bool (*locked)(const Menu& m, MenuHost& host) = nullptr;
  // Whether the working value differs from what the running program uses: the restart rows, and the
  // display mode and resolution until they are applied.
  bool (*pending)(const Menu& m) = nullptr;
  bool restart = false;  // takes effect after a restart (drawn as a restart row)
  bool resets = false;   // "Reset to defaults" puts it back
  std::string_view suffix{};
};

// The row of a setting.
const SettingRow& setting_row(SettingId id);

// The rows whose changes wait for a restart, in the order "Restart Zephlyn to apply" names them.
std::span<const SettingId> pending_order();

// The working value as a settings value: every row's key (the binding tables are not rows).
void save_rows(const Menu& m, settings::Settings& s);
// "Reset to defaults": every row that resets.
void reset_rows(Menu& m, MenuHost& host);

}  // namespace zephlyn::menu
