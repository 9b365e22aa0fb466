// Save export and import on a worker thread (see save_transfer.h).
#include "zephlyn/save_transfer.h"

#include "kelo_base/printable.h"
#include "kelo_platform/eeprom.h"
#include "kelo_sys/files.h"
#include "kelo_sys/thread.h"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

namespace zephlyn::save_transfer {

namespace {

std::mutex result_lock;
std::optional<SaveTransferResult> result_slot;
std::mutex running_lock;
Running running_state = Running::Idle;

const kelo_sys::dialog::Filter SAVE_FILTER{"Helvane 64 save", {"eep"}};

// No answer from the dialog, said on stderr and as the row's text rather than passed over like a
// cancel: either no dialog could be shown, or the dialog ran and ended without an answer.
SaveTransferResult no_answer(const kelo_sys::dialog::Answer& answer, Direction direction) {
  const bool out = direction == Direction::Export;
  const bool ended = answer.ended_unanswered;
  const std::string line = fmt::format("[kelo] {}; the save wasn't {}\n", kelo_sys::dialog::no_answer_text(answer),
                                       out ? "exported" : "imported");
  std::fwrite(line.data(), 1, line.size(), stderr);
  return Failed{fmt::format("{} ({}), so {}.",
                            ended ? "The file dialog ended without an answer" : "No file dialog could be shown",
                            answer.why, out ? "the save wasn't exported" : "no save was imported")};
}

SaveTransferResult export_to(kelo_sys::dialog::FileDialogs& dialogs) {
  const auto answer = dialogs.save_file(export_request());
  if (answer.kind == kelo_sys::dialog::Answer::Kind::Unavailable) return no_answer(answer, Direction::Export);
  if (answer.kind != kelo_sys::dialog::Answer::Kind::Chosen) return Cancelled{};
  const std::string shown = kelo::printable(answer.path);
  // Only a new file or a regular file is replaced: the write's rename would put a file in place of a
  // device node or a FIFO.
  if (auto target = kelo_sys::files::check_replaceable(answer.path); !target)
    return Failed{fmt::format("Couldn't write {}: {}", shown, target.error().reason)};
  const auto image = kelo_platform::headless::export_save();
  if (!image) return Failed{image.error()};
  // Through a temporary file beside the chosen one: a failed write never leaves a file that was
  // there truncated.
  const auto bytes = std::as_bytes(std::span(*image));
  if (auto w = kelo_sys::files::write_atomic(answer.path, bytes, ".tmp"); !w)
    return Failed{fmt::format("Couldn't write {}: {}", shown, kelo_sys::os_error_text(w.error().code))};
  return Exported{shown};
}

SaveTransferResult import_from(kelo_sys::dialog::FileDialogs& dialogs) {
  const auto answer = dialogs.open_file(import_request());
  if (answer.kind == kelo_sys::dialog::Answer::Kind::Unavailable) return no_answer(answer, Direction::Import);
  if (answer.kind != kelo_sys::dialog::Answer::Kind::Chosen) return Cancelled{};
  const std::string shown = kelo::printable(answer.path);
  auto failed_read = [&](const kelo_sys::IoError& e) {
    return Failed{fmt::format("Couldn't read {}: {}", shown, e.reason)};
  };
  // A FIFO, device or folder is refused by its kind before anything waits on it or reads it.
  const auto size = kelo_sys::files::regular_file_size(answer.path);
  if (!size) return failed_read(size.error());
  if (*size > IMPORT_READ_LIMIT) return Failed{fmt::format("That file is {} bytes; a save is 2048 bytes.", *size)};
  const auto bytes = kelo_sys::files::read(answer.path, IMPORT_READ_LIMIT);
  if (!bytes) return failed_read(bytes.error());
  const auto data = std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  if (auto s = kelo_platform::headless::import_save(data); !s) return Failed{s.error()};
  return Imported{};
}

}  // namespace

void put_result(SaveTransferResult result) {
  std::lock_guard g(result_lock);
  result_slot = std::move(result);
}

std::optional<SaveTransferResult> take_result() {
  std::lock_guard g(result_lock);
  auto out = std::move(result_slot);
  result_slot.reset();
  return out;
}

Running running() {
  std::lock_guard g(running_lock);
  return running_state;
}

bool try_start(Direction direction) {
  std::lock_guard g(running_lock);
  if (running_state != Running::Idle) return false;
  running_state = direction == Direction::Export ? Running::Export : Running::Import;
  return true;
}

void set_idle() {
  std::lock_guard g(running_lock);
  running_state = Running::Idle;
}

kelo_sys::dialog::Request export_request() { return {"Export save", {SAVE_FILTER}, "kelo.eep"}; }

kelo_sys::dialog::Request import_request() { return {"Import save", {SAVE_FILTER, {"All files", {"*"}}}, ""}; }

void run(Direction direction, kelo_sys::dialog::FileDialogs& dialogs) {
  put_result(direction == Direction::Export ? export_to(dialogs) : import_from(dialogs));
}

bool start(Direction direction, kelo_sys::dialog::FileDialogs& dialogs) {
  if (!try_start(direction)) return false;
  kelo::Result<std::thread> worker =
      kelo_sys::start_thread("kelo-save-transfer", [direction, &dialogs] { run(direction, dialogs); });
  if (!worker) {  // an outcome like the worker's: the window takes it and sets the state back
    put_result(Failed{fmt::format("Couldn't start the save transfer: {}", worker.error())});
    return true;
  }
  worker->detach();
  return true;
}

}  // namespace zephlyn::save_transfer
