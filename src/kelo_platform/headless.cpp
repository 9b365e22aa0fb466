/*
 * Runs the RSP tasks the game starts by handing them to hooks, then signals their completion
 * events. osSpTaskStartGo runs other tasks at once but parks a graphics task in a per-thread slot,
 * where it waits for the next task start, framebuffer call or other use of run_pending_gfx on that
 * thread. The hooks are per thread too, so they must be set on the thread that runs the tasks,
 * while the profile counters are shared by all threads.
 */
#include "kelo_platform/headless.h"

#include "kelo_platform/hook_slot.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/os/state.h"
#include "kelo_platform/services.h"
#include "kelo_sys/clock.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kelo_platform::headless {
namespace {

struct Hooks {
  HookSlot<void(const RspTask&)> gfx{"GFX_TASK_HOOK"};
  HookSlot<void(const RspTask&)> audio{"AUDIO_TASK_HOOK"};
  HookSlot<void(uint32_t, uint32_t)> fb_copy{"FB_COPY_HOOK"};
  HookSlot<void(uint32_t, const uint32_t*, uint32_t, uint32_t)> fb_pixels{"FB_PIXELS_HOOK"};
};
thread_local Hooks t_hooks;

std::atomic<uint64_t> g_gfx_tasks{0}, g_gfx_ns{0}, g_audio_tasks{0}, g_audio_ns{0};

// Copying the bytes keeps the read well defined at an unaligned address.
template <class T>
T load_at(const uint8_t* p, std::ptrdiff_t off) {
  T v;
  std::memcpy(&v, p + off, sizeof v);
  return v;
}

}  // namespace

[[gnu::tls_model("initial-exec")]] constinit thread_local std::optional<PendingTask> detail::PENDING_GFX_TASK;

RspTask read_task(const void* task) {
  const auto* p = static_cast<const uint8_t*>(task);
  RspTask r{};
  // Fields lie on both sides of the pointer: the 12 bytes before it and the 100 from it on must be
  // readable.
  r.data_ptr = load_at<uint64_t>(p, 88);
  r.framebuffer = load_at<uint64_t>(p, -8);
  r.type = load_at<uint32_t>(p, 0);
  r.flags = load_at<uint32_t>(p, -12);
  r.data_size = load_at<uint32_t>(p, 96);
  return r;
}

std::optional<PendingTask> take_pending_gfx() {
  os::state_ref().gfx_parked = false;
  // The slot is emptied before the task runs, so a hook that reaches run_pending_gfx again cannot
  // run the same task twice.
  return std::exchange(detail::PENDING_GFX_TASK, std::nullopt);
}

void run_pending_gfx() {
  if (std::optional<PendingTask> p = take_pending_gfx()) run_task(p->task, p->rsp);
}

void run_task(uint64_t /*task*/, const RspTask& rsp) {
  // Read once, so a measurement that has an end also has a start.
  const bool profiling = os::profile_enabled();
  const uint64_t t0 = profiling ? kelo_sys::monotonic_ns() : 0;
  // A task of another type calls no hook but still signals EVENT_SP below.
  if (rsp.type == M_GFXTASK) t_hooks.gfx.call(rsp);
  else if (rsp.type == M_AUDTASK) t_hooks.audio.call(rsp);
  if (profiling) {
    const uint64_t ns = kelo_sys::monotonic_ns() - t0;
    if (rsp.type == M_GFXTASK) {
      g_gfx_tasks.fetch_add(1);
      g_gfx_ns.fetch_add(ns);
    } else if (rsp.type == M_AUDTASK) {
      g_audio_tasks.fetch_add(1);
      g_audio_ns.fetch_add(ns);
    }
  }
  {
    os::StateGuard g;
    os::OsState& s = *g;
    auto signal = [&s](uint32_t e) {
      const os::EventSlot& ev = s.events[e];
      // When post returns false the event is marked pending; an unregistered event is dropped.
      if (ev.registered && !os::detail::post(s, ev.queue, ev.message)) s.set_pending(e, true);
    };
    signal(os::EVENT_SP);
    if (rsp.type == M_GFXTASK) signal(os::EVENT_DP);
  }
  // Comes after the block above so that its StateGuard has been released.
  os::preempt();
}

void set_gfx_task_hook(TaskHook hook) { t_hooks.gfx.set(std::move(hook)); }
void set_audio_task_hook(TaskHook hook) { t_hooks.audio.set(std::move(hook)); }
void set_fb_copy_hook(FbCopyHook hook) { t_hooks.fb_copy.set(std::move(hook)); }
void set_fb_pixels_hook(FbPixelsHook hook) { t_hooks.fb_pixels.set(std::move(hook)); }

std::string print_task_profile() {
  if (!os::profile_enabled()) return {};
  const uint64_t gn = g_gfx_tasks.load(), an = g_audio_tasks.load();
  const double gms = static_cast<double>(g_gfx_ns.load()) / 1e6, ams = static_cast<double>(g_audio_ns.load()) / 1e6;
  // A count of zero divides by 1 instead; 3,000,000 ns over 2 tasks prints 3.0 ms and 1.500
  // ms/task.
  return fmt::format(
      "[profile] gfx HLE {:.1f} ms / {} tasks ({:.3f} ms/task); audio HLE {:.1f} ms / {} tasks ({:.3f} ms/task)", gms,
      gn, gms / static_cast<double>(gn ? gn : 1), ams, an, ams / static_cast<double>(an ? an : 1));
}

}  // namespace kelo_platform::headless

using namespace kelo_platform::headless;

extern "C" {

void osSpTaskLoad(void* /*task*/) { kelo_platform::first_call("osSpTaskLoad"); }

void osSpTaskStartGo(void* task) {
  kelo_platform::first_call("osSpTaskStartGo");
  // The slot holds one task, so an earlier one must run, and signal its events, before the new one
  // is handled.
  run_pending_gfx();
  RspTask rsp = read_task(task);
  const uint64_t addr = reinterpret_cast<uintptr_t>(task);
  if (rsp.type == M_GFXTASK) {
    // The fields are kept by value, so later changes to the task structure do not reach the parked
    // copy; its events wait until it runs.
    detail::PENDING_GFX_TASK = PendingTask{addr, rsp};
    kelo_platform::os::state_ref().gfx_parked = true;
    return;
  }
  run_task(addr, rsp);
}

void kelo_fb_copy(uint32_t dst, uint32_t src) {
  // Draws the parked task first, so the copy keeps its place after it.
  run_pending_gfx();
  t_hooks.fb_copy.call(dst, src);
}

void kelo_fb_pixels(uint32_t fb, const uint32_t* idx, int32_t count, uint32_t color) {
  run_pending_gfx();
  // Tested while still signed: -1 would become 4294967295 in the cast.
  if (count > 0 && idx) t_hooks.fb_pixels.call(fb, idx, static_cast<uint32_t>(count), color);
}

}  // extern "C"
