// The save file's load, as a start does it: a whole save; a damaged one (100 bytes) beside the copies
// of other damaged saves that earlier starts kept aside, the copy of this one among them from the
// second load on; and one whose copy must be made (a start that finds it first), removed again out of
// the timing. And the look-up of the oldest numbered backup (the Restore row's) where there is none.
// Each runs in a scratch folder under TMPDIR, which the benchmark removes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelo_platform/eeprom.h"

namespace fs = std::filesystem;
namespace hl = kelo_platform::headless;

namespace {

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A scratch folder holding the save (and its kept copies), named by KELO_EEP while it lives.
class SaveFolder {
 public:
  SaveFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelo-save-bench.XXXXXX";
    dir_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    ::setenv("KELO_EEP", save().c_str(), 1);
  }
  ~SaveFolder() {
    ::unsetenv("KELO_EEP");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return !dir_.empty(); }
  fs::path save() const { return dir_ / "kelo.eep"; }

 private:
  fs::path dir_;
};

// Runs the loads with standard error (the load's lines) going nowhere.
template <class F>
void quietly(F&& f) {
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  ::close(null);
  f();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
}

void BM_LoadWholeSave(benchmark::State& state) {
  SaveFolder folder;
  if (!folder.ok()) return state.SkipWithError("no scratch folder");
  write_file(folder.save(), std::vector<uint8_t>(2048, 0x5A));
  hl::EepromImage image{};
  quietly([&] {
    for (auto _ : state) {
      hl::load_eeprom(image);
      benchmark::DoNotOptimize(image.data());
    }
  });
}
BENCHMARK(BM_LoadWholeSave);

// A damaged save beside `range(0)` kept copies of other damaged saves (".damaged", "-2" ..).
void BM_LoadDamagedSave(benchmark::State& state) {
  SaveFolder folder;
  if (!folder.ok()) return state.SkipWithError("no scratch folder");
  write_file(folder.save(), std::vector<uint8_t>(100, 0x11));
  for (int64_t i = 1; i <= state.range(0); ++i) {
    const std::string suffix = i == 1 ? ".damaged" : ".damaged-" + std::to_string(i);
    write_file(folder.save().string() + suffix, std::vector<uint8_t>(100 + size_t(i), 0x22));
  }
  hl::EepromImage image{};
  quietly([&] {
    for (auto _ : state) {
      hl::load_eeprom(image);
      benchmark::DoNotOptimize(hl::take_notices());
    }
  });
}
BENCHMARK(BM_LoadDamagedSave)->Arg(0)->Arg(10)->Arg(100);

// A damaged save whose copy is not there yet: the load looks for one and keeps it aside.
void BM_LoadDamagedSaveFirstSeen(benchmark::State& state) {
  SaveFolder folder;
  if (!folder.ok()) return state.SkipWithError("no scratch folder");
  write_file(folder.save(), std::vector<uint8_t>(100, 0x11));
  const fs::path copy = folder.save().string() + ".damaged";
  hl::EepromImage image{};
  quietly([&] {
    for (auto _ : state) {
      hl::load_eeprom(image);
      benchmark::DoNotOptimize(hl::take_notices());
      state.PauseTiming();
      fs::remove(copy);
      state.ResumeTiming();
    }
  });
}
BENCHMARK(BM_LoadDamagedSaveFirstSeen);

void BM_FirstBackupWhereThereIsNone(benchmark::State& state) {
  SaveFolder folder;
  if (!folder.ok()) return state.SkipWithError("no scratch folder");
  write_file(folder.save(), std::vector<uint8_t>(2048, 0x5A));
  for (auto _ : state) benchmark::DoNotOptimize(hl::first_backup(folder.save(), ".before-unlock"));
}
BENCHMARK(BM_FirstBackupWhereThereIsNone);

}  // namespace
