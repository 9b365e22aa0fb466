/*
 * Creates empty queues, posts to them under the state guard and handles full or inconsistent ones;
 * the sends and receives that can switch threads are in os.cpp.
 */
#include "kelo_base/panic.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/os/state.h"
#include "kelo_platform/os/trace.h"

#include <fmt/format.h>

namespace kelo_platform::os {

namespace detail {

void broken_queue(const OSMesgQueue* mq) {
  kelo::panic(fmt::format("message queue {:#x} has room for {} messages but holds {}", reinterpret_cast<uintptr_t>(mq),
                          mq->msgCount, mq->validCount));
}

// The message is lost: only the count printed by state_report, and a trace line if enabled, record
// it.
bool drop(OsState& s, OSMesgQueue* mq, OSMesg m) {
  ++s.dropped;
  if (trace_enabled()) {
    std::string runner = s.running ? fmt::format("Some({})", s.running->id) : std::string("None");
    trace("queue {:#x} full: dropped msg {:#x} (runner {})", reinterpret_cast<uintptr_t>(mq),
          reinterpret_cast<uintptr_t>(m), runner);
  }
  return false;
}

}  // namespace detail

namespace mesg {
// Takes the state itself, so calling it with the state held panics.
bool post(OSMesgQueue* queue, OSMesg message) {
  StateGuard g;
  return detail::post(*g, queue, message);
}
}  // namespace mesg

}  // namespace kelo_platform::os

using namespace kelo_platform::os;

extern "C" {

// Keeps the caller's array without copying it, so the array must outlive the queue.
void osCreateMesgQueue(OSMesgQueue* mq, OSMesg* msg, int32_t count) {
  mq->mtqueue = nullptr;
  mq->fullqueue = nullptr;
  mq->validCount = 0;
  mq->first = 0;
  mq->msgCount = count;
  mq->msg = msg;
}

// Returns the previous mask; while the mask is 1, poll_slow runs no tick.
uint32_t osSetIntMask(uint32_t mask) {
  StateGuard g;
  return std::exchange(g->int_mask, mask);
}

}  // extern "C"
