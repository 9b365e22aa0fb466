// Allocation and free pairs of the high heap, single-threaded (target: at most 25 ns per pair).
#include "kelo_game/high_heap.h"
#include "zephlyn/high_heap_alloc.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

namespace hh = kelo_game::high_heap;

std::uint64_t heap_base() {
  // The static local runs reserve() on the first call only, so the benchmarks share one base
  // whichever of them runs first.
  static const std::uint64_t base = hh::reserve().base;
  return base;
}

void BM_HighHeapPair(benchmark::State& state) {
  std::uint64_t base = heap_base();
  auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = hh::alloc(base, 16, size);
    benchmark::DoNotOptimize(p);
    // Size and alignment repeat those given to alloc; each turn frees its block, so the loop never
    // holds more than one.
    hh::free(p, 16, size);
  }
}
BENCHMARK(BM_HighHeapPair)->Arg(16)->Arg(100)->Arg(4096);

void BM_GlobalAllocatorPair(benchmark::State& state) {
  // The result is dropped: the call is here so that the reservation exists before timing, even
  // when a filter selects this benchmark alone.
  heap_base();
  auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = zephlyn::HighHeapAlloc::alloc(size, 16);
    benchmark::DoNotOptimize(p);
    zephlyn::HighHeapAlloc::dealloc(p, size, 16);
  }
}
BENCHMARK(BM_GlobalAllocatorPair)->Arg(100);

void BM_OperatorNewUnsizedDeletePair(benchmark::State& state) {
  heap_base();
  for (auto _ : state) {
    auto* p = new char[100];
    // Without this the compiler may drop the unused new/delete pair and time an empty loop.
    benchmark::DoNotOptimize(p);
    delete[] p;
  }
}
BENCHMARK(BM_OperatorNewUnsizedDeletePair);

// The C library's allocator, for comparison.
void BM_MallocPair(benchmark::State& state) {
  for (auto _ : state) {
    // 100 bytes, as in the two benchmarks above, so the times compare directly.
    void* p = std::malloc(100);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocPair);

}  // namespace
