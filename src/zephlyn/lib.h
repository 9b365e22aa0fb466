// How the program reports what went wrong: the panic hook that records an internal fault in
// crash.log and offers the user its folder, the report of a game that stopped in a deadlock, the
// crash dialog, and the fatal-error exit. Also the version line that every report carries.
//
// crash.log (in the data folder) is opened for appending, one whole entry per event, never truncated:
//   internal fault  "-----\nunix {secs} {version}\n{fault}\n{call stack}\n{native stack}\n\n"
//   game stopped    "-----\nunix {secs} {version}\nOS core deadlock\n{report}\n\n"
//   native crash    "-----\nZephlyn native crash\n..." (written by the native crash report)
#pragma once

#include "kelo_base/panic.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zephlyn {

// ---- version ------------------------------------------------------------------------------------

// Nine lower-case hexadecimal digits fixed by the build.
std::string_view build_id();
// "Zephlyn 1.5.1 ({build id})".
std::string version_line();

// ---- the native stack text ----------------------------------------------------------------------

// The image ranges and frames of the calling thread as the native crash report renders them. Until a
// provider is installed, the text is empty.
using NativeBacktraceProvider = std::string (*)(unsigned frames_to_skip);
void set_native_backtrace_provider(NativeBacktraceProvider provider);
std::string native_backtrace_text(unsigned frames_to_skip);

// ---- entries ------------------------------------------------------------------------------------

// Whole seconds since 1970-01-01 00:00 UTC, truncated; 0 for a time before 1970.
uint64_t unix_seconds(std::chrono::system_clock::time_point t);
// "panicked at file:line:column", then ":\n" and the message when the fault carries one.
std::string fault_description(const kelo::PanicInfo& info);
// The call stack of the calling thread, one frame a line, without the fault machinery's own frames.
std::string capture_call_stack();
std::string panic_entry(uint64_t seconds, std::string_view version, const kelo::PanicInfo& info,
                        std::string_view call_stack, std::string_view native_stack);
std::string stop_entry(uint64_t seconds, std::string_view version, std::string_view report);

// ---- reports ------------------------------------------------------------------------------------

// The body of the process-wide panic hook, on the faulting thread: appends the internal-fault entry to
// crash.log, runs the previous hook, prints the native stack text and reports "Zephlyn crashed.".
// With an empty data folder path only the previous hook runs.
void panic_hook(const kelo::PanicInfo& info, const kelo::PanicHook& previous);
// Installs panic_hook over the current hook (which it keeps and calls) and the terminate handler that
// turns an exception escaping any thread into a fault. Start-up calls it early; later calls do nothing.
void install_panic_hook();

// Prints "error: {message} (report: {path})"; in interactive mode asks whether to open the folder.
void report_crash(std::string_view message, const std::filesystem::path& path);
// Appends the game-stopped entry and reports "Zephlyn stopped unexpectedly.".
void report_stop(std::string_view report);
// Prints "error: {message}", shows it in an error box in interactive mode, and ends the process with
// exit code 1 (nothing goes to crash.log).
[[noreturn]] void fatal(std::string_view message);

}  // namespace zephlyn
