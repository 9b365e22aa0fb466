#include "kelo_platform/os/coroutine.h"

#include <cstdint>
#include <utility>

// Frame (0x40 bytes below the return address): MXCSR at 0, x87 control word at 4, then r12 r13 r14
// r15 rbx rbp, the return address at 0x38. On arrival rax = the context left, rdx = data. MXCSR is
// compared on its mode bits (6-15: denormals-are-zero, exception masks, rounding, flush-to-zero);
// bits 0-5 are sticky exception flags, which differ between threads after almost any arithmetic.
//
// kelo_switch_then leaves a context whose return address is kelo_resume_then, as if that stub had
// called the jump, with the continuation, its three arguments and a pad (which keeps the context's
// frame aligned as a called function's is, for the function run on top of it) stored between the
// stub's frame and the return address of kelo_switch_then's own caller. The stub's call frame
// information describes those five slots, so that an unwinder (the forced unwinding of a destroyed
// coroutine starts right there) steps from it straight into that caller; the nop in front of the
// stub belongs to the same description because unwinders look up a return address minus one. A
// data word with bit 0 set (done_tag) makes the stub drop the five slots and return 0 to that
// caller without calling the continuation.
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
    movq %rsi, %rdx
    movq %rax, %rdi
    jmp *%r8
    .size kelo_jump_fcontext, .-kelo_jump_fcontext

    .globl kelo_switch_then
    .type kelo_switch_then, @function
    .align 16
kelo_switch_then:
    subq $8, %rsp
    pushq %r9
    pushq %r8
    pushq %rcx
    pushq %rdx
    leaq kelo_resume_then(%rip), %rax
    pushq %rax
    jmp kelo_jump_fcontext
    .size kelo_switch_then, .-kelo_switch_then

    .type kelo_resume_then, @function
    .align 16
    .cfi_startproc
    .cfi_def_cfa_offset 48
    nop
kelo_resume_then:
    testq %rdx, %rdx
    je 1f
    btrq $0, %rdx
    movq %rax, (%rdx)
    jc 3f
1:
    .cfi_remember_state
    popq %rax
    .cfi_def_cfa_offset 40
    popq %rdi
    .cfi_def_cfa_offset 32
    popq %rsi
    .cfi_def_cfa_offset 24
    popq %rdx
    .cfi_def_cfa_offset 16
    call *%rax
    addq $8, %rsp
    .cfi_def_cfa_offset 8
    popq %rcx
    .cfi_def_cfa_offset 0
    .cfi_register %rip, %rcx
    jmp *%rcx
3:
    .cfi_restore_state
    leaq 40(%rsp), %rsp
    .cfi_def_cfa_offset 8
    xorl %eax, %eax
    popq %rcx
    .cfi_def_cfa_offset 0
    .cfi_register %rip, %rcx
    jmp *%rcx
    .cfi_endproc
    .size kelo_resume_then, .-kelo_resume_then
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
