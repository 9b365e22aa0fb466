#include "kelo_sys/dialog.h"

#include "kelo_sys/process.h"

#include <fmt/format.h>

namespace kelo_sys::dialog {

std::vector<std::string> zenity_arguments(const Request& request, bool save) {
  std::vector<std::string> argv{"zenity", "--file-selection", "--title=" + request.title};
  if (save) {
    argv.emplace_back("--save");
    argv.emplace_back("--confirm-overwrite");
    if (!request.suggested_name.empty()) argv.push_back("--filename=" + request.suggested_name);
  }
  for (const Filter& f : request.filters) {
    std::string patterns;
    for (const std::string& e : f.extensions) {
      if (!patterns.empty()) patterns += ' ';
      patterns += e == "*" ? std::string("*") : "*." + e;
    }
    argv.push_back(fmt::format("--file-filter={} | {}", f.name, patterns));
  }
  return argv;
}

namespace {

Answer run_zenity(const Request& request, bool save) {
  const auto argv = zenity_arguments(request, save);
  // Run like a tool: in a group of its own that a keeper ends with the program, so a dialog never
  // outlives it (not even a killed one).
  process::RunOptions options;
  options.nice = 0;
  options.search_path = true;
  auto done = process::run_captured("zenity", std::span(argv).subspan(1), options);
  if (!done) return {Answer::Kind::Unavailable, {}, "zenity: " + done.error().message};
  if (done->signal != 0) return {Answer::Kind::Unavailable, {}, fmt::format("zenity ended by signal {}", done->signal)};
  // zenity answers 0 with the path on a line of its own, 1 when the user cancelled.
  if (done->status == 1) return {Answer::Kind::Cancelled, {}, {}};
  if (done->status != 0) return {Answer::Kind::Unavailable, {}, fmt::format("zenity exited with {}", done->status)};
  std::string path = done->out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (path.empty()) return {Answer::Kind::Cancelled, {}, {}};
  return {Answer::Kind::Chosen, std::filesystem::path(path), {}};
}

class Zenity final : public FileDialogs {
 public:
  Answer open_file(const Request& request) override { return run_zenity(request, false); }
  Answer save_file(const Request& request) override { return run_zenity(request, true); }
};

}  // namespace

FileDialogs& system_dialogs() {
  static Zenity zenity;
  return zenity;
}

}  // namespace kelo_sys::dialog
