// Native file dialogs: the user picks a file to open or a name to save under. The dialogs block
// their caller until the user has chosen, so callers run them on a thread of their own.
//
// On Linux the dialog is zenity, found in PATH and started with an argument vector (never through a
// shell), and owned by the program's window once there is one (set_owner_window). When it is
// missing, cannot open its window (no display), ends in an error or stays stopped (SIGSTOP) for a
// second (it is ended then), the answer says the dialog is unavailable and why, so the caller can say
// so or fall back to what it does without dialogs; only the user's own cancel is Cancelled. An owned
// dialog that shows no window, or whose window is gone while it lives on, is ended the same way
// (DIALOG_WINDOW_LIMITS), where the window manager lets its windows be seen; one whose window is up
// is waited for as long as the user takes.
#pragma once

#include "kelo_sys/dialog_owner.h"
#include "kelo_sys/process.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelo_sys::dialog {

struct Filter {
  std::string name;                     // "Helvane 64 save"
  std::vector<std::string> extensions;  // "eep", or "*" for every file
};

struct Request {
  std::string title;
  std::vector<Filter> filters;
  std::string suggested_name;  // for saving: the name the dialog starts with; empty for none
};

struct Answer {
  enum class Kind { Chosen, Cancelled, Unavailable } kind = Kind::Cancelled;
  std::filesystem::path path;  // when Chosen
  // When Unavailable: why there is no answer, in words fit for the user and the log ("zenity isn't
  // installed", "there is no display for zenity's window: cannot open display: :1", "zenity stopped
  // answering").
  std::string why;
  // When Unavailable: the dialog ran and ended, or was ended, without an answer (it stopped answering,
  // its window closed while it went on, it was killed or failed), so its window may have been up;
  // false when no window of it could be shown.
  bool ended_unanswered = false;
};

// An Unavailable answer as a log line says it: "no file dialog (zenity isn't installed)", or "the file
// dialog ended without an answer (zenity stopped answering)" for one that ran.
std::string no_answer_text(const Answer& answer);

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual Answer open_file(const Request& request) = 0;
  virtual Answer save_file(const Request& request) = 0;
};

// The window that dialogs belong to: the X11 id of the program's window, 0 for none (no window yet,
// or a window system without X ids, such as Wayland). A dialog started while it is set is modal and
// transient for it, so that the window manager keeps the dialog above it (fullscreen included) and
// gives the dialog the focus when the window is clicked; without one the dialog stands on its own.
// Any thread.
void set_owner_window(uint64_t x11_window);
uint64_t owner_window();

// The zenity arguments for a request (argv[0] included), for tests and the real dialogs alike; an
// owner (not 0) is handed over with --attach and makes the dialog modal.
std::vector<std::string> zenity_arguments(const Request& request, bool save, uint64_t owner = 0);

// The answer of a zenity run that ended (`gave_up`: why the owner's watch gave up on it, if it did),
// for tests and the real dialogs alike: its exit status, its output and its complaint on stderr, which
// is shown through the one escape.
Answer zenity_answer(const process::RunOutcome& run, std::optional<GaveUp> gave_up);

// How long an owned dialog may be without a window (see WindowLimits): a few seconds to show its
// first one, and a little for its end once its window is gone (the answer is written and the program
// ends at once after a choice).
inline constexpr WindowLimits DIALOG_WINDOW_LIMITS{5'000'000'000, 2'000'000'000};
// The limits the system's dialogs use from now on, for tests that need not wait seconds.
void set_window_limits(WindowLimits limits);

// The system's dialogs.
FileDialogs& system_dialogs();

}  // namespace kelo_sys::dialog
