// RSP task dispatch and the framebuffer hooks: graphics tasks are parked and run at the next
// scheduling point, audio tasks run at once; the game host's hooks do the work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelo_platform::headless {

// What the task hooks receive (32 bytes).
struct RspTask {
  uint64_t data_ptr;     // the OSTask's data_ptr (offset 88)
  uint64_t framebuffer;  // the enclosing OSScTask's framebuffer (8 bytes before the OSTask)
  uint32_t type;         // 1 graphics, 2 audio
  uint32_t flags;        // the OSScTask's flags (12 bytes before the OSTask)
  uint32_t data_size;    // offset 96
};
static_assert(sizeof(RspTask) == 32);

inline constexpr uint32_t M_GFXTASK = 1;
inline constexpr uint32_t M_AUDTASK = 2;

struct PendingTask {
  uint64_t task;  // address of the OSTask
  RspTask rsp;
};

// The parked graphics task of this host thread (at most one); taking it empties the slot.
std::optional<PendingTask> take_pending_gfx();
namespace detail {
[[gnu::tls_model("initial-exec")]] extern constinit thread_local std::optional<PendingTask> PENDING_GFX_TASK;
}
inline bool gfx_task_parked() { return detail::PENDING_GFX_TASK.has_value(); }
// Runs one task now: its hook, the SP (and for graphics the DP) event, then a preemption check.
void run_task(uint64_t task, const RspTask& rsp);
// Runs the parked graphics task, if any.
void run_pending_gfx();
// Reads the record the hooks get from an OSTask inside its OSScTask.
RspTask read_task(const void* task);

using TaskHook = std::function<void(const RspTask&)>;
using FbCopyHook = std::function<void(uint32_t dst, uint32_t src)>;
using FbPixelsHook = std::function<void(uint32_t fb, const uint32_t* idx, uint32_t count, uint32_t color)>;
void set_gfx_task_hook(TaskHook hook);
void set_audio_task_hook(TaskHook hook);
void set_fb_copy_hook(FbCopyHook hook);
void set_fb_pixels_hook(FbPixelsHook hook);

// "[profile] gfx HLE ..." from the task counters; empty unless KELO_PROFILE_RETRACES is set.
std::string print_task_profile();

}  // namespace kelo_platform::headless

extern "C" {
void osSpTaskLoad(void* task);
void osSpTaskStartGo(void* task);
void kelo_fb_copy(uint32_t dst, uint32_t src);
void kelo_fb_pixels(uint32_t fb, const uint32_t* idx, int32_t count, uint32_t color);
}
