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

// Every jump carries the address where the context it leaves belongs, and the side that arrives
// stores it there. A finished coroutine jumps with no address: its context is never resumed.
inline void arrive(fc::transfer_t t) {
  if (t.data) *static_cast<Context*>(t.data) = t.fctx;
}

// The library's jump with the same frame layout (so that both resume each other's contexts), except
// that the MXCSR and the x87 control word are loaded only when the arriving side saved modes that
// differ from the current ones: each context still gets its own rounding, masks and flush modes,
// and a switch between threads with the same modes skips the two loads (a MXCSR load can stall the
// pipeline for longer than the rest of a round trip). The MXCSR's sticky exception flags (status,
// not a mode) then carry over from the thread left.
extern "C" fc::transfer_t kelo_jump_fcontext(Context to, void* data);

// Switches to `to`; once the other side arrives, *from holds the context left here, and this call
// returns when something switches back to it.
inline void switch_to(Context to, Context* from) { arrive(kelo_jump_fcontext(to, from)); }

// What a call that gave up the processor through kelo_switch_then still has to do once resumed.
using Continuation = int32_t (*)(void* a, void* b, int32_t c);

// Switches to `to` like switch_to; once something switches back, runs then(a, b, c) and returns its
// result. Made as the last step of an OS entry point (a tail call, so that the entry's own frame is
// gone), it returns from the entry straight into the game's code, by an indirect jump instead of a
// return: after a switch the processor's return predictions belong to the other stack, and this
// keeps the first return after the switch from being mispredicted. Called any other way, it
// returns into its caller like any function.
//
// The side that switches back may tell it that the continuation has nothing left to do, by passing
// the address for the context it leaves with done_tag(address, true): the call then returns 0 at
// once, without running it. Only a context left by kelo_switch_then may be told so.
extern "C" int32_t kelo_switch_then(Context to, Context* from, Continuation then, void* a, void* b, int32_t c);

// The address for the context left, marked (bit 0: contexts are stored at aligned addresses) when
// the context switched to was left by kelo_switch_then and has nothing left to do.
inline Context* done_tag(Context* from, bool done) {
  return reinterpret_cast<Context*>(reinterpret_cast<uintptr_t>(from) | uintptr_t{done});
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
