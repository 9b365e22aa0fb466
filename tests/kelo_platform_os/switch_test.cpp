// Direct switches between game threads must be invisible: every scenario runs once with them and
// once with every switch going through the scheduler, and both runs must agree on the order of what
// happened, the resume count, the number of clock readings, the hooks and the state report.
#include "kelo_platform/headless.h"
#include "os_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace kelo_test;
namespace os = kelo_platform::os;
namespace hl = kelo_platform::headless;

namespace {

char rec[4];

// A clock that moves at every reading, so that one reading more or less changes the counts seen.
struct TickingClock final : os::HostClock {
  uint64_t t = 1'000'000'000;
  uint64_t readings = 0;
  uint64_t now_ns() override {
    ++readings;
    return t += 3'000;  // about 140 ticks per reading
  }
  void sleep_ns(uint64_t ns) override { t += ns; }
};

// An OSTask inside its OSScTask (type at 24, data pointer at 24 + 88).
struct GfxTask {
  alignas(8) uint8_t bytes[24 + 128]{};
  explicit GfxTask(uint64_t data) {
    const uint32_t type = 1;
    std::memcpy(bytes + 24, &type, 4);
    std::memcpy(bytes + 24 + 88, &data, 8);
  }
  void* task() { return bytes + 24; }
};

struct Outcome {
  std::vector<std::string> log;
  uint64_t resumes = 0;
  uint64_t readings = 0;
  std::string report;
};

struct Queues {
  Queue to_b{1}, to_a{1}, timer_q{4};
  GfxTask gfx{0x40};
};

// Two threads trade messages; a third of higher priority wakes on a periodic timer.
void ping_pong(std::vector<std::string>& log, Queues& qs, int32_t pri_a, int32_t pri_b, bool park_tasks) {
  std::vector<std::string>* out = &log;
  Queues* q = &qs;
  osSetTimer(&rec[3], 1'000, 1'000, q->timer_q.q(), msg(9));
  spawn(&rec[2], 3, 50, [out, q] {
    for (int i = 0; i < 6; ++i) {
      osRecvMesg(q->timer_q.q(), nullptr, 1);
      out->push_back(fmt::format("timer at {}", osGetCount()));
    }
  });
  spawn(&rec[1], 2, pri_b, [out, q] {
    for (;;) {
      os::OSMesg m;
      osRecvMesg(q->to_b.q(), &m, 1);
      out->push_back(fmt::format("B got {}", reinterpret_cast<uintptr_t>(m)));
      if (!m) return;
      osSendMesg(q->to_a.q(), m, 1);
    }
  });
  spawn(&rec[0], 1, pri_a, [out, q, park_tasks] {
    for (uintptr_t i = 1; i <= 40; ++i) {
      if (park_tasks && i % 7 == 0) osSpTaskStartGo(q->gfx.task());
      osSendMesg(q->to_b.q(), msg(i), 1);
      os::OSMesg reply;
      osRecvMesg(q->to_a.q(), &reply, 1);
      out->push_back(fmt::format("A back {} at {}", reinterpret_cast<uintptr_t>(reply), osGetCount()));
      if (i % 9 == 0) osYieldThread();
    }
    osSendMesg(q->to_b.q(), nullptr, 1);
  });
}

struct Case {
  const char* name;
  bool deterministic;
  int32_t pri_a, pri_b;
  bool park_tasks;
};

Outcome run(const Case& c, bool direct) {
  Outcome out;
  on_host_thread([&] {
    TickingClock clock;
    os::set_host_clock(&clock);
    if (c.deterministic) os::time::set_deterministic();
    hl::set_gfx_task_hook([&](const hl::RspTask& t) { out.log.push_back(fmt::format("gfx {:#x}", t.data_ptr)); });
    {
      os::StateGuard g;
      g->direct_switch = direct;
    }
    Queues qs;
    ping_pong(out.log, qs, c.pri_a, c.pri_b, c.park_tasks);
    out.resumes = os::schedule();
    out.readings = clock.readings;
    out.report = os::state_report();
    os::set_host_clock(nullptr);
  });
  return out;
}

TEST(DirectSwitch, SameOrderCountsAndReadingsAsThroughTheScheduler) {
  const Case cases[] = {
      {"real-time clock, receiver above sender", false, 10, 20, false},
      {"real-time clock, sender above receiver", false, 20, 10, false},
      {"equal priorities", false, 10, 10, false},
      {"parked graphics tasks stop direct switches below 100", false, 10, 20, true},
      {"a receiver of priority 100 runs with the task parked", false, 10, 100, true},
      {"deterministic clock", true, 10, 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome slow = run(c, false);
    const Outcome fast = run(c, true);
    EXPECT_EQ(fast.log, slow.log);
    EXPECT_EQ(fast.resumes, slow.resumes);
    EXPECT_EQ(fast.readings, slow.readings);
    EXPECT_EQ(fast.report, slow.report);
    // The scenario really exercised what it is about.
    EXPECT_GT(slow.log.size(), 80u);
    EXPECT_NE(std::find(slow.log.begin(), slow.log.end(), "B got 0"), slow.log.end());
    EXPECT_EQ(std::count_if(slow.log.begin(), slow.log.end(), [](const std::string& l) { return l.starts_with("timer"); }), 6);
    if (c.park_tasks) {
      EXPECT_EQ(std::count(slow.log.begin(), slow.log.end(), "gfx 0x40"), 5);
    }
  }
}

}  // namespace
