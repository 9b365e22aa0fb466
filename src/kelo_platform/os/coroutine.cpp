#include "kelo_platform/os/coroutine.h"

#include <cstdint>
#include <utility>

namespace kelo_platform::os::coro {

struct Coroutine::Record {
  stack::StackSlot slot;
  std::function<void()> body;
  const Context* exit_to;
};

namespace {

[[noreturn]] void entry(fc::transfer_t t) noexcept {
  auto* rec = static_cast<Coroutine::Record*>(t.data);
  Context back;
  try {
    // Parked here by the constructor until the first switch to the coroutine.
    arrive(fc::jump_fcontext(t.fctx, nullptr));
    rec->body();
    back = *rec->exit_to;
  } catch (const Unwind& u) {
    back = u.destroyer;
  }
  // Nothing on this stack is alive any more: the stack may be freed from wherever this lands.
  fc::jump_fcontext(back, nullptr);
  __builtin_unreachable();
}

// Runs on the destroyed coroutine's stack, as if its pending switch had thrown.
fc::transfer_t unwind(fc::transfer_t t) { throw Unwind{t.fctx}; }

}  // namespace

Coroutine::Coroutine(stack::StackSlot slot, std::function<void()> body, const Context* exit_to)
    : record_(new Record{slot, std::move(body), exit_to}) {
  void* top = reinterpret_cast<void*>(static_cast<uintptr_t>(slot.base + stack::SLOT_SIZE));
  ctx = fc::jump_fcontext(fc::make_fcontext(top, stack::STACK_SIZE, &entry), record_).fctx;
}

Coroutine::~Coroutine() { reset(); }

Coroutine::Coroutine(Coroutine&& o) noexcept : ctx(std::exchange(o.ctx, nullptr)), record_(std::exchange(o.record_, nullptr)) {}

Coroutine& Coroutine::operator=(Coroutine&& o) noexcept {
  if (this != &o) {
    reset();
    ctx = std::exchange(o.ctx, nullptr);
    record_ = std::exchange(o.record_, nullptr);
  }
  return *this;
}

void Coroutine::reset() {
  if (!record_) return;
  if (Context c = std::exchange(ctx, nullptr)) fc::ontop_fcontext(c, nullptr, &unwind);
  const stack::StackSlot slot = record_->slot;
  delete std::exchange(record_, nullptr);
  stack::free_stack(slot);
}

}  // namespace kelo_platform::os::coro
