// Row labels and help texts, and the text of a row.
#include "zephlyn/menu/texts.h"

#include <fmt/format.h>

#include "zephlyn/menu/setting_rows.h"

namespace zephlyn::menu {

// The text isn't stored here: label, help and restart flag of a setting come from the one record
// that setting_row gives. The view is handed on without a copy, so the characters behind it must
// outlive this call.
std::string_view setting_label(SettingId id) { return setting_row(id).label; }
std::string_view setting_help(SettingId id) { return setting_row(id).help; }

// A setting row takes its text from the settings table; the other kinds carry theirs as literals
// below.
std::string_view row_help(const MenuRow& row) {
  using Kind = MenuRow::Kind;
  // There is no default case, so a compiler that checks enum switches can point out a new Kind
  // that has no text yet.
  switch (row.kind) {
    case Kind::Setting: return setting_help(row.setting_id());
    case Kind::Binding: return "Press a key or button to bind it to this slot.";
    case Kind::ResetBindings: return "Restores this section's default keys and buttons.";
    case Kind::AssignPlayerTwo:
      return "Press a button on player 2's controller (or any key) to assign it to player 2. Esc cancels.";
    case Kind::Resume: return "Back to the game.";
    case Kind::DisplayPage: return "Fullscreen, widescreen, frame rate and picture quality.";
    case Kind::OverlayPage: return "A frame-rate counter with optional graph, CPU and GPU load.";
    case Kind::ResetDefaults: return "Puts every option on this page back to its default.";
    case Kind::ControlsPage: return "See and change keyboard and controller buttons.";
    case Kind::SplitPage: return "Two players on one screen: player 2's controller, layout and rules.";
    case Kind::Back: return "Back to the previous page.";
    case Kind::OpenSaveFolder:
      return "Your save (kelo.eep), settings and crash reports. Copy kelo.eep to back up your progress.";
    case Kind::OpenPacksFolder:
      return "The folder texture packs live in: one folder per pack. Opened here after dropping one in, pick it on "
             "the Texture pack row.";
    case Kind::Quit: return "Closes Zephlyn. Progress since the game last saved is lost.";
    case Kind::RestartNow: return "Saves your changes and starts Zephlyn again so they take effect.";
    case Kind::MoveHud:
      return "Drag the speed, timer, radar and other flight gauges (and the performance overlay) to new spots. Open "
             "it during a flight.";
    case Kind::Unlock:
      return "Cheat: gives a gold medal on every test in both save files, which opens every class, the bonus games "
             "and Plumeer. Your scores are only ever raised.";
    case Kind::Restore: return "Undo Unlock everything: puts back the save you had before you first used it.";
    case Kind::ExportSave:
      return "Copies your save to a file you choose: a backup, or to carry it to another device (PC or Android).";
    case Kind::ImportSave:
      // The backup's file name is spelled out here for the player, so it has to change together
      // with the name the import writes.
      return "Replaces your save with one from a file. Your current save is kept next to it as "
             "kelo.eep.before-import; Zephlyn restarts to load the new one.";
  }
  // Reached for a kind without a case above; an empty text keeps the function from running off its
  // end.
  return "";
}

bool is_restart_row(SettingId id) { return setting_row(id).restart; }

// The padding goes in first and is trimmed afterwards, which spares a case for each empty part.
// "Widescreen", "Off" and an empty suffix give "Widescreen: Off  " and then "Widescreen: Off";
// with the value empty too, "Widescreen:" is left.
std::string joined_row_text(const RowText& t) {
  std::string s = fmt::format("{}: {}  {}", t.label, t.value, t.suffix);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace zephlyn::menu
