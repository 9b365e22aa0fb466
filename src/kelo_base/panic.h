// Internal faults.
//
// A broken invariant is raised with kelo::panic(message). The process-wide panic hook runs first,
// on the faulting thread, with the location and the message; then the fault unwinds as a
// kelo::PanicException, so that a coroutine's fault can be re-raised in the code that resumed it.
// A fault that nothing catches ends the process with EXIT_PANIC through the terminate handler,
// without running the hook twice. Any other exception that escapes a thread is turned into a fault
// (the hook runs with its what() text) on the way out.
#pragma once

#include <functional>
#include <optional>
#if !defined(__clang__)
#include <source_location>
#endif
#include <string>

namespace kelo {

inline constexpr int EXIT_PANIC = 101;

// Where a fault was raised (std::source_location is not available to every compiler we build with).
struct SourceLocation {
  const char* file;
  unsigned line;
  unsigned column;
#if defined(__clang__)
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  static constexpr SourceLocation current(std::source_location l = std::source_location::current()) {
    return {l.file_name(), l.line(), l.column()};
  }
#endif
};

struct PanicInfo {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::optional<std::string> message;  // absent when the fault carries no text
  std::string thread;                  // name of the faulting thread
};

// Thrown once the hook has run; carries what the hook saw.
struct PanicException {
  PanicInfo info;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs a new hook and returns the one it replaces (so a new hook can wrap the old one).
PanicHook set_panic_hook(PanicHook hook);
// The hook installed when nothing else is: "thread '{}' panicked at {}:{}:{}:\n{}" on stderr.
void default_panic_hook(const PanicInfo& info);

[[noreturn]] void panic(std::string message, SourceLocation where = SourceLocation::current());
// Runs the hook for a fault described by info and then throws it (used for foreign exceptions).
[[noreturn]] void panic_with(PanicInfo info);
// Runs the hook without unwinding (the terminate path).
void report_panic(const PanicInfo& info);

// The name the panic line shows: "main" on the main thread, else what set_this_thread_name gave,
// else "<unnamed>".
const std::string& this_thread_name();
void set_this_thread_name(std::string name);

// Turns uncaught exceptions into faults and ends the process with EXIT_PANIC. Idempotent.
void install_terminate_handler();

// Flushes the C streams and ends the process at once with code, running no static destructors
// (other threads may still be using them).
[[noreturn]] void exit_now(int code);

}  // namespace kelo
