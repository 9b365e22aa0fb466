#include "kelo_sys/dialog.h"

#include "kelo_base/printable.h"
#include "kelo_sys/dialog_owner.h"
#include "kelo_sys/process.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelo_sys::dialog {

namespace {
std::atomic<uint64_t> g_owner{0};
std::atomic<uint64_t> g_none_limit{DIALOG_WINDOW_LIMITS.none_ns}, g_gone_limit{DIALOG_WINDOW_LIMITS.gone_ns};
}  // namespace

void set_owner_window(uint64_t x11_window) { g_owner.store(x11_window); }
uint64_t owner_window() { return g_owner.load(); }

void set_window_limits(WindowLimits limits) {
  g_none_limit.store(limits.none_ns);
  g_gone_limit.store(limits.gone_ns);
}

std::vector<std::string> zenity_arguments(const Request& request, bool save, uint64_t owner) {
  std::vector<std::string> argv{"zenity", "--file-selection", "--title=" + request.title};
  if (owner != 0) {
    argv.emplace_back("--modal");
    argv.push_back(fmt::format("--attach={}", owner));
  }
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

Answer unavailable(std::string why) { return {Answer::Kind::Unavailable, {}, std::move(why)}; }
Answer unanswered(std::string why) { return {Answer::Kind::Unavailable, {}, std::move(why), true}; }

// GTK's complaint when it cannot reach a display ("(zenity:42): Gtk-WARNING **: ...: cannot open
// display: :1"), from "cannot open display" on, without the trailing separator; none without one.
std::optional<std::string> display_complaint(std::string_view err) {
  const size_t at = err.find("cannot open display");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = err.substr(at);
  rest = rest.substr(0, rest.find('\n'));
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == ':' || rest.back() == '\r')) rest.remove_suffix(1);
  return std::string(rest);
}

// The last line zenity wrote on stderr, for the log.
std::string last_line(std::string_view err) {
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.remove_suffix(1);
  const size_t nl = err.rfind('\n');
  return std::string(nl == std::string_view::npos ? err : err.substr(nl + 1));
}

}  // namespace

std::string no_answer_text(const Answer& answer) {
  return fmt::format("{} ({})", answer.ended_unanswered ? "the file dialog ended without an answer" : "no file dialog",
                     answer.why);
}

Answer zenity_answer(const process::RunOutcome& run, std::optional<GaveUp> gave_up) {
  if (run.stalled) return unanswered("zenity stopped answering");
  // (An answer that came as the watch gave up, before the end reached zenity, still counts.)
  if (run.cancelled && run.signal != 0) {
    if (gave_up == GaveUp::NoWindow) return unavailable("zenity showed no window");
    return unanswered("zenity's window closed, but zenity did not end");
  }
  if (run.signal != 0) return unanswered(fmt::format("zenity ended by signal {}", run.signal));
  // zenity answers 0 with the path on a line of its own and 1 when the user cancelled. It also ends
  // with 1 when its window cannot be opened at all; only its complaint on stderr tells that apart.
  if (run.status == 1) {
    if (std::optional<std::string> complaint = display_complaint(run.err))
      return unavailable(fmt::format("there is no display for zenity's window: {}", kelo::printable(*complaint)));
    return {Answer::Kind::Cancelled, {}, {}};
  }
  if (run.status != 0) {
    const std::string said = last_line(run.err);
    return unanswered(said.empty() ? fmt::format("zenity exited with {}", run.status)
                                   : fmt::format("zenity exited with {}: {}", run.status, kelo::printable(said)));
  }
  std::string path = run.out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (path.empty()) return {Answer::Kind::Cancelled, {}, {}};
  return {Answer::Kind::Chosen, std::filesystem::path(path), {}};
}

namespace {

Answer run_zenity(const Request& request, bool save) {
  const std::optional<std::filesystem::path> zenity = process::find_program("zenity");
  if (!zenity) return unavailable("zenity isn't installed");
  const uint64_t owner = owner_window();
  const std::vector<std::string> argv = zenity_arguments(request, save, owner);
  // Run like a tool: in a group of its own that a keeper ends with the program, so a dialog never
  // outlives it (not even a killed one).
  process::RunOptions options;
  options.nice = 0;  // the user is waiting for this window
  // A dialog stopped from outside (SIGSTOP) answers nobody, and its caller (the menu, which takes no
  // input meanwhile) would wait for it for ever: it is ended.
  options.stopped_limit_ns = process::STOPPED_LIMIT_NS;
  // zenity's file chooser does not take --attach to its window: the owner is given to it here, and the
  // watch that finds its windows also tells when it shows none. Its windows are on the owner's X
  // display then, not on a Wayland display it would take first, where no window of it is seen.
  std::optional<OwnerWatch> watch;
  std::stop_source give_up;
  if (owner != 0 && owner <= UINT32_MAX) {
    const WindowLimits limits{g_none_limit.load(), g_gone_limit.load()};
    options.started = [&](pid_t tool) { watch.emplace(tool, uint32_t(owner), limits, give_up); };
    options.stop = give_up.get_token();
    options.env.push_back({"GDK_BACKEND", "x11"});
  }
  auto done = process::run_captured(*zenity, std::span(argv).subspan(1), options);
  const std::optional<GaveUp> gave_up = watch ? watch->gave_up() : std::nullopt;
  watch.reset();
  if (!done) return unavailable("zenity couldn't be started: " + done.error().message);
  return zenity_answer(*done, gave_up);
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
