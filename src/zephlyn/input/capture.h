// The pause menu's two captures that the input thread answers: a gamepad button for a binding slot
// (KEY_CAPTURE) and the controller player 2 is to use (PAD_CAPTURE). Each is a flag and a slot
// behind its own lock. The flag is read without the lock, but set and cleared only under it together
// with the slot, so an answer counts only for the wait it finds under the lock: one that comes after
// the wait ended is dropped, and cannot end a wait begun after it.
#pragma once

#include "zephlyn/input/names.h"
#include "zephlyn/input/registry.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace zephlyn::input {

template <class T>
class Capture {
 public:
  explicit Capture(T empty) : empty_(empty), slot_(empty) {}

  // The menu starts waiting.
  void begin() {
    std::lock_guard lock(mutex_);
    slot_ = empty_;
    waiting_.store(true);
  }
  bool waiting() const { return waiting_.load(); }
  // The input thread's result, kept when a wait is still under way.
  void answer(T value) {
    std::lock_guard lock(mutex_);
    if (!waiting_.load()) return;
    slot_ = std::move(value);
    waiting_.store(false);
  }
  // The window takes what the slot holds, leaving it empty.
  T take() {
    std::lock_guard lock(mutex_);
    T out = std::move(slot_);
    slot_ = empty_;
    return out;
  }
  // The capture ends, answered or not: flag cleared, slot emptied.
  void end() {
    std::lock_guard lock(mutex_);
    waiting_.store(false);
    slot_ = empty_;
  }

 private:
  const T empty_;
  std::atomic<bool> waiting_{false};
  std::mutex mutex_;
  T slot_;
};

// The captured PadButton code, PAD_NONE while nothing was captured.
inline Capture<uint16_t> KEY_CAPTURE{PAD_NONE};
// A named gamepad (the pad's label) or Ble; none while nothing was captured.
inline Capture<std::optional<PlayerTwoInput>> PAD_CAPTURE{std::nullopt};

}  // namespace zephlyn::input
