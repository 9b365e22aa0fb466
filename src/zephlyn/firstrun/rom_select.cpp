#include "zephlyn/firstrun/rom_select.h"

#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_platform/pi_rom.h"
#include "zephlyn/env.h"
#include "zephlyn/firstrun/rom.h"
#include "zephlyn/hle/hle.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/sys/sys.h"
#include "zephlyn/window/gfx.h"
#include "zephlyn/window/pass.h"

#include <fmt/format.h>

#include <cfloat>
#include <cstdio>

namespace zephlyn::firstrun {

namespace fs = std::filesystem;

std::unique_ptr<RomSelect> RomSelect::make() {
  auto s = std::make_unique<RomSelect>();
  s->folder = rom_folder();
  if (std::optional<std::string> drop = env::raw("KELO_DROP_ROM")) s->dropped = fs::path(*drop);
  return s;
}

void welcome_buttons(const ScreenGui& ui, const std::optional<fs::path>& folder, const WelcomeRequests& requests) {
  const float lead = std::max(ui.available_width() - (folder ? 366.0f : 234.0f), 0.0f) / 2;
  std::vector<ScreenGui::Button> row{{"Check again", 120}};
  if (folder) row.push_back({"Open folder", 120});
  row.push_back({"Quit", 90});
  const int clicked = ui.buttons(lead, row);
  if (clicked == 0) requests.check_again = true;
  if (folder && clicked == 1) requests.open_folder = true;
  if (clicked == int(row.size()) - 1) requests.quit = true;
}

void welcome_screen(const ScreenGui& ui, const std::optional<fs::path>& folder,
                    const std::optional<std::string>& status, const WelcomeRequests& requests) {
  // Everything under the top space: the gaps between the parts `gaps` times their height, the status
  // at most `status_most` points tall.
  const auto body = [&](float gaps, float status_most) {
    ui.text("Welcome to Zephlyn", 26, STRONG_TEXT);
    ui.text("Your game file (ROM) is needed", 16, WEAK_TEXT);
    ui.space(20 * gaps);
    ui.text(
        "Zephlyn plays your own copy of Helvane 64: the game file (ROM) you made from your cartridge, a .z64, .n64 "
        "or .v64 file, or a .zip containing one. Only the US version works.",
        BODY_SIZE, NORMAL_TEXT);
    ui.space(12 * gaps);
    ui.text("Drag the file onto this window.", 17, STRONG_TEXT);
    ui.space(8 * gaps);
    if (folder) {
      ui.text("Or copy it into this folder and choose Check again:", BODY_SIZE, NORMAL_TEXT);
      ui.text(kelo::printable(*folder), 14, NORMAL_TEXT, true);
    } else {
      ui.text("Or copy it next to the Zephlyn program and choose Check again.", BODY_SIZE, NORMAL_TEXT);
    }
    // The status line's room is there with or without a status, so a click on a button that brought
    // one finds the button again at the same place.
    ui.space(12 * gaps);
    ui.text_in_room(status.value_or(""), BODY_SIZE, ERROR_COLOUR, STATUS_LINES, status_most);
    ui.space(20 * gaps);
    welcome_buttons(ui, folder, requests);
    ui.space(8 * gaps);
    ui.text("Enter = Check again, Esc = Quit", 12, WEAK_TEXT);
  };
  // So that every line stays in the window: the space above takes its share of the height only where
  // the rest fits under it, else what the rest leaves, down to its least; where the rest does not fit
  // even then, the gaps between the parts narrow, down to their least; and where it still does not,
  // the status gives up its last lines. A status longer than the room kept for it takes what it needs
  // from the space above first, so that the buttons stay where they were while there is space to take.
  const float avail = ui.available_height();
  const float spacing = ui.measure([&] { ui.space(0); });
  const float needed = ui.measure([&] { body(1, FLT_MAX); });
  const float gapless = ui.measure([&] { body(0, FLT_MAX); });
  const auto status_room = [&](std::string_view text) {
    return ui.measure([&] { ui.text_in_room(text, BODY_SIZE, ERROR_COLOUR, STATUS_LINES); });
  };
  const float status_height = status_room(status.value_or(""));
  const float beyond_room = status_height - status_room("");
  const float room = avail - spacing - TOP_LEAST;
  const float gaps =
      needed <= room || needed <= gapless ? 1.0f : std::max((room - gapless) / (needed - gapless), GAPS_LEAST);
  const float rest = gapless + gaps * (needed - gapless);
  ui.space(std::max(std::min(0.18f * avail - beyond_room, avail - spacing - rest), TOP_LEAST));
  body(gaps, status_height - std::max(rest - room, 0.0f));
}

RomFrame rom_select_frame(RomSelect& s, window::Gfx& gfx, bool& redraw) {
  const window::PassTarget target = surface_target(gfx);
  bool accepted = false;
  if (std::optional<fs::path> dropped = std::exchange(s.dropped, std::nullopt)) {
    kelo::Expected<fs::path, RomRefusal> tried = try_rom_file(*dropped);
    if (tried) {
      settings::stderr_line(fmt::format("ROM: {}", kelo::printable(*tried)));
      accepted = true;
    } else {
      s.status = tried.error().text;
    }
  }
  if (!accepted && std::exchange(s.check_again_requested, false)) {
    std::vector<kelo_platform::pi::RefusedRom> refused;
    kelo_rom::Result<fs::path> found = kelo_platform::pi::load_rom(std::nullopt, refused);
    if (found) {
      settings::stderr_line(fmt::format("ROM: {}", kelo::printable(*found)));
      accepted = true;
    } else {
      settings::stderr_line(fmt::format("[kelo] ROM scan: {}", found.error().text()));
      s.status = no_usable_rom_text(++s.checks, s.folder, refused);
    }
  }
  if (!accepted) {
    // The folder, asked for by the last frame; an opener that ended with a failure since says so.
    if (std::exchange(s.open_folder_requested, false) && s.folder) {
      if (kelo::Result<sys::OpenerId> shown = s.opener.open(*s.folder); !shown)
        s.status = sys::folder_not_shown(shown.error(), *s.folder);
    }
    if (std::optional<sys::OpenerFailure> f = s.opener.take_newest_failure())
      s.status = sys::folder_not_shown(f->why, f->path);
    s.gui.set_zoom(screen_zoom(gfx.config.height, gfx.scale_factor()));
    const WelcomeRequests requests{s.check_again_requested, s.open_folder_requested, s.quit_requested};
    s.gui.frame(target, [&] { welcome_screen(s.gui, s.folder, s.status, requests); });
    if (s.check_again_requested || s.open_folder_requested || s.quit_requested || s.dropped) redraw = true;
    if (!std::exchange(s.shot_taken, true) && shots_wanted(gfx))
      hle::window_shot(target.device, target.texture, "tmp/win_setup_rom.png");
  }
  // An accepted ROM is presented as the texture holds it, without a pass.
  present(gfx, target);
  if (accepted) return RomFrame::Accepted;
  return s.quit_requested ? RomFrame::Quit : RomFrame::Waiting;
}

}  // namespace zephlyn::firstrun
