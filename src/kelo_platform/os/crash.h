// Native crash reports and the write watchpoint.
//
// A fault of the hardware in the program, in the game module or on a game-thread stack (a wild
// pointer of the C code, a stack overflow) is reported once per process: a few "[crash]" lines built
// in a fixed 768-byte buffer without allocating, written to stderr and appended to crash.log as
//   -----
//   Zephlyn native crash
//   [crash] exception 0xc0000005 at RIP kelogame+0x1234 (0xb0001234) RSP 0x80a0ff00
//   [crash] images: exe 0xc0000000-0xc1000000, kelogame 0xb0000000-0xb0100000
//   [crash] signal SIGSEGV (si_code 1)
//   [crash] access violation: write of 0x10
//   [crash] module map: /path/kelogame.map
// The report never stops the fault: afterwards the process ends as it would have without it.
//
// Linux delivers faults as signals; the exception codes of the report are the console program's
// established ones, chosen from the signal: SIGSEGV 0xc0000005 (access violation), or 0xc00000fd
// (stack overflow) when the address lies in a game-thread stack's guard area; SIGBUS 0xc0000006;
// SIGILL 0xc000001d; SIGFPE 0xc0000094 (integer divide) / 0xc0000095 (integer overflow) / 0xc000008e..
// 0xc0000093 (floating point); SIGTRAP 0x80000003 (breakpoint) / 0x80000004 (single step and
// watchpoint). The "signal" line names what Linux really delivered.
//
// Filters: while a fault is on its way to other handlers, it is reported only when its code is an
// error (0xc0000000 and up) and RIP lies in the executable or the module, or RSP in the game-thread
// stack window. A fault that no handler takes is always reported.
//
// KELO_WATCH=<hex address> arms a hardware watchpoint on writes to the 4 bytes there, for the game
// host thread: each of the first 32 hits prints a "[watch] write to ..." line; the 33rd disarms it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelo_platform::os::crash {

inline constexpr size_t CRASH_TEXT_SIZE = 768;
inline constexpr uint32_t ACCESS_VIOLATION = 0xC0000005;
inline constexpr uint32_t IN_PAGE_ERROR = 0xC0000006;
inline constexpr uint32_t ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr uint32_t STACK_OVERFLOW = 0xC00000FD;
inline constexpr uint32_t BREAKPOINT = 0x80000003;
inline constexpr uint32_t SINGLE_STEP = 0x80000004;
inline constexpr uint32_t WATCH_HIT_CAP = 32;

// The report buffer: appending keeps what fits and drops the rest; nothing allocates.
class CrashText {
 public:
  void put(std::string_view s);
  void hex(uint64_t v);    // lower-case hexadecimal, no leading zeros
  void hex08(uint32_t v);  // eight digits
  void dec(uint64_t v);
  bool full() const { return len_ == CRASH_TEXT_SIZE; }
  std::string_view view() const { return {buf_, len_}; }
  // A full text gets a line feed as its last byte.
  void finish();

 private:
  char buf_[CRASH_TEXT_SIZE];
  size_t len_ = 0;
};

struct Range {
  uint64_t start = 0;
  uint64_t end = 0;
  bool contains(uint64_t a) const { return start <= a && a < end; }
  bool empty() const { return end <= start; }
};

// Everything one report shows.
struct ReportInput {
  uint32_t code = 0;
  uint64_t rip = 0;
  uint64_t rsp = 0;
  bool has_access = false;  // a memory access fault: write and address below are known
  bool write = false;
  uint64_t address = 0;
  int signo = 0;  // 0: no signal line
  int si_code = 0;
  Range exe;
  Range module;
  const char* map_path = nullptr;  // NUL-terminated, or null
};
void format_report(CrashText& out, const ReportInput& in);
// RIP's place: "kelogame+0x{:x} (0x{:x})", "exe+0x{:x} (0x{:x})" or "0x{:x}".
void put_location(CrashText& out, uint64_t rip, const Range& exe, const Range& module);

// Start-up passes crash.log in the data folder; only the first call counts.
void set_log_path(const std::filesystem::path& path);
// The module loader passes the module's image and the path of its linker map (kept from the first
// call).
void set_module_image(uint64_t start, uint64_t end, const std::filesystem::path& map_path);
// Installs the fault handlers (once per process) and gives the calling thread an alternate signal
// stack; then arms KELO_WATCH for the calling thread. The console OS's boot step calls it.
void arm_watch();
// Installs the fault handlers alone (once per process). The program's start-up calls it right after
// its panic hook, so that a fault anywhere later (the module loader, a library, any thread) is reported.
void install();
// The watch address of a KELO_WATCH value: trimmed, without one leading "0x" and then one "0X", an
// optional "+", hexadecimal digits; nothing for anything else.
std::optional<uint64_t> parse_watch(std::string_view value);

// The image ranges and up to 48 frames of the calling thread, after skipping `skip` frames above the
// caller: "images: exe 0x..-0x..[, kelogame 0x..-0x..]\nframes:\n  <location>...". For the program's
// fatal-error path, not for signal handlers.
std::string backtrace_text(unsigned skip);

}  // namespace kelo_platform::os::crash
