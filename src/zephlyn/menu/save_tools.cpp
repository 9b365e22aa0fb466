#include "zephlyn/menu/save_tools.h"

#include "zephlyn/save_transfer.h"
#include "zephlyn/unlock/unlock.h"

#include <fmt/format.h>

#include <utility>

namespace zephlyn::menu {

namespace {

// The menu as the unlock and the restore see it.
class ToolsView final : public unlock::SaveToolsMenu {
 public:
  ToolsView(Menu& menu, MenuHost* host) : menu_(menu), host_(host) {}
  void save_settings() override {
    if (host_) menu_.save(*host_);
  }
  void restart_started() override {
    menu_.open = false;
    menu_.exit_after_restart = true;
  }
  void set_pending_notice(std::string text) override { menu_.restart_error = std::move(text); }
  void clear_unlock_confirmation() override { menu_.unlock_press.reset(); }
  void clear_restore_confirmation() override { menu_.restore_press.reset(); }
  void set_unlock_result(std::optional<std::string> text) override { menu_.unlock_result = std::move(text); }
  void set_restore_result(std::optional<std::string> text) override { menu_.restore_result = std::move(text); }
  bool exit_after_restart() const override { return menu_.exit_after_restart; }
  std::optional<std::string> take_restart_error() override { return std::exchange(menu_.restart_error, std::nullopt); }

 private:
  Menu& menu_;
  MenuHost* host_;
};

save_transfer::Direction direction_of(TransferDirection d) {
  return d == TransferDirection::Export ? save_transfer::Direction::Export : save_transfer::Direction::Import;
}

}  // namespace

void MenuSaveTools::unlock_everything(Menu& menu) {
  ToolsView view(menu, host_);
  unlock::unlock_everything(view, spawner_);
}

void MenuSaveTools::restore_save(Menu& menu) {
  ToolsView view(menu, host_);
  unlock::restore_save(view, spawner_);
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
    // and the new run says so.
    ToolsView view(menu, host_);
    auto command = sys::relaunch_command();
    if (command) command->notice = "Save imported.";
    sys::restart(view, command, spawner_);
    if (menu.exit_after_restart) {
      taken.exit_now = !shown;
    } else {
      const std::string why = std::exchange(menu.restart_error, std::nullopt).value_or("Couldn't restart");
      menu.transfer_status = Menu::TransferStatus{
          unlock::restart_failed_text("Save imported", why, "The imported save is in place"), true};
    }
  }
  if (!shown && !taken.exit_now && menu.transfer_status) taken.toast = menu.transfer_status->text;
  return taken;
}

}  // namespace zephlyn::menu
