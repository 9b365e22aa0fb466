// The message of the internal fault that f raises, with the panic hook silenced for the call;
// "(no fault)" when f returns normally.
#pragma once

#include <string>

#include "kelo_base/panic.h"

namespace kelo_test {

template <class F>
std::string fault_of(F f) {
  auto old = kelo::set_panic_hook([](const kelo::PanicInfo&) {});
  std::string text = "(no fault)";
  try {
    f();
  } catch (const kelo::PanicException& e) {
    text = e.info.message.value_or("");
  }
  kelo::set_panic_hook(old);
  return text;
}

}  // namespace kelo_test
