// Where the ROM comes from at start-up: the command line, KELO_ROM, the path remembered in kelo.toml,
// the runtime's own search and, in interactive mode, the welcome box and the file dialog. A picked or
// dropped file is checked (and remembered when it is accepted) by try_rom_file; rom_problem_text says
// in a player's words what is wrong with a refused one.
#pragma once

#include "kelo_base/expected.h"
#include "kelo_platform/pi_rom.h"
#include "kelo_rom/error.h"
#include "kelo_sys/dialog.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zephlyn::firstrun {

// The result of the choice: the ROM is loaded (its path); no ROM and no file dialog (the window
// shows the ROM-needed screen); or no ROM, with the error and its causes.
struct RomChoice {
  struct Path {
    std::filesystem::path path;
  };
  struct None {};
  struct Error {
    kelo_rom::Error error;
  };
  std::variant<Path, None, Error> value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

// A refused file: the title and text of the box (or the status line) that says why.
struct RomRefusal {
  std::string title;
  std::string text;
};

// The choice, once, on the main thread before any window exists.
RomChoice choose_rom(const std::optional<std::filesystem::path>& arg,
                     kelo_sys::dialog::FileDialogs& dialogs = kelo_sys::dialog::system_dialogs());
// The welcome box and the file dialog, until a usable file or a cancel (which ends the process with
// code 0). `remembered_gone`: a remembered ROM was there but is unusable. `refused`: the files the
// search looked at and could not use, which the box names with why, as the ROM-needed screen does
// (a player who put a file next to the program, as the box's tip says, learns why it was not found).
// RomChoice::None when KELO_NO_FILE_DIALOG is set or no dialog can be shown.
RomChoice ask_for_rom(bool remembered_gone, kelo_sys::dialog::FileDialogs& dialogs = kelo_sys::dialog::system_dialogs(),
                      const std::vector<kelo_platform::pi::RefusedRom>& refused = {});
// The folder the player is asked to put the ROM in, one the search looks in: APPIMAGE's folder when
// that is set, else the program's own; none when neither is known.
std::optional<std::filesystem::path> rom_folder();
// Reads and checks a picked or dropped file; an accepted one is remembered as [rom] path, put into
// the runtime's ROM slot and returned as an absolute path.
kelo::Expected<std::filesystem::path, RomRefusal> try_rom_file(const std::filesystem::path& path);
// What is wrong with a refused file in a player's words; none for a zip or a file that cannot be read.
std::optional<std::string> rom_problem_text(const std::filesystem::path& path);
// What the ROM-needed screen says when its `check`-th Check again found no usable ROM: the check's
// number, so that each press shows that it looked, then each file the search looked at, named by its
// name when it lies in `folder` (else by its path) with why it was refused in a dropped file's words.
std::string no_usable_rom_text(int check, const std::optional<std::filesystem::path>& folder,
                               const std::vector<kelo_platform::pi::RefusedRom>& refused);
// The files of no_usable_rom_text, each on a line of its own (after a line break), told once each;
// past `at_most` of them, one line says how many more there are.
std::string refused_lines(const std::optional<std::filesystem::path>& folder,
                          const std::vector<kelo_platform::pi::RefusedRom>& refused, size_t at_most = SIZE_MAX);
// "No game file chosen": the stderr line, the box, exit code 0.
[[noreturn]] void no_rom_chosen();

}  // namespace zephlyn::firstrun
