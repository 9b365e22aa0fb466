// Cost of a shader key the renderer has not seen: the combiner analysis the draw state needs
// (texels used, LOD fraction) and the generation of the whole module text.
#include "kelo_gfx/combiner.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace kelo_gfx::combiner;

// The fixed seed gives every run the same keys, so two builds are timed on the same work.
std::vector<ShaderKey> keys(std::size_t n) {
  std::mt19937_64 rng(42);
  std::vector<ShaderKey> out(n);
  for (auto& k : out) {
    const std::uint64_t r = rng();
    // Six values in eight of the low three bits give Normal; the other two pick a mode from 0 to 4
    // by the remainder. The bit fields read from r below do not overlap.
    k.mode = (r & 7) < 6 ? DrawMode::Normal : DrawMode(r % 5);
    k.combiner = {rng() & 0x00FF'FFFF'FFFF'FFFFULL, (r >> 3 & 1) != 0};
    if (r >> 4 & 1) k.blend.pre = BlendCycle{std::uint8_t(r >> 10 & 3), std::uint8_t(r >> 12 & 3), 1, 0};
    k.blend.last = {std::uint8_t(r >> 14 & 3), std::uint8_t(r >> 16 & 3), std::uint8_t(r >> 18 & 3),
                    std::uint8_t(r >> 20 & 3)};
    k.blend.kind = BlendKind(r >> 22 & 1);
    k.blend.alpha_test = AlphaTest(r >> 24 & 3);
  }
  return out;
}

void new_key(benchmark::State& state) {
  const bool n64 = state.range(0) != 0;
  const std::vector<ShaderKey> ks = keys(4096);
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    // The mask wraps i over the keys, so it must stay one less than their count, a power of two.
    const ShaderKey& k = ks[i++ & 4095];
    const TexelUse use = k.combiner.texels_used();
    const bool lf = k.combiner.uses_lod_fraction();
    benchmark::DoNotOptimize(use);
    benchmark::DoNotOptimize(lf);
    std::string text = shader_source(k, n64);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(std::int64_t(bytes));
}
BENCHMARK(new_key)->Arg(0)->Arg(1)->ArgName("n64_filter");

// Makes the same two queries on the same keys as new_key but generates no text, so the gap between
// the two times is roughly the cost of shader_source.
void analysis_only(benchmark::State& state) {
  const std::vector<ShaderKey> ks = keys(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    const CombinerKey& k = ks[i++ & 4095].combiner;
    benchmark::DoNotOptimize(k.texels_used());
    benchmark::DoNotOptimize(k.uses_lod_fraction());
  }
}
BENCHMARK(analysis_only);

}  // namespace
