// The pause menu's save tools over the real save: Unlock everything and Restore (zephlyn/unlock/unlock.h),
// export and import on their worker (zephlyn/save_transfer.h), and the window's taking of a
// transfer's outcome into the menu, in every redraw whether the menu is open or not.
#pragma once

#include "kelo_sys/dialog.h"
#include "zephlyn/menu/host.h"

#include <optional>
#include <string>

namespace zephlyn::menu {

class MenuSaveTools final : public SaveTools {
 public:
  explicit MenuSaveTools(kelo_sys::dialog::FileDialogs& dialogs = kelo_sys::dialog::system_dialogs())
      : dialogs_(dialogs) {}
  // The host whose restart the tools begin once they have replaced the save; set once the host exists.
  void attach(MenuHost& host) { host_ = &host; }

  void unlock_everything(Menu& menu) override;
  void restore_save(Menu& menu) override;
  bool start_transfer(TransferDirection direction) override;
  bool transfer_running() override;

  // What the window does with a taken outcome beyond the menu's status text.
  struct Taken {
    // The status text again, for a toast: the menu is closed, so its rows are not on screen.
    std::optional<std::string> toast;
  };
  // Every game redraw, menu open or not: takes a waiting transfer outcome (setting the transfer
  // idle) into the menu's status text; an import begins the restart on the imported save. None when
  // there was none.
  std::optional<Taken> take_transfer_outcome(Menu& menu);

 private:
  MenuHost& host();

  kelo_sys::dialog::FileDialogs& dialogs_;
  MenuHost* host_ = nullptr;
};

}  // namespace zephlyn::menu
