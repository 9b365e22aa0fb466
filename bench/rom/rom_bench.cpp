// Loading and verifying a 16 MiB ROM file, and MIO0 decompression.
//
// The ROM file's digest is not the accepted one, so read_rom ends with the digest error; reading,
// normalising and hashing all 16 MiB happen before that, exactly as for an accepted ROM.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "kelo_rom/mio0.h"
#include "kelo_rom/rom.h"
#include "mio0_encode.h"

namespace {

namespace fs = std::filesystem;

fs::path rom_file(const char* layout, const std::uint8_t magic[4]) {
  const fs::path p = fs::temp_directory_path() / ("kelo_bench_rom_" + std::to_string(getpid()) + layout);
  if (!fs::exists(p)) {
    std::vector<std::uint8_t> rom(16u << 20);
    std::mt19937 rng(1);
    for (auto& b : rom) b = std::uint8_t(rng());
    std::copy(magic, magic + 4, rom.begin());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
  }
  return p;
}

void load(benchmark::State& state, const char* layout, std::array<std::uint8_t, 4> magic) {
  const fs::path p = rom_file(layout, magic.data());
  for (auto _ : state) {
    auto r = kelo_rom::read_rom(p);
    benchmark::DoNotOptimize(r);
    if (r || r.error().outer().rfind("unsupported ROM", 0) != 0) state.SkipWithError("unexpected result");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * (16 << 20));
  fs::remove(p);
}

void BM_LoadAndVerify16MiB_z64(benchmark::State& s) { load(s, ".z64", {0x80, 0x37, 0x12, 0x40}); }
void BM_LoadAndVerify16MiB_v64(benchmark::State& s) { load(s, ".v64", {0x37, 0x80, 0x40, 0x12}); }
void BM_LoadAndVerify16MiB_n64(benchmark::State& s) { load(s, ".n64", {0x40, 0x12, 0x37, 0x80}); }
BENCHMARK(BM_LoadAndVerify16MiB_z64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndVerify16MiB_v64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndVerify16MiB_n64)->Unit(benchmark::kMillisecond);

// Game-like data: 16-bit texel gradients, repeated tiles, text and some noise, 4 MiB.
std::vector<std::uint8_t> asset_like(std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::mt19937 rng(3);
  const std::string text = "The quick brown fox jumps over the lazy dog. ";
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0:  // gradient texture rows
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x) {
            const unsigned v = (x / 2) << 11 | (y / 2) << 6 | ((x + y) / 4) << 1 | 1;
            out.push_back(std::uint8_t(v >> 8));
            out.push_back(std::uint8_t(v));
          }
        break;
      case 1:  // a repeated 64-byte pattern
        for (int k = 0; k < 32; ++k)
          for (int i = 0; i < 64; ++i) out.push_back(std::uint8_t(i * 5));
        break;
      case 2:
        for (int k = 0; k < 20; ++k) out.insert(out.end(), text.begin(), text.end());
        break;
      default:
        for (int i = 0; i < 512; ++i) out.push_back(std::uint8_t(rng()));
        break;
    }
  }
  out.resize(size);
  return out;
}

void BM_Mio0Decompress(benchmark::State& state) {
  const auto raw = asset_like(4u << 20);
  const auto packed = kelo_tools::mio0_compress(raw);
  state.counters["ratio"] = double(raw.size()) / double(packed.size());
  for (auto _ : state) {
    auto r = kelo_rom::mio0::decompress(packed);
    benchmark::DoNotOptimize(r);
    if (!r || r->size() != raw.size()) state.SkipWithError("decompression failed");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(raw.size()));
}
BENCHMARK(BM_Mio0Decompress)->Unit(benchmark::kMillisecond);

}  // namespace
