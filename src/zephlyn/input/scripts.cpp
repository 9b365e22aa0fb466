/*
 * Plays scripts into the registry and writes player 1's published input out as text. setup_scripts
 * loads the scripts, opens the recording and then installs the scripts. From then on each
 * on_retrace advances both players, publishes if a step was due and adds a line if the recorded
 * state changed. Publication reaches the recorder through record_published, which only stores the
 * state, so lines are written in on_retrace alone.
 */
#include "zephlyn/input/scripts.h"

#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_sys/files.h"
#include "zephlyn/env.h"
#include "zephlyn/input/publish.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zephlyn::input {
namespace {

struct ScriptPlayer {
  std::mutex mutex;
  InputScript script;
  size_t pos = 0;
  bool installed = false;
};

ScriptPlayer& player(int p) {
  static ScriptPlayer players[2];
  // The mask keeps the index within the two players for any p.
  return players[p & 1];
}

constexpr std::string_view LABELS[2] = {"", " P2"};

// current is the state published last, and last_written the one the newest line was made from.
// They are compared once per retrace, so a press and release between two retraces leaves no line.
struct Recorder {
  std::mutex mutex;
  std::FILE* file = nullptr;
  std::string path;
  bool write_failed = false;  // told once
  PadState current;
  PadState last_written;
};

Recorder& recorder() {
  static Recorder r;
  return r;
}

void err_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

kelo::Result<InputScript> load_script(std::string_view var, const std::filesystem::path& path) {
  auto text = kelo_sys::files::read_text(path, SCRIPT_READ_LIMIT);
  if (!text)
    return kelo::unexpected(
        fmt::format("error: {} {}: {}", var, kelo::printable(path), kelo_sys::plain_reason(text.error())));
  kelo::Result<InputScript> script = parse_script_text(*text);
  if (!script) return kelo::unexpected(fmt::format("error: {} {}: {}", var, kelo::printable(path), script.error()));
  return script;
}

InputScript parse_script(std::string_view var, const std::filesystem::path& path) {
  kelo::Result<InputScript> script = load_script(var, path);
  if (!script) {
    err_line(script.error());
    std::fflush(stderr);
    kelo::exit_now(SCRIPT_EXIT_CODE);
  }
  err_line(fmt::format("[script] {}: {} steps", kelo::printable(path), script->steps.size()));
  return std::move(*script);
}

// Replaces any earlier script. The registry keeps its old script state until the first step of the
// new one is due.
void install_script(int p, InputScript script) {
  ScriptPlayer& pl = player(p);
  std::lock_guard lock(pl.mutex);
  pl.script = std::move(script);
  pl.pos = 0;
  pl.installed = true;
}

// Stays true after the last step has run, as nothing clears the flag.
bool has_script(int p) {
  ScriptPlayer& pl = player(p);
  std::lock_guard lock(pl.mutex);
  return pl.installed;
}

// Retraces should not decrease between calls, since pos never moves back. A player without a
// script has no steps and gets none.
std::optional<PadState> step_player(int p, uint64_t retrace) {
  std::optional<PadState> s;
  {
    ScriptPlayer& pl = player(p);
    std::lock_guard lock(pl.mutex);
    s = advance_script(pl.script, pl.pos, retrace);
  }
  if (s)
    err_line(fmt::format("[script{}] retrace {}: buttons {:#06x} stick {},{}", LABELS[p & 1], retrace, s->buttons,
                         s->stick_x, s->stick_y));
  return s;
}

// The new file is opened before the recorder is touched, so a failure leaves a running recording
// going. Both states restart neutral, so no line appears until the published state differs from a
// neutral pad.
bool start_recording(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    err_line(fmt::format("[record] can't create {}: {}", kelo::printable(path), std::strerror(errno)));
    return false;
  }
  // setvbuf has to come before any other operation on the stream.
  std::setvbuf(f, nullptr, _IOFBF, 8192);
  err_line(fmt::format("[record] input \u2192 {}", kelo::printable(path)));
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (r.file) std::fclose(r.file);
  r.file = f;
  r.path = path.string();
  r.write_failed = false;
  r.current = PadState{};
  r.last_written = PadState{};
  return true;
}

void stop_recording() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (r.file) std::fclose(r.file);
  r.file = nullptr;
}

// publish calls this with the registry lock held, so it does no file work.
void record_published(PadState state) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (r.file) r.current = state;
}

void setup_scripts() {
  // The scripts are read before the recording is created: a recording into a script would empty it.
  constexpr std::string_view SCRIPT_VARS[2] = {"KELO_INPUT_SCRIPT", "KELO_INPUT_SCRIPT_P2"};
  std::optional<std::string> paths[2];
  std::optional<InputScript> scripts[2];
  for (int p = 0; p < 2; ++p)
    if ((paths[p] = env::raw(SCRIPT_VARS[p]))) scripts[p] = parse_script(SCRIPT_VARS[p], *paths[p]);
  if (std::optional<std::string> rec = env::raw("KELO_RECORD_INPUT")) {
    for (int p = 0; p < 2; ++p) {
      std::error_code ec;
      // Compares the files themselves, so another spelling or a link is caught too. With the error
      // code overload, a recording that does not exist yet gives false instead of throwing.
      if (paths[p] && std::filesystem::equivalent(*rec, *paths[p], ec)) {
        err_line(fmt::format("error: KELO_RECORD_INPUT {} is the same file as {} {}; it would overwrite the script",
                             kelo::printable(*rec), SCRIPT_VARS[p], kelo::printable(*paths[p])));
        std::fflush(stderr);
        kelo::exit_now(SCRIPT_EXIT_CODE);
      }
    }
    // The result is ignored: the run goes on without a recording.
    start_recording(*rec);
  }
  for (int p = 0; p < 2; ++p)
    if (scripts[p]) install_script(p, std::move(*scripts[p]));
}

void on_retrace(uint64_t retrace) {
  const std::optional<PadState> s1 = step_player(0, retrace);
  const std::optional<PadState> s2 = step_player(1, retrace);
  if (s1 || s2) {
    // The registry lock must end with this block. publish takes the recorder's mutex under it, so
    // the recorder is locked only afterwards.
    std::lock_guard lock(registry_lock());
    PadRegistry& reg = registry();
    if (s1) reg.script1 = *s1;
    if (s2) reg.script2 = *s2;
    publish(reg);
  }
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (r.file && r.current != r.last_written) {
    const std::string line = record_line(retrace, r.current);
    // Cleared so that a failure which sets no errno is reported as EIO, not as some older error.
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), r.file) == line.size();
    // fflush stands first so that it runs even after a short write; flushing each line keeps the
    // file current up to the last change.
    if ((std::fflush(r.file) != 0 || !written) && !r.write_failed) {
      r.write_failed = true;
      err_line(fmt::format("[record] can't write {}: {}; the recording is incomplete", kelo::printable(r.path),
                           std::strerror(errno ? errno : EIO)));
    }
    // Updated after a failed write as well, so the same line is not tried again at every retrace.
    r.last_written = r.current;
  }
}

}  // namespace zephlyn::input
