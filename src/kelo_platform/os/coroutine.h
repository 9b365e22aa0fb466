// Game-thread coroutines on the lowest layer of the coroutine library (fcontext): a switch is one
// jump that saves the callee-saved registers and the stack pointer, with no continuation objects,
// callbacks or allocations in between.
#pragma once

#include "kelo_platform/os/stack.h"

#include <boost/context/detail/fcontext.hpp>

#include <cstdint>
#include <functional>

namespace kelo_platform::os::coro {

namespace fc = boost::context::detail;
using Context = fc::fcontext_t;

// Switches to `to`. The side that leaves stores its own context in *from before the jump (from is
// never null), so the side that arrives has nothing to store; it returns 0. The frame layout is the
// library's, so that both resume each other's contexts (the only context the library parks that
// this jump resumes is a new coroutine's, whose entry ignores what the jump passes it), except that
// the MXCSR and the x87 control word are loaded only when the arriving side saved modes that
// differ from the current ones: each context still gets its own rounding, masks and flush modes,
// and a switch between threads with the same modes skips the two loads (a MXCSR load can stall the
// pipeline for longer than the rest of a round trip). The MXCSR's sticky exception flags (status,
// not a mode) then carry over from the thread left.
//
// Made as the last step of an OS entry point (a tail call, so that the entry's own frame is gone),
// the context left returns from the entry straight into the game's code with the result 0 once it
// is resumed, by an indirect jump instead of a return: after a switch the processor's return
// predictions belong to the other stack, and this keeps the first return after the switch from
// being mispredicted.
extern "C" int32_t kelo_jump_fcontext(Context to, Context* from);

inline void switch_to(Context to, Context* from) { kelo_jump_fcontext(to, from); }

// A context left by a tail call of kelo_jump_fcontext from an entry point, changed so that, once
// resumed, it enters `fn` as if the entry's caller had called it instead (the saved frame moves one
// word down and its return address becomes fn; the entry's own return address stays above it, as
// fn's). fn takes no arguments and its result is the entry's. Returns the context to resume.
inline Context reenter(Context ctx, int32_t (*fn)()) {
  auto* const from = static_cast<uintptr_t*>(ctx);
  uintptr_t* const to = from - 1;
  // The modes word and the six registers (ascending: each word is read before it is overwritten),
  // then the return address in the place of the last register's old copy.
  for (int i = 0; i < 7; ++i) to[i] = from[i];
  to[7] = reinterpret_cast<uintptr_t>(fn);
  return to;
}

// Thrown on a suspended coroutine's stack when it is destroyed, so that its frames unwind. Bodies
// that catch everything must let it pass.
struct Unwind {
  Context destroyer;
};

// A coroutine on one stack slot. `ctx` is its saved context: set while it is suspended (or not yet
// run), null while it runs and once it has finished.
class Coroutine {
 public:
  Coroutine() = default;
  // The body runs on the slot's stack when the coroutine is first switched to; when it returns,
  // the coroutine jumps to *exit_to for good. The coroutine frees the slot.
  Coroutine(stack::StackSlot slot, std::function<void()> body, const Context* exit_to);
  ~Coroutine();
  Coroutine(Coroutine&& o) noexcept;
  Coroutine& operator=(Coroutine&& o) noexcept;
  Coroutine(const Coroutine&) = delete;
  Coroutine& operator=(const Coroutine&) = delete;

  // A coroutine exists on this object (suspended, running or finished).
  explicit operator bool() const { return record_ != nullptr; }
  // Destroys the coroutine: a suspended one unwinds its stack first; then its stack slot is freed.
  void reset();

  Context ctx = nullptr;

  struct Record;

 private:
  Record* record_ = nullptr;  // owned
};

}  // namespace kelo_platform::os::coro
