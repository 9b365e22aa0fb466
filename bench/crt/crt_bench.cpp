/*
 * Times the memcpy, memset, strlen and powf of kelo_platform::crt against those of the standard
 * library. Each benchmark is a template whose Own flag picks the implementation, and both variants
 * are registered with the same sizes and inputs, so their results can be compared pair by pair.
 * Buffers and random inputs are prepared before the timed loop.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kelo_platform/crt.h"

namespace {

namespace crt = kelo_platform::crt;

template <bool Own>
void BM_memcpy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> src(n + 64, 0x5A), dst(n + 64);
  for (auto _ : state) {
    if constexpr (Own) {
      // The offsets 1 and 3 start both buffers off their natural alignment and by different
      // amounts, so aligning one pointer does not align the other. The 64 spare bytes keep the
      // shifted ranges inside the vectors.
      crt::memcpy(dst.data() + 1, src.data() + 3, n);
    } else {
      std::memcpy(dst.data() + 1, src.data() + 3, n);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_memcpy<true>)->Arg(8)->Arg(64)->Arg(240)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_memcpy<false>)->Arg(8)->Arg(64)->Arg(240)->Arg(4096)->Arg(1 << 20);

template <bool Own>
void BM_memset(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> dst(n + 64);
  for (auto _ : state) {
    if constexpr (Own) {
      crt::memset(dst.data() + 1, 0, n);
    } else {
      std::memset(dst.data() + 1, 0, n);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_memset<true>)->Arg(64)->Arg(4096);
BENCHMARK(BM_memset<false>)->Arg(64)->Arg(4096);

template <bool Own>
void BM_strlen(benchmark::State& state) {
  std::string s(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    const char* p = s.c_str();
    // Hides where p points, so the compiler cannot reuse a length it already knows.
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(Own ? crt::strlen(p) : std::strlen(p));
  }
}
BENCHMARK(BM_strlen<true>)->Arg(12)->Arg(200);
BENCHMARK(BM_strlen<false>)->Arg(12)->Arg(200);

template <bool Own>
void BM_powf(benchmark::State& state) {
  std::mt19937 rng(1);
  // Positive bases keep the power real for fractional exponents, and results stay between about
  // 1e-8 and 1e8, well inside the float range.
  std::uniform_real_distribution<float> base(0.01f, 10.0f), exponent(-4.0f, 4.0f);
  std::vector<float> x(1024), y(1024);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = base(rng);
    y[i] = exponent(rng);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const float r = Own ? crt::powf(x[i], y[i]) : std::pow(x[i], y[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & 1023;
  }
}
BENCHMARK(BM_powf<true>);
BENCHMARK(BM_powf<false>);

}  // namespace
