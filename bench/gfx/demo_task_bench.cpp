// Commands per second of the display-list interpreter over the demo game's own graphics task, read
// through the live game memory as the game host reads it.
//
// At start the bench plays the demo headless for a moment with one task captured (KELO_CAPTURE_DL),
// puts the bytes the task read back at their console addresses (RDRAM, and the module's data as the
// C-visible image), and interprets the task from there with `zephlyn::hle::GameMemory`. The list is
// checked against the replay of the capture file before anything is timed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "kelo_game/memmap.h"
#include "kelo_gfx/capture.h"
#include "kelo_gfx/interp.h"
#include "kelo_platform/guest.h"
#include "kelo_sys/vm.h"
#include "zephlyn/hle/memory.h"

extern char** environ;

namespace {

// The task captured: well past the demo's start, in its steady scene.
constexpr std::uint64_t TASK = 120;

// Runs the demo headless in `dir` until task TASK has been captured; true when it ended normally.
bool capture_demo_task(const std::filesystem::path& dir) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("KELO_", 0) != 0) env_text.emplace_back(*e);
  for (const char* v : {"KELO_HEADLESS=1", "KELO_NO_THROTTLE=1", "KELO_NO_AUDIO=1"}) env_text.emplace_back(v);
  env_text.push_back("KELO_MAX_RETRACES=" + std::to_string(TASK + 30));
  env_text.push_back("KELO_CAPTURE_DL=" + std::to_string(TASK));
  env_text.push_back("KELO_GAME_DLL=" DEMO_MODULE);
  env_text.push_back("KELO_DATA_DIR=" + (dir / "data").string());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = ZEPHLYN_EXE, rom = DEMO_ROM;
  char* argv[] = {exe.data(), rom.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The task, its memory back in place and what it is checked against.
struct DemoTask {
  std::string error;  // empty when ready
  kelo_gfx::capture::CaptureRecord record;
  std::uint64_t commands = 0;  // commands fetched by one run of the list
};

// The game's own bytes of every page the task read: the recorded words are the game's native words
// most significant byte first, 16-bit data has each unit high byte first, raw bytes are as they lie.
// Every recorded byte was read through at least one of them, and unrecorded bytes are zero in all
// three, so the pages' bytes are their union.
void restore_pages(const kelo_gfx::capture::CaptureRecord& r, std::uint64_t base, std::uint8_t* host,
                   std::uint64_t size) {
  using Map = kelo_gfx::capture::PageMap;
  auto each = [&](const Map& map, auto&& put) {
    for (const auto& [page, bytes] : map.pages) {
      const std::uint64_t at = std::uint64_t{page} << 12;
      if (at < base || at - base >= size) continue;
      for (std::uint32_t i = 0; i < kelo_gfx::capture::PAGE_SIZE; ++i) put(at - base + i, (*bytes)[i]);
    }
  };
  each(r.words, [&](std::uint64_t off, std::uint8_t b) { host[off ^ 3] |= b; });
  each(r.halves, [&](std::uint64_t off, std::uint8_t b) { host[off ^ 1] |= b; });
  each(r.raw, [&](std::uint64_t off, std::uint8_t b) { host[off] |= b; });
}

// Commits [lo, hi) (page-aligned) and fills it from the record.
bool place(const kelo_gfx::capture::CaptureRecord& r, std::uint64_t lo, std::uint64_t hi, std::string& error) {
  const auto placed = kelo_sys::vm::reserve_commit(lo, hi - lo);
  if (!placed.ok()) {
    error = "cannot place the task's memory at " + std::to_string(lo) + ": " + placed.error;
    return false;
  }
  restore_pages(r, lo, reinterpret_cast<std::uint8_t*>(lo), hi - lo);
  return true;
}

DemoTask prepare() {
  DemoTask t;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zephlyn_gfx_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const bool ran = capture_demo_task(dir);
  auto record =
      kelo_gfx::capture::read_capture((dir / "tmp" / ("dl_capture_" + std::to_string(TASK) + ".bin")).string());
  std::filesystem::remove_all(dir);
  if (!ran || !record) {
    t.error = record ? "the demo run failed" : "no capture: " + record.error();
    return t;
  }
  t.record = std::move(*record);

  // RDRAM pages go to the RDRAM window, every other page into one block that stands for the module.
  std::uint64_t lo = ~0ull, hi = 0;
  bool rdram = false;
  for (const auto* map : {&t.record.words, &t.record.halves, &t.record.raw}) {
    for (const auto& [page, bytes] : map->pages) {
      const std::uint64_t at = std::uint64_t{page} << 12;
      if (at >= kelo_game::memmap::RDRAM_HOST && at < kelo_game::memmap::RDRAM_HOST + kelo_game::memmap::RDRAM_SIZE) {
        rdram = true;
      } else {
        lo = std::min(lo, at);
        hi = std::max(hi, at + kelo_gfx::capture::PAGE_SIZE);
      }
    }
  }
  if (rdram && !place(t.record, kelo_game::memmap::RDRAM_HOST,
                      kelo_game::memmap::RDRAM_HOST + kelo_game::memmap::RDRAM_SIZE, t.error))
    return t;
  if (lo < hi) {
    if (!place(t.record, lo, hi, t.error)) return t;
    kelo_platform::os::stack::set_module_range(lo, hi);
  }

  // The live memory must give the list the capture gives, and the dump counts the commands fetched.
  zephlyn::hle::GameMemory live;
  kelo_gfx::interp::Interp a;
  a.wide_bracketed = t.record.wide_bracketed;
  a.dump.emplace();
  const kelo_gfx::DrawList from_live = kelo_gfx::interp::build_draw_list(a, live, t.record.start);
  kelo_gfx::capture::CapturedMemory captured(t.record);
  kelo_gfx::interp::Interp b;
  b.wide_bracketed = t.record.wide_bracketed;
  const kelo_gfx::DrawList from_capture = kelo_gfx::interp::build_draw_list(b, captured, t.record.start);
  if (from_live.draws.empty() || !kelo_gfx::capture::same_draw_list(from_live, from_capture)) {
    t.error = "the task read back from memory differs from its capture";
    return t;
  }
  const std::regex command_line("^ *[0-9A-F]{8}: ");
  std::size_t at = 0;
  while (at < a.dump->size()) {
    const std::size_t end = std::min(a.dump->find('\n', at), a.dump->size());
    if (std::regex_search(a.dump->substr(at, end - at), command_line)) ++t.commands;
    at = end + 1;
  }
  return t;
}

const DemoTask& demo_task() {
  static const DemoTask task = prepare();
  return task;
}

// One task, as the game host runs it (apart, so that profiles can single it out).
[[gnu::noinline]] kelo_gfx::DrawList run_task(kelo_gfx::interp::Interp& interp, kelo_gfx::memory::GuestMemory& memory,
                                              std::uint32_t start) {
  return kelo_gfx::interp::build_draw_list(interp, memory, start);
}

void BM_DemoTask(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  const DemoTask& task = demo_task();
  if (!task.error.empty()) {
    state.SkipWithError(task.error.c_str());
    return;
  }
  zephlyn::hle::GameMemory memory;
  kelo_gfx::interp::Interp interp;
  interp.wide_bracketed = task.record.wide_bracketed;
  std::size_t draws = 0;
  for (auto _ : state) {
    kelo_gfx::DrawList list = run_task(interp, memory, task.record.start);
    draws = list.draws.size();
    benchmark::DoNotOptimize(list.vertices.data());
  }
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(task.commands), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["commands"] = static_cast<double>(task.commands);
  state.counters["draws"] = static_cast<double>(draws);
}
BENCHMARK(BM_DemoTask);

}  // namespace
