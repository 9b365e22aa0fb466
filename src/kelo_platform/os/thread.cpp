#include "kelo_base/panic.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/os/state.h"
#include "kelo_platform/os/trace.h"

#include <fmt/format.h>

namespace kelo_platform::os {
namespace {

// The thread body: runs the callback on the coroutine's stack; a fault raised inside is kept for
// the scheduler that resumed the thread, which raises it again on the host thread's own stack.
coro::Coroutine make_coroutine(size_t index, stack::StackSlot slot, std::function<void()> callback) {
  return coro::Coroutine(
      slot,
      [index, cb = std::move(callback)]() mutable {
        try {
          cb();
        } catch (const coro::Unwind&) {
          throw;  // a destroyed coroutine unwinds its stack
        } catch (...) {
          StateGuard g;
          g->threads[index].fault = std::current_exception();
        }
        cb = nullptr;
      },
      &state_ref().scheduler);
}

}  // namespace

namespace thread {

size_t create(uint64_t key, int32_t id, int32_t priority, std::function<void()> callback) {
  coro::Coroutine old;
  size_t index;
  {
    StateGuard g;
    OsState& s = *g;
    index = s.threads.size();
    for (size_t i = 0; i < s.threads.size(); ++i)
      if (s.threads[i].key == key) {
        index = i;
        break;
      }
    if (index == s.threads.size()) {
      ThreadSlot t;
      t.key = key;
      t.id = id;
      t.priority = priority;
      t.index = static_cast<uint32_t>(index);
      t.bit = slot_bit(index);
      // The running thread's slot may move.
      const size_t running = s.running ? s.running->index : SIZE_MAX;
      s.threads.push_back(std::move(t));
      if (running != SIZE_MAX) s.running = &s.threads[running];
      if (index >= SHARED_SLOT) {
        s.ready.add(SHARED_BIT);
        for (SlotSet& w : s.waiting) w.add(SHARED_BIT);
      }
    }
    if (s.running == &s.threads[index]) kelo::panic(fmt::format("osCreateThread on the running thread {}", id));
    ThreadSlot& t = s.threads[index];
    s.set_state(t, ThreadState::Stopped);  // leaves its set under its old priority
    t.id = id;
    t.priority = priority;
    t.wait_queue = nullptr;
    t.fault = nullptr;
    g.release();

    stack::StackSlot slot = stack::alloc_stack();
    trace("create thread id {} pri {} on slot 0x{:x}..0x{:x}", id, priority, slot.base + stack::STACK_OFFSET,
          slot.base + stack::SLOT_SIZE);
    coro::Coroutine fresh = make_coroutine(index, slot, std::move(callback));

    StateGuard again;
    ThreadSlot& t2 = again->threads[index];
    old = std::exchange(t2.coroutine, std::move(fresh));
    t2.in_recv = false;
    t2.stack = slot;
  }
  // The previous coroutine is destroyed with the state released: a suspended one unwinds its
  // stack (forced unwind) and then frees its slot.
  old.reset();
  return index;
}

size_t find(uint64_t t, std::string_view caller) {
  StateGuard g;
  OsState& s = *g;
  if (t == 0) {
    if (!s.running) kelo::panic(fmt::format("{}: unknown thread {:#x}", caller, 0));
    return s.running->index;
  }
  for (size_t i = 0; i < s.threads.size(); ++i)
    if (s.threads[i].key == t) return i;
  kelo::panic(fmt::format("{}: unknown thread {:#x}", caller, t));
}

}  // namespace thread

}  // namespace kelo_platform::os

using namespace kelo_platform::os;

extern "C" {

void osCreateThread(void* t, int32_t id, void (*entry)(void*), void* arg, void* /*sp*/, int32_t pri) {
  if (!t) kelo::panic("osCreateThread(NULL)");
  thread::create(reinterpret_cast<uintptr_t>(t), id, pri, [entry, arg] { entry(arg); });
}

void osStartThread(void* t) {
  size_t i = thread::find(reinterpret_cast<uintptr_t>(t), "osStartThread");
  {
    StateGuard g;
    ThreadSlot& th = g->threads[i];
    if (th.state == ThreadState::Stopped || th.state == ThreadState::WaitRecv || th.state == ThreadState::WaitSend) {
      trace("start thread id {}", th.id);
      g->make_ready(th);
    }
  }
  preempt();
}

void osSetThreadPri(void* t, int32_t pri) {
  size_t i = thread::find(reinterpret_cast<uintptr_t>(t), "osSetThreadPri");
  {
    StateGuard g;
    ThreadSlot& th = g->threads[i];
    trace("thread id {} pri {} -> {}", th.id, th.priority, pri);
    g->set_priority(th, pri);
    if (g->running == &th) g->set_running_pri(pri);
    if (th.state == ThreadState::Ready && pri > g->ready_max) g->set_ready_max(pri);
  }
  preempt();
}

void osYieldThread(void) {
  poll_point();
  block(ThreadState::Ready, nullptr);
}

}  // extern "C"
