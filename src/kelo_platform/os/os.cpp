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
// constant-initialised pointer in the initial-exec model (one load, no TLS lookup call).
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
  held = true;
}

void OsState::set_pending(uint32_t e, bool on) {
  pending[e] = on ? 1 : 0;
  any_pending = std::any_of(pending.begin(), pending.end(), [](uint8_t p) { return p != 0; });
  update_poll_work();
}

[[gnu::tls_model("initial-exec")]] constinit thread_local OsState* t_fast_state = nullptr;

OsState& raw_state() {
  if (!t_fast_state) t_fast_state = &t_state;
  return *t_fast_state;
}

void state_taken_twice() { kelo::panic("console OS state taken while it is held"); }

void set_host_clock(HostClock* clock) {
  StateGuard g;
  g->clock = clock ? clock : &system_clock();
  g->start_ns = g->clock->now_ns();
  g->last_raw = NO_RAW;
}

std::optional<int32_t> current_thread_id() {
  StateGuard g;
  if (!g->current) return std::nullopt;
  return g->threads[*g->current].id;
}

void set_retrace_hook(TickHook hook) { t_hooks.retrace.set(std::move(hook)); }
void set_present_hook(TickHook hook) { t_hooks.present.set(std::move(hook)); }
void set_pause_hook(void (*hook)()) { t_hooks.pause = hook; }

namespace detail {

// The best Ready thread of priority above 0 (highest priority, then lowest sequence number), or
// null; its priority becomes the exact bound of the Ready priorities.
[[gnu::always_inline]] inline ThreadSlot* pick_ready(OsState& s) {
  ThreadSlot* best = nullptr;
  if (s.indexed) [[likely]] {
    best = best_of(s, s.ready.slots);
  } else {
    for (ThreadSlot *t = s.threads.data(), *end = t + s.threads.size(); t != end; ++t) {
      if (t->state != ThreadState::Ready || t->priority <= 0) continue;
      if (!best || better(*t, *best)) best = t;
    }
  }
  s.ready_max = best ? best->priority : INT32_MIN;
  return best;
}

[[gnu::always_inline]] inline size_t scan_ready(OsState& s) {
  const ThreadSlot* const best = pick_ready(s);
  return best ? static_cast<size_t>(best - s.threads.data()) : SIZE_MAX;
}

size_t best_ready(OsState& s) { return scan_ready(s); }

void cannot_suspend(const OsState& s) {
  if (!s.current) kelo::panic("suspend outside a game thread");
  kelo::panic(fmt::format("suspend: thread id {} has no scheduler to return to", s.threads[*s.current].id));
}

// What the scheduler's pass after a thread gives way would do besides the tick: one resume
// counted, then the pick, with the parked graphics task dispatched first for a pick below 100.
// Only when it would just resume `next` may a switch skip the scheduler.
[[gnu::always_inline]] inline bool direct_ok(const OsState& s, const ThreadSlot& next) {
  return s.direct_switch && next.coroutine.ctx != nullptr && (next.priority >= 100 || !s.gfx_parked);
}

// The direct switch from the thread `from`, which has given way, to the Ready thread `next`. Its
// trace line is written by give_way: the message calls' short paths, which also switch here, never
// run while the OS traces.
[[gnu::always_inline]] inline Switch hand_over(OsState& s, ThreadSlot& from, ThreadSlot& next) {
  ++s.direct_resumes;
  s.current = next.index;
  s.running_pri = next.priority;
  s.ready_becomes_running(next);
  // The thread arriving there stores this one's context back into its slot, where the scheduler
  // would have put it; the scheduler's own context stays where it is for the next suspend.
  const bool done = std::exchange(next.parked, Parked::Plain) == Parked::Done;
  return {std::exchange(next.coroutine.ctx, nullptr), coro::done_tag(&from.coroutine.ctx, done)};
}

// Gives up the processor for the running thread (already Ready or waiting), whose successor the
// scheduler would pick is `next` (npos: none): switches to it directly when that is exactly what
// the scheduler's pass would do, else suspends to the scheduler.
[[gnu::always_inline]] inline Switch give_way(OsState& s, size_t next) {
  const size_t from = *s.current;
  if (next == SIZE_MAX || next == from || !direct_ok(s, s.threads[next])) return suspend(s);
  if (tick_due(s)) {
    s.tick_found_due = true;
    return suspend(s);
  }
  ThreadSlot& t = s.threads[next];
  if (s.trace) [[unlikely]]
    write_trace("resume id {} (key {:#x})", t.id, t.key);
  return hand_over(s, s.threads[from], t);
}

Switch preempt_slow(OsState& s) {
  if (!s.current) return {};
  ThreadSlot& cur = s.threads[*s.current];
  size_t best;
  if (cur.priority > 0) {
    if (s.ready_max <= cur.priority) return {};
    best = best_ready(s);
    if (best == SIZE_MAX || s.threads[best].priority <= cur.priority) return {};
    s.running_becomes_ready(cur);  // of lower priority: `best` stays the pick
  } else {
    s.running_becomes_ready(cur);
    best = best_ready(s);
  }
  return give_way(s, best);
}

// The preemption check after a message call woke thread `woken`, with `max_before` the bound of
// the Ready priorities before the wake-up. The same decision as `preempt`; when the woken thread
// outranks that bound it is the pick a scan would make, and the scan is skipped.
[[gnu::always_inline]] inline Switch preempt_woken_steps(OsState& s, size_t woken, int32_t max_before) {
  if (!s.current) return {};
  const int32_t pri = s.running_pri;
  const ThreadSlot& w = s.threads[woken];
  if (!s.fast_paths || pri <= 0 || w.priority <= 0 || w.priority <= max_before) return preempt(s);
  // `w` is Ready and above every other Ready thread: the scan would pick it and leave its
  // priority as the bound, which the wake-up has set already.
  if (w.priority <= pri) return {};
  s.running_becomes_ready(s.threads[*s.current]);
  return give_way(s, woken);
}

Switch poll_slow(OsState& s) {
  if (!s.current) return {};
  if (s.deterministic && !s.paused_at) s.base += 47;
  if (s.int_mask != 1 && tick_due(s)) {
    s.held = false;  // the tick takes the state itself
    time::tick();
    take_held(s);
  }
  return preempt(s);
}

[[gnu::always_inline]] inline Switch block_steps(OsState& s, ThreadState state, OSMesgQueue* queue) {
  if (!s.current)
    kelo::panic(state == ThreadState::WaitSend ? "block outside a game thread"
                                               : "blocking OS call outside a game thread");
  ThreadSlot& cur = s.threads[*s.current];
  if (state == ThreadState::WaitSend)
    trace("thread {} blocks sending to queue {:#x}", cur.id, reinterpret_cast<uintptr_t>(queue));
  cur.wait_queue = queue;
  if (state == ThreadState::Ready) {
    s.running_becomes_ready(cur);
  } else {
    s.running_becomes(cur, state);
    cur.seq = s.next_seq();
  }
  return give_way(s, scan_ready(s));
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
    if (s.current) kelo::panic("schedule inside a game thread");
    size_t pick = detail::best_ready(s);
    if (pick == SIZE_MAX || (s.threads[pick].priority < 100 && s.gfx_parked)) {
      if (!s.gfx_parked) return resumes + std::exchange(s.direct_resumes, outer_direct);
      g.release();
      headless::run_pending_gfx();
      continue;
    }
    ThreadSlot& t = s.threads[pick];
    s.current = pick;
    s.running_pri = t.priority;
    s.ready_becomes_running(t);
    trace("resume id {} (key {:#x})", t.id, t.key);
    if (!t.coroutine.ctx) kelo::panic("ready thread without a coroutine");
    coro::Context to = std::exchange(t.coroutine.ctx, nullptr);
    const bool nothing_left = std::exchange(t.parked, Parked::Plain) == Parked::Done;
    g.release();

    coro::switch_to(to, coro::done_tag(&s.scheduler, nothing_left));

    StateGuard back;
    // The thread that comes back is the one running now (direct switches may have passed it on);
    // a suspended one has stored its context back into its slot.
    ThreadSlot& done = back->threads[*back->current];
    back->current.reset();
    back->running_pri = INT32_MAX;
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
  const size_t woken = detail::wake_waiter(s, ThreadState::WaitSend, mq);
  // With nobody woken nothing changed since the poll point's check or the resume (a resumed thread
  // is the scheduler's pick), so only a thread of priority 0 or below still has to give way.
  if (woken != SIZE_MAX) detail::make(g, detail::preempt_woken_steps(s, woken, max_before));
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
  const size_t woken = detail::enqueue(s, mq, msg);
  if (woken != SIZE_MAX) detail::make(g, detail::preempt_woken_steps(s, woken, max_before));
  else if (s.running_pri <= 0 || !s.fast_paths) detail::make(g, detail::preempt(s));
  return 0;
}

// The short paths. They run after a quiet poll point: no clock or tick work (which also means that
// the shortcuts are on and that the OS does not trace) and a preemption check that passes inline,
// because the running thread's priority is above 0 and nothing Ready outranks it (with no game
// thread running, the running priority is INT32_MAX). Their steps are those of the full calls,
// reduced by what that implies; as those steps can take nothing else, the short paths hold the
// state without marking it (a state already held, which is fatal, takes the full call). A switch is
// always their last step and is made with kelo_switch_then as a tail call, so that the call later
// returns straight into the game's code.
[[gnu::always_inline]] inline bool quiet_poll(const OsState* s) {
  return s != nullptr && !s->held && !s->poll_work && detail::nothing_preempts(*s);
}

// Once resumed, a call that switched after its queue step has nothing left to do.
int32_t nothing_left(void*, void*, int32_t) { return 0; }

// After the queue step of a call that leaves somebody waiting in `waiting`: wakes the best thread
// waiting on mq, if any. Nothing Ready outranked the running thread before, so the woken thread
// preempts it exactly when it outranks it: the running thread becomes Ready and gives way to the
// woken one, which is the scheduler's pick.
//
// A receiver parked by recv_blocking that is handed the processor here would, once resumed, find
// the state quiet (it outranks every Ready thread, the running one included, and nothing else ran)
// and the message just sent; when no sender waits anywhere, all its call has left is to take the
// message. That is done here, and it resumes straight at its return point.
[[gnu::noinline]] int32_t wake_after_step(OsState& s, ThreadState waiting, OSMesgQueue* mq) {
  ThreadSlot* const w = detail::find_waiter(s, waiting, mq);
  if (w == nullptr) return 0;
  s.waiting_becomes_ready(*w, waiting);
  if (w->priority <= s.running_pri) return 0;
  ThreadSlot& cur = s.threads[*s.current];
  s.running_becomes_ready(cur);
  cur.parked = Parked::Done;  // nothing is left of this call once it is resumed
  if (!detail::direct_ok(s, *w)) {
    const detail::Switch sw = detail::suspend(s);
    return coro::kelo_switch_then(sw.to, sw.from, nothing_left, nullptr, nullptr, 0);
  }
  if (w->parked == Parked::Receive && s.waiting_send == 0) {
    detail::pop(mq, w->recv_out);
    w->parked = Parked::Done;
  }
  const detail::Switch sw = detail::hand_over(s, cur, *w);
  return coro::kelo_switch_then(sw.to, sw.from, nothing_left, nullptr, nullptr, 0);
}

// A receive that blocked on its way here through kelo_switch_then, now resumed: the full call's
// steps after a wake-up, with the common case (a message there, a quiet state, no sender waiting)
// taken at once.
[[gnu::noinline]] int32_t recv_after_wake(OSMesgQueue* mq, OSMesg* msg, int32_t flag) {
  StateGuard g;
  return recv_steps(g, mq, msg, flag);
}
int32_t recv_resumed(void* queue, void* out, int32_t flag) {
  auto* const mq = static_cast<OSMesgQueue*>(queue);
  auto* const msg = static_cast<OSMesg*>(out);
  const OsState* const s = t_fast_state;
  if (quiet_poll(s) && s->waiting_send == 0 && mq->validCount > 0) {
    detail::pop(mq, msg);
    return 0;
  }
  return recv_after_wake(mq, msg, flag);
}

// A receive that blocks on an empty queue in a game thread. Blocking always switches: straight to
// the best Ready thread when the scheduler's pass would just resume it, else to the scheduler.
[[gnu::noinline]] int32_t recv_blocking(OsState& s, OSMesgQueue* mq, OSMesg* msg, int32_t flag) {
  ThreadSlot& cur = s.threads[*s.current];
  cur.wait_queue = mq;
  s.running_becomes(cur, ThreadState::WaitRecv);
  cur.seq = s.next_seq();
  cur.parked = Parked::Receive;
  cur.recv_out = msg;
  ThreadSlot* const next = detail::pick_ready(s);
  const detail::Switch sw =
      next != nullptr && detail::direct_ok(s, *next) ? detail::hand_over(s, cur, *next) : detail::suspend(s);
  return coro::kelo_switch_then(sw.to, sw.from, recv_resumed, mq, msg, flag);
}

}  // namespace
}  // namespace kelo_platform::os

using namespace kelo_platform::os;

extern "C" {

int32_t osSendMesg(OSMesgQueue* mq, OSMesg msg, int32_t flag) {
  OsState* const s = t_fast_state;
  if (quiet_poll(s) && mq->validCount < mq->msgCount) {
    detail::push(mq, msg);
    if (s->waiting_recv == 0) return 0;
    return wake_after_step(*s, ThreadState::WaitRecv, mq);
  }
  return send_mesg(mq, msg, flag);
}

int32_t osRecvMesg(OSMesgQueue* mq, OSMesg* msg, int32_t flag) {
  OsState* const s = t_fast_state;
  if (quiet_poll(s)) {
    if (mq->validCount > 0) {
      detail::pop(mq, msg);
      if (s->waiting_send == 0) return 0;
      return wake_after_step(*s, ThreadState::WaitSend, mq);
    }
    if (flag != 0 && s->current) return recv_blocking(*s, mq, msg, flag);
  }
  return recv_mesg(mq, msg, flag);
}

}  // extern "C"
