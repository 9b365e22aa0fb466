// Direct switches between game threads and the message calls' shortcuts must be invisible: every
// scenario runs with each of them on and off (off: every switch goes through the scheduler, every
// call takes its plain steps), and all runs must agree on the order of what happened, the resume
// count, the number of clock readings, the hooks, the state report and the queues' records.
#include "kelo_platform/headless.h"
#include "os_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace kelo_test;
namespace os = kelo_platform::os;
namespace hl = kelo_platform::headless;

namespace {

char rec[8];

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
  std::vector<std::string> records;  // the queues' C records at the end, message slots included
};

// A queue's record as the C code sees it.
std::string record(const os::OSMesgQueue& q) {
  std::string out = fmt::format("count {} first {} of {}:", q.validCount, q.first, q.msgCount);
  for (int i = 0; i < q.msgCount; ++i) out += fmt::format(" {:#x}", reinterpret_cast<uintptr_t>(q.msg[i]));
  return out;
}

struct Queues {
  explicit Queues(int to_b_size, bool with_timer) : to_b(to_b_size), timer(with_timer) {}
  Queue to_b, to_a{1}, timer_q{4};
  GfxTask gfx{0x40};
  bool timer;  // the scenario has a timer thread (without one, no poll point has clock or tick work)
};

// A thread above the others that wakes on a periodic timer six times, if the scenario has one.
void timer_thread(std::vector<std::string>* out, Queues* q) {
  if (!q->timer) return;
  osSetTimer(&rec[3], 1'000, 1'000, q->timer_q.q(), msg(9));
  spawn(&rec[2], 3, 50, [out, q] {
    for (int i = 0; i < 6; ++i) {
      osRecvMesg(q->timer_q.q(), nullptr, 1);
      out->push_back(fmt::format("timer at {}", osGetCount()));
    }
  });
}

// Two threads trade messages; a third of higher priority wakes on a periodic timer.
void ping_pong(std::vector<std::string>& log, Queues& qs, int32_t pri_a, int32_t pri_b, bool park_tasks) {
  std::vector<std::string>* out = &log;
  Queues* q = &qs;
  timer_thread(out, q);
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

// A sender feeds receivers of mixed priorities on one small queue (so that it also blocks on a full
// queue), while a thread changes priority across theirs and another one goes to priority 0.
void fan_out(std::vector<std::string>& log, Queues& qs, int32_t pri_a, int32_t pri_b, bool park_tasks) {
  std::vector<std::string>* out = &log;
  Queues* q = &qs;
  timer_thread(out, q);
  struct Receiver {
    char* rec;
    int32_t id, pri;
  };
  for (Receiver r : {Receiver{&rec[4], 4, pri_b}, Receiver{&rec[5], 5, pri_b}, Receiver{&rec[6], 6, 5}}) {
    spawn(r.rec, r.id, r.pri, [out, q, id = r.id] {
      for (;;) {
        os::OSMesg m;
        osRecvMesg(q->to_b.q(), &m, 1);
        out->push_back(fmt::format("R{} got {} ({})", id, reinterpret_cast<uintptr_t>(m), record(q->to_b.mq)));
        if (!m) return;
        if (osSendMesg(q->to_a.q(), m, 0) != 0) out->push_back(fmt::format("R{} reply refused", id));
      }
    });
  }
  spawn(&rec[7], 7, 15, [out, q] {
    for (int i = 0; i < 12; ++i) {
      osSetThreadPri(nullptr, i % 2 ? 35 : 15);
      os::OSMesg m;
      if (osRecvMesg(q->to_a.q(), &m, 0) == 0) out->push_back(fmt::format("T took {}", reinterpret_cast<uintptr_t>(m)));
      osYieldThread();
    }
    osSetThreadPri(nullptr, 0);
    out->push_back("T never comes back");
  });
  spawn(&rec[0], 1, pri_a, [out, q, park_tasks] {
    for (uintptr_t i = 1; i <= 30; ++i) {
      if (park_tasks && i % 7 == 0) osSpTaskStartGo(q->gfx.task());
      osSendMesg(q->to_b.q(), msg(i), 1);
      os::OSMesg reply;
      while (osRecvMesg(q->to_a.q(), &reply, 0) == 0)
        out->push_back(fmt::format("S back {}", reinterpret_cast<uintptr_t>(reply)));
      if (i % 4 == 0) osYieldThread();
    }
    for (int k = 0; k < 3; ++k) osSendMesg(q->to_b.q(), nullptr, 1);
  });
}

using Scenario = void (*)(std::vector<std::string>&, Queues&, int32_t, int32_t, bool);

struct Case {
  const char* name;
  Scenario scenario;
  bool deterministic;
  int32_t pri_a, pri_b;
  bool park_tasks;
  bool timer = true;
};

Outcome run(const Case& c, bool direct, bool fast) {
  Outcome out;
  on_host_thread([&] {
    TickingClock clock;
    os::set_host_clock(&clock);
    if (c.deterministic) os::time::set_deterministic();
    hl::set_gfx_task_hook([&](const hl::RspTask& t) { out.log.push_back(fmt::format("gfx {:#x}", t.data_ptr)); });
    {
      os::StateGuard g;
      g->set_direct_switch(direct);
      g->set_fast_paths(fast);
    }
    Queues qs(c.scenario == fan_out ? 2 : 1, c.timer);
    c.scenario(out.log, qs, c.pri_a, c.pri_b, c.park_tasks);
    out.resumes = os::schedule();
    out.readings = clock.readings;
    out.report = os::state_report();
    for (Queue* q : {&qs.to_b, &qs.to_a, &qs.timer_q}) out.records.push_back(record(q->mq));
    os::set_host_clock(nullptr);
  });
  return out;
}

TEST(DirectSwitch, SameOrderCountsAndReadingsAsThroughTheScheduler) {
  const Case cases[] = {
      {"real-time clock, receiver above sender", ping_pong, false, 10, 20, false},
      {"real-time clock, sender above receiver", ping_pong, false, 20, 10, false},
      {"equal priorities", ping_pong, false, 10, 10, false},
      {"parked graphics tasks stop direct switches below 100", ping_pong, false, 10, 20, true},
      {"a receiver of priority 100 runs with the task parked", ping_pong, false, 10, 100, true},
      {"deterministic clock", ping_pong, true, 10, 20, true},
      {"receivers above the sender", fan_out, false, 10, 30, false},
      {"receivers below the sender", fan_out, false, 40, 30, false},
      {"receivers level with the sender, deterministic clock", fan_out, true, 30, 30, true},
      // Without a timer the message calls take their short paths.
      {"no timer, receiver above sender", ping_pong, false, 10, 20, false, false},
      {"no timer, sender above receiver", ping_pong, false, 20, 10, false, false},
      {"no timer, equal priorities", ping_pong, false, 10, 10, false, false},
      {"no timer, parked graphics tasks", ping_pong, false, 10, 20, true, false},
      {"no timer, receivers above the sender", fan_out, false, 10, 30, false, false},
      {"no timer, receivers below the sender", fan_out, false, 40, 30, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome slow = run(c, false, false);
    for (bool direct : {false, true})
      for (bool fast : {false, true}) {
        if (!direct && !fast) continue;
        SCOPED_TRACE(fmt::format("direct switches {}, shortcuts {}", direct, fast));
        const Outcome o = run(c, direct, fast);
        EXPECT_EQ(o.log, slow.log);
        EXPECT_EQ(o.resumes, slow.resumes);
        EXPECT_EQ(o.readings, slow.readings);
        EXPECT_EQ(o.report, slow.report);
        EXPECT_EQ(o.records, slow.records);
      }
    // The scenario really exercised what it is about.
    if (c.scenario == ping_pong) {
      EXPECT_GT(slow.log.size(), 80u);
      EXPECT_NE(std::find(slow.log.begin(), slow.log.end(), "B got 0"), slow.log.end());
    } else {
      for (const char* line : {"R4 got 0 ", "R5 got 0 ", "R6 got 0 "})
        EXPECT_EQ(std::count_if(slow.log.begin(), slow.log.end(),
                                [line](const std::string& l) { return l.starts_with(line); }),
                  1)
            << line;
      EXPECT_GT(
          std::count_if(slow.log.begin(), slow.log.end(), [](const std::string& l) { return l.starts_with("S back"); }),
          5);
      EXPECT_EQ(std::find(slow.log.begin(), slow.log.end(), "T never comes back"), slow.log.end());
    }
    if (c.timer) {
      EXPECT_GE(
          std::count_if(slow.log.begin(), slow.log.end(), [](const std::string& l) { return l.starts_with("timer"); }),
          3);
    }
    if (c.park_tasks) {
      EXPECT_EQ(std::count(slow.log.begin(), slow.log.end(), "gfx 0x40"), c.scenario == ping_pong ? 5 : 4);
    }
  }
}

}  // namespace
