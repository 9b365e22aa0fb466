// Native file dialogs: the user picks a file to open or a name to save under. The dialogs block
// their caller until the user has chosen, so callers run them on a thread of their own.
//
// On Linux the dialog is zenity, found in PATH and started with an argument vector (never through a
// shell). When it is missing, cannot open its window (no display) or ends in an error, the answer
// says the dialog is unavailable and why, so the caller can say so or fall back to what it does
// without dialogs; only the user's own cancel is Cancelled.
#pragma once

#include <filesystem>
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
  // When Unavailable: why no dialog could be shown, in words fit for the user and the log
  // ("zenity isn't installed", "there is no display for zenity's window: cannot open display: :1").
  std::string why;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual Answer open_file(const Request& request) = 0;
  virtual Answer save_file(const Request& request) = 0;
};

// The zenity arguments for a request (argv[0] included), for tests and the real dialogs alike.
std::vector<std::string> zenity_arguments(const Request& request, bool save);

// The system's dialogs.
FileDialogs& system_dialogs();

}  // namespace kelo_sys::dialog
