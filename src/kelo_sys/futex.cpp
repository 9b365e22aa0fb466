/*
 * Puts threads to sleep on a 32-bit atomic, and wakes them, through the raw futex system call.
 */
#include "kelo_sys/futex.h"

#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelo_sys {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic's own storage");

namespace {

uint32_t* word_address(const std::atomic<uint32_t>& word) {
  return const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(&word));
}

}  // namespace

void wait_on_address(const std::atomic<uint32_t>& word, uint32_t expected, uint64_t timeout_ns) {
  // Split for the kernel into whole seconds and the rest: 1'500'000'000 ns gives 1 s and
  // 500'000'000 ns.
  timespec ts{static_cast<time_t>(timeout_ns / 1'000'000'000), static_cast<long>(timeout_ns % 1'000'000'000)};
  // A relative timeout; EAGAIN (the word changed), ETIMEDOUT and EINTR all just return.
  syscall(SYS_futex, word_address(word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

// The word must be changed before this call, or a woken thread finds the old value and sleeps
// again.
void wake_by_address_all(const std::atomic<uint32_t>& word) {
  syscall(SYS_futex, word_address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace kelo_sys
