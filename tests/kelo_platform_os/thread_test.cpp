/*
 * Checks how game threads are ordered, blocked, woken, re-created and ended, how message queues
 * behave at their limits, and which misuses end the process. Game threads are coroutines that run
 * inside os::schedule() on the calling host thread; a test spawns them, calls schedule(), which
 * returns once no thread can run, and then compares what they logged. Most of that state belongs
 * to the host thread, so tests run in on_host_thread to start from nothing. A StateGuard gives
 * access to the state and must be gone before the next OS call. Fatal cases run in a child process
 * and are judged by its exit code and message.
 */
#include "kelo_base/panic.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/os/stack.h"
#include "kelo_platform/os/state.h"
#include "os_test_util.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cfenv>

#include <stdexcept>
#include <tuple>

using namespace kelo_test;
namespace os = kelo_platform::os;

namespace {

// Each scenario builds threads on a fresh host thread, runs the scheduler until nothing can run,
// and compares the order of what the threads did.
struct Scenario {
  const char* name;
  // Only creates the threads; their bodies run later, inside schedule(). Whatever a body refers to
  // must therefore outlive this call, which is why the queues are static and the log belongs to
  // the caller.
  std::function<void(std::vector<std::string>&)> build;
  std::vector<std::string> expected;
  // The value schedule() must return. It counts first starts as well as each continuation after a
  // yield, a block or a preemption.
  uint64_t expected_resumes;
};

char rec[8];  // distinct thread record addresses

std::vector<Scenario> scenarios() {
  return {
      {"equal priorities run first come, first served",
       [](auto& log) {
         // Each thread is resumed twice, once to start and once after its yield, which makes the 4
         // resumes.
         spawn(&rec[0], 1, 10, [&] {
           log.push_back("A1");
           osYieldThread();
           log.push_back("A2");
         });
         spawn(&rec[1], 2, 10, [&] {
           log.push_back("B1");
           osYieldThread();
           log.push_back("B2");
         });
       },
       {"A1", "B1", "A2", "B2"},
       4},
      {"priority 0 is never resumed", [](auto& log) { spawn(&rec[0], 1, 0, [&] { log.push_back("zero"); }); }, {}, 0},
      {"a send that wakes a higher priority preempts inside osSendMesg",
       [](auto& log) {
         // The resumes are B (blocks on the empty queue), A, B with the message, and A again to
         // finish its send: 4.
         static Queue q(1);
         spawn(&rec[1], 2, 20, [&] {
           os::OSMesg m;
           osRecvMesg(q.q(), &m, 1);
           log.push_back("B got " + std::to_string(reinterpret_cast<uintptr_t>(m)));
         });
         spawn(&rec[0], 1, 10, [&] {
           log.push_back("A sends");
           osSendMesg(q.q(), msg(7), 1);
           log.push_back("A returned");
         });
       },
       {"A sends", "B got 7", "A returned"},
       4},
      {"a receive that wakes a blocked sender of equal priority keeps running; the sender goes Ready",
       [](auto& log) {
         // A stores 1 and blocks on 2, B takes 1 and runs to its end, then A completes its send: 3
         // resumes.
         static Queue q(1);
         spawn(&rec[0], 1, 10, [&] {
           osSendMesg(q.q(), msg(1), 1);
           osSendMesg(q.q(), msg(2), 1);  // blocks: full
           log.push_back("A sent 2");
         });
         spawn(&rec[1], 2, 10, [&] {
           os::OSMesg m;
           osRecvMesg(q.q(), &m, 1);
           log.push_back("B got " + std::to_string(reinterpret_cast<uintptr_t>(m)));
         });
       },
       {"B got 1", "A sent 2"},
       3},
      {"a receive without a place for the message takes it off the queue all the same",
       [](auto& log) {
         // With two slots the ring index is visible: taking the message from slot 0 moves first to
         // 1, even though no pointer was given to receive it.
         static Queue q(2);
         spawn(&rec[1], 2, 20, [&] {
           osRecvMesg(q.q(), nullptr, 1);
           log.push_back(fmt::format("B woke: {} held, first {}", q.mq.validCount, q.mq.first));
         });
         spawn(&rec[0], 1, 10, [&] {
           osSendMesg(q.q(), msg(5), 1);
           log.push_back(fmt::format("A returned: {} held", q.mq.validCount));
         });
       },
       {"B woke: 0 held, first 1", "A returned: 0 held"},
       4},
      {"waiters of equal priority wake in the order they blocked",
       [](auto& log) {
         // The sender has priority 1, so both receivers are waiting before it runs. The resumes
         // are X, Y, sender, X, sender, Y, sender: 7.
         static Queue q(2);
         spawn(&rec[2], 3, 1, [&] {
           osSendMesg(q.q(), msg(1), 1);
           osSendMesg(q.q(), msg(2), 1);
         });
         // Y is made Ready before X but blocks after it, at X's priority.
         for (auto [r, id, name] : {std::tuple{&rec[1], 2, "Y"}, std::tuple{&rec[0], 1, "X"}})
           spawn(r, id, id == 2 ? 5 : 10, [&log, name] {
             osSetThreadPri(nullptr, 10);
             os::OSMesg m;
             osRecvMesg(q.q(), &m, 1);
             log.push_back(fmt::format("{} got {}", name, reinterpret_cast<uintptr_t>(m)));
           });
       },
       {"X got 1", "Y got 2"},
       7},
      {"a send that wakes a lower priority continues",
       [](auto& log) {
         // Nobody sends to the second queue. A blocks there for good, which lets B run at last and
         // leaves schedule() with nothing to resume.
         static Queue q(1), never(1);
         spawn(&rec[1], 2, 10, [&] {
           osRecvMesg(q.q(), nullptr, 1);
           log.push_back("B got");
         });
         spawn(&rec[0], 1, 5, [&] {
           // A starts at 5 so that B, at 10, runs first and blocks; only then does A rise above
           // it.
           osSetThreadPri(nullptr, 20);  // B is already waiting
           osSendMesg(q.q(), msg(1), 1);
           log.push_back("A returned");
           osRecvMesg(never.q(), nullptr, 1);
           log.push_back("never");
         });
       },
       {"A returned", "B got"},
       3},
      {"osStartThread on a blocked receiver: it re-checks and blocks again",
       [](auto& log) {
         // The early start costs one extra round: B, A, B (still empty), A, B with the message, A,
         // which makes 6 resumes. "B waits" is logged once because B continues inside osRecvMesg
         // and does not start over.
         static Queue q(1);
         spawn(&rec[1], 2, 10, [&] {
           log.push_back("B waits");
           osRecvMesg(q.q(), nullptr, 1);
           log.push_back("B got");
         });
         spawn(&rec[0], 1, 5, [&] {
           osStartThread(&rec[1]);  // B runs, finds the queue still empty
           log.push_back("A sends");
           osSendMesg(q.q(), msg(1), 1);
           log.push_back("A done");
         });
       },
       {"B waits", "A sends", "B got", "A done"},
       6},
      {"osYieldThread alone: resumed by the next pick",
       [](auto& log) {
         // With no other thread to pick, the yield still goes back through a resume, hence 2 and
         // not 1.
         spawn(&rec[0], 1, 10, [&] {
           log.push_back("before");
           osYieldThread();
           log.push_back("after");
         });
       },
       {"before", "after"},
       2},
      {"raising a ready thread's priority preempts the caller",
       [](auto& log) {
         spawn(&rec[1], 2, 5, [&] { log.push_back("B"); });
         spawn(&rec[0], 1, 10, [&] {
           log.push_back("A raises B");
           osSetThreadPri(&rec[1], 30);
           log.push_back("A again");
         });
       },
       {"A raises B", "B", "A again"},
       3},
      {"a ready thread raised from priority 0 becomes a candidate, one lowered to 0 stops being one",
       [](auto& log) {
         // C is Ready at 8 when A lowers it to 0, so it is never picked and its body never logs. B
         // makes the opposite move and preempts A at once.
         spawn(&rec[1], 2, 0, [&] { log.push_back("B"); });
         spawn(&rec[2], 3, 8, [&] { log.push_back("C"); });
         spawn(&rec[0], 1, 10, [&] {
           osSetThreadPri(&rec[2], 0);
           log.push_back("A raises B");
           osSetThreadPri(&rec[1], 30);
           log.push_back("A again");
         });
       },
       {"A raises B", "B", "A again"},
       3},
      {"a send wakes the best waiter of its own queue, whoever waits elsewhere",
       [](auto& log) {
         static Queue q1(1), q2(1);
         auto receiver = [&log](const char* name, Queue* q) {
           // The returned closure outlives this call, so name and q are copied into it; log
           // belongs to the caller and is captured by reference.
           return [&log, name, q] {
             os::OSMesg m;
             osRecvMesg(q->q(), &m, 1);
             log.push_back(fmt::format("{} got {}", name, reinterpret_cast<uintptr_t>(m)));
           };
         };
         spawn(&rec[1], 2, 30, receiver("C", &q2));
         spawn(&rec[2], 3, 10, receiver("X", &q1));
         spawn(&rec[3], 4, 20, receiver("Y", &q1));
         spawn(&rec[4], 5, 25, receiver("Z", &q2));
         // A has the lowest priority, so all four receivers already wait. Z at 25 outranks Y at 20
         // but waits on q2, so message 1 goes to Y. Five first starts plus two resumes for each of
         // the four sends make 13.
         spawn(&rec[0], 1, 5, [&] {
           for (uintptr_t m : {1, 2}) osSendMesg(q1.q(), msg(m), 1);
           for (uintptr_t m : {3, 4}) osSendMesg(q2.q(), msg(m), 1);
           log.push_back("A done");
         });
       },
       {"Y got 1", "X got 2", "C got 3", "Z got 4", "A done"},
       13},
      {"a re-created waiter no longer waits",
       [](auto& log) {
         static Queue q(1);
         spawn(&rec[1], 2, 20, [&] {
           osRecvMesg(q.q(), nullptr, 1);
           log.push_back("old B");
         });
         spawn(&rec[0], 1, 10, [&] {
           // Creating the thread again drops its old wait together with its old body, so "old B"
           // is never logged. The new body is not started yet, and the message sent next stays in
           // the queue.
           os::thread::create(reinterpret_cast<uintptr_t>(&rec[1]), 2, 20, [&] { log.push_back("new B"); });
           osSendMesg(q.q(), msg(1), 1);  // nobody waits: A goes on
           log.push_back("A sent");
           osStartThread(&rec[1]);
           log.push_back("A done");
         });
       },
       {"A sent", "new B", "A done"},
       4},
  };
}

// More threads than the masks hold (once a slot from 63 on exists, every slot is scanned): the
// same orders of priority, of first come first served, and of waking the best waiter of a queue.
TEST(ThreadScheduling, OrdersHoldBeyondTheIndexedSlots) {
  // Threads 0 to 67 fill the table at priorities 1 to 13. Threads 68 and 69 receive at 30 and 40,
  // and thread 70 sends at 20, so all three run before the fillers.
  constexpr int N = 70;
  static char records[N + 1];
  std::vector<std::string> log;
  on_host_thread([&] {
    static Queue q(1);
    for (int i = 0; i < N - 2; ++i) {
      spawn(&records[i], i, 1 + (i * 7) % 13, [&log, i] { log.push_back(std::to_string(i)); });
    }
    // Two receivers on one queue and their sender, all past the indexed slots: both receivers wait
    // before the sender runs.
    for (int i : {N - 2, N - 1}) {
      // Thread 69 has the higher priority and gets the first message, thread 68 the second.
      spawn(&records[i], i, i == N - 1 ? 40 : 30, [&log, i] {
        osRecvMesg(q.q(), nullptr, 1);
        log.push_back(fmt::format("{} woken", i));
      });
    }
    spawn(&records[N], N, 20, [] {
      osSendMesg(q.q(), msg(1), 1);
      osSendMesg(q.q(), msg(2), 1);
    });
    os::schedule();
  });
  std::vector<std::string> expected = {fmt::format("{} woken", N - 1), fmt::format("{} woken", N - 2)};
  std::vector<int> order(N - 2);
  for (int i = 0; i < N - 2; ++i) order[static_cast<size_t>(i)] = i;
  // Sorts by falling priority, and the stable sort keeps creation order among equals. The highest
  // value of (i * 7) % 13 is 12, so threads 11, 24, 37, 50 and 63 come first.
  std::stable_sort(order.begin(), order.end(), [](int a, int b) { return (a * 7) % 13 > (b * 7) % 13; });
  for (int i : order) expected.push_back(std::to_string(i));
  EXPECT_EQ(log, expected);
}

TEST(ThreadScheduling, TableOfOrders) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    std::vector<std::string> log;
    uint64_t resumes = 0;
    // A new host thread for each scenario keeps threads left blocked by one of them out of the
    // next, although all use the same record addresses.
    on_host_thread([&] {
      s.build(log);
      resumes = os::schedule();
    });
    EXPECT_EQ(log, s.expected);
    EXPECT_EQ(resumes, s.expected_resumes);
  }
}

TEST(MessageQueues, NoBlockOnFullAndEmptyAndHostPostsDrop) {
  on_host_thread([] {
    Queue q(2);
    std::vector<int32_t> results;
    os::OSMesg got = nullptr;
    // The calls in this body pass 0 as the last argument, so a full or empty queue gives -1 at
    // once and the thread never suspends.
    spawn(&rec[0], 1, 10, [&] {
      results.push_back(osRecvMesg(q.q(), &got, 0));  // empty
      results.push_back(osSendMesg(q.q(), msg(1), 0));
      results.push_back(osSendMesg(q.q(), msg(2), 0));
      results.push_back(osSendMesg(q.q(), msg(3), 0));   // full
      results.push_back(osRecvMesg(q.q(), nullptr, 0));  // drops the oldest (1)
      results.push_back(osRecvMesg(q.q(), &got, 0));
    });
    os::schedule();
    EXPECT_EQ(results, (std::vector<int32_t>{-1, 0, 0, -1, 0, 0}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(got), 2u);
    EXPECT_EQ(q.mq.validCount, 0);
    EXPECT_EQ(q.mq.first, 0);  // two receives around a ring of two

    // A full queue refuses a post from the host and counts it.
    EXPECT_TRUE(os::mesg::post(q.q(), msg(4)));
    EXPECT_TRUE(os::mesg::post(q.q(), msg(5)));
    // Only this refusal is counted as dropped. The osSendMesg refused above told its caller with
    // -1, so the report below says 1 and not 2.
    EXPECT_FALSE(os::mesg::post(q.q(), msg(6)));
    EXPECT_EQ(q.mq.validCount, 2);
    EXPECT_EQ(q.msgs[0], msg(4));
    EXPECT_EQ(q.msgs[1], msg(5));
    EXPECT_NE(os::state_report().find("dropped msgs 1\n"), std::string::npos);
  });
}

// A host thread's first OS call may be a message call, which then makes its state as any call does.
TEST(MessageQueues, FirstCallOfAHostThreadMakesItsState) {
  for (const bool send_first : {true, false}) {
    SCOPED_TRACE(send_first ? "send first" : "receive first");
    on_host_thread([send_first] {
      Queue q(1);
      os::OSMesg got = nullptr;
      if (!send_first) {
        EXPECT_EQ(osRecvMesg(q.q(), &got, 0), -1);
      }
      // Message calls work outside a game thread as long as they need not block; a blocking one
      // there is fatal.
      EXPECT_EQ(osSendMesg(q.q(), msg(7), 0), 0);
      EXPECT_EQ(osSendMesg(q.q(), msg(8), 0), -1);
      EXPECT_EQ(osRecvMesg(q.q(), &got, 0), 0);
      EXPECT_EQ(got, msg(7));
      EXPECT_EQ(q.mq.validCount, 0);
      EXPECT_EQ(os::current_thread_id(), std::nullopt);
      EXPECT_NE(os::state_report().find("dropped msgs 0\n"), std::string::npos);
    });
  }
}

TEST(MessageQueues, ZeroCapacityIsFullAndEmpty) {
  on_host_thread([] {
    // The helper still allocates one slot, so the array pointer is valid, but the queue is created
    // with a capacity of 0. With 0 messages of 0 it counts as both full and empty.
    Queue q(0);
    int32_t send = 1, recv = 1;
    spawn(&rec[0], 1, 10, [&] {
      send = osSendMesg(q.q(), msg(1), 0);
      recv = osRecvMesg(q.q(), nullptr, 0);
    });
    os::schedule();
    EXPECT_EQ(send, -1);
    EXPECT_EQ(recv, -1);
    EXPECT_FALSE(os::mesg::post(q.q(), msg(1)));
  });
}

TEST(MessageQueues, BlockedSenderIsWokenByAReceive) {
  on_host_thread([] {
    Queue q(1);
    std::vector<std::string> log;
    spawn(&rec[0], 1, 20, [&] {
      osSendMesg(q.q(), msg(1), 1);
      log.push_back("sent 1");
      osSendMesg(q.q(), msg(2), 1);  // blocks: full
      log.push_back("sent 2");
    });
    spawn(&rec[1], 2, 10, [&] {
      os::OSMesg m;
      // The message is already in m when the sender preempts, so "got 1" is logged after "sent 2"
      // without being lost.
      osRecvMesg(q.q(), &m, 1);  // wakes the sender, which preempts at once
      log.push_back("got " + std::to_string(reinterpret_cast<uintptr_t>(m)));
    });
    os::schedule();
    EXPECT_EQ(log, (std::vector<std::string>{"sent 1", "sent 2", "got 1"}));
  });
}

// The rounding modes of the x87 control word and of the MXCSR: fesetround sets both the same,
// fegetround reads the x87 one only. FE_* values are the x87 bits, 10 places above the MXCSR's 13.
int rounding_modes() { return std::fegetround() | static_cast<int>((_mm_getcsr() >> 13) & 3); }
// FE_UPWARD is 0x800, so both(FE_UPWARD) is 0x800 | 2 = 0x802. If only one of the two registers
// had been restored, rounding_modes() would give a different number.
constexpr int both(int fe) { return fe | (fe >> 10); }

// Each thread keeps its own rounding modes across switches, both through the scheduler and thread
// to thread, while the MXCSR's exception flags differ between the threads.
TEST(ThreadLife, EachThreadKeepsItsOwnRoundingMode) {
  // True lets threads switch directly to one another, false sends each switch through the
  // scheduler.
  for (bool direct : {true, false}) {
    on_host_thread([direct] {
      os::raw_state().set_direct_switch(direct);
      Queue to_b(1), to_a(1);
      std::vector<int> seen;
      spawn(&rec[0], 1, 10, [&] {
        std::fesetround(FE_TOWARDZERO);
        // volatile keeps the division from being folded at compile time, so it really sets the
        // flag at run time.
        volatile double third = 1.0;
        third = third / 3.0;  // sets the inexact flag in this thread only
        for (int i = 0; i < 3; ++i) {
          osSendMesg(to_b.q(), msg(1), 1);  // B preempts
          seen.push_back(rounding_modes());
          os::OSMesg m;
          osRecvMesg(to_a.q(), &m, 1);
          seen.push_back(rounding_modes());
        }
      });
      spawn(&rec[1], 2, 20, [&] {
        for (int i = 0; i < 3; ++i) {
          os::OSMesg m;
          osRecvMesg(to_b.q(), &m, 1);
          seen.push_back(rounding_modes());
          // B finds its own mode again in the next round: it sees nearest, then upward, then
          // downward, while A sees toward zero at both of its readings in each round.
          std::fesetround(i == 0 ? FE_UPWARD : FE_DOWNWARD);
          osSendMesg(to_a.q(), msg(2), 1);
        }
      });
      // Clears the flags first, so that the inexact flag raised by A makes a real difference
      // between the threads.
      std::feclearexcept(FE_ALL_EXCEPT);
      os::schedule();
      // The host thread must get its own modes back as well, whatever the game threads set.
      EXPECT_EQ(rounding_modes(), both(FE_TONEAREST));
      const int n = both(FE_TONEAREST), z = both(FE_TOWARDZERO), u = both(FE_UPWARD), d = both(FE_DOWNWARD);
      EXPECT_EQ(seen, (std::vector<int>{n, z, z, u, z, z, d, z, z})) << direct;
    });
  }
}

// Shows that a coroutine's stack was unwound: the destructor runs only when the frame holding it
// is left. The flag must outlive the coroutine.
struct Sentinel {
  bool* flag;
  ~Sentinel() { *flag = true; }
};

TEST(ThreadLife, RecreatingABlockedThreadUnwindsItsStackAndTakesANewSlot) {
  on_host_thread([] {
    namespace mm = kelo_game::memmap;
    Queue never(1);
    bool destroyed = false;
    bool reached = false;
    os::thread::create(reinterpret_cast<uintptr_t>(&rec[1]), 2, 10, [&] {
      Sentinel s{&destroyed};
      osRecvMesg(never.q(), nullptr, 1);
      reached = true;
    });
    osStartThread(&rec[1]);
    os::schedule();  // rec[1] blocks holding its sentinel
    uint64_t old_base;
    {
      // The braces end the guard before the next OS call, since taking the state twice is fatal.
      os::StateGuard g;
      old_base = g->threads[0].stack.base;
      EXPECT_EQ(g->threads[0].state, os::ThreadState::WaitRecv);
    }
    // Slots are numbered from the start of the window, and the live bits are packed 64 to a word:
    // slot 70 would be bit 6 of word 1.
    const uint64_t k_old = (old_base - mm::STACK_WINDOW) / os::stack::SLOT_SIZE;
    EXPECT_TRUE(mm::STACK_SLOTS[k_old / 64].load() >> (k_old % 64) & 1);

    bool ran_new = false;
    // The old stack is unwound inside this call, before it returns. Its locals are destroyed, but
    // the code after its osRecvMesg does not run, so reached stays false.
    os::thread::create(reinterpret_cast<uintptr_t>(&rec[1]), 3, 10, [&] { ran_new = true; });
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(reached);
    EXPECT_FALSE(mm::STACK_SLOTS[k_old / 64].load() >> (k_old % 64) & 1);
    os::StateGuard g;
    EXPECT_EQ(g->threads.size(), 1u);
    EXPECT_EQ(g->threads[0].state, os::ThreadState::Stopped);
    EXPECT_EQ(g->threads[0].id, 3);
    // The table entry is kept for the same record, but the stack moves to a higher address.
    EXPECT_GT(g->threads[0].stack.base, old_base);
    // Gives the state back early, because osStartThread and schedule() need it.
    g.release();
    osStartThread(&rec[1]);
    os::schedule();
    EXPECT_TRUE(ran_new);
  });
}

TEST(ThreadLife, EndingTheHostThreadUnwindsSuspendedCoroutines) {
  namespace mm = kelo_game::memmap;
  // The queue, the flag and the base live outside the host thread's function, because the
  // coroutine is unwound only when that thread ends, after the function has returned.
  static Queue never(1);
  bool destroyed = false;
  uint64_t base = 0;
  on_host_thread([&] {
    spawn(&rec[0], 1, 10, [&] {
      Sentinel s{&destroyed};
      osRecvMesg(never.q(), nullptr, 1);
    });
    os::schedule();
    os::StateGuard g;
    base = g->threads[0].stack.base;
  });
  EXPECT_TRUE(destroyed);
  const uint64_t k = (base - mm::STACK_WINDOW) / os::stack::SLOT_SIZE;
  EXPECT_FALSE(mm::STACK_SLOTS[k / 64].load() >> (k % 64) & 1);
}

TEST(ThreadLife, DeadThreadSlotIsReusedWithAFreshStackSlot) {
  on_host_thread([] {
    int runs = 0;
    spawn(&rec[0], 1, 10, [&] { ++runs; });
    os::schedule();
    uint64_t first_base;
    {
      os::StateGuard g;
      EXPECT_EQ(g->threads[0].state, os::ThreadState::Dead);
      first_base = g->threads[0].stack.base;
    }
    // The dead thread's entry is taken again, so the table stays at one, while its stack comes
    // from the next slot, exactly one SLOT_SIZE further.
    spawn(&rec[0], 1, 10, [&] { ++runs; });
    os::schedule();
    os::StateGuard g;
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(g->threads.size(), 1u);
    EXPECT_EQ(g->threads[0].stack.base, first_base + os::stack::SLOT_SIZE);
  });
}

TEST(ThreadLife, FaultOnACoroutineIsRaisedAgainInTheScheduler) {
  on_host_thread([] {
    bool after = false;
    spawn(&rec[0], 1, 10, [&] {
      // The panic is thrown on the coroutine's stack, where no handler of the test stands. It is
      // caught there, the thread is marked Dead, and schedule() throws it again to its caller.
      kelo::panic("boom on the coroutine");
      after = true;
    });
    try {
      os::schedule();
      ADD_FAILURE() << "no fault came back";
    } catch (const kelo::PanicException& e) {
      EXPECT_EQ(e.info.message.value_or(""), "boom on the coroutine");
    }
    EXPECT_FALSE(after);
    os::StateGuard g;
    EXPECT_EQ(g->threads[0].state, os::ThreadState::Dead);
    EXPECT_EQ(g->running, nullptr);
  });
  // Any other exception travels the same way.
  EXPECT_THROW(on_host_thread([] {
                 // Two hops are covered here: schedule() raises the exception again on the new
                 // host thread, and on_host_thread carries it to the test's own.
                 spawn(&rec[0], 1, 10, [] { throw std::runtime_error("hook failed"); });
                 os::schedule();
               }),
               std::runtime_error);
}

TEST(ThreadLife, StateReportNamesWaitersAndStates) {
  on_host_thread([] {
    Queue q(1), full(1);
    os::mesg::post(full.q(), msg(1));
    spawn(&rec[0], 1, 10, [&] { osRecvMesg(q.q(), nullptr, 1); });
    spawn(&rec[1], 2, 20, [&] { osSendMesg(full.q(), msg(2), 1); });
    // Created but not started, so the report shows it as Stopped.
    os::thread::create(reinterpret_cast<uintptr_t>(&rec[2]), 3, 5, [] {});
    os::schedule();
    // Makes the count in the report predictable: it is then just the base, still 0, and does not
    // depend on the real clock.
    os::time::set_deterministic();
    EXPECT_EQ(os::state_report(),
              fmt::format("  thread id  1 pri  10 @ {:#x}: waiting to receive on queue {:#x}\n"
                          "  thread id  2 pri  20 @ {:#x}: waiting to send on full queue {:#x}\n"
                          "  thread id  3 pri   5 @ {:#x}: Stopped\n"
                          "  VI retraces 0, present ticks 0, count 0x0, dropped msgs 0\n",
                          reinterpret_cast<uintptr_t>(&rec[0]), reinterpret_cast<uintptr_t>(q.q()),
                          reinterpret_cast<uintptr_t>(&rec[1]), reinterpret_cast<uintptr_t>(full.q()),
                          reinterpret_cast<uintptr_t>(&rec[2])));
  });
}

TEST(ThreadLife, IntMaskReturnsThePreviousValue) {
  EXPECT_EQ(osSetIntMask(1), 0x3FFF01u);
  // Puts the first mask back, and the returned 1 proves that the call before took effect.
  EXPECT_EQ(osSetIntMask(0x3FFF01), 1u);
}

// Fatal misuse: each statement must end the process through the fault path with its message.
struct FatalCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  void (*run)();
  // A part of the expected stderr text. Where the full message goes on with an address that
  // varies, it stops before the digits.
  const char* message;
};

void fatal_null_create() { osCreateThread(nullptr, 1, nullptr, nullptr, nullptr, 10); }
void fatal_unknown_start() { osStartThread(&rec[5]); }
// A null record means the calling thread; outside a game thread there is none, so the message
// names address 0x0.
void fatal_pri_no_thread() { osSetThreadPri(nullptr, 3); }
void fatal_block_outside() {
  // The queue is empty and the call may block, but there is no game thread to suspend.
  static Queue q(1);
  osRecvMesg(q.q(), nullptr, 1);
}
void fatal_send_outside() {
  // A capacity of 0 makes the queue full from the start, so the first blocking send has to wait.
  static Queue q(0);
  osSendMesg(q.q(), msg(1), 1);
}
void fatal_suspend_outside() { os::suspend(); }
void fatal_guard_twice() {
  os::StateGuard a;
  os::StateGuard b;
}
void fatal_recreate_running() {
  // The body re-creates its own record while running on the very stack that would have to be
  // unwound.
  spawn(&rec[0], 4, 10, [] { os::thread::create(reinterpret_cast<uintptr_t>(&rec[0]), 4, 10, [] {}); });
  os::schedule();
}
void fatal_stack_475() {
  kelo_platform::os::stack::reserve_window(kelo_game::memmap::STACK_VBASE);
  // Nothing is freed in between, so the window must run out by the 475th allocation at the latest.
  for (int i = 0; i < 475; ++i) os::stack::alloc_stack();
}

// Queue records without room that the C code left holding messages.
void fatal_recv_roomless() {
  static Queue q(0);
  // Written straight into the record, as C code can do, since no OS call would leave a message in
  // a queue without slots.
  q.mq.validCount = 1;
  spawn(&rec[0], 1, 10, [] { osRecvMesg(q.q(), nullptr, 1); });
  os::schedule();
}
void fatal_post_roomless() {
  static Queue q(0);
  // A negative count is below the capacity of 0, so a plain test for a full queue would let the
  // post through.
  q.mq.validCount = -1;
  os::mesg::post(q.q(), msg(1));
}

// gtest finds this overload by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class OsFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(OsFatal, EndsWithItsMessage) {
  kelo::install_terminate_handler();
  const FatalCase c = GetParam();
  // Because the lambda is noexcept, a panic that leaves it reaches std::terminate and so the
  // handler installed above, which ends the child with EXIT_PANIC.
  EXPECT_EXIT([&]() noexcept { c.run(); }(), ::testing::ExitedWithCode(kelo::EXIT_PANIC),
              ::testing::HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, OsFatal,
    ::testing::Values(FatalCase{"null_create", fatal_null_create, "osCreateThread(NULL)"},
                      FatalCase{"unknown_start", fatal_unknown_start, "osStartThread: unknown thread 0x"},
                      FatalCase{"pri_no_thread", fatal_pri_no_thread, "osSetThreadPri: unknown thread 0x0"},
                      FatalCase{"block_outside", fatal_block_outside, "blocking OS call outside a game thread"},
                      FatalCase{"send_outside", fatal_send_outside, "block outside a game thread"},
                      FatalCase{"suspend_outside", fatal_suspend_outside, "suspend outside a game thread"},
                      FatalCase{"guard_twice", fatal_guard_twice, "console OS state taken while it is held"},
                      FatalCase{"recreate_running", fatal_recreate_running, "osCreateThread on the running thread 4"},
                      FatalCase{"recv_roomless", fatal_recv_roomless, "has room for 0 messages but holds 1"},
                      FatalCase{"post_roomless", fatal_post_roomless, "has room for 0 messages but holds -1"},
                      FatalCase{"stack_475", fatal_stack_475,
                                "no free address range in the stack window for a thread stack"}),
    [](const ::testing::TestParamInfo<FatalCase>& i) { return std::string(i.param.name); });

TEST(Stacks, SlotLayoutAndLiveBits) {
  namespace mm = kelo_game::memmap;
  // Fatal to the test on failure, since the code below writes to addresses inside the window.
  ASSERT_TRUE(kelo_platform::os::stack::reserve_window(mm::STACK_VBASE));
  os::stack::StackSlot a = os::stack::alloc_stack();
  os::stack::StackSlot b = os::stack::alloc_stack();
  EXPECT_EQ(a.base, mm::STACK_VBASE);
  EXPECT_EQ(b.base, mm::STACK_VBASE + os::stack::SLOT_SIZE);
  EXPECT_TRUE(a.reserved);
  // Bits 0 and 1 stand for a and b. Freeing a clears only its own bit, which leaves 2 further
  // down.
  EXPECT_EQ(mm::STACK_SLOTS[0].load() & 3, 3u);
  // The stack proper is writable; its lowest 64 KiB are not C-visible.
  auto* top = reinterpret_cast<volatile uint8_t*>(a.base + os::stack::SLOT_SIZE - 1);
  *top = 5;
  EXPECT_EQ(*top, 5);
  // 0x10000 is 64 KiB, the first visible byte of the slot; the 16 bytes at 0xF000 lie wholly below
  // it.
  EXPECT_TRUE(mm::is_c_visible(a.base + 0x10000, 16));
  EXPECT_FALSE(mm::is_c_visible(a.base + 0xF000, 16));
  os::stack::free_stack(a);
  EXPECT_EQ(mm::STACK_SLOTS[0].load() & 3, 2u);
  EXPECT_FALSE(mm::is_c_visible(a.base + 0x10000, 16));
  // Never reused.
  EXPECT_EQ(os::stack::alloc_stack().base, mm::STACK_VBASE + 2 * os::stack::SLOT_SIZE);
}

}  // namespace
