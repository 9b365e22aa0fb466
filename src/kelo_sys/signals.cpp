#include "kelo_sys/signals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace kelo_sys::signals {
namespace {

constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr size_t SIGNAL_COUNT = sizeof FAULT_SIGNALS / sizeof FAULT_SIGNALS[0];

// Written before the handlers are installed, read by them afterwards.
FaultHandlers g_handlers;
struct sigaction g_previous[SIGNAL_COUNT];
std::atomic<bool> g_installed{false};
std::atomic<bool> g_traps{false};

int slot_of(int signo) {
  for (size_t i = 0; i < SIGNAL_COUNT; ++i)
    if (FAULT_SIGNALS[i] == signo) return static_cast<int>(i);
  return -1;
}

void on_fault(int signo, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  Fault f;
  f.signo = signo;
  f.code = info ? info->si_code : 0;
  f.address = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
  if (auto* uc = static_cast<ucontext_t*>(context)) {
    f.has_context = true;
    f.rip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    f.rsp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    f.write = signo == SIGSEGV && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
  }
  if (g_handlers.first && g_handlers.first(f)) {
    errno = saved_errno;
    return;
  }
  const int slot = slot_of(signo);
  const struct sigaction& prev = g_previous[slot];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(signo, info, context);
      errno = saved_errno;
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(signo);
    errno = saved_errno;
    return;
  }
  if (g_handlers.unhandled) g_handlers.unhandled(f);
  // The default action ends the process: a fault of the hardware happens again when the
  // instruction is retried; a signal sent by someone is sent again.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, nullptr);
  if (!info || info->si_code <= 0) raise(signo);
  errno = saved_errno;
}

bool install_one(int signo) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  return sigaction(signo, &sa, &g_previous[slot_of(signo)]) == 0;
}

// The signals that a StopNotice says, with their lines and the dispositions it replaced: written before
// its handlers are installed, read by them afterwards.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM};
constexpr size_t STOP_LINE_BYTES = 1024;
struct StopSlot {
  char line[STOP_LINE_BYTES];
  size_t length = 0;
  bool installed = false;
  struct sigaction previous;
};
StopSlot g_stop[2];
std::atomic<bool> g_stop_active{false};
std::atomic<bool> g_stop_said{false};

void on_stop(int signo, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  StopSlot& slot = g_stop[signo == SIGINT ? 0 : 1];
  if (!g_stop_said.exchange(true)) write_stderr(slot.line, slot.length);
  const struct sigaction& prev = slot.previous;
  // SIG_DFL is a value of the handler whatever the flags say: SA_SIGINFO set with it names no function
  // to call. (A signal that was ignored got no handler of the notice's.)
  if (prev.sa_handler != SIG_DFL) {
    if (prev.sa_flags & SA_SIGINFO) prev.sa_sigaction(signo, info, context);
    else prev.sa_handler(signo);
  } else {
    // The default action, as though no handler had been there: the signal, blocked while this handler
    // runs, is taken as it returns and ends the process.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    raise(signo);
  }
  errno = saved_errno;
}

// The calling thread's alternate stack: mapped on first use, given back when the thread ends.
constexpr size_t ALT_STACK_SIZE = 64 * 1024;
struct AltStack {
  void* base = nullptr;
  ~AltStack() {
    if (!base) return;
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(base, ALT_STACK_SIZE + 4096);
  }
};
thread_local AltStack t_alt_stack;

}  // namespace

bool install_fault_handlers(const FaultHandlers& handlers) {
  if (g_installed.exchange(true)) return true;
  g_handlers = handlers;
  bool ok = true;
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ok = install_one(s) && ok;
  return ok;
}

bool handle_traps() {
  if (!g_installed.load()) return false;
  if (g_traps.exchange(true)) return true;
  return install_one(SIGTRAP);
}

bool ensure_alt_stack() {
  if (t_alt_stack.base) return true;
  // One no-access page below the stack catches a handler that overruns it.
  void* m =
      mmap(nullptr, ALT_STACK_SIZE + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (m == MAP_FAILED) return false;
  mprotect(m, 4096, PROT_NONE);
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_sp = static_cast<char*>(m) + 4096;
  ss.ss_size = ALT_STACK_SIZE;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(m, ALT_STACK_SIZE + 4096);
    return false;
  }
  t_alt_stack.base = m;
  return true;
}

const char* signal_name(int signo) {
  switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGTRAP: return "SIGTRAP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal";
  }
}

StopNotice::StopNotice(const std::function<std::string(const char* signal)>& line) {
  if (g_stop_active.exchange(true)) return;
  active_ = true;
  g_stop_said.store(false);
  for (size_t i = 0; i < 2; ++i) {
    StopSlot& slot = g_stop[i];
    const std::string text = line(signal_name(STOP_SIGNALS[i]));
    slot.length = std::min(text.size(), STOP_LINE_BYTES);
    std::memcpy(slot.line, text.data(), slot.length);
    slot.installed = false;
    // A signal the process ignores stays ignored: it stops nothing (SIG_IGN is the handler's value
    // whatever the flags say).
    struct sigaction current;
    if (sigaction(STOP_SIGNALS[i], nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_stop;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    slot.installed = sigaction(STOP_SIGNALS[i], &sa, &slot.previous) == 0;
  }
}

StopNotice::~StopNotice() {
  if (!active_) return;
  for (size_t i = 0; i < 2; ++i)
    if (g_stop[i].installed) sigaction(STOP_SIGNALS[i], &g_stop[i].previous, nullptr);
  g_stop_active.store(false);
}

int arm_write_watch(uint64_t address) {
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.type = PERF_TYPE_BREAKPOINT;
  attr.size = sizeof attr;
  attr.bp_type = HW_BREAKPOINT_W;
  attr.bp_addr = address & ~uint64_t{3};
  attr.bp_len = HW_BREAKPOINT_LEN_4;
  attr.sample_period = 1;
  attr.sigtrap = 1;         // a synchronous SIGTRAP on the writing thread per hit
  attr.remove_on_exec = 1;  // required with sigtrap
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  // pid 0, cpu -1: the calling thread only, on whichever processor it runs.
  const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

void disarm_watch(int handle) {
  if (handle >= 0) ioctl(handle, PERF_EVENT_IOC_DISABLE, 0);
}

void write_stderr(const char* text, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(2, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

bool append_file(const char* path, const char* text, size_t n) {
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = true;
  while (n > 0) {
    const ssize_t w = ::write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    text += w;
    n -= static_cast<size_t>(w);
  }
  ::close(fd);
  return ok;
}

__attribute__((noinline)) size_t capture_return_addresses(void** out, size_t max, size_t skip) {
  constexpr size_t LIMIT = 256;
  void* frames[LIMIT];
  const size_t want = std::min(LIMIT, max + skip + 1);
  const int got = ::backtrace(frames, static_cast<int>(want));
  size_t n = 0;
  for (size_t i = skip + 1; i < static_cast<size_t>(got) && n < max; ++i) out[n++] = frames[i];
  return n;
}

}  // namespace kelo_sys::signals
