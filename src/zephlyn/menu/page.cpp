// The contents of the menu's pages, in drawing order.
#include "zephlyn/menu/page.h"

#include <fmt/format.h>

#include <algorithm>

#include "kelo_base/panic.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/input/splitscreen.h"
#include "zephlyn/lib.h"
#include "zephlyn/menu/host.h"
#include "zephlyn/menu/lists.h"
#include "zephlyn/menu/texts.h"

namespace zephlyn::menu {

using Kind = MenuRow::Kind;
using Item = PageItem;

// The lock is tested first, so a setting that is both locked and a restart setting takes the
// locked form and its `changed` stays false. The restart form fills `label_part` and `value` and
// leaves `text` empty; the other two forms fill `text` alone.
SettingRowView setting_row_view(const Menu& menu, MenuHost& host, SettingId id) {
  SettingRowView v;
  v.id = id;
  const RowText t = menu.row_text(id);
  if (menu.locked(host, id)) {
    v.form = SettingRowView::Form::Locked;
    v.text = joined_row_text(t);
  } else if (is_restart_row(id)) {
    v.form = SettingRowView::Form::Restart;
    v.label_part = fmt::format("{}: ", t.label);
    v.value = t.value;
    v.changed = menu.restart_row_changed(id);
  } else {
    v.form = SettingRowView::Form::Ordinary;
    v.text = joined_row_text(t);
  }
  return v;
}

// Whole milliseconds are rounded up to seconds: 2300 ms left gives 3, 3000 ms gives 3 and 1 ms
// gives 1. A rest shorter than a millisecond is cut off by the cast and gives 0.
std::uint64_t prompt_seconds_left(Instant deadline, Instant now) {
  // Keeps the difference below positive; a negative one would turn into a huge number in the
  // conversion to unsigned.
  if (now >= deadline) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<std::uint64_t>(ms / 1000 + (ms % 1000 != 0 ? 1 : 0));
}

namespace {

// How long the assign row on the split-screen page names the newly assigned controller before it
// returns to its usual text.
constexpr auto SHOW_ASSIGNED = std::chrono::seconds(4);

// Builds the item list of one page for one pass. A page method appends items in drawing order,
// `footer` adds the closing lines, and `take` hands the list over. Items of selectable and locked
// rows carry an index into `rows_`, which ties what is drawn to the menu's own row list and its
// selection.
class Page {
 public:
  // The row list is fetched once and kept, so the indices handed out during this pass all refer to
  // the same list.
  Page(Menu& menu, MenuHost& host) : m_(menu), host_(host), rows_(menu.rows()) {}

  // Settings are told apart by their payload, other rows by kind alone. For a non-setting kind
  // that occurs more than once this gives the first one's index, so such rows need their index
  // from the caller.
  std::uint64_t index_of(const MenuRow& row) const {
    const auto at = std::find_if(rows_.begin(), rows_.end(), [&](const MenuRow& r) {
      return r.kind == row.kind && (r.kind != Kind::Setting || r.payload == row.payload);
    });
    // A page that draws a row the menu does not list stops here, rather than give the item an
    // index that belongs to no row.
    if (at == rows_.end()) kelo::panic(fmt::format("menu: row of kind {} missing from its page", int(row.kind)));
    return static_cast<std::uint64_t>(at - rows_.begin());
  }

  void text_row(Kind kind, std::string text) {
    rows_at(Item::Kind::TextRow, std::move(text), index_of(MenuRow::of(kind)));
  }
  // For callers that count their rows themselves: the index is taken as given and is not checked
  // against `rows_`.
  void text_row_at(std::uint64_t index, std::string text) { rows_at(Item::Kind::TextRow, std::move(text), index); }
  void locked_row(Kind kind, std::string text) {
    rows_at(Item::Kind::LockedRow, std::move(text), index_of(MenuRow::of(kind)));
  }
  // Without a colour the item's `colour` stays empty, which leaves the choice to whoever draws it.
  void rich_row(Kind kind, std::string text, std::optional<Rgb> colour) {
    Item it;
    it.kind = Item::Kind::RichRow;
    it.text = std::move(text);
    it.size = 16;
    it.colour = colour;
    it.row = index_of(MenuRow::of(kind));
    items_.push_back(std::move(it));
  }
  // The item's own `text` stays empty; what the row says is in `setting`, worked out from the menu
  // and host state of this pass.
  void setting(SettingId id) {
    Item it;
    it.kind = Item::Kind::SettingRow;
    it.row = index_of(MenuRow::setting(id));
    it.setting = setting_row_view(m_, host_, id);
    items_.push_back(std::move(it));
  }
  void label(std::string text, Item::Style style = Item::Style::Plain, float size = 0, std::optional<Rgb> colour = {}) {
    Item it;
    it.kind = Item::Kind::Label;
    it.text = std::move(text);
    it.style = style;
    it.size = size;
    it.colour = colour;
    items_.push_back(std::move(it));
  }
  void coloured(std::string text, Rgb colour) { label(std::move(text), Item::Style::Coloured, 0, colour); }
  void weak(std::string text, float size) { label(std::move(text), Item::Style::Weak, size); }
  void space(float points) {
    Item it;
    it.kind = Item::Kind::Space;
    it.size = points;
    items_.push_back(std::move(it));
  }
  void binding(std::uint64_t index, std::string label, std::string names, std::string note,
               std::optional<std::string> prompt) {
    Item it;
    it.kind = Item::Kind::BindingRow;
    it.row = index;
    it.text = std::move(label);
    it.names = std::move(names);
    it.note = std::move(note);
    it.prompt = std::move(prompt);
    items_.push_back(std::move(it));
  }

  void paused();
  void display();
  void controls();
  void split_screen();
  void overlay();
  void footer();
  // Moves the items out, so it has to be the last call on the page.
  std::vector<Item> take() { return std::move(items_); }

 private:
  // The items added from `from` on make up one status line.
  void tag(std::size_t from, StatusLine line) {
    // Callers note `items_.size()` before they add a line's items and call this afterwards, so
    // optional items in between are covered too. A status set earlier within the range is
    // overwritten.
    for (std::size_t i = from; i < items_.size(); ++i) items_[i].status = line;
  }
  void rows_at(Item::Kind kind, std::string text, std::uint64_t index) {
    Item it;
    it.kind = kind;
    it.text = std::move(text);
    // A locked row gets size 0 where a selectable text row gets 16.
    it.size = kind == Item::Kind::LockedRow ? 0 : 16;
    it.row = index;
    items_.push_back(std::move(it));
  }
  void two_press(Kind kind, bool pending, std::string_view plain, std::string_view again, std::string_view explanation,
                 const std::optional<std::string>& result, StatusLine confirm, StatusLine said);
  // The line under a folder row whose folder could not be shown.
  void folder_status(Kind kind) {
    if (!m_.folder_status || m_.folder_status->row != kind) return;
    const std::size_t from = items_.size();
    coloured(m_.folder_status->text, LIGHT_RED);
    tag(from, StatusLine::Folder);
  }
  // The lines of a save transfer, under the row that started it: its outcome, and while its file
  // dialog is open where the player's input goes (the menu takes none meanwhile).
  void transfer_lines(Kind kind) {
    // `transfer_row` names the row that started the transfer, so the lines stand under that row
    // alone. Either an outcome or a running transfer is enough to show them; with both, the
    // outcome comes first.
    if (m_.transfer_row != kind || (!m_.transfer_status && !host_.transfer_running())) return;
    const std::size_t from = items_.size();
    if (m_.transfer_status) coloured(m_.transfer_status->text, m_.transfer_status->error ? LIGHT_RED : LIGHT_GREEN);
    if (host_.transfer_running()) coloured(std::string(WAITING_FOR_DIALOG), YELLOW);
    tag(from, StatusLine::Transfer);
  }
  // A row that can start a restart: its label, which says while its restart is under way.
  std::string restart_row_text(Kind kind, std::string_view label) const {
    // For example, "Restart now" becomes "Restart now (restarting…)" while that row's restart is
    // under way; other rows keep their plain label.
    std::string text(label);
    if (m_.restarting && m_.restarting->row == kind) text += RESTARTING;
    return text;
  }
  // The line under the row whose restart did not start.
  void restart_failure(Kind kind) {
    if (!m_.restart_failure || m_.restart_failure->row != kind) return;
    const std::size_t from = items_.size();
    coloured(m_.restart_failure->text, RESTART_FAILED);
    tag(from, StatusLine::RestartError);
  }
  // Under player 2's controller, while split-screen is on: player 1 left without a controller, as the
  // controllers come and go.
  void player_one_notice() {
    if (!m_.split_screen) return;
    const BleStatus ble = host_.ble_status();
    const bool switch_pads =
        std::find(std::begin(ble.connected), std::end(ble.connected), true) != std::end(ble.connected);
    // The decision is made from three things: the input chosen for player 2, whether any gamepad
    // is listed, and whether any Switch 2 controller is connected. `at` throws on a bad index, so
    // `p2_index` has to name an entry of `p2_sources`.
    if (!input::player_one_without_controller(m_.p2_sources.at(m_.p2_index).input, !input::pad_names().empty(),
                                              switch_pads))
      return;
    const std::size_t from = items_.size();
    coloured(std::string(input::PLAYER_ONE_WITHOUT_CONTROLLER), LIGHT_RED);
    tag(from, StatusLine::NoController);
  }
  void capture_notice() {
    if (!m_.capture_message) return;
    const std::size_t from = items_.size();
    coloured(*m_.capture_message, LIGHT_RED);
    tag(from, StatusLine::Capture);
    // The gap is added after the tagging, so it is not part of the status line, and without a
    // message it is not there at all.
    space(2);
  }

  Menu& m_;
  MenuHost& host_;
  std::vector<MenuRow> rows_;
  std::vector<Item> items_;
};

// Draws a row that acts on its second press. Before the first press it shows the plain text; while
// `pending` it shows the red "press again" text with the explanation under it. The result of an
// earlier attempt and a failed restart follow in both states, each under its own status so that
// each can be brought into view by itself.
void Page::two_press(Kind kind, bool pending, std::string_view plain, std::string_view again,
                     std::string_view explanation, const std::optional<std::string>& result, StatusLine confirm,
                     StatusLine said) {
  // With saving disabled the row is locked and shows the host's note in brackets. The early return
  // also leaves out the confirmation, the result and any restart failure.
  if (host_.saving_disabled()) {
    locked_row(kind, fmt::format("{} ({})", plain, host_.saving_off_note()));
    return;
  }
  if (!pending) {
    text_row(kind, restart_row_text(kind, plain));
  } else {
    const std::size_t from = items_.size();
    // The row and its explanation are tagged together, so the explanation is brought into view
    // along with the row that now asks for a second press.
    rich_row(kind, std::string(again), LIGHT_RED);
    coloured(std::string(explanation), YELLOW);
    tag(from, confirm);
  }
  if (result) {
    const std::size_t from = items_.size();
    coloured(*result, YELLOW);
    tag(from, said);
  }
  restart_failure(kind);
}

// The text of a row that always reads the same.
std::string fixed_text(Kind kind) {
  switch (kind) {
    case Kind::Resume: return "Resume game";
    case Kind::ControlsPage: return "Controls ›";
    case Kind::MoveHud: return "Move HUD";
    case Kind::SplitPage: return "Split-screen ›";
    case Kind::DisplayPage: return "Display & graphics ›";
    case Kind::OverlayPage: return "Performance overlay ›";
    case Kind::OpenSaveFolder: return "Open save folder";
    case Kind::ImportSave: return "Import save…";
    case Kind::RestartNow: return "Restart now";
    case Kind::OpenPacksFolder: return "Open texture packs folder";
    case Kind::ResetDefaults: return "Reset to defaults";
    case Kind::Back: return "‹ Back";
    default: break;
  }
  // Kinds whose text depends on state have no case above and end here. The `default` also hides a
  // forgotten kind from the compiler, so a new row with a fixed text needs its own case, or the
  // page that draws it panics.
  kelo::panic(fmt::format("menu: row of kind {} has no item on its page", int(kind)));
}

// The Paused and Display pages draw their row lists (Menu::rows) in order, with the notes that go
// with some of the rows.
void Page::paused() {
  for (const MenuRow& r : rows_) {
    switch (r.kind) {
      case Kind::Setting: setting(r.setting_id()); break;
      case Kind::Unlock:
        // Only whether a first press is recorded matters here, not what the record holds.
        two_press(
            r.kind, m_.unlock_press.has_value(), "Unlock everything", "Press again to unlock everything",
            "This gives a gold medal on every test in both save files and unlocks every class, the bonus games and "
            "Plumeer. Zephlyn then restarts. It can't be undone by playing: your current save is kept as "
            "kelo.eep.before-unlock in the save folder, and \"Restore save from before unlock\" here puts it back.",
            m_.unlock_result, StatusLine::UnlockConfirm, StatusLine::UnlockResult);
        break;
      case Kind::Restore:
        two_press(r.kind, m_.restore_press.has_value(), "Restore save from before unlock",
                  "Press again to restore the old save",
                  "This puts back your save from before you first used Unlock everything. Anything you played since "
                  "then is lost. Zephlyn then restarts. Your current save is kept as kelo.eep.before-restore in the "
                  "save folder.",
                  m_.restore_result, StatusLine::RestoreConfirm, StatusLine::RestoreResult);
        break;
      case Kind::ExportSave:
        text_row(r.kind, host_.transfer_running() ? "Export save… (waiting)" : "Export save…");
        transfer_lines(r.kind);
        break;
      case Kind::ImportSave:
        // An import can lead to a restart, so this row takes the restarting suffix and the restart
        // failure as well as the transfer lines. The export row has the transfer lines only.
        text_row(r.kind, restart_row_text(r.kind, fixed_text(r.kind)));
        transfer_lines(r.kind);
        restart_failure(r.kind);
        break;
      case Kind::OpenSaveFolder:
        text_row(r.kind, fixed_text(r.kind));
        folder_status(r.kind);
        break;
      case Kind::Quit:
        // Quitting also takes two presses, but it has no explanation and no status line, so
        // `two_press` is not used.
        if (m_.quit_press) rich_row(r.kind, "Press again to quit", LIGHT_RED);
        else rich_row(r.kind, "Quit Zephlyn", std::nullopt);
        break;
      default: text_row(r.kind, fixed_text(r.kind)); break;
    }
  }
}

void Page::display() {
  // The prompt and the pending restart, with its row and its failure, stand above the rows.
  if (m_.prompt) {
    const std::size_t from = items_.size();
    coloured(fmt::format("Keep this resolution? Confirm to keep, reverting in {} s",
                         prompt_seconds_left(m_.prompt->deadline, host_.now())),
             YELLOW);
    tag(from, StatusLine::Prompt);
    space(2);
  }
  // The pending restart is recognised by its row being first in the list. The loop further down
  // skips this kind, so a restart row at any other position would not be drawn.
  if (!rows_.empty() && rows_.front().kind == Kind::RestartNow) {
    const std::size_t from = items_.size();
    coloured(fmt::format("Restart Zephlyn to apply: {}", fmt::join(m_.restart_changes(), ", ")), ORANGE);
    space(2);
    text_row(Kind::RestartNow, restart_row_text(Kind::RestartNow, fixed_text(Kind::RestartNow)));
    // Tagged before the failure line is added; tagging later would overwrite that line's
    // RestartError status with Restart.
    tag(from, StatusLine::Restart);
    space(2);
    // `restart_failure` makes the same test itself. It is repeated here so that the gap is added
    // only together with the line.
    if (m_.restart_failure && m_.restart_failure->row == Kind::RestartNow) {
      restart_failure(Kind::RestartNow);
      space(2);
    }
  }
  // Works because the page starts out empty and no ordinary row has been added yet: whatever is in
  // the list now belongs to the head. It has to stay before the loop.
  for (Item& it : items_) it.above_rows = true;
  for (const MenuRow& r : rows_) {
    if (r.kind == Kind::RestartNow) continue;
    if (r.kind == Kind::Setting) {
      setting(r.setting_id());
    } else {
      text_row(r.kind, fixed_text(r.kind));
      if (r.kind == Kind::OpenPacksFolder) folder_status(r.kind);
    }
  }
}

// The binding rows and the two reset rows are numbered by a running `index`, so their order here
// must match the order in `Menu::rows`. With three keyboard and two controller bindings, the
// keyboard takes 0 to 2, its reset 3, the controller 4 and 5, and its reset 6. The Switch 2
// setting and the back row are looked up instead.
void Page::controls() {
  capture_notice();
  label("Keyboard", Item::Style::Strong);
  const input::BindingMapRef key_map = input::key_map();
  const auto keys = input::key_binding_names(*key_map);
  const auto key_order = binding_row_order(keys);
  std::uint64_t index = 0;
  const BindingCapture& cap = m_.binding_capture;
  for (std::size_t i : key_order) {
    // `i` is the binding's place in the name list and `index` its place on the page. The capture
    // stores the former: if the display order starts with 2, the first row has `index` 0 but shows
    // the prompt when `cap.index` is 2.
    const bool capturing = cap.started && cap.device == DEVICE_KEYBOARD && cap.index == i;
    binding(index++, std::string(slot_display_name(keys[i].first)), input::key_binding_text(*key_map, keys[i].first),
            std::string(slot_role(keys[i].first)),
            capturing ? std::optional<std::string>("press a key… (Esc cancels)") : std::nullopt);
  }
  text_row_at(index++, "Reset keyboard to defaults");
  space(4);
  label("Controller", Item::Style::Strong);
  const auto last = input::last_pad_family();
  // With no controller known, the button names below fall back to those of the family Other.
  const input::PadFamily family = last ? last->second : input::PadFamily::Other;
  if (!last) weak("No controller connected. Plug one in: it works right away.", 14);
  else label(fmt::format("{} connected", last->first));
  const auto pads = input::gamepad_binding_names();
  for (std::size_t i : binding_row_order(pads)) {
    const bool capturing = cap.started && cap.device == DEVICE_GAMEPAD && cap.index == i;
    binding(index++, std::string(slot_display_name(pads[i].first)),
            split_binding_list(pads[i].second, [&](std::string_view b) { return pad_button_display_name(b, family); }),
            std::string(slot_role(pads[i].first)),
            capturing ? std::optional<std::string>("press a button… (5 s)") : std::nullopt);
  }
  weak("Stick: left stick", 14);
  weak(fmt::format("C buttons: right stick (C Up also {})", input::button_label(input::PAD_NORTH, family)), 14);
  // The last of the counted rows, so `index` is not advanced any more.
  text_row_at(index, "Reset gamepad to defaults");
  space(4);
  setting(SettingId::Switch2);
  // The Switch 2 status lines.
  const BleStatus ble = host_.ble_status();
  const std::optional<std::string_view> forced = host_.ble_forced_by();
  // This variable replaces all the other Switch 2 lines. Any other forcing source gets a note of
  // its own, and the connection state still follows.
  if (forced && *forced == "KELO_NO_INPUT") {
    weak("Controller input is turned off (KELO_NO_INPUT).", 14);
  } else {
    if (forced) weak(fmt::format("Set by {}; change it there.", *forced), 14);
    if (ble.enabled) {
      static constexpr std::string_view KINDS[3] = {"Joy-Con 2 (L)", "Joy-Con 2 (R)", "Pro Controller 2"};
      std::vector<std::string_view> connected;
      // `KINDS` and `ble.connected` share their index, so their orders must agree.
      for (std::size_t k = 0; k < 3; ++k)
        if (ble.connected[k]) connected.push_back(KINDS[k]);
      // A connected controller takes precedence over the adapter's state, so the searching hint
      // goes away as soon as one is connected, even if others are still to be paired.
      if (!connected.empty()) {
        weak(fmt::format("Connected: {}", fmt::join(connected, ", ")), 14);
      } else if (ble.adapter_status == 1) {
        weak("Searching… press the small Sync button on each controller.", 14);
        weak("Don't pair them in Windows Bluetooth settings: just press Sync.", 14);
      } else if (ble.adapter_status == 2) {
        weak("No Bluetooth found on this PC. Turn Bluetooth on, or add an adapter.", 14);
      } else {
        weak("Starting Bluetooth…", 14);
      }
    }
  }
  space(4);
  text_row(Kind::Back, "‹ Back");
}

void Page::split_screen() {
  capture_notice();
  for (const MenuRow& r : rows_) {
    // The back row is left for the end of the method, so that the gap comes before it.
    if (r.kind == Kind::Back) continue;
    if (r.kind == Kind::Setting) {
      setting(r.setting_id());
      if (r.setting_id() == SettingId::PlayerTwo) player_one_notice();
    } else if (r.kind == Kind::AssignPlayerTwo) {
      // The order of the cases matters: a running capture wins over everything, and split-screen
      // being off wins over a recent assignment. At 3.9 s after an assignment the row still names
      // the new controller; from 4 s on it shows the selected source again.
      if (m_.p2_capture) text_row(r.kind, "Press any button on player 2's controller (Esc cancels)");
      else if (!m_.split_screen) locked_row(r.kind, "Assign player 2…");
      else if (m_.p2_assigned && host_.now() - m_.p2_assigned->second < SHOW_ASSIGNED)
        text_row(r.kind, fmt::format("Player 2 now uses: {}", m_.p2_assigned->first));
      else text_row(r.kind, fmt::format("Assign player 2… ({})", m_.p2_sources.at(m_.p2_index).name));
    }
  }
  space(4);
  text_row(Kind::Back, "‹ Back");
}

void Page::overlay() {
  for (const MenuRow& r : rows_)
    if (r.kind == Kind::Setting) setting(r.setting_id());
  space(4);
  text_row(Kind::Back, "‹ Back");
}

void Page::footer() {
  const std::size_t from = items_.size();
  space(4);
  // A selection outside the list, as with an empty one, leaves out the help line; the key hints
  // and the version are still added.
  if (m_.selected < rows_.size()) {
    weak(std::string(row_help(rows_[m_.selected])), 14);
    // Each help once (the binding rows share theirs): the room is measured in every pass.
    std::vector<std::string_view>& room = items_.back().room_for;
    for (const MenuRow& r : rows_)
      if (std::find(room.begin(), room.end(), row_help(r)) == room.end()) room.push_back(row_help(r));
  }
  space(6);
  if (const auto last = input::last_pad_family()) {
    static constexpr std::string_view CONFIRM[4] = {"A", "Cross", "B", "South button"};
    static constexpr std::string_view BACK[4] = {"B", "Circle", "A", "East button"};
    // The family's number picks the entry in both tables, so their order must follow `PadFamily`.
    // The mask keeps the index within the four entries.
    const auto f = static_cast<std::size_t>(last->second) & 3;
    weak(
        fmt::format("Up/Down: Select   Left/Right: Change   Enter / {}: Confirm   Esc / {}: Back", CONFIRM[f], BACK[f]),
        13);
  } else {
    weak("Up/Down: Select   Left/Right: Change   Enter: Confirm   Esc: Back", 13);
  }
  label(version_line(), Item::Style::Small);
  // The flag covers everything added since `from`, the gaps included, so that the whole footer
  // goes to the fixed area.
  for (std::size_t i = from; i < items_.size(); ++i) items_[i].under_rows = true;
}

}  // namespace

// The footer comes after the page's own items, and the list is taken last. A `menu.page` without a
// case here would show the footer alone.
std::vector<PageItem> page_contents(Menu& menu, MenuHost& host) {
  Page page(menu, host);
  switch (menu.page) {
    case MenuPage::Paused: page.paused(); break;
    case MenuPage::Display: page.display(); break;
    case MenuPage::Controls: page.controls(); break;
    case MenuPage::SplitScreen: page.split_screen(); break;
    case MenuPage::Overlay: page.overlay(); break;
  }
  page.footer();
  return page.take();
}

// Finds the status lines that are new or have changed by comparing this pass with the one
// remembered in `menu.status_shown`, then remembers this pass. A line that disappears is
// forgotten, so it counts as new when it comes back.
void status_lines_shown(Menu& menu, const std::vector<PageItem>& items) {
  // Each line by its kind and its texts (the prompt's seconds count down and do not make it new).
  std::vector<std::pair<StatusLine, std::string>> shown;
  for (const PageItem& it : items) {
    if (it.status == StatusLine::None) continue;
    const auto line = std::find_if(shown.begin(), shown.end(), [&](const auto& s) { return s.first == it.status; });
    // Items with the same status are joined into one text, so a change in any of them makes the
    // line new: "Restart now" gaining "(restarting…)" brings the restart line into view again. The
    // reference is used before the next `emplace_back`, which could move the elements.
    std::string& text = line != shown.end() ? line->second : shown.emplace_back(it.status, std::string()).second;
    // The prompt keeps an empty text, so 9 s after 10 s compares equal and does not ask for
    // scrolling each second.
    if (it.status != StatusLine::Prompt) text += it.text;
  }
  if (menu.status_page != menu.page) {
    // A page that comes up shows its lines as far as its selected row leaves room for them.
    menu.status_reveal.clear();
    for (const auto& line : shown) menu.status_reveal.push_back(line.first);
    menu.status_with_page = true;
  } else {
    for (const auto& line : shown) {
      if (std::find(menu.status_shown.begin(), menu.status_shown.end(), line) != menu.status_shown.end()) continue;
      // Requests can stay in the list over several passes, so a line already waiting there is not
      // added twice.
      if (std::find(menu.status_reveal.begin(), menu.status_reveal.end(), line.first) == menu.status_reveal.end())
        menu.status_reveal.push_back(line.first);
      menu.status_with_page = false;
    }
  }
  // Replaced only after the comparison above, which needs the lines of the previous pass.
  menu.status_shown = std::move(shown);
  menu.status_page = menu.page;
}

void rows_drawn(Menu& menu, MenuHost& host) {
  // In its first half second the window settles (its height is measured, the scroll areas take
  // their sizes), and the selected row and the lines that appeared are kept in view in every pass
  // meanwhile.
  if (host.now() - menu.created >= std::chrono::milliseconds(500)) {
    menu.scroll_to_selection = false;
    menu.status_reveal.clear();
  }
}

}  // namespace zephlyn::menu
