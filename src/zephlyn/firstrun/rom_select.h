// The ROM-needed screen: shown when a windowed run starts without a ROM and without file dialogs. It
// says which file is needed and where to put it, tries a file dropped onto the window, and runs the
// runtime's search again on Check again. Once a ROM is accepted the window goes on to the game (or
// the first run).
#pragma once

#include "zephlyn/firstrun/screen.h"
#include "zephlyn/link/events.h"
#include "zephlyn/sys/sys.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zephlyn::firstrun {

struct RomSelect {
  ScreenGui gui;                                 // its pointer events, painter, clock, context and zoom
  std::optional<std::filesystem::path> folder;   // where the user is asked to copy the ROM
  std::optional<std::string> status;             // the last problem, in the error colour
  std::optional<std::filesystem::path> dropped;  // a file waiting to be tried
  // Shows the folder; an opener that fails later wakes the window, whose next frame says so (only the
  // newest opener's failure: the button used again waits for its new one).
  sys::FolderOpener opener{[] { link::send_event(link::AppEvent::Redraw{}); }};
  int checks = 0;  // the Check agains that found no ROM, counted on the screen
  bool check_again_requested = false;
  bool open_folder_requested = false;
  bool quit_requested = false;
  bool shot_taken = false;

  // The folder: APPIMAGE's parent when it has one, else the executable's folder; the dropped file:
  // KELO_DROP_ROM's value when it is set.
  static std::unique_ptr<RomSelect> make();

  // A primary-button press or release at window coordinates; the caller requests a redraw.
  void pointer_event(float x, float y, float scale, bool pressed) { gui.pointer_button(x, y, scale, pressed); }
};

// The most lines of status text the screen keeps room for above its buttons, whether a status is
// shown or not, so that the buttons stay where they are when one comes.
inline constexpr int STATUS_LINES = 3;
// The least space above the screen's title, in points, and the least share of their height the gaps
// between its parts keep in a window too low for them.
inline constexpr float TOP_LEAST = 8;
inline constexpr float GAPS_LEAST = 0.25f;

// The screen's content and its row of buttons; each button sets its request.
struct WelcomeRequests {
  bool& check_again;
  bool& open_folder;
  bool& quit;
};
void welcome_screen(const ScreenGui& ui, const std::optional<std::filesystem::path>& folder,
                    const std::optional<std::string>& status, const WelcomeRequests& requests);
void welcome_buttons(const ScreenGui& ui, const std::optional<std::filesystem::path>& folder,
                     const WelcomeRequests& requests);

// What a frame of the screen came to.
enum class RomFrame { Waiting, Accepted, Quit };

// One frame of the screen (the dropped file, Check again, the GUI pass, the first frame's shot,
// present). An accepted ROM wins over a quit asked in the same frame, so a drop is never lost.
RomFrame rom_select_frame(RomSelect& screen, window::Gfx& gfx, bool& redraw);

}  // namespace zephlyn::firstrun
