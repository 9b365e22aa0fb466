#include "zephlyn/menu/save_tools.h"

#include "zephlyn/save_transfer.h"
#include "zephlyn/unlock/unlock.h"

#include "kelo_base/panic.h"

#include <fmt/format.h>

#include <utility>

namespace zephlyn::menu {

namespace {

// The menu as the unlock and the restore see it.
class ToolsView final : public unlock::SaveToolsMenu {
 public:
  ToolsView(Menu& menu, MenuHost& host) : menu_(menu), host_(host) {}
  void clear_unlock_confirmation() override { menu_.unlock_press.reset(); }
  void clear_restore_confirmation() override { menu_.restore_press.reset(); }
  void set_unlock_result(std::optional<std::string> text) override { menu_.unlock_result = std::move(text); }
  void set_restore_result(std::optional<std::string> text) override { menu_.restore_result = std::move(text); }
  void restart_on_the_new_save(unlock::Tool tool, std::string notice, std::string done, std::string kept) override {
    menu_.start_restart(host_, tool == unlock::Tool::Unlock ? MenuRow::Kind::Unlock : MenuRow::Kind::Restore,
                        std::move(notice), std::move(done), std::move(kept));
  }

 private:
  Menu& menu_;
  MenuHost& host_;
};

save_transfer::Direction direction_of(TransferDirection d) {
  return d == TransferDirection::Export ? save_transfer::Direction::Export : save_transfer::Direction::Import;
}

}  // namespace

MenuHost& MenuSaveTools::host() {
  if (!host_) kelo::panic("menu: the save tools were used before their host was attached");
  return *host_;
}

void MenuSaveTools::unlock_everything(Menu& menu) {
  ToolsView view(menu, host());
  unlock::unlock_everything(view);
}

void MenuSaveTools::restore_save(Menu& menu) {
  ToolsView view(menu, host());
  unlock::restore_save(view);
}

bool MenuSaveTools::start_transfer(TransferDirection direction) {
  return save_transfer::start(direction_of(direction), dialogs_);
}

bool MenuSaveTools::transfer_running() { return save_transfer::running() != save_transfer::Running::Idle; }

std::optional<MenuSaveTools::Taken> MenuSaveTools::take_transfer_outcome(Menu& menu) {
  auto outcome = save_transfer::take_result();
  if (!outcome) return std::nullopt;
  save_transfer::set_idle();
  // Whether the rows, and so the status text under them, are on screen.
  const bool shown = menu.open;
  Taken taken;
  if (std::holds_alternative<save_transfer::Cancelled>(*outcome)) {
    menu.transfer_status.reset();
  } else if (auto* exported = std::get_if<save_transfer::Exported>(&*outcome)) {
    menu.transfer_status = Menu::TransferStatus{fmt::format("Save exported to {}.", exported->path), false};
  } else if (auto* failed = std::get_if<save_transfer::Failed>(&*outcome)) {
    menu.transfer_status = Menu::TransferStatus{failed->text, true};
  } else {
    // Imported: the new save is in place and the game's own writes are ignored; start again on it,
    // and the new run says so. The restart's end is taken in a later redraw.
    menu.transfer_status.reset();
    menu.start_restart(host(), menu.transfer_row, "Save imported.", "Save imported", "The imported save is in place");
  }
  if (!shown && menu.transfer_status) taken.toast = menu.transfer_status->text;
  return taken;
}

}  // namespace zephlyn::menu
