// Save export and import on a worker thread (see save_transfer.h).
#include "zephlyn/save_transfer.h"

#include "kelo_platform/eeprom.h"
#include "kelo_sys/files.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <thread>

namespace zephlyn::save_transfer {

namespace {

std::mutex result_lock;
std::optional<SaveTransferResult> result_slot;
std::mutex running_lock;
Running running_state = Running::Idle;

const kelo_sys::dialog::Filter SAVE_FILTER{"Helvane 64 save", {"eep"}};

SaveTransferResult export_to(kelo_sys::dialog::FileDialogs& dialogs) {
  const auto answer = dialogs.save_file(export_request());
  if (answer.kind != kelo_sys::dialog::Answer::Kind::Chosen) return Cancelled{};
  const auto image = kelo_platform::headless::export_save();
  if (!image) return Failed{image.error()};
  // Through a temporary file beside the chosen one: a failed write never leaves a file that was
  // there truncated.
  const auto bytes = std::as_bytes(std::span(*image));
  if (auto w = kelo_sys::files::write_atomic(answer.path, bytes, ".tmp"); !w)
    return Failed{fmt::format("Couldn't write {}: {}", answer.path.string(), kelo_sys::os_error_text(w.error().code))};
  return Exported{};
}

SaveTransferResult import_from(kelo_sys::dialog::FileDialogs& dialogs) {
  const auto answer = dialogs.open_file(import_request());
  if (answer.kind != kelo_sys::dialog::Answer::Kind::Chosen) return Cancelled{};
  const std::string shown = answer.path.string();
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(answer.path, ec);
  if (ec) return Failed{fmt::format("Couldn't read {}: {}", shown, kelo_sys::os_error_text(ec.value()))};
  if (size > IMPORT_READ_LIMIT) return Failed{fmt::format("That file is {} bytes; a save is 2048 bytes.", size)};
  const auto bytes = kelo_sys::files::read(answer.path);
  if (!bytes) return Failed{fmt::format("Couldn't read {}: {}", shown, kelo_sys::os_error_text(bytes.error().code))};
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
  std::thread([direction, &dialogs] { run(direction, dialogs); }).detach();
  return true;
}

}  // namespace zephlyn::save_transfer
