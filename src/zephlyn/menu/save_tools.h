// The pause menu's save tools over the real save: Unlock everything and Restore (zephlyn/unlock/unlock.h),
// export and import on their worker (zephlyn/save_transfer.h), and the window's taking of a
// transfer's outcome into the menu.
#pragma once

#include "kelo_sys/dialog.h"
#include "zephlyn/menu/host.h"

namespace zephlyn::menu {

class MenuSaveTools final : public SaveTools {
 public:
  explicit MenuSaveTools(kelo_sys::dialog::FileDialogs& dialogs = kelo_sys::dialog::system_dialogs(),
                         sys::Spawner spawner = sys::spawn_restarted)
      : dialogs_(dialogs), spawner_(std::move(spawner)) {}
  // The host whose settings save runs before a restart; set once the host exists.
  void attach(MenuHost& host) { host_ = &host; }

  void unlock_everything(Menu& menu) override;
  void restore_save(Menu& menu) override;
  bool start_transfer(TransferDirection direction) override;
  bool transfer_running() override;

  // The window's redraw: takes a waiting transfer outcome (setting the transfer idle) and shows it
  // as the menu's status text; an import restarts the program. False when there was none.
  bool take_transfer_outcome(Menu& menu);

 private:
  kelo_sys::dialog::FileDialogs& dialogs_;
  sys::Spawner spawner_;
  MenuHost* host_ = nullptr;
};

}  // namespace zephlyn::menu
