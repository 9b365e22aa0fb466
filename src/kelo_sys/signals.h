// Native faults: synchronous fault signals with their machine context, alternate signal stacks,
// hardware write watchpoints and raw return-address capture; and a line said when the process is asked
// to stop (SIGINT, SIGTERM) during work that it leaves unfinished.
//
// The handler side is async-signal-safe: nothing here allocates or locks once installed. A fault
// goes first to the installed `first` handler; when that does not resume it, to the handler that
// was installed before ours (if any); when there was none the fault is unhandled: the `unhandled`
// handler runs, the signal's default action is restored and the fault ends the process as it would
// have without us.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelo_sys::signals {

// What a handler sees of one fault signal.
struct Fault {
  int signo = 0;         // SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGTRAP
  int code = 0;          // si_code
  uint64_t address = 0;  // si_addr: the faulting data address (or instruction, for SIGILL/SIGFPE)
  bool has_context = false;
  uint64_t rip = 0;  // from the machine context; 0 without one
  uint64_t rsp = 0;
  bool write = false;  // a page fault caused by a write (x86 error code bit 1)
};

struct FaultHandlers {
  // True: resume the faulting thread (the fault was dealt with). False: pass it on.
  bool (*first)(const Fault&) = nullptr;
  // The fault reached no other handler; the process ends after this returns.
  void (*unhandled)(const Fault&) = nullptr;
};

// Installs the handlers for SIGSEGV, SIGBUS, SIGILL and SIGFPE (SA_SIGINFO | SA_ONSTACK), keeping the
// dispositions they replace. Once per process; later calls do nothing. False when sigaction failed.
bool install_fault_handlers(const FaultHandlers& handlers);
// Adds SIGTRAP to the handled signals (for watchpoints). Needs install_fault_handlers first.
bool handle_traps();

// Gives the calling thread an alternate signal stack, so that a fault caused by running out of stack
// can still be handled. Once per thread; the stack goes away with the thread.
bool ensure_alt_stack();

// The signal's name ("SIGSEGV"), or "signal" for one this layer does not handle.
const char* signal_name(int signo);

// While it lives, a SIGINT or SIGTERM (each one that is not ignored) first writes its line to standard
// error, once for both, and then takes its course: the handler that was there before runs, or where
// there was none the signal ends the process as it would have, by its default action. One at a time per
// process: one made while another lives does nothing. The dispositions it replaced are back once it
// ends.
class StopNotice {
 public:
  // line gives the text (line break included) for a signal's name ("SIGTERM"), at most 1 KiB.
  explicit StopNotice(const std::function<std::string(const char* signal)>& line);
  ~StopNotice();
  StopNotice(const StopNotice&) = delete;
  StopNotice& operator=(const StopNotice&) = delete;

 private:
  bool active_ = false;
};

// si_code of a trap raised by a watchpoint of arm_write_watch.
inline constexpr int TRAP_WATCH = 6;  // TRAP_PERF

// Arms a hardware breakpoint on writes to the 4 bytes at address (aligned down to 4), for the calling
// thread only; each hit raises SIGTRAP with code TRAP_WATCH after the write. Returns the breakpoint's
// handle (>= 0) or -errno.
int arm_write_watch(uint64_t address);
// Switches a watchpoint off (async-signal-safe).
void disarm_watch(int handle);

// Async-signal-safe output: the whole buffer to standard error (errors ignored), and one append of a
// buffer to a file (created when missing); false when the file cannot be opened or written.
void write_stderr(const char* text, size_t n);
inline void write_stderr(std::string_view text) { write_stderr(text.data(), text.size()); }
bool append_file(const char* path, const char* text, size_t n);

// Up to max return addresses of the calling thread, innermost first, without the frames of this
// function and of the skip frames above it. Not for signal handlers (the first call may allocate).
size_t capture_return_addresses(void** out, size_t max, size_t skip);

}  // namespace kelo_sys::signals
