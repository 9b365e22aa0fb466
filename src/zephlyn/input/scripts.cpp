#include "zephlyn/input/scripts.h"

#include "kelo_base/panic.h"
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
  return players[p & 1];
}

constexpr std::string_view LABELS[2] = {"", " P2"};

struct Recorder {
  std::mutex mutex;
  std::FILE* file = nullptr;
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
  auto fail = [&](int e) {
    return kelo::unexpected(fmt::format("error: {} {}: {}", var, path.string(), std::strerror(e ? e : EIO)));
  };
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(errno);
  std::string text;
  char buf[8192];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool bad = std::ferror(f) != 0;
  const int e = errno;
  std::fclose(f);
  if (bad) return fail(e);
  kelo::Result<InputScript> script = parse_script_text(text);
  if (!script) return kelo::unexpected(fmt::format("error: {} {}: {}", var, path.string(), script.error()));
  return script;
}

InputScript parse_script(std::string_view var, const std::filesystem::path& path) {
  kelo::Result<InputScript> script = load_script(var, path);
  if (!script) {
    err_line(script.error());
    std::fflush(stderr);
    kelo::exit_now(SCRIPT_EXIT_CODE);
  }
  err_line(fmt::format("[script] {}: {} steps", path.string(), script->steps.size()));
  return std::move(*script);
}

void install_script(int p, InputScript script) {
  ScriptPlayer& pl = player(p);
  std::lock_guard lock(pl.mutex);
  pl.script = std::move(script);
  pl.pos = 0;
  pl.installed = true;
}

bool has_script(int p) {
  ScriptPlayer& pl = player(p);
  std::lock_guard lock(pl.mutex);
  return pl.installed;
}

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

bool start_recording(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    err_line(fmt::format("[record] can't create {}: {}", path.string(), std::strerror(errno)));
    return false;
  }
  std::setvbuf(f, nullptr, _IOFBF, 8192);
  err_line(fmt::format("[record] input \u2192 {}", path.string()));
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (r.file) std::fclose(r.file);
  r.file = f;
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

void record_published(PadState state) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (r.file) r.current = state;
}

void setup_scripts() {
  if (std::optional<std::string> path = env::raw("KELO_RECORD_INPUT")) start_recording(*path);
  if (std::optional<std::string> path = env::raw("KELO_INPUT_SCRIPT"))
    install_script(0, parse_script("KELO_INPUT_SCRIPT", *path));
  if (std::optional<std::string> path = env::raw("KELO_INPUT_SCRIPT_P2"))
    install_script(1, parse_script("KELO_INPUT_SCRIPT_P2", *path));
}

void on_retrace(uint64_t retrace) {
  const std::optional<PadState> s1 = step_player(0, retrace);
  const std::optional<PadState> s2 = step_player(1, retrace);
  if (s1 || s2) {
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
    std::fwrite(line.data(), 1, line.size(), r.file);
    std::fflush(r.file);
    r.last_written = r.current;
  }
}

}  // namespace zephlyn::input
