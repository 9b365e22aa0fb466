// The console OS's sets of thread slots (the Ready ones, those waiting to receive, those waiting to
// send), so that a pick or a wake-up looks at the few slots that can qualify instead of all of them.
// Internal to the OS and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelo_platform::os {

// Slot i is bit i of a set's mask, for the slots below SHARED_SLOT. Once a slot from SHARED_SLOT on
// exists, the top bit of every mask stays set for good (the slots there have no bit of their own):
// a mask is then never empty, and the picks and wake-ups look at every slot instead. Below that,
// a mask is empty exactly when its set is.
inline constexpr size_t SHARED_SLOT = 63;
inline constexpr uint64_t SHARED_BIT = uint64_t{1} << SHARED_SLOT;

// A slot's bit in the masks (none from SHARED_SLOT on).
inline uint64_t slot_bit(size_t slot) { return slot < SHARED_SLOT ? uint64_t{1} << slot : 0; }

struct SlotSet {
  uint64_t mask = 0;
  void add(uint64_t bit) { mask |= bit; }
  void remove(uint64_t bit) { mask &= ~bit; }
};

}  // namespace kelo_platform::os
