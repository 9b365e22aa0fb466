// The console OS state of one host thread and its exclusive-access guard. Internal to the OS and
// its tests; the rest of the program uses os.h.
#pragma once

#include "kelo_platform/os/coroutine.h"
#include "kelo_platform/os/index.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/os/stack.h"

#include <array>
#include <bit>
#include <climits>
#include <exception>
#include <vector>

namespace kelo_platform::os {

inline constexpr size_t EVENT_COUNT = 23;
inline constexpr uint32_t EVENT_SP = 4;
inline constexpr uint32_t EVENT_SI = 5;
inline constexpr uint32_t EVENT_DP = 9;
inline constexpr uint64_t NO_RAW = ~uint64_t{0};

// A thread slot. The fields that picks, wake-ups and switches read come first, in one cache line.
struct alignas(64) ThreadSlot {
  coro::Coroutine coroutine;          // its context is null while the thread runs (taken out to resume it)
  OSMesgQueue* wait_queue = nullptr;  // the queue it waits on (or waited on last)
  OSMesg* recv_out = nullptr;         // while in_recv: where the message goes
  uint64_t seq = 0;
  uint64_t bit = 0;  // slot_bit(index)
  int32_t priority = 0;
  ThreadState state = ThreadState::Stopped;
  // Its context was left by a receive on a short path that blocked (a tail call of the jump from
  // the entry point): all that call has left is to take a message from wait_queue into recv_out.
  // Its resumer either does that for it (and clears the flag) or has take_context make the context
  // enter the rest of the receive.
  bool in_recv = false;
  uint32_t index = 0;  // its place in OsState::threads
  int32_t id = 0;
  uint64_t key = 0;
  stack::StackSlot stack{};  // the slot of the current coroutine
  std::exception_ptr fault;  // a fault raised on the coroutine, for its resumer
};
static_assert(sizeof(ThreadSlot) == 128);

struct EventSlot {
  bool registered = false;
  OSMesgQueue* queue = nullptr;
  OSMesg message = nullptr;
};

struct Timer {
  uint64_t key;
  uint64_t deadline;
  uint64_t interval;
  OSMesgQueue* queue;
  OSMesg message;
};

// What the message calls' short paths read first; they test all the flags of `busy` at once.
struct StateHead {
  struct Busy {
    // The state is taken (StateGuard); always set in no_state_yet.
    bool held = false;
    // A poll point has more to do than the preemption check: the deterministic clock advances, or
    // the tick may be due. Recomputed by update_poll_work wherever one of its inputs changes.
    // While the OS traces it stays set, so that every message call takes the full steps and
    // their traces.
    bool poll_work = trace_enabled();
    // The Ready bound is above the running priority (OsState: ready_max, running_pri), so that the
    // preemption check may switch. Kept by set_ready_max and set_running_pri.
    bool outranked = false;
    bool unused = false;
  } busy;
  static_assert(sizeof(Busy) == 4);
  // No flag: the state is free, and a poll point would only find that nothing preempts.
  bool idle() const { return std::bit_cast<uint32_t>(busy) == 0; }
};

struct OsState : StateHead {
  OsState();
  ~OsState();
  OsState(const OsState&) = delete;
  OsState& operator=(const OsState&) = delete;

  const bool trace = trace_enabled();  // KELO_TRACE_OS, for the switch paths
  // The message calls' shortcuts: the poll point's and the tick's test skipped while poll_work is
  // clear, no scan when a woken thread outranks every Ready one, no preemption check after a call
  // that woke nobody. Off (set_fast_paths), every call takes the plain steps.
  bool fast_paths = true;
  // What keeps a switch from going straight to the next thread, as flags (none: direct switches
  // are free for every thread):
  // - NO_DIRECT: direct switches are off (set_direct_switch): every switch goes through the
  //   scheduler. On, a game thread that gives way hands the processor straight to the thread the
  //   scheduler would pick next, when the scheduler's own pass would do nothing else in between (no
  //   tick due, no parked graphics task in the way);
  // - GFX_PARKED: a graphics task is parked (kelo_platform::headless keeps it in step with its
  //   slot), which the scheduler runs before it resumes a thread of priority below 100.
  static constexpr uint8_t NO_DIRECT = 1, GFX_PARKED = 2;
  uint8_t direct_block = 0;
  bool direct_switch() const { return (direct_block & NO_DIRECT) == 0; }
  bool gfx_parked() const { return (direct_block & GFX_PARKED) != 0; }
  void set_direct_switch(bool on) {
    direct_block = static_cast<uint8_t>(on ? direct_block & ~NO_DIRECT : direct_block | NO_DIRECT);
  }
  void set_gfx_parked(bool on) {
    direct_block = static_cast<uint8_t>(on ? direct_block | GFX_PARKED : direct_block & ~GFX_PARKED);
  }
  // A direct switch found the tick due (reading the count once, as the tick's own test does); the
  // scheduler's next tick takes this result instead of reading the count again.
  bool tick_found_due = false;
  // The running thread's priority, kept with `running` for the inline preemption check; INT32_MAX
  // while no game thread runs, so that the check then passes at once. Changed through
  // set_running_pri (the short paths that store it directly say why the flag stays right).
  int32_t running_pri = INT32_MAX;
  // An upper bound of the priorities of the Ready threads and 1 (exact after each pick), so that a
  // preemption check with nothing of higher priority Ready needs no pick. As it is at least 1, the
  // running priority is at least as high only when it is above 0 (a running thread of priority 0
  // or below always gives way). Changed through set_ready_max (as running_pri).
  int32_t ready_max = 1;
  void set_running_pri(int32_t pri) {
    running_pri = pri;
    busy.outranked = ready_max > pri;
  }
  void set_ready_max(int32_t bound) {
    ready_max = bound;
    busy.outranked = bound > running_pri;
  }
  // The running game thread's slot (null: none). Kept valid when `threads` grows.
  ThreadSlot* running = nullptr;
  std::vector<ThreadSlot> threads;
  // The Ready threads of priority above 0, and the threads waiting to receive and to send (index.h).
  // Every change of a thread's state or priority goes through the helpers below, which keep them.
  SlotSet ready;
  enum Side : size_t { RECV = 0, SEND = 1 };
  std::array<SlotSet, 2> waiting;
  uint64_t ready_seq = 0;
  // Resumes made by direct switches during the current `schedule` call.
  uint64_t direct_resumes = 0;
  // Where a game thread that gives up the processor switches to: the scheduler that resumed the
  // running chain of threads (stored by the scheduler as it switches away).
  coro::Context scheduler = nullptr;

  std::array<EventSlot, EVENT_COUNT> events{};
  std::array<uint8_t, EVENT_COUNT> pending{};
  bool any_pending = false;  // some pending flag is set (kept in step with `pending`)

  // Count clock.
  HostClock* clock;
  std::optional<uint64_t> paused_at;
  uint64_t start_ns = 0;
  uint64_t base = 0;
  uint64_t pause_offset = 0;
  uint64_t last_raw = NO_RAW;
  uint64_t stall_sum = 0;
  bool deterministic = false;

  // VI and present ticks.
  bool vi_started = false;
  OSMesgQueue* vi_queue = nullptr;
  OSMesg vi_message = nullptr;
  uint32_t retrace_count = 1;
  bool present_registered = false;
  OSMesgQueue* present_queue = nullptr;
  OSMesg present_message = nullptr;
  int64_t present_mode = -1;
  uint64_t present_period = 0;
  uint64_t next_retrace = 0;
  uint64_t retrace_number = 0;
  uint64_t current_fb = 0;
  uint64_t next_fb = 0;
  void* vi_mode = nullptr;
  uint64_t next_present = 0;
  uint64_t presented_seen = 0;
  uint64_t last_present = 0;
  uint64_t present_ticks = 0;
  bool black = false;

  std::vector<Timer> timers;
  // The next deadline as next_deadline last found it, kept until one of its inputs changes
  // (note_deadlines, wherever the timers, the retrace grid, the present ticks or the framebuffers
  // change); never kept while the present ticks follow the window, whose presents it reads.
  bool deadline_known = false;
  std::optional<uint64_t> known_deadline;
  void note_deadlines() { deadline_known = false; }
  uint64_t dropped = 0;
  uint32_t int_mask = 0x3FFF01;

  uint64_t next_seq() { return ++ready_seq; }
  static Side side(ThreadState waiting) { return waiting == ThreadState::WaitRecv ? RECV : SEND; }
  // Enters and leaves the set of a thread's state (a Ready thread of priority 0 or below is in none).
  void enter(const ThreadSlot& t) {
    if (t.state == ThreadState::Ready) {
      if (t.priority > 0) ready.add(t.bit);
    } else if (t.state == ThreadState::WaitRecv || t.state == ThreadState::WaitSend) {
      waiting[side(t.state)].add(t.bit);
    }
  }
  void leave(const ThreadSlot& t) {
    if (t.state == ThreadState::Ready) {
      if (t.priority > 0) ready.remove(t.bit);
    } else if (t.state == ThreadState::WaitRecv || t.state == ThreadState::WaitSend) {
      waiting[side(t.state)].remove(t.bit);
    }
  }
  void set_state(ThreadSlot& t, ThreadState to) {
    leave(t);
    t.state = to;
    enter(t);
  }
  // A new priority, kept in the set of a Ready thread.
  void set_priority(ThreadSlot& t, int32_t priority) {
    leave(t);
    t.priority = priority;
    enter(t);
  }
  // The thread becomes Ready with the next sequence number.
  void make_ready(ThreadSlot& t) {
    t.seq = next_seq();
    set_state(t, ThreadState::Ready);
    if (t.priority > ready_max) set_ready_max(t.priority);
  }
  // The same steps where the state left is known: the running thread, or a waiting one.
  [[gnu::always_inline]] void running_waits(ThreadSlot& t, ThreadState waiting_state) {
    t.state = waiting_state;
    waiting[side(waiting_state)].add(t.bit);
  }
  [[gnu::always_inline]] void running_becomes_ready(ThreadSlot& t) { becomes_ready(t, t.priority); }
  // The same with the thread's priority at hand.
  [[gnu::always_inline]] void becomes_ready(ThreadSlot& t, int32_t pri) {
    t.seq = next_seq();
    t.state = ThreadState::Ready;
    if (pri > 0) ready.add(t.bit);
    if (pri > ready_max) set_ready_max(pri);
  }
  [[gnu::always_inline]] void waiting_becomes_ready(ThreadSlot& t, ThreadState waiting_state) {
    waiting[side(waiting_state)].remove(t.bit);
    running_becomes_ready(t);
  }
  // The thread resumed, of priority above 0 (as every thread that is resumed): from Ready or from
  // waiting (a waiter handed the processor by its waker) to Running.
  [[gnu::always_inline]] void becomes_running(ThreadSlot& t) { becomes_running(t, t.priority); }
  [[gnu::always_inline]] void becomes_running(ThreadSlot& t, int32_t pri) {
    t.state = ThreadState::Running;
    running = &t;
    set_running_pri(pri);
  }
  // The same for a thread whose priority is at least the Ready bound.
  [[gnu::always_inline]] void outranking_becomes_running(ThreadSlot& t, int32_t pri) {
    t.state = ThreadState::Running;
    running = &t;
    running_pri = pri;
    busy.outranked = false;
  }
  [[gnu::always_inline]] void ready_becomes_running(ThreadSlot& t) {
    ready.remove(t.bit);
    becomes_running(t);
  }
  // No game thread runs any more (nothing can outrank the running priority INT32_MAX).
  void stops_running() {
    running = nullptr;
    running_pri = INT32_MAX;
    busy.outranked = false;
  }
  void set_pending(uint32_t e, bool on);
  // Some timer, the retraces or the present ticks give a next deadline.
  bool has_deadline_source() const {
    return !timers.empty() || vi_started || (present_mode != -1 && present_registered);
  }
  void update_poll_work() {
    busy.poll_work = !fast_paths || trace || deterministic || any_pending || has_deadline_source();
  }
  void set_fast_paths(bool on) {
    fast_paths = on;
    update_poll_work();
  }
};

// This host thread's state, without taking it (for code that already holds the guard).
OsState& raw_state();
// What t_fast_state points to until this thread first uses its state: a head that is never idle,
// so that the short paths' first test sends a call to the full steps, which make the state.
extern constinit StateHead no_state_yet;
// The state's head once this thread has used it (constant-initialised, in the local-exec model:
// the OS is linked into the program itself, so that reaching it is one load at a fixed offset).
[[gnu::tls_model("local-exec")]] extern constinit thread_local StateHead* t_fast_state;
inline OsState& state_ref() {
  StateHead* const h = t_fast_state;
  if (__builtin_expect(h == &no_state_yet, 0)) return raw_state();
  return static_cast<OsState&>(*h);
}
[[noreturn]] void state_taken_twice();
inline void take_held(OsState& s) {
  if (s.busy.held) state_taken_twice();
  s.busy.held = true;
}
// Takes this thread's state for a guard. The head of a thread without a state is held for good, so
// that the one test of whether the state is held also finds that case; the slow steps either make
// the state or find it taken twice.
OsState& take_state_slow();
inline OsState& take_state() {
  StateHead* const h = t_fast_state;
  if (__builtin_expect(h->busy.held, 0)) return take_state_slow();
  h->busy.held = true;
  return static_cast<OsState&>(*h);
}

// Exclusive access to the state: taking it while it is held is fatal. A guard released for a
// switch or a hook may take the state again.
class StateGuard {
 public:
  StateGuard() : s_(&take_state()), holding_(true) {}
  ~StateGuard() { release(); }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  OsState* operator->() const { return s_; }
  OsState& operator*() const { return *s_; }
  void release() {
    if (holding_) {
      s_->busy.held = false;
      holding_ = false;
    }
  }
  // Takes the state again if this guard released it.
  OsState& retake() {
    if (!holding_) take();
    return *s_;
  }

 private:
  void take() {
    take_held(*s_);
    holding_ = true;
  }
  OsState* s_;
  bool holding_ = false;
};

// Internal steps that run with the state held.
namespace detail {
// i mod n as the queue's C arithmetic gives it, without a division for the indices a sound queue
// produces (0 <= i < 2n).
inline int32_t wrap_index(int32_t i, int32_t n) {
  if (n > 0 && static_cast<uint32_t>(i) < static_cast<uint32_t>(n)) return i;
  if (n > 0 && i >= 0 && i - n < n) return i - n;
  return i % n;
}
// (i + 1) mod n, the step of a queue's first index.
inline int32_t next_index(int32_t i, int32_t n) {
  const int32_t j = i + 1;
  if (n > 0 && static_cast<uint32_t>(j) < static_cast<uint32_t>(n)) return j;
  if (n > 0 && j == n) return 0;
  return wrap_index(j, n);
}
// The count; in the deterministic mode the host clock is not read (its raw ticks are always 0,
// which never makes a stall), so the count is decided inline.
uint64_t count_from_clock(OsState& s);
inline uint64_t count_now(OsState& s) {
  if (!s.deterministic) return count_from_clock(s);
  s.last_raw = 0;
  if (s.paused_at) return *s.paused_at;
  return s.base - s.stall_sum - s.pause_offset;
}
// The earliest deadline of the timers, the retraces and the present ticks, if any.
std::optional<uint64_t> find_next_deadline(OsState& s);
inline std::optional<uint64_t> next_deadline(OsState& s) {
  if (s.deadline_known) return s.known_deadline;
  return find_next_deadline(s);
}
// The better of two candidates: the higher priority, then the lower sequence number.
inline bool better(const ThreadSlot& a, const ThreadSlot& b) {
  return a.priority > b.priority || (a.priority == b.priority && a.seq < b.seq);
}
// The picks and wake-ups over every slot, for sets whose shared bit is set.
ThreadSlot* pick_ready_scan(OsState& s);
ThreadSlot* find_waiter_scan(OsState& s, ThreadState waiting, const OSMesgQueue* mq);
// The best of the Ready slots in `mask` (no shared bit), or null for none.
[[gnu::always_inline]] inline ThreadSlot* best_ready_of(OsState& s, uint64_t mask) {
  if (mask == 0) return nullptr;
  ThreadSlot* const slots = s.threads.data();
  ThreadSlot* best = slots + static_cast<uint32_t>(__builtin_ctzll(mask));
  for (mask &= mask - 1; mask != 0; mask &= mask - 1) {
    ThreadSlot* const t = slots + static_cast<uint32_t>(__builtin_ctzll(mask));
    if (better(*t, *best)) best = t;
  }
  return best;
}
// Makes the pick's priority (1 for none) the exact bound of the Ready priorities: every Ready thread
// of the set has priority above 0.
inline ThreadSlot* picked(OsState& s, ThreadSlot* best) {
  s.set_ready_max(best ? best->priority : 1);
  return best;
}
// The best Ready thread of priority above 0 (highest priority, then lowest sequence number), or
// null, after picked().
[[gnu::always_inline]] inline ThreadSlot* pick_ready(OsState& s) {
  const uint64_t mask = s.ready.mask;
  if (static_cast<int64_t>(mask) < 0) [[unlikely]]
    return picked(s, pick_ready_scan(s));
  return picked(s, best_ready_of(s, mask));
}
// The best thread waiting in `waiting` on mq (highest priority, then first blocked), or null.
[[gnu::always_inline]] inline ThreadSlot* find_waiter(OsState& s, ThreadState waiting, const OSMesgQueue* mq) {
  uint64_t mask = s.waiting[OsState::side(waiting)].mask;
  if (static_cast<int64_t>(mask) < 0) [[unlikely]]
    return find_waiter_scan(s, waiting, mq);
  ThreadSlot* const slots = s.threads.data();
  ThreadSlot* best = nullptr;
  for (; mask != 0; mask &= mask - 1) {
    ThreadSlot* const t = slots + static_cast<uint32_t>(__builtin_ctzll(mask));
    if (t->wait_queue == mq && (!best || better(*t, *best))) best = t;
  }
  return best;
}
// Makes the best thread waiting in `waiting` on mq Ready, if there is one, and returns it.
inline ThreadSlot* wake_waiter(OsState& s, ThreadState waiting, const OSMesgQueue* mq) {
  if (s.waiting[OsState::side(waiting)].mask == 0) return nullptr;
  ThreadSlot* const best = find_waiter(s, waiting, mq);
  if (best) s.waiting_becomes_ready(*best, waiting);
  return best;
}
// A queue without room that still holds or takes messages (its record was written by the C code):
// fatal, naming the queue.
[[noreturn]] void broken_queue(const OSMesgQueue* mq);
// Appends m to a queue that is not full.
inline void push(OSMesgQueue* mq, OSMesg m) {
  const int32_t n = mq->msgCount;
  if (n <= 0) [[unlikely]]
    broken_queue(mq);
  const int32_t count = mq->validCount;
  mq->msg[wrap_index(mq->first + count, n)] = m;
  mq->validCount = count + 1;
}
// Takes the first message of a queue that is not empty (stored in *msg unless msg is null).
inline void pop(OSMesgQueue* mq, OSMesg* msg) {
  const int32_t n = mq->msgCount;
  if (n <= 0) [[unlikely]]
    broken_queue(mq);
  const int32_t first = mq->first;
  const int32_t count = mq->validCount;
  if (msg) *msg = mq->msg[first];
  mq->first = next_index(first, n);
  mq->validCount = count - 1;
}
// Appends m to a queue that is not full and wakes its best receiver (returned; null: none).
inline ThreadSlot* enqueue(OsState& s, OSMesgQueue* mq, OSMesg m) {
  push(mq, m);
  return wake_waiter(s, ThreadState::WaitRecv, mq);
}
// `kelo_platform::os::mesg::post` with the state held; a full queue drops the message out of line.
bool drop(OsState& s, OSMesgQueue* mq, OSMesg m);
inline bool post(OsState& s, OSMesgQueue* mq, OSMesg m) {
  if (mq->validCount >= mq->msgCount) return drop(s, mq, m);
  enqueue(s, mq, m);
  return true;
}
// The rest of a receive whose context take_context re-entered (coroutine.h: reenter): the running
// thread takes its message from wait_queue into recv_out, waiting again while the queue is empty.
int32_t finish_recv();
// The context to resume a suspended thread with (taken out of its slot): one left in a receive
// that still has to take its message enters the rest of the receive.
coro::Context take_reentering(ThreadSlot& t);
inline coro::Context take_context(ThreadSlot& t) {
  if (t.in_recv) [[unlikely]]
    return take_reentering(t);
  return std::exchange(t.coroutine.ctx, nullptr);
}
// Resumes the suspended thread t, storing the context left in *from: the last step of a short path,
// a tail call.
int32_t jump_reentering(ThreadSlot& t, coro::Context* from);
[[gnu::always_inline]] inline int32_t jump_to(ThreadSlot& t, coro::Context* from) {
  if (t.in_recv) [[unlikely]]
    return jump_reentering(t, from);
  return coro::kelo_jump_fcontext(std::exchange(t.coroutine.ctx, nullptr), from);
}
// A switch decided with the state held and made once it is released: `to` (null: none) is
// resumed, and the context left is stored in *from.
struct [[nodiscard]] Switch {
  coro::Context to = nullptr;
  coro::Context* from = nullptr;
};
// Makes a decided switch. The OS calls make it in their own frame (everything here is inlined), so
// that after the jump the processor mispredicts as few returns as there are frames between the
// switch and the game's code: one.
inline void make(StateGuard& g, Switch sw) {
  if (sw.to) {
    g.release();
    coro::switch_to(sw.to, sw.from);
  }
}
// The steps below run with the state held and keep it; a switch they return is made by the caller.

// `kelo_platform::os::block`: the running thread gets the state and gives way.
Switch block(OsState& s, ThreadState state, OSMesgQueue* queue);
// Gives up the processor to the scheduler.
[[noreturn]] void cannot_suspend(const OsState& s);
inline Switch suspend(OsState& s) {
  if (!s.running || !s.scheduler) [[unlikely]]
    cannot_suspend(s);
  return {s.scheduler, &s.running->coroutine.ctx};
}
// The tick's test of whether anything is due (reads the count when a deadline exists).
inline bool deadline_reached(OsState& s) {
  const std::optional<uint64_t> d = next_deadline(s);
  return d && count_now(s) >= *d;
}
inline bool tick_due(OsState& s) {
  if (!s.busy.poll_work) return false;
  if (s.any_pending) return true;
  return s.has_deadline_source() && deadline_reached(s);
}
// The preemption check of `kelo_platform::os::preempt`: the common case (a running priority above
// 0, which is INT32_MAX while no game thread runs, and nothing of higher priority Ready) is decided
// inline, the rest out of line.
inline bool nothing_preempts(const OsState& s) { return s.ready_max <= s.running_pri; }
Switch preempt_slow(OsState& s);
inline Switch preempt(OsState& s) {
  if (nothing_preempts(s)) return {};
  return preempt_slow(s);
}
// `kelo_platform::os::poll_point`: with no clock or tick work (no deadline source, nothing pending,
// real-time clock) only the preemption check is left, decided inline; the rest runs out of line.
Switch poll_slow(OsState& s);
inline Switch poll(OsState& s) {
  if (s.busy.poll_work) return poll_slow(s);
  return preempt(s);
}
// Credits a sleep of the run loop so that it is not taken for a stall.
void credit_sleep(OsState& s, uint64_t ticks);
void unfreeze(OsState& s);
// Calls RETRACE_HOOK for each recorded retrace, then PRESENT_HOOK (state released).
void call_tick_hooks(const ViTick* retraces, size_t n, const std::optional<ViTick>& present);
}  // namespace detail

}  // namespace kelo_platform::os
