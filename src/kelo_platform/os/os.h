// The console operating system: game threads as stackful coroutines on the game host thread, their
// priority scheduler, message queues, the count clock, timers, events, retraces, present ticks and
// the run loop that drives them all.
//
// Everything here runs on the game host thread. The state is thread-local: a second host thread gets
// its own empty state. Misuse of the C contract is fatal through kelo::panic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo_platform::os {

using OSMesg = void*;

// The module's OSMesgQueue, in its C layout (8-byte pointers). The host keeps no copy of it.
struct OSMesgQueue {
  void* mtqueue;       // 0: written as null
  void* fullqueue;     // 8: written as null
  int32_t validCount;  // 16: messages held
  int32_t first;       // 20: index of the oldest
  int32_t msgCount;    // 24: capacity
  int32_t pad_;
  OSMesg* msg;  // 32
};
static_assert(sizeof(OSMesgQueue) == 40 && offsetof(OSMesgQueue, msg) == 32);

enum class ThreadState : uint8_t { Stopped = 0, Ready = 1, Running = 2, WaitRecv = 3, WaitSend = 4, Dead = 5 };
std::string_view thread_state_name(ThreadState s);

// What the retrace and present hooks receive.
struct ViTick {
  uint64_t number;       // retrace number (retrace hook) or present tick count (present hook)
  uint64_t framebuffer;  // the current framebuffer after the latch
  uint8_t black;         // 0 or 1
};

struct RunOptions {
  std::optional<uint64_t> max_retraces;  // stop once the retrace number reaches it
  bool real_time = true;                 // sleep until each deadline; false: jump the clock
};

enum class StopReason : uint8_t { Deadlock = 0, RetraceLimit = 1 };
std::string_view stop_reason_name(StopReason r);

// The host clock the count is taken from. Tests install their own so that nothing really sleeps.
class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual uint64_t now_ns() = 0;
  virtual void sleep_ns(uint64_t ns) = 0;
};
// The system's monotonic clock (the default).
HostClock& system_clock();
// Installs clock for this host thread (nullptr: the system clock) and restarts the count from 0.
void set_host_clock(HostClock* clock);

// Process-wide inputs from other threads.
inline std::atomic<uint8_t> GAME_PAUSED{0};
inline std::atomic<uint64_t> PRESENTED{0};

// Set means present in the environment, with any value; read once each. The trace switch is
// tested on every switch path, so its value is kept where an inline load reaches it.
namespace detail {
inline std::atomic<int8_t> TRACE_OS_FLAG{-1};  // -1: not read yet
bool read_trace_flag();
}  // namespace detail
inline bool trace_enabled() {
  const int8_t f = detail::TRACE_OS_FLAG.load(std::memory_order_relaxed);
  return f >= 0 ? f != 0 : detail::read_trace_flag();
}
bool profile_enabled();

// Creates the boot thread (key 1, id -1, priority 1) whose body calls entry(arg); it becomes Ready.
void boot(void (*entry)(void*), void* arg);
// Runs game threads until none can run; returns the number of resumes.
uint64_t schedule();
// The run loop: alternates the scheduler with waiting for the next deadline.
StopReason run(const RunOptions& options);
// One line per thread slot, then the clock line; every line ends with a newline.
std::string state_report();

// Switching primitives (game threads only, except where noted).
void poll_point();
void preempt();  // does nothing outside a game thread
void block(ThreadState state, OSMesgQueue* queue);
void suspend();

// Posts event e's registered message now (pending when its queue is full), then preempts.
void raise_event(uint32_t e);

// The running game thread's id, if a game thread runs.
std::optional<int32_t> current_thread_id();

// Hook slots of this host thread.
using TickHook = std::function<void(const ViTick&)>;
void set_retrace_hook(TickHook hook);
void set_present_hook(TickHook hook);
void set_pause_hook(void (*hook)());

namespace thread {
// Creates (or re-creates) the thread with this key; returns its slot index.
size_t create(uint64_t key, int32_t id, int32_t priority, std::function<void()> callback);
// t = 0: the running thread; else the slot whose key is t. Fatal when there is none.
size_t find(uint64_t t, std::string_view caller);
}  // namespace thread

namespace mesg {
// Non-blocking enqueue; false (and one dropped message counted) when the queue is full.
bool post(OSMesgQueue* queue, OSMesg message);
}  // namespace mesg

namespace time {
// The count now (46,875,000 ticks per second of game time).
uint64_t count_now();
std::optional<uint64_t> next_deadline();
// Delivers everything that is due, then calls the retrace and present hooks.
void tick();
// Restarts the clock in deterministic mode: raw ticks are always 0.
void set_deterministic();
inline constexpr uint64_t COUNT_HZ = 46'875'000;
inline constexpr uint64_t RETRACE_TICKS = 781'250;
}  // namespace time

namespace vi {
// Present pacing: -1 none, 0 fixed period, 1 follow buffer swaps, 2 follow the window's presents.
void set_present_rate(int64_t mode, uint64_t period);
// "[profile] {label}: n ..., avg ... ms/retrace" for n >= 1 samples in microseconds.
std::string print_profile(std::string_view label, const std::vector<float>& samples_us);
}  // namespace vi

}  // namespace kelo_platform::os

// Host-table entries of the console library (C records the host never reads are void*).
extern "C" {
void osCreateThread(void* t, int32_t id, void (*entry)(void*), void* arg, void* sp, int32_t pri);
void osStartThread(void* t);
void osSetThreadPri(void* t, int32_t pri);
void osYieldThread(void);
void osCreateMesgQueue(kelo_platform::os::OSMesgQueue* mq, kelo_platform::os::OSMesg* msg, int32_t count);
int32_t osSendMesg(kelo_platform::os::OSMesgQueue* mq, kelo_platform::os::OSMesg msg, int32_t flag);
int32_t osRecvMesg(kelo_platform::os::OSMesgQueue* mq, kelo_platform::os::OSMesg* msg, int32_t flag);
uint32_t osSetIntMask(uint32_t mask);

uint64_t osGetCount(void);
int32_t osSetTimer(void* t, uint64_t countdown, uint64_t interval, kelo_platform::os::OSMesgQueue* mq,
                   kelo_platform::os::OSMesg msg);
void osSetEventMesg(uint32_t event, kelo_platform::os::OSMesgQueue* mq, kelo_platform::os::OSMesg msg);
void osViSetEvent(kelo_platform::os::OSMesgQueue* mq, kelo_platform::os::OSMesg msg, uint32_t retrace_count);
void osViSwapBuffer(void* framebuffer);
void* osViGetCurrentFramebuffer(void);
void* osViGetNextFramebuffer(void);
void osViBlack(uint8_t flag);
void osViSetMode(void* mode);
void kelo_present_set_event(kelo_platform::os::OSMesgQueue* mq, kelo_platform::os::OSMesg msg);
int32_t kelo_present_active(void);
}
