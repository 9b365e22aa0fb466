#include "kelo_sys/thread.h"

#include <pthread.h>

#include <system_error>

#include "kelo_base/panic.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/signals.h"

namespace kelo_sys {

void set_current_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  kelo::set_this_thread_name(name);
}

kelo::Result<std::thread> start_thread(std::string name, std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)] {
      set_current_thread_name(name);
      signals::ensure_alt_stack();
      take_process_priority();
      body();
    });
  } catch (const std::system_error& e) {
    return kelo::unexpected(std::string(e.what()));
  }
}

}  // namespace kelo_sys
