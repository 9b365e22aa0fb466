#include "kelo_platform/os/coroutine.h"

#include <cstdint>
#include <utility>

// Frame (0x40 bytes below the return address): MXCSR at 0, x87 control word at 4, then r12 r13 r14
// r15 rbx rbp, the return address at 0x38. The side that leaves stores its context (the frame's
// address) in *rsi itself; the side that arrives gets eax = 0, the result 0 of an entry point that
// tail-called the jump. MXCSR is compared on its mode bits (6-15: denormals-are-zero, exception
// masks, rounding, flush-to-zero); bits 0-5 are sticky exception flags, which differ between
// threads after almost any arithmetic. Each mode word is compared on its own: a load that spans
// both stores cannot take its data from them and waits until they reach the cache.
asm(R"(
    .text
    .globl kelo_jump_fcontext
    .type kelo_jump_fcontext, @function
    .align 16
kelo_jump_fcontext:
    leaq -0x38(%rsp), %rsp
    stmxcsr (%rsp)
    fnstcw 0x4(%rsp)
    movq %r12, 0x8(%rsp)
    movq %r13, 0x10(%rsp)
    movq %r14, 0x18(%rsp)
    movq %r15, 0x20(%rsp)
    movq %rbx, 0x28(%rsp)
    movq %rbp, 0x30(%rsp)
    movq %rsp, (%rsi)
    movq %rsp, %rax
    movq %rdi, %rsp
    movq 0x38(%rsp), %r8
    movl (%rsp), %ecx
    xorl (%rax), %ecx
    testl $0xffc0, %ecx
    jz 1f
    ldmxcsr (%rsp)
1:
    movzwl 0x4(%rsp), %ecx
    cmpw 0x4(%rax), %cx
    je 2f
    fldcw 0x4(%rsp)
2:
    movq 0x8(%rsp), %r12
    movq 0x10(%rsp), %r13
    movq 0x18(%rsp), %r14
    movq 0x20(%rsp), %r15
    movq 0x28(%rsp), %rbx
    movq 0x30(%rsp), %rbp
    leaq 0x40(%rsp), %rsp
    xorl %eax, %eax
    jmp *%r8
    .size kelo_jump_fcontext, .-kelo_jump_fcontext
    .section .note.GNU-stack,"",@progbits
    .text
)");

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
    // Parked here by the constructor until the first switch to the coroutine, whose resumer has
    // stored its own context.
    fc::jump_fcontext(t.fctx, nullptr);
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

Coroutine::Coroutine(Coroutine&& o) noexcept
    : ctx(std::exchange(o.ctx, nullptr)), record_(std::exchange(o.record_, nullptr)) {}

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
