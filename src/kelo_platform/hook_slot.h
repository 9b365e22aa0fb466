// One host hook: an optional callback that is held (exclusively) for the whole of each call, so a
// hook cannot replace itself while it runs.
#pragma once

#include "kelo_base/panic.h"

#include <fmt/format.h>

#include <functional>
#include <utility>

namespace kelo_platform {

template <class Sig>
class HookSlot;

template <class R, class... A>
class HookSlot<R(A...)> {
 public:
  explicit HookSlot(const char* name) : name_(name) {}

  void set(std::function<R(A...)> fn) {
    if (held_) kelo::panic(fmt::format("{} replaced while it runs", name_));
    fn_ = std::move(fn);
  }
  bool is_set() const { return static_cast<bool>(fn_); }

  // Calls the hook when one is set; returns whether it was called.
  template <class... B>
  bool call(B&&... args) {
    if (!fn_) return false;
    if (held_) kelo::panic(fmt::format("{} called while it runs", name_));
    held_ = true;
    struct Release {
      bool& h;
      ~Release() { h = false; }
    } release{held_};
    fn_(std::forward<B>(args)...);
    return true;
  }

 private:
  const char* name_;
  std::function<R(A...)> fn_;
  bool held_ = false;
};

}  // namespace kelo_platform
