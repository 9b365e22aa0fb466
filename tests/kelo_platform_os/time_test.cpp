/*
 * Checks the timing side of the OS layer: the count clock, VI retraces, timers, event messages,
 * present ticks and the run loop that drives them. In the deterministic tests the count moves by
 * explicit advances, by OS calls that add a fixed cost or by the run loop's jumps, and a tick then
 * delivers what is due. Deadline checks therefore compare exact counts, which need a start from
 * zero. The tests on host time install a fake clock instead and read how far it moved or how long
 * the loop slept. Results show up as queue fill levels, hook calls and fields of the shared state
 * read under its guard.
 */
#include "kelo_base/panic.h"
#include "os_test_util.h"

#include <gtest/gtest.h>

using namespace kelo_test;
namespace os = kelo_platform::os;

namespace {

constexpr uint64_t R = os::time::RETRACE_TICKS;
// In this file the bytes of both arrays are neither read nor written; their addresses stand in for
// thread and timer records, so two live records need two different elements.
char rec[4];
char timer_rec[2];

// The return value is copied out before the guard is destroyed, so the caller gets a snapshot and
// holds no guard when it makes its next OS call.
uint64_t next_retrace() {
  os::StateGuard g;
  return g->next_retrace;
}
uint64_t retrace_number() {
  os::StateGuard g;
  return g->retrace_number;
}

TEST(Retraces, FirstAtOneRetraceAfterSetEventAndTheGridStays) {
  os::time::set_deterministic();
  advance(1000);
  Queue q(8);
  std::vector<uint64_t> hooks;
  os::set_retrace_hook([&](const os::ViTick& t) { hooks.push_back(t.number); });
  osViSetEvent(q.q(), msg(0x11), 1);
  // One tick short of the deadline at 1000 + R, so this tick must deliver nothing; the single tick
  // of advance below reaches the deadline exactly, and a deadline equal to the count is due.
  advance(R - 1);
  os::time::tick();
  EXPECT_TRUE(hooks.empty());
  advance(1);
  os::time::tick();
  EXPECT_EQ(hooks, (std::vector<uint64_t>{1}));
  EXPECT_EQ(q.mq.validCount, 1);
  advance(100);
  osViSetEvent(q.q(), msg(0x12), 1);  // a second call keeps the grid
  // The count is now 1000 + R + 100. Had the second call started a new grid, the next retrace
  // would be at 1100 + 2R; only the message changes, which the 0x12 in the second slot shows.
  EXPECT_EQ(next_retrace(), 1000 + 2 * R);
  advance(R - 100);
  os::time::tick();
  EXPECT_EQ(hooks, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(q.msgs[1], msg(0x12));
}

TEST(Retraces, RetraceCountSpacesTheMessagesButNotTheHook) {
  os::time::set_deterministic();
  Queue q(8);
  int hook_calls = 0;
  os::set_retrace_hook([&](const os::ViTick&) { ++hook_calls; });
  // With a retrace count of 2 a message is sent at every second retrace: six retraces run the hook
  // six times but post three messages.
  osViSetEvent(q.q(), msg(1), 2);
  for (int i = 0; i < 6; ++i) {
    advance(R);
    os::time::tick();
  }
  EXPECT_EQ(hook_calls, 6);
  EXPECT_EQ(q.mq.validCount, 3);
}

TEST(Retraces, CatchUpRules) {
  struct Case {
    uint64_t behind;
    uint64_t delivered;
    bool grid_kept;
  };
  // One retrace is 46,875,000 / 60 = 781,250 ticks. At 2,000,000 behind, two further whole periods
  // have passed, so 1 + 2 = 3 retraces are delivered. 3,125,000 is exactly four periods and still
  // gives 1 + 4 = 5. At 3,500,000 the backlog is past that limit: one retrace is delivered and the
  // rest are given up.
  for (Case c : {Case{2'000'000, 3, true}, Case{3'500'000, 1, false}, Case{3'125'000, 5, true}}) {
    SCOPED_TRACE(c.behind);
    on_host_thread([c] {
      os::time::set_deterministic();
      Queue q(8);
      osViSetEvent(q.q(), msg(1), 1);
      const uint64_t deadline = next_retrace();
      advance(R + c.behind);  // the count is now `behind` past the deadline
      const uint64_t now = os::time::count_now();
      os::time::tick();
      EXPECT_EQ(retrace_number(), c.delivered);
      // With the grid kept, the next deadline moves on by one period per delivered retrace;
      // otherwise it restarts one full period after the current count, so that lateness doesn't
      // carry over.
      EXPECT_EQ(next_retrace(), c.grid_kept ? deadline + c.delivered * R : now + R);
    });
  }
}

TEST(Retraces, FramebufferLatchesAtTheRetrace) {
  os::time::set_deterministic();
  Queue q(8);
  std::vector<uint64_t> fbs;
  os::set_retrace_hook([&](const os::ViTick& t) { fbs.push_back(t.framebuffer); });
  osViSetEvent(q.q(), msg(1), 1);
  // The swap only sets the next framebuffer; the current one stays null until the retrace. The
  // hook's own record shows that the latch comes before the hook runs, as its first tick already
  // carries the new address.
  osViSwapBuffer(reinterpret_cast<void*>(0x80100000));
  EXPECT_EQ(osViGetNextFramebuffer(), reinterpret_cast<void*>(0x80100000));
  EXPECT_EQ(osViGetCurrentFramebuffer(), nullptr);
  advance(R);
  os::time::tick();
  EXPECT_EQ(osViGetCurrentFramebuffer(), reinterpret_cast<void*>(0x80100000));
  EXPECT_EQ(fbs, (std::vector<uint64_t>{0x80100000}));
}

TEST(CountClock, GapsOverAQuarterSecondAreAbsorbed) {
  FakeClock clock;
  os::set_host_clock(&clock);
  const uint64_t c0 = os::time::count_now();
  // One second is beyond the quarter-second limit, so the count stands still. The reading that
  // absorbs the gap also takes the new host time as its base; otherwise the next reading would
  // measure 1.2 s and be absorbed too.
  clock.t += 1'000'000'000;
  const uint64_t c1 = os::time::count_now();
  EXPECT_EQ(c1, c0);
  clock.t += 200'000'000;
  // 0.2 s is under the limit and counts in full: 46,875,000 ticks per second times 0.2 is
  // 9,375,000.
  EXPECT_EQ(os::time::count_now() - c1, 9'375'000u);
}

TEST(CountClock, DeterministicPollPointsAdd47) {
  os::time::set_deterministic();
  Queue q(1);
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  // The send adds 47 ticks, the receive and the yield 47 each, hence 47 and then 94. Reading the
  // count costs nothing, or the differences would be larger.
  spawn(&rec[0], 1, 10, [&] {
    c0 = osGetCount();
    osSendMesg(q.q(), msg(1), 0);
    c1 = osGetCount();
    osRecvMesg(q.q(), nullptr, 0);
    osYieldThread();
    c2 = osGetCount();
  });
  os::schedule();
  EXPECT_EQ(c1 - c0, 47u);
  EXPECT_EQ(c2 - c1, 94u);
  EXPECT_EQ(os::time::count_now(), c2);  // nothing else moves it
}

TEST(Timers, OneShotAndPeriodic) {
  os::time::set_deterministic();
  Queue once(8), periodic(8);
  osSetTimer(&timer_rec[0], 0, 0, once.q(), msg(1));
  // A zero countdown with a period means that the first message comes after one period, at 100,
  // while the one-shot timer above with both values zero is due at the very first tick.
  osSetTimer(&timer_rec[1], 0, 100, periodic.q(), msg(2));
  os::time::tick();
  EXPECT_EQ(once.mq.validCount, 1);
  os::time::tick();
  EXPECT_EQ(once.mq.validCount, 1);  // one shot
  advance(99);
  os::time::tick();
  EXPECT_EQ(periodic.mq.validCount, 0);
  advance(1);
  os::time::tick();
  EXPECT_EQ(periodic.mq.validCount, 1);
  // The timer's deadlines stay on multiples of 100 although the count reached 350: the ticks
  // deliver 200 and 300, and the next deadline is 400, not 450.
  advance(250);  // 350: two periods due, one per tick
  os::time::tick();
  EXPECT_EQ(periodic.mq.validCount, 2);
  os::time::tick();
  EXPECT_EQ(periodic.mq.validCount, 3);  // the one at 300
  os::time::tick();
  EXPECT_EQ(periodic.mq.validCount, 3);
  EXPECT_EQ(os::time::next_deadline(), std::optional<uint64_t>(400));
}

TEST(Timers, ASecondSetTimerReplacesTheFirst) {
  os::time::set_deterministic();
  Queue q(8);
  osSetTimer(&timer_rec[0], 50, 0, q.q(), msg(1));
  osSetTimer(&timer_rec[0], 500, 0, q.q(), msg(2));
  // The count is past the first timer's 50 but short of the second's 500, so a message here would
  // mean that the old setting survived under the same record address.
  advance(100);
  os::time::tick();
  EXPECT_EQ(q.mq.validCount, 0);
  advance(400);
  os::time::tick();
  ASSERT_EQ(q.mq.validCount, 1);
  EXPECT_EQ(q.msgs[0], msg(2));
  // A one-shot timer leaves no deadline behind once it has fired.
  EXPECT_EQ(os::time::next_deadline(), std::nullopt);
}

TEST(Events, RegisterUnregisterAndPendingRetry) {
  os::time::set_deterministic();
  Queue q(1);
  osSetEventMesg(5, q.q(), msg(5));
  os::raise_event(5);
  EXPECT_EQ(q.mq.validCount, 1);
  // The queue holds one message and is still full, so the event is noted under its number instead
  // of being lost, and the next tick with room in the queue sends it. The braces below end the
  // guard before the next OS call.
  os::raise_event(5);  // full: kept pending
  {
    os::StateGuard g;
    EXPECT_EQ(g->pending[5], 1);
  }
  osRecvMesg(q.q(), nullptr, 0);
  os::time::tick();  // the pending event is delivered by the tick
  EXPECT_EQ(q.mq.validCount, 1);
  {
    os::StateGuard g;
    EXPECT_EQ(g->pending[5], 0);
    EXPECT_FALSE(g->any_pending);
  }
  osRecvMesg(q.q(), nullptr, 0);
  // A null queue unregisters the event; raising it afterwards posts nothing, although the queue is
  // empty and could take a message.
  osSetEventMesg(5, nullptr, nullptr);
  os::raise_event(5);
  EXPECT_EQ(q.mq.validCount, 0);
}

TEST(Events, BadEventIsFatal) {
  kelo::install_terminate_handler();
  // An exception that tries to leave the noexcept lambda ends in std::terminate, and so in the
  // handler installed above, rather than being caught by the test framework. The exit code and the
  // text are checked in the child process.
  EXPECT_EXIT([]() noexcept { osSetEventMesg(23, nullptr, nullptr); }(), ::testing::ExitedWithCode(kelo::EXIT_PANIC),
              ::testing::HasSubstr("osSetEventMesg: bad event 23"));
}

// Records when present ticks happen, by count. The hook captures this, so the object has to stay
// at its address for as long as the hook can run. The queue of 16 gives the present messages room
// in the tests that use it.
struct PresentLog {
  std::vector<uint64_t> at;  // counts of the present ticks
  Queue q{16};
  PresentLog() {
    os::set_present_hook([this](const os::ViTick&) { at.push_back(os::time::count_now()); });
  }
};

// Steps the deterministic count one tick at a time up to `until`, ticking at each deadline.
void run_until(uint64_t until) {
  // The deadline is read again on each pass because a tick moves it. A deadline equal to the end
  // point is still ticked, so run_until(1,500,000) with a period of 500,000 gives three ticks. The
  // end point must not lie before the current count, since the unsigned subtraction would wrap.
  for (;;) {
    std::optional<uint64_t> d = os::time::next_deadline();
    uint64_t now = os::time::count_now();
    if (!d || *d > until) {
      advance(until - now);
      return;
    }
    // A deadline already in the past needs no advance, only the tick; subtracting the count from
    // it would wrap.
    if (*d > now) advance(*d - now);
    os::time::tick();
  }
}

// The next deadline is kept between changes: each call that brings a deadline sooner makes it count
// at once, although the one before it was already known.
TEST(Deadlines, ASoonerDeadlineCountsAtOnce) {
  struct Case {
    const char* name;
    void (*before)(os::OSMesgQueue*);  // the deadlines known first (a timer at 10 retraces as well)
    void (*change)(os::OSMesgQueue*);
    uint64_t expected;
  };
  const Case cases[] = {
      {"a timer", [](os::OSMesgQueue*) {}, [](os::OSMesgQueue* q) { osSetTimer(&timer_rec[1], 100, 0, q, msg(1)); },
       100},
      {"the first retrace event", [](os::OSMesgQueue*) {}, [](os::OSMesgQueue* q) { osViSetEvent(q, msg(2), 1); }, R},
      {"a present rate for a registered present event", [](os::OSMesgQueue* q) { kelo_present_set_event(q, msg(3)); },
       [](os::OSMesgQueue*) { os::vi::set_present_rate(0, 500); }, 500},
      {"a present event for a present rate", [](os::OSMesgQueue*) { os::vi::set_present_rate(0, 500); },
       [](os::OSMesgQueue* q) { kelo_present_set_event(q, msg(3)); }, 500},
      {"a buffer swap while the present ticks follow them",
       [](os::OSMesgQueue* q) {
         os::vi::set_present_rate(1, 0);
         kelo_present_set_event(q, msg(3));
       },
       [](os::OSMesgQueue*) { osViSwapBuffer(reinterpret_cast<void*>(0x80200000)); }, 93'750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    on_host_thread([&] {
      os::time::set_deterministic();
      Queue q(8);
      osSetTimer(&timer_rec[0], 10 * R, 0, q.q(), msg(9));
      c.before(q.q());
      // Makes sure that a later deadline is already known before the change; without one, the
      // check after it would pass even if a known deadline were not replaced by a sooner one.
      ASSERT_GT(os::time::next_deadline().value_or(0), c.expected);
      c.change(q.q());
      EXPECT_EQ(os::time::next_deadline(), std::optional<uint64_t>(c.expected));
    });
  }
}

// A null queue registers the retrace and the present tick without a message: the hooks still run.
TEST(Retraces, NullQueuesTakeNoMessage) {
  os::time::set_deterministic();
  std::vector<std::string> ticks;
  os::set_retrace_hook([&](const os::ViTick& t) { ticks.push_back(fmt::format("retrace {}", t.number)); });
  os::set_present_hook([&](const os::ViTick& t) { ticks.push_back(fmt::format("present {}", t.number)); });
  osViSetEvent(nullptr, msg(1), 1);
  os::vi::set_present_rate(0, R);
  kelo_present_set_event(nullptr, msg(2));
  // Both periods equal R, so each deadline is shared by a retrace and a present tick; the expected
  // list fixes their order, retrace first.
  run_until(2 * R);
  EXPECT_EQ(ticks, (std::vector<std::string>{"retrace 1", "present 1", "retrace 2", "present 2"}));
  EXPECT_NE(os::state_report().find("dropped msgs 0\n"), std::string::npos) << os::state_report();
}

TEST(PresentTicks, FollowBufferSwapsInMode1) {
  os::time::set_deterministic();
  PresentLog log;
  os::vi::set_present_rate(1, 0);
  kelo_present_set_event(log.q.q(), msg(9));
  EXPECT_EQ(kelo_present_active(), 1);
  // Without any swap the present ticks fall back to one per retrace period, at R and 2R.
  run_until(2 * R);
  EXPECT_EQ(log.at, (std::vector<uint64_t>{R, 2 * R}));
  osViSwapBuffer(reinterpret_cast<void*>(0x80200000));
  // A swap brings the present tick forward to 93,750 counts after it, which is 2 ms, well before
  // the next fallback at 3R.
  run_until(2 * R + 93'750);
  EXPECT_EQ(log.at.back(), 2 * R + 93'750);
  EXPECT_EQ(osViGetCurrentFramebuffer(), reinterpret_cast<void*>(0x80200000));
}

TEST(PresentTicks, FollowTheWindowInMode2WithAFallback) {
  os::time::set_deterministic();
  PresentLog log;
  const uint64_t P = 1'000'000;
  os::vi::set_present_rate(2, P);
  kelo_present_set_event(log.q.q(), msg(9));
  advance(10);
  // Stands in for the window having shown a frame: the tick notices that the counter moved and
  // presents at count 10, long before the fallback.
  os::PRESENTED.fetch_add(1);
  os::time::tick();  // a present of the window: a present tick at once
  EXPECT_EQ(log.at, (std::vector<uint64_t>{10}));
  // With no further window presents, the first fallback tick waits two periods, to 2,000,010, and
  // later ones follow one period apart, at 3,000,010.
  run_until(10 + 2 * P + P);
  EXPECT_EQ(log.at, (std::vector<uint64_t>{10, 10 + 2 * P, 10 + 3 * P}));
  EXPECT_EQ(kelo_present_active(), 1);
}

TEST(PresentTicks, WhileActiveOnlyThePresentTickLatchesTheFramebuffer) {
  os::time::set_deterministic();
  Queue vi(8), present(8);
  std::vector<std::string> ticks;
  os::set_retrace_hook([&](const os::ViTick& t) {
    ticks.push_back(fmt::format("retrace {} {:#x} {}", t.number, t.framebuffer, t.black));
  });
  os::set_present_hook([&](const os::ViTick& t) {
    ticks.push_back(fmt::format("present {} {:#x} {}", t.number, t.framebuffer, t.black));
  });
  osViSetEvent(vi.q(), msg(1), 1);
  os::vi::set_present_rate(0, 2 * R);
  kelo_present_set_event(present.q(), msg(2));
  osViBlack(1);
  osViSwapBuffer(reinterpret_cast<void*>(0x80100000));
  // The retraces at R and 2R still report framebuffer 0x0, as latching is left to the present tick
  // at 2R. The black flag isn't held back in this way: the first retrace already shows it. At the
  // shared deadline the retrace comes before the present tick.
  run_until(2 * R);
  EXPECT_EQ(ticks, (std::vector<std::string>{"retrace 1 0x0 1", "retrace 2 0x0 1", "present 1 0x80100000 1"}));
  EXPECT_EQ(vi.mq.validCount, 2);
  EXPECT_EQ(present.mq.validCount, 1);
}

TEST(PresentTicks, FixedPeriodInMode0) {
  os::time::set_deterministic();
  PresentLog log;
  os::vi::set_present_rate(0, 500'000);
  kelo_present_set_event(log.q.q(), msg(9));
  run_until(1'500'000);
  EXPECT_EQ(log.at, (std::vector<uint64_t>{500'000, 1'000'000, 1'500'000}));
  EXPECT_EQ(log.q.mq.validCount, 3);
}

TEST(PresentTicks, InactiveWithoutModeOrRegistration) {
  EXPECT_EQ(kelo_present_active(), 0);
  // A rate alone isn't enough: present ticks become active only once an event has been registered
  // as well.
  os::vi::set_present_rate(0, 100);
  EXPECT_EQ(kelo_present_active(), 0);
}

TEST(RunLoop, RetraceLimitZeroStopsAfterTheFirstPass) {
  os::time::set_deterministic();
  int runs = 0;
  os::boot([](void* p) { ++*static_cast<int*>(p); }, &runs);
  // The limit is checked after the threads have had their pass, so a limit of zero still lets the
  // boot thread run once.
  EXPECT_EQ(os::run({.max_retraces = 0, .real_time = false}), os::StopReason::RetraceLimit);
  EXPECT_EQ(runs, 1);
}

TEST(RunLoop, NothingToWakeIsADeadlock) {
  os::time::set_deterministic();
  // Static so that the lambda can use it without a capture, and so that it outlives the thread
  // that stays blocked on it.
  static Queue q(1);
  // A blocking receive on a queue that nobody posts to, with no timer, retrace or present tick
  // registered: the loop has no deadline to jump to and reports a deadlock.
  os::boot([](void*) { osRecvMesg(q.q(), nullptr, 1); }, nullptr);
  EXPECT_EQ(os::run({.max_retraces = std::nullopt, .real_time = false}), os::StopReason::Deadlock);
  EXPECT_NE(os::state_report().find("@ 0x1: waiting to receive on queue"), std::string::npos);
}

TEST(RunLoop, DeterministicRetraceLoopJumpsTheClock) {
  os::time::set_deterministic();
  static Queue vi(4);
  static int frames = 0;
  os::boot(
      [](void*) {
        osViSetEvent(vi.q(), msg(1), 1);
        for (;;) {
          osRecvMesg(vi.q(), nullptr, 1);
          ++frames;
        }
      },
      nullptr);
  // The 47 ticks that each receive adds don't pile up, because the next jump goes to the retrace
  // grid and not by a fixed distance. From R + 47 the loop moves on to 2R.
  EXPECT_EQ(os::run({.max_retraces = 10, .real_time = false}), os::StopReason::RetraceLimit);
  EXPECT_EQ(retrace_number(), 10u);
  EXPECT_EQ(frames, 10);
  // The clock jumped to each retrace; the receive after the tenth one added its 47 ticks.
  EXPECT_EQ(os::time::count_now(), 10 * R + 47);
}

// A real-time wait longer than a quarter second is the loop's own sleep, not a stall: the timer
// must still come due.
TEST(RunLoop, LongRealTimeSleepIsNotTakenForAStall) {
  FakeClock clock;
  clock.limit = 1000;
  os::set_host_clock(&clock);
  static Queue tq(1), vi(4);
  os::boot(
      [](void*) {
        osSetTimer(&timer_rec[0], os::time::COUNT_HZ, 0, tq.q(), msg(1));  // one second
        osRecvMesg(tq.q(), nullptr, 1);
        // Registered only after the timer message has arrived, so the retrace grid starts at about
        // one second and the two retraces add 2/60 s to the expected sleep.
        osViSetEvent(vi.q(), msg(2), 1);
        for (;;) osRecvMesg(vi.q(), nullptr, 1);
      },
      nullptr);
  EXPECT_EQ(os::run({.max_retraces = 2, .real_time = true}), os::StopReason::RetraceLimit);
  // One second and two retraces of sleeping, within the rounding of the tick conversion.
  EXPECT_NEAR(static_cast<double>(clock.slept), 1e9 + 2e9 / 60, 1e3);
  // There are three deadlines, one timer and two retraces, with at most two sleeps for each.
  EXPECT_LE(clock.sleeps, 6);  // a wait may end one tick short of its deadline (rounding)
}

TEST(RunLoop, PauseFreezesTheCountAndItContinuesAfterwards) {
  FakeClock clock;
  os::set_host_clock(&clock);
  static Queue vi(4);
  static std::vector<uint64_t> seen;
  static int pauses = 0;
  os::boot(
      [](void*) {
        osViSetEvent(vi.q(), msg(2), 1);
        for (;;) {
          osRecvMesg(vi.q(), nullptr, 1);
          // The pause count keeps this from pausing the game again after the hook has ended the
          // pause, since the count stays above 3R from then on.
          if (osGetCount() > 3 * R && pauses == 0) os::GAME_PAUSED = 1;
        }
      },
      nullptr);
  os::set_pause_hook([] {
    seen.push_back(os::time::count_now());
    // The hook is what ends the pause, on its fifth call; otherwise the loop would stay paused.
    if (++pauses == 5) os::GAME_PAUSED = 0;
  });
  EXPECT_EQ(os::run({.max_retraces = 8, .real_time = true}), os::StopReason::RetraceLimit);
  ASSERT_EQ(seen.size(), 5u);
  for (uint64_t c : seen) EXPECT_EQ(c, seen[0]);
  // After the pause the count resumes from the frozen value: 8 retraces of game time in all, the
  // 10 ms of pausing left out.
  const uint64_t now = os::time::count_now();
  EXPECT_GE(now, 8 * R);
  EXPECT_LT(now, 8 * R + R);
  // Eight retraces are 133,333,333 ns and the pause adds 10,000,000, so the clock must have slept
  // at least 143,332,333 ns with 1000 ns allowed for rounding. Pause time is thus slept through
  // although the count leaves it out.
  EXPECT_GE(clock.slept, 8 * 1'000'000'000ull / 60 + 10'000'000 - 1000);
}

TEST(Profile, LineFormat) {
  // The samples are in microseconds and unsorted on purpose. Sorted they are 1000, 2000, 3000,
  // 4000, and the expected p50 of 3.000 is the element at index 4 * 50 / 100 = 2, not the mean of
  // the middle two; p95 and p99 both land on index 3.
  EXPECT_EQ(os::vi::print_profile("whole run", {4000, 1000, 3000, 2000}),
            "[profile] whole run: n 4, avg 2.500 ms, min 1.000, p50 3.000, p95 4.000, p99 4.000, max 4.000 ms/retrace");
}

}  // namespace
