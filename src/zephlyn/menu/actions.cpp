// Performing the selected row: page links, captures, resets, folders, the two-press rows, the
// restart, Move HUD and the save tools.
#include <fmt/format.h>

#include <algorithm>

#include "kelo_base/printable.h"

#include "zephlyn/input/publish.h"
#include "zephlyn/menu/host.h"
#include "zephlyn/menu/lists.h"
#include "zephlyn/menu/model.h"
#include "zephlyn/menu/setting_rows.h"
#include "zephlyn/unlock/unlock.h"

namespace zephlyn::menu {
namespace {

using Kind = MenuRow::Kind;

// Whole seconds from `then` to `now`.
std::int64_t whole_seconds(Instant then, Instant now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

// The menu's side of a restart: its settings saved first.
class MenuRestart final : public sys::RestartHost {
 public:
  MenuRestart(Menu& menu, MenuHost& host) : menu_(menu), host_(host) {}
  void save_settings() override { menu_.save(host_, /*before_restart=*/true); }

 private:
  Menu& menu_;
  MenuHost& host_;
};

// The two-press rule: a first press within the window (in whole seconds) confirms, else arms.
bool confirmed(std::optional<Instant>& press, Instant now, std::int64_t window_s) {
  if (press && whole_seconds(*press, now) < window_s) {
    press.reset();
    return true;
  }
  press = now;
  return false;
}

}  // namespace

void Menu::start_restart(MenuHost& host, MenuRow::Kind row, std::optional<std::string> notice, std::string done,
                         std::string kept) {
  if (restarting) return;
  restart_failure.reset();
  MenuRestart saving(*this, host);
  std::shared_ptr<sys::RestartUnderWay> wait = host.begin_restart(saving, std::move(notice));
  restarting = Restarting{row, std::move(done), std::move(kept), std::move(wait)};
}

std::optional<Menu::RestartEnd> Menu::take_restart_outcome() {
  if (!restarting) return std::nullopt;
  std::optional<kelo::Status> outcome = restarting->wait->take_outcome();
  if (!outcome) return std::nullopt;
  const Restarting ended = std::move(*std::exchange(restarting, std::nullopt));
  if (*outcome) {
    // The new run holds the lock: this one ends, through the open menu's closing steps or at once.
    open = false;
    exit_after_restart = true;
    return RestartEnd::Started;
  }
  const std::string& why = outcome->error();
  restart_failure =
      RestartFailure{ended.row, ended.done.empty() ? why : unlock::restart_failed_text(ended.done, why, ended.kept)};
  return RestartEnd::Failed;
}

void Menu::reset_defaults(MenuHost& host) { reset_rows(*this, host); }

void Menu::show_folder(MenuHost& host, MenuRow::Kind row, const std::filesystem::path& folder) {
  folder_status.reset();
  std::erase_if(folders_shown, [&](const FolderShown& f) { return f.row == row; });
  // The opener reports its failure on stderr; the row says it too, with the path to go to by hand:
  // at once when it cannot be started, else once it has ended with one (take_folder_failures).
  if (kelo::Result<sys::OpenerId> shown = host.open_folder(folder); !shown)
    folder_status = FolderStatus{row, sys::folder_not_shown(shown.error(), folder)};
  else folders_shown.push_back({row, *shown});
}

std::vector<Menu::FolderStatus> Menu::take_folder_failures(MenuHost& host) {
  std::vector<FolderStatus> said;
  for (const sys::OpenerFailure& failure : host.folder_failures()) {
    const auto shown = std::find_if(folders_shown.begin(), folders_shown.end(),
                                    [&](const FolderShown& f) { return f.opener == failure.opener; });
    // An opener of a row used again since then says nothing: the row waits for its new one.
    if (shown == folders_shown.end()) continue;
    folder_status = FolderStatus{shown->row, sys::folder_not_shown(failure.why, failure.path)};
    said.push_back(*folder_status);
    folders_shown.erase(shown);
  }
  return said;
}

void Menu::activate(MenuHost& host) {
  // A pending "Keep this resolution?" is answered with keep.
  keep_prompt();
  // The selected row, if the list still has it.
  const std::vector<MenuRow> list = rows();
  if (selected >= list.size()) return;
  const MenuRow row = list[selected];
  // Any other row ends a running key or pad capture.
  if (row.kind != Kind::Binding && row.kind != Kind::AssignPlayerTwo && (binding_capture.started || p2_capture)) {
    stop_key_capture(host);
    stop_pad_capture(host);
  }
  // Any other row cancels the first press of a two-press action.
  if (row.kind != Kind::Quit) quit_press.reset();
  if (row.kind != Kind::Unlock) unlock_press.reset();
  if (row.kind != Kind::Restore) restore_press.reset();

  const Instant now = host.now();
  const MenuPage from = page;
  auto go_to = [&](MenuPage to) {
    remembered = row;
    page = to;
    selected = 0;
    scroll_to_selection = true;
    restore_page_height();
  };
  switch (row.kind) {
    case Kind::Setting:
      if (row.setting_id() == SettingId::DisplayMode) apply_display_mode = true;
      else if (row.setting_id() == SettingId::Resolution) apply_resolution = true;
      else change_value(host, +1, true);
      break;
    case Kind::Binding: {
      const auto names = row.payload == DEVICE_KEYBOARD ? input::key_binding_names() : input::gamepad_binding_names();
      if (row.index >= names.size()) break;
      stop_key_capture(host);
      if (row.payload == DEVICE_GAMEPAD) host.arm_key_capture();
      capture_message.reset();
      binding_capture = BindingCapture{now, names[row.index].first, row.index, row.payload};
      break;
    }
    case Kind::ResetBindings:
      if (row.payload == DEVICE_KEYBOARD) input::set_key_overrides({});
      else input::set_gamepad_overrides({});
      break;
    case Kind::AssignPlayerTwo:
      if (!split_screen) break;
      host.arm_pad_capture();
      capture_message.reset();
      p2_assigned.reset();
      p2_capture = now;
      break;
    case Kind::Resume: open = false; break;
    case Kind::DisplayPage: go_to(MenuPage::Display); break;
    case Kind::ControlsPage: go_to(MenuPage::Controls); break;
    case Kind::SplitPage: go_to(MenuPage::SplitScreen); break;
    case Kind::OverlayPage: go_to(MenuPage::Overlay); break;
    case Kind::Back: reselect_row(); break;
    case Kind::ResetDefaults: reset_defaults(host); break;
    case Kind::OpenSaveFolder: show_folder(host, row.kind, host.data_dir()); break;
    case Kind::OpenPacksFolder: {
      const std::filesystem::path packs = host.data_dir() / "packs";
      if (kelo::Status made = host.create_folder(packs); !made)
        host.print(fmt::format("[settings] could not create {}: {}", kelo::printable(packs), made.error()));
      show_folder(host, row.kind, packs);
      break;
    }
    case Kind::Quit:
      if (confirmed(quit_press, now, 3)) {
        quit = true;
        open = false;
      }
      break;
    case Kind::RestartNow: start_restart(host, row.kind); break;
    case Kind::MoveHud:
      move_hud = true;
      reopen_at = row;
      open = false;
      break;
    case Kind::Unlock:
      if (host.saving_disabled() || restarting) break;
      if (confirmed(unlock_press, now, 15)) host.unlock_everything(*this);
      else unlock_result.reset();
      refresh_unlock_backup(host);
      break;
    case Kind::Restore:
      if (host.saving_disabled() || restarting) break;
      if (confirmed(restore_press, now, 15)) host.restore_save(*this);
      else restore_result.reset();
      refresh_unlock_backup(host);
      break;
    case Kind::ExportSave:
    case Kind::ImportSave:
      if (row.kind == Kind::ImportSave && restarting) break;
      transfer_status.reset();
      if (host.start_transfer(row.kind == Kind::ExportSave ? TransferDirection::Export : TransferDirection::Import))
        transfer_row = row.kind;
      break;
  }
  // What the row changed may add or remove rows above it ("Reset to defaults" and "Restart now", an
  // unlock's "Restore save from before unlock").
  if (page == from) keep_selected(row);
}

}  // namespace zephlyn::menu
