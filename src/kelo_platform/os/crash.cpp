/*
 * Turns a hardware fault into a short text report, and handles the hits of an optional write
 * watchpoint. A fault passes through a first handler, which filters it, and a last one, which does
 * not; both copy the signal's facts into a plain record, format it into a fixed buffer and write
 * it out. One process-wide flag lets a single report through, whichever handler or thread gets
 * there first. Paths and image ranges are published ahead of time in atomics, because a signal
 * handler must not allocate or lock. The stack text at the end does allocate and belongs to
 * ordinary code.
 */
#include "kelo_platform/os/crash.h"

#include "kelo_game/memmap.h"
#include "kelo_platform/services.h"
#include "kelo_sys/env.h"
#include "kelo_sys/files.h"
#include "kelo_sys/signals.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kelo_platform::os::crash {

namespace mm = kelo_game::memmap;
namespace sig = kelo_sys::signals;

namespace {

// Process-wide state, each item written once (or atomically) before a handler can read it.
Range g_exe;
// Start and end both stay 0 until a module is announced, which makes an empty range that contains
// no address.
std::atomic<uint64_t> g_module_start{0};
std::atomic<uint64_t> g_module_end{0};
std::atomic<const char*> g_map_path{nullptr};
std::atomic<const char*> g_log_path{nullptr};
std::atomic<bool> g_reported{false};
// 0 means that no watch is set; the first handler then leaves watch traps alone.
std::atomic<uint64_t> g_watch_address{0};
// Counts hits past the cap too, so that exactly one hit sees the cap value and disarms.
std::atomic<uint64_t> g_watch_hits{0};
std::atomic<int> g_watch_handle{-1};
std::once_flag g_install_once;

Range module_range() {
  return Range{g_module_start.load(std::memory_order_acquire), g_module_end.load(std::memory_order_acquire)};
}

// A copy of text that lives for the rest of the process, published once.
void publish_once(std::atomic<const char*>& slot, const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  const char* expected = nullptr;
  // Only the first caller finds null and wins; a later one frees its own copy. A published pointer
  // is therefore never replaced or freed, and a handler may use it at any moment.
  if (!slot.compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) delete[] copy;
}

bool in_stack_window(uint64_t a) {
  const uint64_t w = mm::STACK_WINDOW;
  // Subtracting after the lower-bound test avoids forming the window's end, which could overflow.
  // A zero base means there is no window.
  return w != 0 && w <= a && a - w < mm::STACK_WINDOW_SIZE;
}

// The no-access page, the reserve and the guard page at the bottom of every game-thread stack slot:
// a fault there is a stack that ran out.
bool in_stack_guard(uint64_t a) {
  // The remainder is the offset within a slot: an address 0x10 bytes above the base of any slot
  // gives 0x10, so one comparison serves all slots.
  return in_stack_window(a) && (a - mm::STACK_WINDOW) % mm::STACK_SLOT_SIZE < mm::STACK_SLOT_RESERVE;
}

uint32_t exception_code(const sig::Fault& f) {
  switch (f.signo) {
    // The faulting address decides, not RSP: a wild pointer into a guard area also counts as a
    // stack overflow.
    case SIGSEGV: return in_stack_guard(f.address) ? STACK_OVERFLOW : ACCESS_VIOLATION;
    case SIGBUS: return IN_PAGE_ERROR;
    case SIGILL: return ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (f.code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        default: return 0xC0000090;  // invalid operation
      }
    // Both codes start with 0x8, below the error limit in on_fault, so a trap is reported only if
    // it ends up unhandled.
    case SIGTRAP: return f.code == TRAP_BRKPT || f.code == SI_KERNEL ? BREAKPOINT : SINGLE_STEP;  // int3 is SI_KERNEL
    default: return 0xC0000005;
  }
}

ReportInput describe(const sig::Fault& f) {
  ReportInput in;
  in.code = exception_code(f);
  in.rip = f.rip;
  in.rsp = f.rsp;
  // A general-protection fault (SI_KERNEL) has no data address to show.
  in.has_access = in.code == ACCESS_VIOLATION && f.code != SI_KERNEL;
  in.write = f.write;
  in.address = f.address;
  in.signo = f.signo;
  in.si_code = f.code;
  in.exe = g_exe;
  in.module = module_range();
  in.map_path = g_map_path.load(std::memory_order_acquire);
  return in;
}

void report(const ReportInput& in) {
  // The exchange lets one caller pass. It also drops the second report when a fault already
  // reported by on_fault comes back through on_unhandled.
  if (g_reported.exchange(true)) return;
  CrashText text;
  format_report(text, in);
  const std::string_view t = text.view();
  sig::write_stderr(t.data(), t.size());
  if (const char* log = g_log_path.load(std::memory_order_acquire)) {
    static constexpr std::string_view FRAME = "-----\nZephlyn native crash\n";
    // Room for the 27 bytes of the frame and a full 768-byte text, so the two copies below cannot
    // overrun and the entry goes out in one append.
    char entry[FRAME.size() + CRASH_TEXT_SIZE];
    std::memcpy(entry, FRAME.data(), FRAME.size());
    std::memcpy(entry + FRAME.size(), t.data(), t.size());
    sig::append_file(log, entry, FRAME.size() + t.size());
  }
}

void watch_hit(const sig::Fault& f) {
  // fetch_add returns the count before this hit: 0 to 31 print a line, 32 disarms, and anything
  // later returns silently.
  const uint64_t n = g_watch_hits.fetch_add(1);
  CrashText line;
  if (n < WATCH_HIT_CAP) {
    line.put("[watch] write to 0x");
    line.hex(g_watch_address.load(std::memory_order_acquire));
    line.put(" at RIP 0x");
    line.hex(f.rip);
    line.put(" RSP 0x");
    line.hex(f.rsp);
    // The debug status as the hardware states it for a hit of breakpoint 0: its B0 bit.
    line.put(" DR6 0x1\n");
  } else if (n == WATCH_HIT_CAP) {
    sig::disarm_watch(g_watch_handle.load());
    line.put("[watch] hit cap reached, disarmed\n");
  } else {
    return;
  }
  sig::write_stderr(line.view().data(), line.view().size());
}

// First in line for every fault.
bool on_fault(const sig::Fault& f) {
  // A watch hit is consumed here, so the other handlers do not see it and the program runs on.
  if (f.signo == SIGTRAP && f.code == sig::TRAP_WATCH && g_watch_address.load(std::memory_order_acquire) != 0) {
    watch_hit(f);
    return true;
  }
  ReportInput in = describe(f);
  // The RSP test catches a jump through a bad pointer on a game thread, where RIP lies in neither
  // image.
  if (in.code >= 0xC0000000 && (in.exe.contains(in.rip) || in.module.contains(in.rip) || in_stack_window(in.rsp)))
    report(in);
  // False passes the fault on, whether it was reported or not.
  return false;
}

void on_unhandled(const sig::Fault& f) { report(describe(f)); }

std::string location_text(uint64_t rip, const Range& exe, const Range& module) {
  if (module.contains(rip)) return fmt::format("kelogame+{:#x} ({:#x})", rip - module.start, rip);
  if (exe.contains(rip)) return fmt::format("exe+{:#x} ({:#x})", rip - exe.start, rip);
  return fmt::format("{:#x}", rip);
}

}  // namespace

// ---- the report text --------------------------------------------------------------------------------

void CrashText::put(std::string_view s) {
  // With 760 bytes used, a 20-byte string keeps its first 8. The length never passes 768, so later
  // calls copy nothing.
  const size_t n = std::min(s.size(), CRASH_TEXT_SIZE - len_);
  std::memcpy(buf_ + len_, s.data(), n);
  len_ += n;
}

void CrashText::hex(uint64_t v) {
  char d[16];
  // Digits come out lowest first and are reversed below: 0x1a gives 'a', '1', then "1a". The do
  // loop makes 0 print as "0".
  int n = 0;
  do {
    d[n++] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v);
  char out[16];
  for (int i = 0; i < n; ++i) out[i] = d[n - 1 - i];
  put({out, static_cast<size_t>(n)});
}

void CrashText::hex08(uint32_t v) {
  char out[8];
  // Filling from the right for a fixed eight rounds supplies the leading zeros: 5 becomes
  // "00000005".
  for (int i = 7; i >= 0; --i) {
    out[i] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  }
  put({out, 8});
}

void CrashText::dec(uint64_t v) {
  // The largest 64-bit value has 20 decimal digits.
  char d[20];
  int n = 0;
  do {
    d[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  char out[20];
  for (int i = 0; i < n; ++i) out[i] = d[n - 1 - i];
  put({out, static_cast<size_t>(n)});
}

void CrashText::finish() {
  // Overwrites the last byte of a cut-off text, so that whatever is written next starts on its own
  // line.
  if (full()) buf_[CRASH_TEXT_SIZE - 1] = '\n';
}

void put_location(CrashText& out, uint64_t rip, const Range& exe, const Range& module) {
  if (module.contains(rip)) {
    out.put("kelogame+0x");
    out.hex(rip - module.start);
  } else if (exe.contains(rip)) {
    out.put("exe+0x");
    out.hex(rip - exe.start);
  } else {
    out.put("0x");
    out.hex(rip);
    // The bare address is already printed, so the bracketed copy below is skipped.
    return;
  }
  out.put(" (0x");
  out.hex(rip);
  out.put(")");
}

void format_report(CrashText& out, const ReportInput& in) {
  out.put("[crash] exception 0x");
  out.hex08(in.code);
  out.put(" at RIP ");
  put_location(out, in.rip, in.exe, in.module);
  out.put(" RSP 0x");
  out.hex(in.rsp);
  out.put("\n");

  out.put("[crash] images: exe 0x");
  out.hex(in.exe.start);
  out.put("-0x");
  out.hex(in.exe.end);
  if (!in.module.empty()) {
    out.put(", kelogame 0x");
    out.hex(in.module.start);
    out.put("-0x");
    out.hex(in.module.end);
  }
  if (!out.full()) out.put("\n");

  if (in.signo != 0) {
    out.put("[crash] signal ");
    out.put(sig::signal_name(in.signo));
    out.put(" (si_code ");
    if (in.si_code < 0) {
      out.put("-");
      // Widening before the negation keeps the most negative int valid; -6 prints as "-" and "6".
      out.dec(static_cast<uint64_t>(-static_cast<int64_t>(in.si_code)));
    } else {
      out.dec(static_cast<uint64_t>(in.si_code));
    }
    out.put(")\n");
  }
  if (in.code == STACK_OVERFLOW) {
    out.put("[crash] stack overflow\n");
  } else if (in.code == ACCESS_VIOLATION && in.has_access) {
    out.put("[crash] access violation: ");
    out.put(in.write ? "write" : "read");
    out.put(" of 0x");
    out.hex(in.address);
    out.put("\n");
  }
  if (in.map_path) {
    out.put("[crash] module map: ");
    out.put(in.map_path);
    out.put("\n");
  }
  out.finish();
}

// ---- set-up -------------------------------------------------------------------------------------------

void set_log_path(const std::filesystem::path& path) { publish_once(g_log_path, path.native()); }

void set_module_image(uint64_t start, uint64_t end, const std::filesystem::path& map_path) {
  // If a fault interrupts this thread between the two stores of the first call, the end is still 0
  // and the range reads as empty.
  g_module_start.store(start, std::memory_order_release);
  g_module_end.store(end, std::memory_order_release);
  if (!map_path.empty()) publish_once(g_map_path, map_path.native());
}

void install() {
  std::call_once(g_install_once, [] {
    const mm::ImageRange exe = mm::exe_image();
    // A plain variable, so it must be filled before the handlers that read it are installed.
    g_exe = Range{exe.start, exe.end};
    sig::install_fault_handlers(sig::FaultHandlers{&on_fault, &on_unhandled});
  });
}

std::optional<uint64_t> parse_watch(std::string_view v) {
  v = kelo::trim_white_space(v);
  // The order of the prefixes matters: "0x+10" is accepted as 0x10, but "+0x10" fails, because the
  // 0x is no longer stripped once the plus is gone.
  if (v.starts_with("0x")) v.remove_prefix(2);
  if (v.starts_with("0X")) v.remove_prefix(2);
  if (v.starts_with("+")) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t a = 0;
  for (char c : v) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Tests the value, not the digit count, so leading zeros are free and up to 16 significant
    // digits fit.
    if (a >> 60) return std::nullopt;  // one more digit would overflow
    a = a << 4 | static_cast<uint64_t>(d);
  }
  return a;
}

void arm_watch() {
  install();
  sig::ensure_alt_stack();
  auto value = kelo_sys::env::get("KELO_WATCH");
  if (!value || !kelo_platform::is_utf8(*value)) return;
  auto address = parse_watch(*value);
  if (!address) return;
  // Stored before the watchpoint is armed, since on_fault ignores watch traps while the address is
  // 0.
  g_watch_address.store(*address, std::memory_order_release);
  sig::handle_traps();
  const int handle = sig::arm_write_watch(*address);
  // A negative result is a negated error number. The program carries on without a watch.
  if (handle < 0) {
    std::fputs(fmt::format("[watch] could not arm a write watchpoint on {:#x}: {}\n", *address,
                           kelo_sys::os_error_text(-handle))
                   .c_str(),
               stderr);
    return;
  }
  g_watch_handle.store(handle);
  std::fputs(fmt::format("[watch] armed on {:#x}\n", *address).c_str(), stderr);
}

// ---- the native stack text of the program's own fault path ---------------------------------------------

__attribute__((noinline)) std::string backtrace_text(unsigned skip) {
  // Asks for the image again instead of reading g_exe, so the text is right even before install
  // has run.
  const mm::ImageRange e = mm::exe_image();
  const Range exe{e.start, e.end};
  const Range module = module_range();
  void* frames[48];
  // The extra 1 drops this function's own frame, which exists because inlining is forbidden.
  // Widening skip first keeps the sum from wrapping.
  const size_t n = sig::capture_return_addresses(frames, 48, size_t{skip} + 1);
  std::string text = fmt::format("images: exe {:#x}-{:#x}", exe.start, exe.end);
  if (!module.empty()) text += fmt::format(", kelogame {:#x}-{:#x}", module.start, module.end);
  text += "\nframes:";
  for (size_t i = 0; i < n; ++i) {
    text += "\n  ";
    text += location_text(reinterpret_cast<uint64_t>(frames[i]), exe, module);
  }
  return text;
}

}  // namespace kelo_platform::os::crash
