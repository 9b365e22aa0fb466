// The texts of the menu's rows: setting labels, help texts (of setting rows by their number, of the
// other rows by kind) and the restart rows.
#pragma once

#include <string>
#include <string_view>

#include "zephlyn/menu/model.h"

namespace zephlyn::menu {

std::string_view setting_label(SettingId id);
std::string_view setting_help(SettingId id);
// The help line of a row: by its SettingId for a setting row, by its kind otherwise.
std::string_view row_help(const MenuRow& row);
// Anti-aliasing, texture pack, widescreen, fill screen, infinite LOD and view distance.
bool is_restart_row(SettingId id);
// "{label}: {value}  {suffix}" without trailing white space.
std::string joined_row_text(const RowText& t);

}  // namespace zephlyn::menu
