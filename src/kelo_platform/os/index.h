// The console OS's indexes of its thread slots: the Ready slots and the waiting slots, so that a pick
// or a wake-up looks at the few slots that can qualify instead of all of them. Both hold slot numbers
// below INDEXED_SLOTS as bits of a mask; the OS keeps them in step with the slots' states and scans
// the slots instead once a slot beyond them exists. Internal to the OS and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelo_platform::os {

// Slots 0..INDEXED_SLOTS-1 are indexed.
inline constexpr size_t INDEXED_SLOTS = 64;

// The Ready slots that may be resumed (priority above 0), as one mask: a pick compares only these,
// and there are seldom more than a few. A slot's bit is 1 << slot below INDEXED_SLOTS, else 0.
struct ReadySet {
  uint64_t slots = 0;
  void add(uint64_t bit, int32_t priority) {
    if (priority > 0) slots |= bit;
  }
  void remove(uint64_t bit) { slots &= ~bit; }
};

// The slots waiting to receive and those waiting to send, one mask each: a wake-up looks only at
// these for the ones waiting on its queue.
struct WaitingSet {
  enum Side : size_t { RECV = 0, SEND = 1 };
  uint64_t slots[2] = {0, 0};
  void add(Side side, uint64_t bit) { slots[side] |= bit; }
  void remove(Side side, uint64_t bit) { slots[side] &= ~bit; }
};

// A slot's bit in the masks.
inline uint64_t slot_bit(size_t slot) { return slot < INDEXED_SLOTS ? uint64_t{1} << slot : 0; }

}  // namespace kelo_platform::os
