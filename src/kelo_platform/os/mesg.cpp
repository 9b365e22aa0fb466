#include "kelo_platform/os/os.h"
#include "kelo_platform/os/state.h"
#include "kelo_platform/os/trace.h"

#include <fmt/format.h>

namespace kelo_platform::os {

namespace detail {

bool drop(OsState& s, OSMesgQueue* mq, OSMesg m) {
  ++s.dropped;
  if (trace_enabled()) {
    std::string runner = s.current ? fmt::format("Some({})", s.threads[*s.current].id) : std::string("None");
    trace("queue {:#x} full: dropped msg {:#x} (runner {})", reinterpret_cast<uintptr_t>(mq),
          reinterpret_cast<uintptr_t>(m), runner);
  }
  return false;
}

}  // namespace detail

namespace mesg {
bool post(OSMesgQueue* queue, OSMesg message) {
  StateGuard g;
  return detail::post(*g, queue, message);
}
}  // namespace mesg

}  // namespace kelo_platform::os

using namespace kelo_platform::os;

extern "C" {

void osCreateMesgQueue(OSMesgQueue* mq, OSMesg* msg, int32_t count) {
  mq->mtqueue = nullptr;
  mq->fullqueue = nullptr;
  mq->validCount = 0;
  mq->first = 0;
  mq->msgCount = count;
  mq->msg = msg;
}

// Both calls hold the state from the poll point to the return, except across a switch or the tick.
int32_t osSendMesg(OSMesgQueue* mq, OSMesg msg, int32_t flag) {
  StateGuard g;
  OsState& s = *g;
  detail::make(g, detail::poll(s));
  while (mq->validCount >= mq->msgCount) {
    if (flag == 0) return -1;
    g.retake();
    detail::make(g, detail::block(s, ThreadState::WaitSend, mq));
  }
  g.retake();
  const int32_t max_before = s.ready_max;
  const size_t woken = detail::enqueue(s, mq, msg);
  // With nobody woken nothing changed since the poll point's check or the resume (a resumed thread
  // is the scheduler's pick), so only a thread of priority 0 or below still has to give way.
  if (woken != SIZE_MAX)
    detail::make(g, detail::preempt_woken(s, woken, max_before));
  else if (s.running_pri <= 0 || !s.fast_paths)
    detail::make(g, detail::preempt(s));
  return 0;
}

int32_t osRecvMesg(OSMesgQueue* mq, OSMesg* msg, int32_t flag) {
  StateGuard g;
  OsState& s = *g;
  detail::make(g, detail::poll(s));
  while (mq->validCount == 0) {
    if (flag == 0) return -1;
    g.retake();
    detail::make(g, detail::block(s, ThreadState::WaitRecv, mq));
  }
  g.retake();
  if (msg) *msg = mq->msg[mq->first];
  mq->first = detail::next_index(mq->first, mq->msgCount);
  mq->validCount -= 1;
  const int32_t max_before = s.ready_max;
  const size_t woken = detail::wake_waiter(s, ThreadState::WaitSend, mq);
  if (woken != SIZE_MAX)
    detail::make(g, detail::preempt_woken(s, woken, max_before));
  else if (s.running_pri <= 0 || !s.fast_paths)
    detail::make(g, detail::preempt(s));
  return 0;
}

uint32_t osSetIntMask(uint32_t mask) {
  StateGuard g;
  return std::exchange(g->int_mask, mask);
}

}  // extern "C"
