// Waiting on a 32-bit word: a thread sleeps until another changes the word and wakes it, or until a
// timeout passes.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelo_sys {

// Sleeps while word holds expected, for at most timeout_ns. Returns at a wake-up, when the word no
// longer holds expected, at the timeout or at a signal; the caller re-tests what it waits for.
void wait_on_address(const std::atomic<uint32_t>& word, uint32_t expected, uint64_t timeout_ns);
// Wakes every thread waiting on word.
void wake_by_address_all(const std::atomic<uint32_t>& word);

}  // namespace kelo_sys
