/*
 * Carries a fault from where it is raised to the end of the process. A panic fills a PanicInfo,
 * runs the process-wide hook on it and throws it; an exception that nothing catches reaches the
 * terminate handler, which reports it unless it is a PanicException and then exits with
 * EXIT_PANIC. The hook is shared behind a mutex, while the thread name and the in-hook counter
 * belong to each thread.
 */
#include "kelo_base/panic.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace kelo {
namespace {

std::mutex& hook_lock() {
  static std::mutex m;
  return m;
}
PanicHook& hook_slot() {
  static PanicHook hook = default_panic_hook;
  return hook;
}

// Relies on static initialization running on the main thread.
const std::thread::id MAIN_THREAD = std::this_thread::get_id();
thread_local std::optional<std::string> t_name;
// Per thread: a panic raised by the hook finds 1 here and aborts, while another thread's fault
// still gets its report.
thread_local int t_in_hook = 0;

}  // namespace

const std::string& this_thread_name() {
  static const std::string MAIN = "main";
  static const std::string UNNAMED = "<unnamed>";
  if (t_name) return *t_name;
  return std::this_thread::get_id() == MAIN_THREAD ? MAIN : UNNAMED;
}

void set_this_thread_name(std::string name) { t_name = std::move(name); }

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard g(hook_lock());
  PanicHook old = std::move(hook_slot());
  // An empty hook restores the default, so the slot can be called without a test.
  hook_slot() = hook ? std::move(hook) : PanicHook(default_panic_hook);
  return old;
}

void default_panic_hook(const PanicInfo& info) {
  std::string line = fmt::format("thread '{}' panicked at {}:{}:{}:\n", info.thread, info.file, info.line, info.column);
  line += info.message ? *info.message : std::string("Box<dyn Any>");
  line += "\n";
  // One call for the whole text keeps other threads' stdio output from landing between its lines.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void report_panic(const PanicInfo& info) {
  if (t_in_hook > 0) {
    // A fault inside the hook itself: the hook cannot be trusted any more.
    std::fputs("thread panicked while processing panic. aborting.\n", stderr);
    std::abort();
  }
  ++t_in_hook;
  PanicHook hook;
  {
    // Copied under the lock but called outside it, so a hook may call set_panic_hook without
    // deadlock.
    std::lock_guard g(hook_lock());
    hook = hook_slot();
  }
  hook(info);
  --t_in_hook;
}

void panic_with(PanicInfo info) {
  report_panic(info);
  throw PanicException{std::move(info)};
}

void panic(std::string message, SourceLocation where) {
  PanicInfo info;
  info.file = where.file;
  info.line = where.line;
  info.column = where.column;
  info.message = std::move(message);
  info.thread = this_thread_name();
  panic_with(std::move(info));
}

void exit_now(int code) {
  // _Exit does not promise to flush buffered output.
  std::fflush(nullptr);
  std::_Exit(code);
}

namespace {
[[noreturn]] void on_terminate() {
  if (auto e = std::current_exception()) {
    try {
      // Rethrown only to learn its type.
      std::rethrow_exception(e);
    } catch (const PanicException&) {
      // Already reported where it was raised.
    } catch (const std::exception& x) {
      PanicInfo info;
      info.file = "<uncaught exception>";
      info.message = x.what();
      info.thread = this_thread_name();
      report_panic(info);
    } catch (...) {
      PanicInfo info;
      info.file = "<uncaught exception>";
      info.thread = this_thread_name();
      report_panic(info);
    }
    exit_now(EXIT_PANIC);
  }
  std::fputs("terminate called without an active exception\n", stderr);
  std::abort();
}
}  // namespace

void install_terminate_handler() { std::set_terminate(on_terminate); }

}  // namespace kelo
