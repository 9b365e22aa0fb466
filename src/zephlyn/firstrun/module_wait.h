// The window's wait for the start's lookup of the cache's module, which waits for the toolchain's
// version: until the lookup has its module, the window shows a screen that says Zephlyn is starting
// and, once the wait has taken TOOLCHAIN_WAIT_NOTICE, what it waits for and for how long at most (said
// on stderr too). Then the window goes on to the game, or to the first run.
#pragma once

#include "zephlyn/firstrun/module_lookup.h"
#include "zephlyn/firstrun/screen.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zephlyn::window {
struct Gfx;
}

namespace zephlyn::firstrun {

class ModuleWait {
 public:
  ScreenGui gui;  // its painter, clock, context and zoom

  explicit ModuleWait(std::shared_ptr<ModuleLookup> lookup) : lookup_(std::move(lookup)) {}

  // Looks at the lookup without waiting; true once it has its module (module() holds it). The wait,
  // once told (on stderr by the lookup), is the screen's notice.
  bool poll();
  const std::optional<std::filesystem::path>& module() const { return lookup_->module(); }
  const std::string& notice() const { return notice_; }
  // One frame into the window; the first with the notice is written to "tmp/win_setup_version.png"
  // when the screens write their shots.
  void redraw(window::Gfx& gfx);

 private:
  std::shared_ptr<ModuleLookup> lookup_;
  std::string notice_;
  bool shot_taken_ = false;
};

// The screen's content: its heading, then the notice (none while it is empty) and what follows the
// wait.
void module_wait_screen(const ScreenGui& ui, std::string_view notice);

}  // namespace zephlyn::firstrun
