// Loading and verifying a 16 MiB ROM file as the program does (read_rom_image on the opened file),
// beside the SHA-1 of 16 MiB already in memory, its floor; and MIO0 decompression of 4 MiB of
// game-like data, random bytes (mostly literals) and text, beside a plain byte-at-a-time decoder as
// the yardstick.
//
// The ROM file's digest is not the accepted one, so the load ends with the digest error; reading,
// normalising and hashing all 16 MiB happen before that, exactly as for an accepted ROM.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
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
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) {
      state.SkipWithError("cannot open the ROM file");
      break;
    }
    auto r = kelo_rom::read_rom_image(p, f);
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

// The digest alone over the same 16 MiB in memory: what loading costs at the least.
void BM_Sha1Alone16MiB(benchmark::State& state) {
  std::vector<std::uint8_t> rom(16u << 20);
  std::mt19937 rng(1);
  for (auto& b : rom) b = std::uint8_t(rng());
  for (auto _ : state) {
    auto digest = kelo_rom::sha1_hex(rom);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * (16 << 20));
}
BENCHMARK(BM_Sha1Alone16MiB)->Unit(benchmark::kMillisecond);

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

// Random bytes: nearly every layout bit is a literal.
std::vector<std::uint8_t> random_bytes(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::mt19937 rng(5);
  for (auto& b : out) b = std::uint8_t(rng());
  return out;
}

// A plain decoder, one layout bit and one byte at a time, with the same bounds checks: the yardstick.
std::vector<std::uint8_t> plain_decompress(const std::vector<std::uint8_t>& in) {
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(in[at]) << 24 | std::uint32_t(in[at + 1]) << 16 | std::uint32_t(in[at + 2]) << 8 | in[at + 3];
  };
  const std::size_t total = be32(4);
  std::size_t backref = be32(8), literal = be32(12), layout = 16;
  std::vector<std::uint8_t> out(total);
  std::size_t len = 0;
  std::uint32_t bits = 0;
  int held = 0;
  while (len < total) {
    if (held == 0) {
      if (layout + 4 > in.size()) return {};
      bits = be32(layout), layout += 4, held = 32;
    }
    const bool lit = bits & 0x80000000u;
    bits <<= 1, --held;
    if (lit) {
      if (literal >= in.size()) return {};
      out[len++] = in[literal++];
      continue;
    }
    if (backref + 2 > in.size()) return {};
    const unsigned v = unsigned(in[backref]) << 8 | in[backref + 1];
    backref += 2;
    const std::size_t dist = (v & 0xFFF) + 1;
    if (dist > len) return {};
    for (std::size_t n = std::min<std::size_t>((v >> 12) + 3, total - len); n > 0; --n, ++len)
      out[len] = out[len - dist];
  }
  return out;
}

// Inputs: 0 game-like data, 1 random bytes (mostly literals), 2 text.
std::vector<std::uint8_t> mio0_input(std::int64_t kind) {
  constexpr std::size_t SIZE = 4u << 20;
  if (kind == 1) return random_bytes(SIZE);
  if (kind == 2) {
    const std::string text = "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs. ";
    std::vector<std::uint8_t> out;
    std::mt19937 rng(4);
    while (out.size() < SIZE) {
      const std::size_t from = rng() % text.size();
      out.insert(out.end(), text.begin() + std::ptrdiff_t(from), text.end());
    }
    out.resize(SIZE);
    return out;
  }
  return asset_like(SIZE);
}

template <bool Plain>
void mio0(benchmark::State& state) {
  const auto raw = mio0_input(state.range(0));
  const auto packed = kelo_tools::mio0_compress(raw);
  state.counters["ratio"] = double(raw.size()) / double(packed.size());
  for (auto _ : state) {
    if constexpr (Plain) {
      auto r = plain_decompress(packed);
      benchmark::DoNotOptimize(r);
      if (r != raw) state.SkipWithError("decompression failed");
    } else {
      auto r = kelo_rom::mio0::decompress(packed);
      benchmark::DoNotOptimize(r);
      if (!r || r->size() != raw.size()) state.SkipWithError("decompression failed");
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(raw.size()));
}
void BM_Mio0Decompress(benchmark::State& state) { mio0<false>(state); }
void BM_Mio0DecompressPlain(benchmark::State& state) { mio0<true>(state); }
BENCHMARK(BM_Mio0Decompress)->ArgName("input")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mio0DecompressPlain)->ArgName("input")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
