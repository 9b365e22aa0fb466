// "Export save..." and "Import save...": the save copied to a file the user picks, or replaced by
// one. The file dialogs block, so each transfer runs on a worker thread of its own; the worker leaves
// its outcome in a process-wide slot that the window takes on its next redraw.
#pragma once

#include "kelo_sys/dialog.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace zephlyn::save_transfer {

enum class Direction { Export, Import };

struct Cancelled {};
struct Exported {
  std::string path;  // the chosen file, as shown to the user
};
struct Imported {};
struct Failed {
  std::string text;  // shown to the user unchanged
};
using SaveTransferResult = std::variant<Cancelled, Exported, Imported, Failed>;

// The slot the worker fills and the window empties. A new outcome replaces one still waiting.
void put_result(SaveTransferResult result);
std::optional<SaveTransferResult> take_result();

// Which transfer runs, if any. Only the row that starts a worker moves it away from Idle, and only
// from Idle; the window sets it back when it takes the outcome.
enum class Running { Idle, Export, Import };
Running running();
// Idle -> the direction's state; false (and no change) when a transfer already runs.
bool try_start(Direction direction);
void set_idle();

// Files larger than this are refused before they are read.
inline constexpr uint64_t IMPORT_READ_LIMIT = 65536;

// The dialogs' requests.
kelo_sys::dialog::Request export_request();
kelo_sys::dialog::Request import_request();

// The worker's body: the dialog, then the copy or the import; the outcome goes to the slot.
void run(Direction direction, kelo_sys::dialog::FileDialogs& dialogs = kelo_sys::dialog::system_dialogs());

// Starts run on a new thread that nobody waits for, when try_start allows it; false when a transfer
// already runs.
bool start(Direction direction, kelo_sys::dialog::FileDialogs& dialogs = kelo_sys::dialog::system_dialogs());

}  // namespace zephlyn::save_transfer
