// Console-OS switching costs: a message round trip between two game threads, with one coroutine
// switch each way (thread to thread), and a retrace loop driven by the deterministic clock.
#include "kelo_platform/os/os.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace os = kelo_platform::os;

namespace {

os::OSMesgQueue make_queue(std::vector<os::OSMesg>& storage, int n) {
  storage.resize(static_cast<size_t>(n));
  os::OSMesgQueue q{};
  osCreateMesgQueue(&q, storage.data(), n);
  return q;
}

// Thread A (priority 10) sends to B (priority 20), which wakes and preempts A, replies and blocks
// again, so that A resumes and finds the reply waiting.
void BM_MessageRoundTrip(benchmark::State& state) {
  std::thread host([&state] {
    std::vector<os::OSMesg> s1, s2;
    os::OSMesgQueue to_b = make_queue(s1, 1), to_a = make_queue(s2, 1);
    static char rec_a, rec_b;
    os::thread::create(reinterpret_cast<uintptr_t>(&rec_b), 2, 20, [&] {
      for (;;) {
        os::OSMesg m;
        osRecvMesg(&to_b, &m, 1);
        if (m == nullptr) return;
        osSendMesg(&to_a, m, 1);
      }
    });
    osStartThread(&rec_b);
    os::thread::create(reinterpret_cast<uintptr_t>(&rec_a), 1, 10, [&] {
      os::OSMesg reply;
      for (auto _ : state) {
        osSendMesg(&to_b, reinterpret_cast<os::OSMesg>(1), 1);
        osRecvMesg(&to_a, &reply, 1);
        benchmark::DoNotOptimize(reply);
      }
      osSendMesg(&to_b, nullptr, 1);
    });
    osStartThread(&rec_a);
    os::schedule();
  });
  host.join();
}
BENCHMARK(BM_MessageRoundTrip);

// A game thread that waits for every retrace, with the clock jumping from deadline to deadline.
void BM_RetraceLoopNoThrottle(benchmark::State& state) {
  std::thread host([&state] {
    static std::vector<os::OSMesg> s;
    static os::OSMesgQueue vi = make_queue(s, 4);
    os::time::set_deterministic();
    os::boot(
        [](void*) {
          osViSetEvent(&vi, nullptr, 1);
          for (;;) osRecvMesg(&vi, nullptr, 1);
        },
        nullptr);
    uint64_t limit = 0;
    for (auto _ : state) {
      limit += 1000;
      os::run({.max_retraces = limit, .real_time = false});
    }
    state.SetItemsProcessed(static_cast<int64_t>(limit));
  });
  host.join();
}
BENCHMARK(BM_RetraceLoopNoThrottle)->Unit(benchmark::kMicrosecond);

}  // namespace
