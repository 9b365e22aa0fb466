/*
 * Turns elapsed host time into the game's count and, from that count, delivers whatever has fallen
 * due. Readings leave out pauses and long stalls, so deadlines do not jump after the process was
 * held up. tick takes the state, posts timer, retrace, pending event and present messages in that
 * order, then releases the state before calling the tick hooks. The deadline search mirrors the
 * tests in tick, so a change to a present mode must be made in both.
 */
#include "kelo_base/panic.h"
#include "kelo_platform/headless.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/os/state.h"
#include "kelo_platform/os/trace.h"

#include <fmt/format.h>

#include <algorithm>

namespace kelo_platform::os {
namespace {

constexpr uint64_t STALL_TICKS = 11'718'750;     // a quarter of a second
constexpr uint64_t CATCH_UP_LIMIT = 3'125'000;   // four retraces
constexpr uint64_t SWAP_PRESENT_TICKS = 93'750;  // present mode 1 after a buffer swap

uint64_t raw_ticks(OsState& s) {
  if (s.deterministic) return 0;
  uint64_t ns = s.clock->now_ns() - s.start_ns;
  // Scales nanoseconds by 3/64, so one second gives 46,875,000 ticks; the 128-bit product cannot
  // overflow before the division.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * 3 / 64);
}

}  // namespace

namespace detail {

uint64_t count_from_clock(OsState& s) {
  uint64_t raw = raw_ticks(s);
  if (s.paused_at) {
    // Readings during a pause still move last_raw, although the returned count stands still.
    s.last_raw = raw;
    return *s.paused_at;
  }
  uint64_t prev = std::exchange(s.last_raw, raw);
  // A gap above the limit is dropped whole, not just its excess. With last_raw 1,000,000 and raw
  // 21,000,000, stall_sum grows by 20,000,000 and the count equals the previous one.
  if (prev != NO_RAW && raw > prev && raw - prev > STALL_TICKS) s.stall_sum += raw - prev;
  return raw + s.base - s.stall_sum - s.pause_offset;
}

void credit_sleep(OsState& s, uint64_t ticks) {
  // The loop read the count (and so last raw) just before it slept: the slept ticks are game time.
  // Only an overshoot beyond them is left for the stall test of the next reading.
  if (s.last_raw == NO_RAW || s.paused_at) return;
  uint64_t raw = raw_ticks(s);
  uint64_t credited = s.last_raw + ticks;
  // With last_raw 1,000 and 20,000,000 ticks slept, waking at raw 40,000,000 stores 20,001,000;
  // the remaining 19,999,000 exceed STALL_TICKS and are dropped by the next reading. Taking the
  // minimum keeps last_raw from passing the clock.
  s.last_raw = std::min(raw, credited);
}

void unfreeze(OsState& s) {
  uint64_t raw = raw_ticks(s);
  // Solves the count formula for the offset that makes the count resume exactly at paused_at,
  // which must be set. With base and stall_sum 0, raw 5,000 and paused_at 3,000, the offset is
  // 2,000.
  s.pause_offset = raw + s.base - *s.paused_at - s.stall_sum;
  s.last_raw = raw;
  s.paused_at.reset();
}

std::optional<uint64_t> find_next_deadline(OsState& s) {
  std::optional<uint64_t> best;
  auto consider = [&best](uint64_t d) {
    if (!best || d < *best) best = d;
  };
  for (const Timer& t : s.timers) consider(t.deadline);
  if (s.vi_started) consider(s.next_retrace);
  if (s.present_mode != -1 && s.present_registered) {
    switch (s.present_mode) {
      case 0: consider(s.next_present); break;
      case 1: consider(s.last_present + (s.next_fb == s.current_fb ? time::RETRACE_TICKS : SWAP_PRESENT_TICKS)); break;
      // A changed presentation counter yields deadline 0, which is already due.
      default: consider(PRESENTED.load(std::memory_order_relaxed) == s.presented_seen ? s.next_present : 0); break;
    }
  }
  // In these modes the answer also depends on PRESENTED, which can change without any change to
  // this state, so the result is not cached.
  const bool follows_window =
      s.present_mode != -1 && s.present_registered && s.present_mode != 0 && s.present_mode != 1;
  if (!follows_window) {
    s.deadline_known = true;
    s.known_deadline = best;
  }
  return best;
}

}  // namespace detail

namespace time {

uint64_t count_now() {
  StateGuard g;
  return detail::count_now(*g);
}

std::optional<uint64_t> next_deadline() {
  StateGuard g;
  return detail::next_deadline(*g);
}

void set_deterministic() {
  StateGuard g;
  OsState& s = *g;
  // With raw ticks fixed at 0 and both offsets cleared, count_from_clock returns base alone,
  // starting from 0.
  s.paused_at.reset();
  s.start_ns = s.clock->now_ns();
  s.base = 0;
  s.pause_offset = 0;
  s.last_raw = NO_RAW;
  s.stall_sum = 0;
  s.deterministic = true;
  s.update_poll_work();
}

void tick() {
  {
    StateGuard g;
    OsState& s = *g;
    const bool due = std::exchange(s.tick_found_due, false) || detail::tick_due(s);
    if (!due) return;
  }
  headless::run_pending_gfx();

  StateGuard g;
  OsState& s = *g;
  const uint64_t now = detail::count_now(s);
  s.note_deadlines();  // the timers, the grid and the present ticks move on below

  for (size_t i = 0; i < s.timers.size();) {
    Timer& t = s.timers[i];
    if (t.deadline > now) {
      ++i;
      continue;
    }
    if (t.queue) detail::post(s, t.queue, t.message);
    if (t.interval == 0) {
      // The last timer fills the gap and i stays put, so the moved timer is examined too.
      s.timers[i] = s.timers.back();
      s.timers.pop_back();
      s.update_poll_work();
    } else {
      // Advances from the old deadline rather than from now, so lateness does not accumulate. Each
      // tick posts at most once per timer: deadline 100, interval 50 and now 230 give one message
      // and deadline 150.
      t.deadline += t.interval;
      ++i;
    }
  }

  std::array<ViTick, 8> retraces;
  size_t n_retraces = 0;
  if (s.vi_started) {
    const bool present_latch = s.present_mode != -1 && s.present_registered;
    auto deliver = [&] {
      ++s.retrace_number;
      // Once present ticks are active, they alone latch the framebuffer, further down.
      if (!present_latch) s.current_fb = s.next_fb;
      if (s.vi_queue && s.retrace_number % std::max<uint32_t>(s.retrace_count, 1) == 0)
        detail::post(s, s.vi_queue, s.vi_message);
      retraces[n_retraces++] = ViTick{s.retrace_number, s.current_fb, static_cast<uint8_t>(s.black ? 1 : 0)};
    };
    // Beyond the limit the missed retraces collapse into one and the grid restarts from now;
    // smaller delays are made up one by one.
    if (now > s.next_retrace + CATCH_UP_LIMIT) {
      deliver();
      s.next_retrace = now + RETRACE_TICKS;
    } else {
      while (s.next_retrace <= now && n_retraces < retraces.size()) {
        deliver();
        s.next_retrace += RETRACE_TICKS;
      }
    }
    if (n_retraces >= 2) trace("deliver_due: {} retraces at once", n_retraces);
  }

  if (s.any_pending) {
    for (uint32_t e = 0; e < EVENT_COUNT; ++e) {
      if (!s.pending[e] || !s.events[e].registered) continue;
      // An event stays pending until its post succeeds, so a later tick tries again.
      if (detail::post(s, s.events[e].queue, s.events[e].message)) s.pending[e] = 0;
    }
    s.set_pending(0, s.pending[0] != 0);
  }

  std::optional<ViTick> present;
  if (s.present_mode != -1 && s.present_registered) {
    bool due = false;
    switch (s.present_mode) {
      case 0:
        if (s.next_present <= now) {
          due = true;
          s.next_present += s.present_period;
          // Skips missed periods: with period 100, next_present 1,000 and now 1,250, the step to
          // 1,100 is still past, so the next is 1,350.
          if (s.next_present <= now) s.next_present = now + s.present_period;
        }
        break;
      case 1: due = now >= s.last_present + (s.next_fb != s.current_fb ? SWAP_PRESENT_TICKS : RETRACE_TICKS); break;
      default: {
        uint64_t presented = PRESENTED.load(std::memory_order_relaxed);
        if (presented != s.presented_seen) {
          due = true;
          s.presented_seen = presented;
          // A real presentation pushes the fallback two periods away; without one, the fallback
          // fires and then repeats every period.
          s.next_present = now + 2 * s.present_period;
        } else if (s.next_present <= now) {
          due = true;
          s.next_present += s.present_period;
          if (s.next_present <= now) s.next_present = now + s.present_period;
        }
        break;
      }
    }
    if (due) {
      s.last_present = now;
      ++s.present_ticks;
      s.current_fb = s.next_fb;
      if (s.present_queue) detail::post(s, s.present_queue, s.present_message);
      present = ViTick{s.present_ticks, s.current_fb, static_cast<uint8_t>(s.black ? 1 : 0)};
    }
  }

  // The hooks get local copies of the ticks, so they need not run with the state held.
  g.release();
  detail::call_tick_hooks(retraces.data(), n_retraces, present);
}

}  // namespace time

// Repeated raises whose posts fail merge into one pending flag, and unregistered events are
// dropped. The guard's scope ends before preempt.
void raise_event(uint32_t e) {
  {
    StateGuard g;
    OsState& s = *g;
    if (e < EVENT_COUNT && s.events[e].registered && !detail::post(s, s.events[e].queue, s.events[e].message))
      s.set_pending(e, true);
  }
  preempt();
}

}  // namespace kelo_platform::os

using namespace kelo_platform::os;

extern "C" {

uint64_t osGetCount(void) { return time::count_now(); }

int32_t osSetTimer(void* t, uint64_t countdown, uint64_t interval, OSMesgQueue* mq, OSMesg msg) {
  StateGuard g;
  OsState& s = *g;
  const uint64_t key = reinterpret_cast<uintptr_t>(t);
  // Setting a timer again under the same key replaces it, so a key never has two entries.
  std::erase_if(s.timers, [key](const Timer& x) { return x.key == key; });
  uint64_t now = detail::count_now(s);
  // A zero countdown makes the first expiry come after one interval; a zero interval makes the
  // timer fire once.
  s.timers.push_back(Timer{key, now + (countdown != 0 ? countdown : interval), interval, mq, msg});
  s.note_deadlines();
  s.update_poll_work();
  return 0;
}

void osSetEventMesg(uint32_t event, OSMesgQueue* mq, OSMesg msg) {
  if (event >= EVENT_COUNT) kelo::panic(fmt::format("osSetEventMesg: bad event {}", event));
  StateGuard g;
  // A null queue unregisters the event. A pending flag is left alone, so tick delivers it through
  // a later registration.
  g->events[event] = EventSlot{mq != nullptr, mq, msg};
}

}  // extern "C"
