#include "kelo_sys/thread.h"

#include <pthread.h>

#include "kelo_base/panic.h"

namespace kelo_sys {

void set_current_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  kelo::set_this_thread_name(name);
}

}  // namespace kelo_sys
