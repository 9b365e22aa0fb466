// The console OS state of one host thread and its exclusive-access guard. Internal to the OS and
// its tests; the rest of the program uses os.h.
#pragma once

#include "kelo_platform/os/os.h"
#include "kelo_platform/os/stack.h"

#include <boost/context/fiber.hpp>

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

struct ThreadSlot {
  ThreadState state = ThreadState::Stopped;
  OSMesgQueue* wait_queue = nullptr;
  boost::context::fiber coroutine;  // empty: none yet, or taken out by the scheduler
  stack::StackSlot stack{};         // the slot of the current coroutine
  uint64_t key = 0;
  uint64_t seq = 0;
  boost::context::fiber* yielder = nullptr;  // the coroutine's suspend handle (on its own stack)
  std::exception_ptr fault;                  // a fault raised on the coroutine, for its resumer
  int32_t id = 0;
  int32_t priority = 0;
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
  std::optional<size_t> current;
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

  uint64_t next_seq() { return ++ready_seq; }
  // The thread becomes Ready with the next sequence number.
  void make_ready(ThreadSlot& t) {
    t.seq = next_seq();
    t.state = ThreadState::Ready;
    if (t.priority > ready_max) ready_max = t.priority;
  }
  void set_pending(uint32_t e, bool on);
  // Some timer, the retraces or the present ticks give a next deadline.
  bool has_deadline_source() const {
    return !timers.empty() || vi_started || (present_mode != -1 && present_registered);
  }
};

// This host thread's state, without taking it (for code that already holds the guard).
OsState& raw_state();
// The state's address once this thread has used it (constant-initialised, initial-exec model, so
// that reaching it is one load).
[[gnu::tls_model("initial-exec")]] extern thread_local OsState* t_fast_state;
inline OsState& state_ref() {
  OsState* s = t_fast_state;
  if (__builtin_expect(s == nullptr, 0)) s = &raw_state();
  return *s;
}
[[noreturn]] void state_taken_twice();

// Exclusive access to the state: taking it while it is held is fatal.
class StateGuard {
 public:
  StateGuard() : s_(&state_ref()) {
    if (s_->held) state_taken_twice();
    s_->held = true;
  }
  ~StateGuard() { release(); }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  OsState* operator->() const { return s_; }
  OsState& operator*() const { return *s_; }
  void release() {
    if (s_) {
      s_->held = false;
      s_ = nullptr;
    }
  }

 private:
  OsState* s_;
};

// Internal steps that run with the state held.
namespace detail {
// i mod n as the queue's C arithmetic gives it, without a division for the indices a sound queue
// produces (0 <= i < 2n).
inline int32_t wrap_index(int32_t i, int32_t n) {
  if (n > 0 && i >= 0) {
    if (i < n) return i;
    if (i - n < n) return i - n;
  }
  return i % n;
}
uint64_t count_now(OsState& s);
std::optional<uint64_t> next_deadline(OsState& s);
bool post(OsState& s, OSMesgQueue* mq, OSMesg m);
// Best candidate: highest priority, then lowest sequence number. npos when none.
size_t best_ready(const OsState& s);
void wake_waiter(OsState& s, ThreadState waiting, OSMesgQueue* mq);
// Gives up the processor: releases the guard and switches back to the scheduler.
void suspend(StateGuard& g);
// Gives up the processor for the running thread (already Ready or waiting), whose successor the
// scheduler would pick is `next` (npos: none): switches to it directly when that is exactly what
// the scheduler's pass would do, else suspends to the scheduler.
void give_way(StateGuard& g, size_t next);
// The tick's test of whether anything is due (reads the count when a deadline exists).
bool deadline_reached(OsState& s);
inline bool tick_due(OsState& s) {
  if (s.any_pending) return true;
  return s.has_deadline_source() && deadline_reached(s);
}
// The preemption check of `kelo_platform::os::preempt`, with the state already held: the common
// case (nothing of higher priority Ready) is decided here, the rest out of line.
void preempt_slow(StateGuard& g);
inline void preempt(StateGuard& g) {
  OsState& s = *g;
  if (!s.current) return;
  const int32_t pri = s.threads[*s.current].priority;
  if (pri > 0 && s.ready_max <= pri) return;
  preempt_slow(g);
}
// `kelo_platform::os::poll_point` with the state held; the tick, when due, runs out of line.
void poll_tick(StateGuard& g);
inline void poll(StateGuard& g) {
  OsState& s = *g;
  if (!s.current) return;
  if (s.deterministic && !s.paused_at) s.base += 47;
  if (s.int_mask != 1 && tick_due(s)) {
    poll_tick(g);
    return;
  }
  preempt(g);
}
// Credits a sleep of the run loop so that it is not taken for a stall.
void credit_sleep(OsState& s, uint64_t ticks);
void unfreeze(OsState& s);
// Calls RETRACE_HOOK for each recorded retrace, then PRESENT_HOOK (state released).
void call_tick_hooks(const ViTick* retraces, size_t n, const std::optional<ViTick>& present);
}  // namespace detail

}  // namespace kelo_platform::os
