#include "kelo_platform/os/os.h"

#include "kelo_base/panic.h"
#include "kelo_platform/headless.h"
#include "kelo_platform/hook_slot.h"
#include "kelo_platform/os/crash.h"
#include "kelo_platform/os/state.h"
#include "kelo_platform/os/trace.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/env.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kelo_platform::os {
namespace {

class SystemClock final : public HostClock {
 public:
  uint64_t now_ns() override { return kelo_sys::monotonic_ns(); }
  void sleep_ns(uint64_t ns) override { kelo_sys::sleep_ns(ns); }
};

// The state lives in a thread-local object with a constructor; the hot path reaches it through a
// constant-initialised pointer to its head (one load, no TLS lookup call).
thread_local OsState t_state;

struct Hooks {
  HookSlot<void(const ViTick&)> retrace{"RETRACE_HOOK"};
  HookSlot<void(const ViTick&)> present{"PRESENT_HOOK"};
  void (*pause)() = nullptr;
};
thread_local Hooks t_hooks;

bool env_set(const char* name) { return kelo_sys::env::is_set(name); }

}  // namespace

HostClock& system_clock() {
  static SystemClock clock;
  return clock;
}

bool detail::read_trace_flag() {
  static const bool on = env_set("KELO_TRACE_OS");
  detail::TRACE_OS_FLAG.store(on ? 1 : 0, std::memory_order_relaxed);
  return on;
}

bool profile_enabled() {
  static const bool on = env_set("KELO_PROFILE_RETRACES");
  return on;
}

std::string_view thread_state_name(ThreadState s) {
  switch (s) {
    case ThreadState::Stopped: return "Stopped";
    case ThreadState::Ready: return "Ready";
    case ThreadState::Running: return "Running";
    case ThreadState::WaitRecv: return "WaitRecv";
    case ThreadState::WaitSend: return "WaitSend";
    case ThreadState::Dead: return "Dead";
  }
  return "?";
}

std::string_view stop_reason_name(StopReason r) { return r == StopReason::Deadlock ? "Deadlock" : "RetraceLimit"; }

OsState::OsState() : clock(&system_clock()) { start_ns = clock->now_ns(); }

OsState::~OsState() {
  // Suspended coroutines are unwound here, newest slot last; nothing may take the state meanwhile.
  busy.held = true;
}

void OsState::set_pending(uint32_t e, bool on) {
  pending[e] = on ? 1 : 0;
  any_pending = std::any_of(pending.begin(), pending.end(), [](uint8_t p) { return p != 0; });
  update_poll_work();
}

constinit StateHead no_state_yet{.busy = {.held = true, .poll_work = true}};
[[gnu::tls_model("local-exec")]] constinit thread_local StateHead* t_fast_state = &no_state_yet;

OsState& raw_state() {
  if (t_fast_state == &no_state_yet) t_fast_state = &t_state;
  return static_cast<OsState&>(*t_fast_state);
}

void state_taken_twice() { kelo::panic("console OS state taken while it is held"); }

OsState& take_state_slow() {
  if (t_fast_state != &no_state_yet) state_taken_twice();
  OsState& s = raw_state();
  take_held(s);
  return s;
}

void set_host_clock(HostClock* clock) {
  StateGuard g;
  g->clock = clock ? clock : &system_clock();
  g->start_ns = g->clock->now_ns();
  g->last_raw = NO_RAW;
}

std::optional<int32_t> current_thread_id() {
  StateGuard g;
  if (!g->running) return std::nullopt;
  return g->running->id;
}

void set_retrace_hook(TickHook hook) { t_hooks.retrace.set(std::move(hook)); }
void set_present_hook(TickHook hook) { t_hooks.present.set(std::move(hook)); }
void set_pause_hook(void (*hook)()) { t_hooks.pause = hook; }

namespace detail {

ThreadSlot* pick_ready_scan(OsState& s) {
  ThreadSlot* best = nullptr;
  for (ThreadSlot& t : s.threads) {
    if (t.state != ThreadState::Ready || t.priority <= 0) continue;
    if (!best || better(t, *best)) best = &t;
  }
  return best;
}

ThreadSlot* find_waiter_scan(OsState& s, ThreadState waiting, const OSMesgQueue* mq) {
  ThreadSlot* best = nullptr;
  for (ThreadSlot& t : s.threads) {
    if (t.state != waiting || t.wait_queue != mq) continue;
    if (!best || better(t, *best)) best = &t;
  }
  return best;
}

void cannot_suspend(const OsState& s) {
  if (!s.running) kelo::panic("suspend outside a game thread");
  kelo::panic(fmt::format("suspend: thread id {} has no scheduler to return to", s.running->id));
}

// What the scheduler's pass after a thread gives way would do besides the tick: one resume
// counted, then the pick, with the parked graphics task dispatched first for a pick below 100.
// Only when it would just resume `next` may a switch skip the scheduler.
[[gnu::always_inline]] inline bool direct_ok(const OsState& s, const ThreadSlot& next) {
  const uint8_t block = s.direct_block;
  return next.coroutine.ctx != nullptr && (block == 0 || (block == OsState::GFX_PARKED && next.priority >= 100));
}

// The direct switch from the thread `from`, which has given way, to the Ready thread `next`. Its
// trace line is written by give_way: the message calls' short paths, which also switch directly,
// never run while the OS traces.
[[gnu::always_inline]] inline Switch hand_over(OsState& s, ThreadSlot& from, ThreadSlot& next) {
  ++s.direct_resumes;
  s.ready_becomes_running(next);
  // This thread's context goes back into its slot, where the scheduler would have put it; the
  // scheduler's own context stays where it is for the next suspend.
  return {take_context(next), &from.coroutine.ctx};
}

// Gives up the processor for the running thread (already Ready or waiting), whose successor the
// scheduler would pick is `next` (null: none): switches to it directly when that is exactly what
// the scheduler's pass would do, else suspends to the scheduler.
[[gnu::always_inline]] inline Switch give_way(OsState& s, ThreadSlot* next) {
  ThreadSlot& from = *s.running;
  if (next == nullptr || next == &from || !direct_ok(s, *next)) return suspend(s);
  if (tick_due(s)) {
    s.tick_found_due = true;
    return suspend(s);
  }
  if (s.trace) [[unlikely]]
    write_trace("resume id {} (key {:#x})", next->id, next->key);
  return hand_over(s, from, *next);
}

Switch preempt_slow(OsState& s) {
  if (!s.running) return {};
  ThreadSlot& cur = *s.running;
  ThreadSlot* best;
  if (cur.priority > 0) {
    if (s.ready_max <= cur.priority) return {};
    best = pick_ready(s);
    if (best == nullptr || best->priority <= cur.priority) return {};
    s.running_becomes_ready(cur);  // of lower priority: `best` stays the pick
  } else {
    s.running_becomes_ready(cur);
    best = pick_ready(s);
  }
  return give_way(s, best);
}

// The preemption check after a message call woke the thread `w`, with `max_before` the bound of the
// Ready priorities before the wake-up. The same decision as `preempt`; when the woken thread
// outranks that bound it is the pick a scan would make, and the scan is skipped.
[[gnu::always_inline]] inline Switch preempt_woken_steps(OsState& s, ThreadSlot& w, int32_t max_before) {
  if (!s.running) return {};
  const int32_t pri = s.running_pri;
  if (!s.fast_paths || pri <= 0 || w.priority <= 0 || w.priority <= max_before) return preempt(s);
  // `w` is Ready and above every other Ready thread: the scan would pick it and leave its
  // priority as the bound, which the wake-up has set already.
  if (w.priority <= pri) return {};
  s.running_becomes_ready(*s.running);
  return give_way(s, &w);
}

Switch poll_slow(OsState& s) {
  if (!s.running) return {};
  if (s.deterministic && !s.paused_at) s.base += 47;
  if (s.int_mask != 1 && tick_due(s)) {
    s.busy.held = false;  // the tick takes the state itself
    time::tick();
    take_held(s);
  }
  return preempt(s);
}

[[gnu::always_inline]] inline Switch block_steps(OsState& s, ThreadState state, OSMesgQueue* queue) {
  if (!s.running)
    kelo::panic(state == ThreadState::WaitSend ? "block outside a game thread"
                                               : "blocking OS call outside a game thread");
  ThreadSlot& cur = *s.running;
  if (state == ThreadState::WaitSend)
    trace("thread {} blocks sending to queue {:#x}", cur.id, reinterpret_cast<uintptr_t>(queue));
  cur.wait_queue = queue;
  if (state == ThreadState::Ready) {
    s.running_becomes_ready(cur);
  } else {
    s.running_waits(cur, state);
    cur.seq = s.next_seq();
  }
  return give_way(s, pick_ready(s));
}

Switch block(OsState& s, ThreadState state, OSMesgQueue* queue) { return block_steps(s, state, queue); }

}  // namespace detail

void suspend() {
  StateGuard g;
  detail::make(g, detail::suspend(*g));
}

void preempt() {
  StateGuard g;
  detail::make(g, detail::preempt(*g));
}

void poll_point() {
  StateGuard g;
  detail::make(g, detail::poll(*g));
}

void block(ThreadState state, OSMesgQueue* queue) {
  StateGuard g;
  detail::make(g, detail::block(*g, state, queue));
}

void boot(void (*entry)(void*), void* arg) {
  crash::arm_watch();  // the native crash handlers, this thread's signal stack and KELO_WATCH
  size_t slot = thread::create(1, -1, 1, [entry, arg] { entry(arg); });
  StateGuard g;
  g->make_ready(g->threads[slot]);
}

uint64_t schedule() {
  uint64_t resumes = 0;
  // Direct switches count their resumes in the state; a nested call keeps its own count.
  uint64_t outer_direct;
  {
    StateGuard g;
    outer_direct = std::exchange(g->direct_resumes, 0);
  }
  for (;;) {
    time::tick();
    StateGuard g;
    OsState& s = *g;
    if (s.running) kelo::panic("schedule inside a game thread");
    ThreadSlot* const pick = detail::pick_ready(s);
    if (pick == nullptr || (pick->priority < 100 && s.gfx_parked())) {
      if (!s.gfx_parked()) return resumes + std::exchange(s.direct_resumes, outer_direct);
      g.release();
      headless::run_pending_gfx();
      continue;
    }
    ThreadSlot& t = *pick;
    s.ready.remove(t.bit);
    s.outranking_becomes_running(t, t.priority);  // the pick: its priority is the Ready bound
    trace("resume id {} (key {:#x})", t.id, t.key);
    if (!t.coroutine.ctx) kelo::panic("ready thread without a coroutine");
    const coro::Context to = detail::take_context(t);
    g.release();

    coro::switch_to(to, &s.scheduler);

    StateGuard back;
    // The thread that comes back is the one running now (direct switches may have passed it on);
    // a suspended one has stored its context back into its slot.
    ThreadSlot& done = *back->running;
    back->stops_running();
    ++resumes;
    if (done.coroutine.ctx) continue;
    trace("thread id {} returned", done.id);
    back->set_state(done, ThreadState::Dead);
    coro::Coroutine finished = std::move(done.coroutine);
    std::exception_ptr fault = std::exchange(done.fault, nullptr);
    back.release();
    finished.reset();  // frees its stack slot
    if (fault) std::rethrow_exception(fault);
  }
}

StopReason run(const RunOptions& options) {
  HostClock* clock;
  {
    StateGuard g;
    clock = g->clock;
  }
  if (options.real_time) {
    if (!kelo_sys::raise_process_priority() || !kelo_sys::raise_thread_priority())
      std::fputs("[os] could not raise the game's priority\n", stderr);
  }
  const bool profiling = profile_enabled();
  std::vector<float> samples;
  uint64_t accumulated_ns = 0;

  StopReason result;
  for (;;) {
    if (GAME_PAUSED.load(std::memory_order_relaxed)) {
      {
        StateGuard g;
        if (!g->paused_at) g->paused_at = detail::count_now(*g);
      }
      if (t_hooks.pause) t_hooks.pause();
      clock->sleep_ns(2'000'000);
      continue;
    }
    uint64_t retraces_before;
    {
      StateGuard g;
      if (g->paused_at) detail::unfreeze(*g);
      retraces_before = g->retrace_number;
    }
    uint64_t t0 = profiling ? clock->now_ns() : 0;
    schedule();
    StateGuard g;
    OsState& s = *g;
    if (profiling) {
      accumulated_ns += clock->now_ns() - t0;
      if (s.retrace_number > retraces_before) {
        samples.push_back(static_cast<float>(static_cast<double>(accumulated_ns) / 1000.0 /
                                             static_cast<double>(s.retrace_number - retraces_before)));
        accumulated_ns = 0;
      }
    }
    if (options.max_retraces && s.retrace_number >= *options.max_retraces) {
      result = StopReason::RetraceLimit;
      break;
    }
    std::optional<uint64_t> deadline = detail::next_deadline(s);
    if (!deadline) {
      result = StopReason::Deadlock;
      break;
    }
    uint64_t now = detail::count_now(s);
    if (now >= *deadline) continue;
    uint64_t d = *deadline - now;
    if (!options.real_time) {
      s.base += d;
      if (s.paused_at) *s.paused_at += d;
      continue;
    }
    uint64_t ns = static_cast<uint64_t>(static_cast<unsigned __int128>(d) * 1'000'000'000u / time::COUNT_HZ);
    if (s.present_mode == 2 && s.present_registered) {
      uint64_t seen = s.presented_seen;
      g.release();
      uint64_t begin = clock->now_ns();
      for (;;) {
        if (PRESENTED.load(std::memory_order_relaxed) != seen) break;
        uint64_t spent = clock->now_ns() - begin;
        if (spent >= ns) break;
        clock->sleep_ns(std::min<uint64_t>(ns - spent, 500'000));
      }
    } else {
      g.release();
      clock->sleep_ns(ns);
    }
    StateGuard after;
    detail::credit_sleep(*after, d);
  }

  if (profiling) {
    std::string out;
    StateGuard g;
    if (g->present_ticks > 0)
      out += fmt::format(
          "[profile] {} present ticks ({:.1f}/s of game time)\n", g->present_ticks,
          static_cast<double>(g->present_ticks) / std::max(static_cast<double>(g->retrace_number) / 60.0, 1e-9));
    if (!samples.empty()) {
      out += fmt::format("[profile] {} VI retraces total\n", g->retrace_number);
      out += vi::print_profile("whole run", samples) + "\n";
      std::vector<float> half(samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
      out += vi::print_profile("last half", half) + "\n";
    }
    g.release();
    std::string tasks = headless::print_task_profile();
    if (!tasks.empty()) out += tasks + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
  }
  return result;
}

std::string state_report() {
  StateGuard g;
  OsState& s = *g;
  std::string out;
  for (const ThreadSlot& t : s.threads) {
    std::string what;
    if (t.state == ThreadState::WaitRecv)
      what = fmt::format("waiting to receive on queue {:#x}", reinterpret_cast<uintptr_t>(t.wait_queue));
    else if (t.state == ThreadState::WaitSend)
      what = fmt::format("waiting to send on full queue {:#x}", reinterpret_cast<uintptr_t>(t.wait_queue));
    else what = thread_state_name(t.state);
    out += fmt::format("  thread id {:>2} pri {:>3} @ {:#x}: {}\n", t.id, t.priority, t.key, what);
  }
  out += fmt::format("  VI retraces {}, present ticks {}, count {:#x}, dropped msgs {}\n", s.retrace_number,
                     s.present_ticks, detail::count_now(s), s.dropped);
  return out;
}

// Tick hooks run with the state released.
namespace detail {
void call_tick_hooks(const ViTick* retraces, size_t n, const std::optional<ViTick>& present) {
  for (size_t i = 0; i < n; ++i) t_hooks.retrace.call(retraces[i]);
  if (present) t_hooks.present.call(*present);
}
}  // namespace detail

}  // namespace kelo_platform::os

// The message calls live beside the switching steps so that the block and wake-up steps inline into
// them (as the always-inline *_steps forms): a round trip then has no step frames to set up.
namespace kelo_platform::os {
namespace {

// The full calls hold the state from the poll point to the return, except across a switch or the
// tick.

// The receive after its poll point: waits while the queue is empty, takes the first message, wakes
// the best sender waiting on the queue and gives way to it if it outranks the running thread.
int32_t recv_steps(StateGuard& g, OSMesgQueue* mq, OSMesg* msg, int32_t flag) {
  OsState& s = *g;
  while (mq->validCount == 0) {
    if (flag == 0) return -1;
    g.retake();
    detail::make(g, detail::block_steps(s, ThreadState::WaitRecv, mq));
  }
  g.retake();
  detail::pop(mq, msg);
  const int32_t max_before = s.ready_max;
  ThreadSlot* const woken = detail::wake_waiter(s, ThreadState::WaitSend, mq);
  // With nobody woken nothing changed since the poll point's check or the resume (a resumed thread
  // is the scheduler's pick), so only a thread of priority 0 or below still has to give way.
  if (woken) detail::make(g, detail::preempt_woken_steps(s, *woken, max_before));
  else if (s.running_pri <= 0 || !s.fast_paths) detail::make(g, detail::preempt(s));
  return 0;
}

[[gnu::noinline]] int32_t recv_mesg(OSMesgQueue* mq, OSMesg* msg, int32_t flag) {
  StateGuard g;
  detail::make(g, detail::poll(*g));
  return recv_steps(g, mq, msg, flag);
}

[[gnu::noinline]] int32_t send_mesg(OSMesgQueue* mq, OSMesg msg, int32_t flag) {
  StateGuard g;
  OsState& s = *g;
  detail::make(g, detail::poll(s));
  while (mq->validCount >= mq->msgCount) {
    if (flag == 0) return -1;
    g.retake();
    detail::make(g, detail::block_steps(s, ThreadState::WaitSend, mq));
  }
  g.retake();
  const int32_t max_before = s.ready_max;
  ThreadSlot* const woken = detail::enqueue(s, mq, msg);
  if (woken) detail::make(g, detail::preempt_woken_steps(s, *woken, max_before));
  else if (s.running_pri <= 0 || !s.fast_paths) detail::make(g, detail::preempt(s));
  return 0;
}

// The short paths. They run after a quiet poll point: no clock or tick work (which also means that
// the shortcuts are on and that the OS does not trace) and a preemption check that passes inline,
// because the running thread's priority is above 0 and nothing Ready outranks it (with no game
// thread running, the running priority is INT32_MAX): every flag of the state's `busy` is clear.
// Their steps are those of the full calls, reduced by what that implies; as those steps can take
// nothing else, the short paths hold the state without marking it (a state already held, which is
// fatal, takes the full call). A switch is always their last step, a tail call of the jump, so that
// the call later returns 0 straight into the game's code.
[[gnu::always_inline]] inline bool quiet_poll(const OsState& s) { return s.idle(); }
// This host thread's state when a poll point there would be quiet, else null (also while the thread
// has no state yet: its head is then never idle).
[[gnu::always_inline]] inline OsState* quiet_state() {
  StateHead* const h = t_fast_state;
  return h->idle() ? static_cast<OsState*>(h) : nullptr;
}

// Nobody waits to send on mq (so that taking a message from it wakes nobody).
[[gnu::always_inline]] inline bool no_sender_on(OsState& s, const OSMesgQueue* mq) {
  return s.waiting[OsState::SEND].mask == 0 || detail::find_waiter(s, ThreadState::WaitSend, mq) == nullptr;
}

// After the queue step of a call, with somebody waiting in `Waiting`: wakes the best thread waiting
// on mq (w), if any. Nothing Ready outranked the running thread before, so the woken thread preempts
// it exactly when it outranks it: the running thread becomes Ready and gives way to the woken one,
// which is the scheduler's pick. Handed the processor directly, the woken thread goes from waiting
// to running without being Ready in between.
template <ThreadState Waiting>
[[gnu::noinline]] int32_t wake_to_scheduler(OsState& s, ThreadSlot& w) {
  s.waiting_becomes_ready(w, Waiting);
  s.running_becomes_ready(*s.running);
  const detail::Switch sw = detail::suspend(s);
  return coro::kelo_jump_fcontext(sw.to, sw.from);
}
// The running thread, which a woken thread outranks, becomes Ready. The quiet poll point showed the
// running priority to be at least the Ready bound, which is at least 1: the thread goes into the
// Ready set, and its priority becomes the bound (equal to the running priority, so nothing is
// outranked; the woken thread then runs through outranking_becomes_running).
[[gnu::always_inline]] inline void outranked_becomes_ready(OsState& s, ThreadSlot& cur, int32_t pri) {
  cur.seq = s.next_seq();
  cur.state = ThreadState::Ready;
  s.ready.add(cur.bit);
  s.ready_max = pri;
}
// The thread w, which outranks the running one, is handed the processor.
template <ThreadState Waiting>
[[gnu::always_inline]] inline int32_t hand_to(OsState& s, ThreadSlot& w) {
  ThreadSlot& cur = *s.running;
  outranked_becomes_ready(s, cur, s.running_pri);
  s.waiting[OsState::side(Waiting)].remove(w.bit);
  ++s.direct_resumes;
  s.outranking_becomes_running(w, w.priority);
  return detail::jump_to(w, &cur.coroutine.ctx);
}
// The best waiter on mq among the slots of `mask` (not empty, no shared bit).
[[gnu::always_inline]] inline ThreadSlot* best_waiter_of(OsState& s, uint64_t mask, const OSMesgQueue* mq) {
  ThreadSlot* const slots = s.threads.data();
  if ((mask & (mask - 1)) == 0) {  // one
    ThreadSlot* const t = slots + __builtin_ctzll(mask);
    return t->wait_queue == mq ? t : nullptr;
  }
  ThreadSlot* w = nullptr;
  for (; mask != 0; mask &= mask - 1) {
    ThreadSlot* const t = slots + __builtin_ctzll(mask);
    if (t->wait_queue == mq && (!w || detail::better(*t, *w))) w = t;
  }
  return w;
}

// The receive's wake-up of a sender, after taking a message.
[[gnu::always_inline]] inline int32_t sender_found(OsState& s, ThreadSlot* w) {
  if (w == nullptr) return 0;
  if (w->priority <= s.running_pri) {
    s.waiting_becomes_ready(*w, ThreadState::WaitSend);
    return 0;
  }
  if (!detail::direct_ok(s, *w)) [[unlikely]]
    return wake_to_scheduler<ThreadState::WaitSend>(s, *w);
  return hand_to<ThreadState::WaitSend>(s, *w);
}
[[gnu::noinline]] int32_t wake_sender_scan(OsState& s, OSMesgQueue* mq) {
  return sender_found(s, detail::find_waiter_scan(s, ThreadState::WaitSend, mq));
}
// With somebody waiting to send.
[[gnu::noinline]] int32_t wake_sender(OSMesgQueue* mq, OsState& s) {
  const uint64_t mask = s.waiting[OsState::SEND].mask;
  if (static_cast<int64_t>(mask) < 0) [[unlikely]]
    return wake_sender_scan(s, mq);
  return sender_found(s, best_waiter_of(s, mask, mq));
}

// The send's queue step and its wake-up of a receiver. A receiver that blocked on its short path
// (in_recv) and is handed the processor here would, once resumed, find the state quiet (it
// outranks every Ready thread, the running one included, and nothing else ran) and the message just
// sent; when nobody waits to send, all its call has left is to take the message. That is done here,
// and it resumes straight at its return point. On a queue without messages, appending and taking
// the message again leaves the count as it was, the message in the slot at `first` and `first`
// one further.
// `rest` is the set of receivers without w.
[[gnu::always_inline]] inline int32_t receiver_found(OsState& s, OSMesgQueue* mq, OSMesg m, ThreadSlot* w,
                                                     uint64_t rest) {
  if (w == nullptr) {
    detail::push(mq, m);
    return 0;
  }
  const int32_t pri = s.running_pri;
  if (w->priority <= pri) {
    detail::push(mq, m);
    s.waiting_becomes_ready(*w, ThreadState::WaitRecv);
    return 0;
  }
  if (!detail::direct_ok(s, *w)) [[unlikely]] {
    detail::push(mq, m);
    return wake_to_scheduler<ThreadState::WaitRecv>(s, *w);
  }
  // The send's first step found the queue with room (fewer messages than msgCount), so that with
  // no message msgCount is above 0.
  const int32_t first = mq->first, n = mq->msgCount;
  if (!w->in_recv || s.waiting[OsState::SEND].mask != 0 || mq->validCount != 0 ||
      static_cast<uint32_t>(first) >= static_cast<uint32_t>(n)) {
    detail::push(mq, m);
    return hand_to<ThreadState::WaitRecv>(s, *w);
  }
  // The receiver's steps first, then the OS's, which read their fields after those stores (any
  // store may reach them as far as the compiler can tell), so that few values stay live across.
  const int32_t next = first + 1 == n ? 0 : first + 1;
  if (OSMesg* const out = w->recv_out) *out = m;
  w->in_recv = false;
  mq->msg[first] = m;
  mq->first = next;
  ThreadSlot& cur = *s.running;
  outranked_becomes_ready(s, cur, s.running_pri);
  s.waiting[OsState::RECV].mask = rest;
  ++s.direct_resumes;
  s.outranking_becomes_running(*w, w->priority);
  const coro::Context to = std::exchange(w->coroutine.ctx, nullptr);
  return coro::kelo_jump_fcontext(to, &cur.coroutine.ctx);
}
// The helpers of the short paths take the state last, so that their arguments stay where the
// calls' own are.
[[gnu::noinline]] int32_t send_to_waiter_scan(OSMesgQueue* mq, OSMesg m, OsState& s) {
  ThreadSlot* const w = detail::find_waiter_scan(s, ThreadState::WaitRecv, mq);
  return receiver_found(s, mq, m, w, w ? s.waiting[OsState::RECV].mask & ~w->bit : 0);
}
[[gnu::noinline]] int32_t send_to_one_of(OSMesgQueue* mq, OSMesg m, OsState& s, uint64_t mask) {
  ThreadSlot* const w = best_waiter_of(s, mask, mq);
  return receiver_found(s, mq, m, w, w ? mask & ~w->bit : 0);
}
// With somebody waiting to receive.
[[gnu::noinline]] int32_t send_to_waiter(OSMesgQueue* mq, OSMesg m, OsState& s) {
  const uint64_t mask = s.waiting[OsState::RECV].mask;
  if (static_cast<int64_t>(mask) < 0) [[unlikely]]
    return send_to_waiter_scan(mq, m, s);
  const uint64_t rest = mask & (mask - 1);
  if (rest != 0) return send_to_one_of(mq, m, s, mask);
  ThreadSlot* const w = s.threads.data() + __builtin_ctzll(mask);
  return receiver_found(s, mq, m, w->wait_queue == mq ? w : nullptr, 0);
}

// A receive that blocks on an empty queue in a game thread. Blocking always switches: straight to
// the best Ready thread when the scheduler's pass would just resume it, else to the scheduler. The
// context left resumes at the call's return point; take_context makes it enter finish_recv unless
// its resumer took the message for it.
[[gnu::always_inline]] inline int32_t leave_for(OsState& s, ThreadSlot& cur, ThreadSlot* next) {
  if (next != nullptr && detail::direct_ok(s, *next)) [[likely]] {
    ++s.direct_resumes;
    s.ready_becomes_running(*next);
    return detail::jump_to(*next, &cur.coroutine.ctx);
  }
  const detail::Switch sw = detail::suspend(s);
  return coro::kelo_jump_fcontext(sw.to, sw.from);
}
// With none or several Ready threads in `mask`.
[[gnu::noinline]] int32_t leave_for_best(uint64_t mask, ThreadSlot& cur, OsState& s) {
  if (static_cast<int64_t>(mask) < 0) return leave_for(s, cur, detail::picked(s, detail::pick_ready_scan(s)));
  return leave_for(s, cur, detail::picked(s, detail::best_ready_of(s, mask)));
}
[[gnu::noinline]] int32_t recv_blocks(OSMesgQueue* mq, OSMesg* msg, OsState& s) {
  ThreadSlot& cur = *s.running;
  cur.wait_queue = mq;
  cur.recv_out = msg;
  cur.in_recv = true;
  s.running_waits(cur, ThreadState::WaitRecv);
  cur.seq = s.next_seq();
  const uint64_t mask = s.ready.mask;
  const uint64_t rest = mask & (mask - 1);
  if (mask == 0 || rest != 0) [[unlikely]]
    return leave_for_best(mask, cur, s);
  // One Ready thread: the pick, whose priority becomes the bound and which leaves the set empty.
  ThreadSlot& next = s.threads.data()[__builtin_ctzll(mask)];
  const int32_t pri = next.priority;
  const coro::Context to = next.coroutine.ctx;
  if (to == nullptr || !(s.direct_block == 0 || (s.direct_block == OsState::GFX_PARKED && pri >= 100))) [[unlikely]] {
    s.set_ready_max(pri);
    const detail::Switch sw = detail::suspend(s);
    return coro::kelo_jump_fcontext(sw.to, sw.from);
  }
  const bool reenters = next.in_recv;
  s.ready_max = pri;  // the priority it runs at: nothing is outranked
  ++s.direct_resumes;
  s.ready.mask = 0;
  s.outranking_becomes_running(next, pri);
  if (reenters) [[unlikely]]
    return detail::jump_reentering(next, &cur.coroutine.ctx);
  next.coroutine.ctx = nullptr;
  return coro::kelo_jump_fcontext(to, &cur.coroutine.ctx);
}

// The full call's steps after a wake-up.
[[gnu::noinline]] int32_t recv_after_wake(OSMesgQueue* mq, OSMesg* msg) {
  StateGuard g;
  return recv_steps(g, mq, msg, 1);
}

}  // namespace

coro::Context detail::take_reentering(ThreadSlot& t) {
  t.in_recv = false;
  return coro::reenter(std::exchange(t.coroutine.ctx, nullptr), finish_recv);
}

int32_t detail::jump_reentering(ThreadSlot& t, coro::Context* from) {
  return coro::kelo_jump_fcontext(take_reentering(t), from);
}

// A receive that blocked through recv_blocks, resumed without its message: the full call's steps
// after a wake-up, with the common case (a message there, a quiet state, nobody waiting to send on
// the queue) taken at once.
int32_t detail::finish_recv() {
  OsState& s = state_ref();
  ThreadSlot& cur = *s.running;
  OSMesgQueue* const mq = cur.wait_queue;
  OSMesg* const msg = cur.recv_out;
  if (quiet_poll(s) && mq->validCount > 0 && no_sender_on(s, mq)) {
    detail::pop(mq, msg);
    return 0;
  }
  return recv_after_wake(mq, msg);
}

}  // namespace kelo_platform::os

using namespace kelo_platform::os;

extern "C" {

int32_t osSendMesg(OSMesgQueue* mq, OSMesg msg, int32_t flag) {
  OsState* const s = quiet_state();
  if (s != nullptr && mq->validCount < mq->msgCount) {
    if (s->waiting[OsState::RECV].mask != 0) return send_to_waiter(mq, msg, *s);
    detail::push(mq, msg);
    return 0;
  }
  return send_mesg(mq, msg, flag);
}

int32_t osRecvMesg(OSMesgQueue* mq, OSMesg* msg, int32_t flag) {
  if (OsState* const s = quiet_state()) {
    const int32_t count = mq->validCount;
    if (count > 0) {
      detail::pop(mq, msg);
      if (s->waiting[OsState::SEND].mask == 0) return 0;
      return wake_sender(mq, *s);
    }
    if (count == 0 && flag != 0 && s->running) return recv_blocks(mq, msg, *s);
  }
  return recv_mesg(mq, msg, flag);
}

}  // extern "C"
