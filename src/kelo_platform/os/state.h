// The console OS state of one host thread and its exclusive-access guard. Internal to the OS and
// its tests; the rest of the program uses os.h.
#pragma once

#include "kelo_platform/os/coroutine.h"
#include "kelo_platform/os/index.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/os/stack.h"

#include <array>
#include <climits>
#include <exception>
#include <vector>

namespace kelo_platform::os {

inline constexpr size_t EVENT_COUNT = 23;
inline constexpr uint32_t EVENT_SP = 4;
inline constexpr uint32_t EVENT_SI = 5;
inline constexpr uint32_t EVENT_DP = 9;
inline constexpr uint64_t NO_RAW = ~uint64_t{0};

// How a suspended thread's context was left, which decides what its resumer may pass it.
enum class Parked : uint8_t {
  // By a plain switch (or not yet run): it takes the resumer's word untagged.
  Plain,
  // By kelo_switch_then in a receive that blocked: on resume it takes the message itself, unless the
  // resumer took it for it (into `recv_out`) and says so with done_tag.
  Receive,
  // By kelo_switch_then with nothing left to do: the resumer says so with done_tag.
  Done,
};

struct ThreadSlot {
  ThreadState state = ThreadState::Stopped;
  Parked parked = Parked::Plain;
  OSMesgQueue* wait_queue = nullptr;
  OSMesg* recv_out = nullptr;  // while parked in a receive: where the message goes
  coro::Coroutine coroutine;   // its context is null while the thread runs (taken out to resume it)
  stack::StackSlot stack{};    // the slot of the current coroutine
  uint64_t key = 0;
  uint64_t seq = 0;
  std::exception_ptr fault;  // a fault raised on the coroutine, for its resumer
  int32_t id = 0;
  int32_t priority = 0;
  uint32_t index = 0;  // its place in OsState::threads
  uint64_t bit = 0;    // slot_bit(index)
};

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

struct OsState {
  OsState();
  ~OsState();
  OsState(const OsState&) = delete;
  OsState& operator=(const OsState&) = delete;

  bool held = false;
  const bool trace = trace_enabled();  // KELO_TRACE_OS, for the switch paths
  std::optional<size_t> current;
  // The running thread's priority, kept with `current` for the inline preemption check; INT32_MAX
  // while no game thread runs, so that the check then passes at once.
  int32_t running_pri = INT32_MAX;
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

  std::vector<ThreadSlot> threads;
  std::vector<Timer> timers;
  uint64_t ready_seq = 0;
  uint64_t dropped = 0;
  uint32_t int_mask = 0x3FFF01;

  // An upper bound of the priorities of the Ready threads (exact after each scan), so that a
  // preemption check with nothing of higher priority Ready needs no scan.
  mutable int32_t ready_max = INT32_MIN;

  // Direct switches: a game thread that gives way hands the processor straight to the thread the
  // scheduler would pick next, when the scheduler's own pass would do nothing else in between (no
  // tick due, no parked graphics task in the way). Off: every switch goes through the scheduler.
  bool direct_switch = true;
  // A direct switch found the tick due (reading the count once, as the tick's own test does); the
  // scheduler's next tick takes this result instead of reading the count again.
  bool tick_found_due = false;
  // Resumes made by direct switches during the current `schedule` call.
  uint64_t direct_resumes = 0;

  // Where a game thread that gives up the processor switches to: the scheduler that resumed the
  // running chain of threads (stored by the thread that arrives from it).
  coro::Context scheduler = nullptr;

  // How many threads are in WaitRecv and in WaitSend, so that a wake-up with nobody waiting in that
  // state needs no lookup. Every change of a thread's state goes through the helpers below, which
  // also keep the indexes.
  uint32_t waiting_recv = 0;
  uint32_t waiting_send = 0;

  // The Ready threads and the waiting ones by queue (index.h), for the slots below
  // INDEXED_SLOTS. `indexed` holds while every slot is one of them; once a slot beyond exists, the
  // picks and wake-ups scan the slots.
  ReadySet ready;
  WaitingSet waiters;
  bool indexed = true;

  // A graphics task is parked (kelo_platform::headless keeps it in step with its slot), for the
  // direct switches' test without a call.
  bool gfx_parked = false;

  uint64_t next_seq() { return ++ready_seq; }
  // Enters and leaves the indexes: a Ready thread of priority above 0, a waiting one.
  void list_ready(const ThreadSlot& t) { ready.add(t.bit, t.priority); }
  void unlist_ready(const ThreadSlot& t) { ready.remove(t.bit); }
  static WaitingSet::Side side(ThreadState waiting) {
    return waiting == ThreadState::WaitRecv ? WaitingSet::RECV : WaitingSet::SEND;
  }
  void list_waiting(const ThreadSlot& t, ThreadState waiting) { waiters.add(side(waiting), t.bit); }
  void unlist_waiting(const ThreadSlot& t, ThreadState waiting) { waiters.remove(side(waiting), t.bit); }
  // The same for whatever state the thread is in.
  void list(const ThreadSlot& t) {
    if (t.state == ThreadState::Ready) list_ready(t);
    else if (t.state == ThreadState::WaitRecv || t.state == ThreadState::WaitSend) list_waiting(t, t.state);
  }
  void unlist(const ThreadSlot& t) {
    if (t.state == ThreadState::Ready) unlist_ready(t);
    else if (t.state == ThreadState::WaitRecv || t.state == ThreadState::WaitSend) unlist_waiting(t, t.state);
  }
  void set_state(ThreadSlot& t, ThreadState to) {
    waiting_recv -= t.state == ThreadState::WaitRecv;
    waiting_send -= t.state == ThreadState::WaitSend;
    unlist(t);
    t.state = to;
    list(t);
    waiting_recv += to == ThreadState::WaitRecv;
    waiting_send += to == ThreadState::WaitSend;
  }
  // A new priority, kept in the index of a Ready thread.
  void set_priority(ThreadSlot& t, int32_t priority) {
    unlist(t);
    t.priority = priority;
    list(t);
  }
  // The thread becomes Ready with the next sequence number.
  void make_ready(ThreadSlot& t) {
    t.seq = next_seq();
    set_state(t, ThreadState::Ready);
    if (t.priority > ready_max) ready_max = t.priority;
  }
  // The same steps where the state left is known: the running thread, or a waiting one; and the
  // Ready thread that is resumed.
  [[gnu::always_inline]] void running_becomes(ThreadSlot& t, ThreadState to) {
    t.state = to;
    list_waiting(t, to);
    waiting_recv += to == ThreadState::WaitRecv;
    waiting_send += to == ThreadState::WaitSend;
  }
  [[gnu::always_inline]] void running_becomes_ready(ThreadSlot& t) {
    t.seq = next_seq();
    t.state = ThreadState::Ready;
    list_ready(t);
    if (t.priority > ready_max) ready_max = t.priority;
  }
  [[gnu::always_inline]] void waiting_becomes_ready(ThreadSlot& t, ThreadState waiting) {
    --(waiting == ThreadState::WaitRecv ? waiting_recv : waiting_send);
    unlist_waiting(t, waiting);
    t.seq = next_seq();
    t.state = ThreadState::Ready;
    list_ready(t);
    if (t.priority > ready_max) ready_max = t.priority;
  }
  [[gnu::always_inline]] void ready_becomes_running(ThreadSlot& t) {
    unlist_ready(t);
    t.state = ThreadState::Running;
  }
  void set_pending(uint32_t e, bool on);
  // Some timer, the retraces or the present ticks give a next deadline.
  bool has_deadline_source() const {
    return !timers.empty() || vi_started || (present_mode != -1 && present_registered);
  }
  // A poll point has more to do than the preemption check: the deterministic clock advances, or
  // the tick may be due. Recomputed by update_poll_work wherever one of its inputs changes. While
  // the OS traces it stays set, so that every message call takes the full steps and their traces.
  bool poll_work = trace;
  void update_poll_work() { poll_work = !fast_paths || trace || deterministic || any_pending || has_deadline_source(); }

  // The message calls' shortcuts: the poll point's and the tick's test skipped while poll_work is
  // clear, no scan when a woken thread outranks every Ready one, no preemption check after a call
  // that woke nobody. Off (set_fast_paths), every call takes the plain steps.
  bool fast_paths = true;
  void set_fast_paths(bool on) {
    fast_paths = on;
    update_poll_work();
  }
};

// This host thread's state, without taking it (for code that already holds the guard).
OsState& raw_state();
// The state's address once this thread has used it (constant-initialised, initial-exec model, so
// that reaching it is one load).
[[gnu::tls_model("initial-exec")]] extern constinit thread_local OsState* t_fast_state;
inline OsState& state_ref() {
  OsState* s = t_fast_state;
  if (__builtin_expect(s == nullptr, 0)) s = &raw_state();
  return *s;
}
[[noreturn]] void state_taken_twice();
inline void take_held(OsState& s) {
  if (s.held) state_taken_twice();
  s.held = true;
}

// Exclusive access to the state: taking it while it is held is fatal. A guard released for a
// switch or a hook may take the state again.
class StateGuard {
 public:
  StateGuard() : s_(&state_ref()) { take(); }
  ~StateGuard() { release(); }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  OsState* operator->() const { return s_; }
  OsState& operator*() const { return *s_; }
  void release() {
    if (holding_) {
      s_->held = false;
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
  if (n > 0 && j == n) return 0;
  return wrap_index(j, n);
}
uint64_t count_now(OsState& s);
std::optional<uint64_t> next_deadline(OsState& s);
// Best candidate: highest priority, then lowest sequence number. npos when none.
size_t best_ready(OsState& s);
// The better of two candidates: the higher priority, then the lower sequence number.
inline bool better(const ThreadSlot& a, const ThreadSlot& b) {
  return a.priority > b.priority || (a.priority == b.priority && a.seq < b.seq);
}
// The best of the slots in a mask of indexed slots, or null for none.
inline ThreadSlot* best_of(OsState& s, uint64_t slots) {
  if (slots == 0) return nullptr;
  ThreadSlot* best = &s.threads[static_cast<size_t>(__builtin_ctzll(slots))];
  for (slots &= slots - 1; slots != 0; slots &= slots - 1) {
    ThreadSlot* t = &s.threads[static_cast<size_t>(__builtin_ctzll(slots))];
    if (better(*t, *best)) best = t;
  }
  return best;
}
// The best thread waiting in `waiting` on mq, or null.
inline ThreadSlot* find_waiter(OsState& s, ThreadState waiting, OSMesgQueue* mq) {
  ThreadSlot* best = nullptr;
  if (s.indexed) [[likely]] {
    for (uint64_t slots = s.waiters.slots[OsState::side(waiting)]; slots != 0; slots &= slots - 1) {
      ThreadSlot* t = &s.threads[static_cast<size_t>(__builtin_ctzll(slots))];
      if (t->wait_queue == mq && t->state == waiting && (!best || better(*t, *best))) best = t;
    }
    return best;
  }
  for (ThreadSlot *t = s.threads.data(), *end = t + s.threads.size(); t != end; ++t) {
    if (t->state != waiting || t->wait_queue != mq) continue;
    if (!best || better(*t, *best)) best = t;
  }
  return best;
}
// Makes the best thread waiting in `waiting` on mq Ready, if there is one; returns its index
// (npos: none).
inline size_t wake_waiter_scan(OsState& s, ThreadState waiting, OSMesgQueue* mq) {
  ThreadSlot* const best = find_waiter(s, waiting, mq);
  if (!best) return SIZE_MAX;
  s.waiting_becomes_ready(*best, waiting);
  return static_cast<size_t>(best - s.threads.data());
}
inline size_t wake_waiter(OsState& s, ThreadState waiting, OSMesgQueue* mq) {
  if ((waiting == ThreadState::WaitRecv ? s.waiting_recv : s.waiting_send) == 0) return SIZE_MAX;
  return wake_waiter_scan(s, waiting, mq);
}
// A queue without room that still holds or takes messages (its record was written by the C code):
// fatal, naming the queue.
[[noreturn]] void broken_queue(const OSMesgQueue* mq);
// Appends m to a queue that is not full.
inline void push(OSMesgQueue* mq, OSMesg m) {
  if (mq->msgCount <= 0) [[unlikely]]
    broken_queue(mq);
  mq->msg[wrap_index(mq->first + mq->validCount, mq->msgCount)] = m;
  mq->validCount += 1;
}
// Takes the first message of a queue that is not empty (stored in *msg unless msg is null).
inline void pop(OSMesgQueue* mq, OSMesg* msg) {
  if (mq->msgCount <= 0) [[unlikely]]
    broken_queue(mq);
  if (msg) *msg = mq->msg[mq->first];
  mq->first = next_index(mq->first, mq->msgCount);
  mq->validCount -= 1;
}
// Appends m to a queue that is not full and wakes its best receiver (returned; npos: none).
inline size_t enqueue(OsState& s, OSMesgQueue* mq, OSMesg m) {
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
// A switch decided with the state held and made once it is released: `to` (null: none) is
// resumed, and the side that arrives stores the context left in *from.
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
  if (!s.current || !s.scheduler) [[unlikely]]
    cannot_suspend(s);
  return {s.scheduler, &s.threads[*s.current].coroutine.ctx};
}
// The tick's test of whether anything is due (reads the count when a deadline exists).
bool deadline_reached(OsState& s);
inline bool tick_due(OsState& s) {
  if (!s.poll_work) return false;
  if (s.any_pending) return true;
  return s.has_deadline_source() && deadline_reached(s);
}
// The preemption check of `kelo_platform::os::preempt`: the common case (a running priority above
// 0, which is INT32_MAX while no game thread runs, and nothing of higher priority Ready) is decided
// inline, the rest out of line.
inline bool nothing_preempts(const OsState& s) {
  const int32_t pri = s.running_pri;
  return pri > 0 && s.ready_max <= pri;
}
Switch preempt_slow(OsState& s);
inline Switch preempt(OsState& s) {
  if (nothing_preempts(s)) return {};
  return preempt_slow(s);
}
// `kelo_platform::os::poll_point`: with no clock or tick work (no deadline source, nothing pending,
// real-time clock) only the preemption check is left, decided inline; the rest runs out of line.
Switch poll_slow(OsState& s);
inline Switch poll(OsState& s) {
  if (s.poll_work) return poll_slow(s);
  return preempt(s);
}
// Credits a sleep of the run loop so that it is not taken for a stall.
void credit_sleep(OsState& s, uint64_t ticks);
void unfreeze(OsState& s);
// Calls RETRACE_HOOK for each recorded retrace, then PRESENT_HOOK (state released).
void call_tick_hooks(const ViTick* retraces, size_t n, const std::optional<ViTick>& present);
}  // namespace detail

}  // namespace kelo_platform::os
