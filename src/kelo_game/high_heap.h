// The high heap: the program's heap in a 64 GiB reservation far above 4 GB (Strict mode only).
//
// Blocks are powers of two, 16 bytes to 64 GiB, carved from a bump pointer and reused through one
// LIFO free list per size class. Blocks carry no header: the class is recomputed from the size and
// alignment that the caller passes when it frees or resizes. Nothing is coalesced, split or given
// back to the system. Memory is committed in 4 MiB steps. One lock guards the shared lists, the
// bump pointer and the commit; each thread keeps the last block it freed of each class up to 64 KiB
// (the top of that list as the thread sees it) and takes it back without the lock. The base is
// published once and then read without the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kelo_game::high_heap {

inline constexpr std::uint64_t HEAP_SIZE = 0x1000000000;  // 64 GiB
inline constexpr std::uint64_t COMMIT_STEP = 4ull << 20;
inline constexpr std::size_t MAX_ALIGN = 65536;  // larger alignments are served by the process heap
inline constexpr unsigned MIN_CLASS = 4;         // 16 bytes
inline constexpr unsigned MAX_CLASS = 36;        // the whole heap

struct Reservation {
  bool ok = false;
  std::uint64_t base = 0;
};

// Reserves the heap at the first free candidate and publishes its base; once published, returns it
// again. (false, 0) when no candidate is free: the process heap then serves the whole run.
Reservation reserve();
namespace detail {
extern std::atomic<std::uint64_t> g_base;
}
// The published base, or 0.
inline std::uint64_t base() { return detail::g_base.load(std::memory_order_acquire); }
// Whether p lies in the published heap (one subtraction and one comparison).
inline bool contains(const void* p) {
  std::uint64_t b = base();
  return b != 0 && reinterpret_cast<std::uintptr_t>(p) - b < HEAP_SIZE;
}

// c = ceil(log2(max(size, align, 16))).
constexpr unsigned size_class(std::size_t size, std::size_t align) {
  std::size_t m = size > align ? size : align;
  if (m < 16) m = 16;
  return 64u - static_cast<unsigned>(__builtin_clzll(static_cast<unsigned long long>(m - 1)));
}

// A block of the class of (size, align) from the heap at base, or null when the heap is exhausted.
void* alloc(std::uint64_t base, std::size_t align, std::size_t size);
// Puts ptr back on the free list of the class of (size, align).
void free(void* ptr, std::size_t align, std::size_t size);
// Puts ptr back on its class's list when the caller does not know its size (unsized operator
// delete): the class is read from the heap's class map (see high_heap.cpp).
void free_unsized(void* ptr);
// The class recorded for a block carved from the heap (0 for an address that is no block start).
unsigned block_class(const void* ptr);
// Resizes a block of either heap: same class in the high heap keeps the block; else a new block
// (high heap when published and align <= 64 KiB, else the process heap), a copy of
// min(old_size, new_size) bytes and the old block freed to its own heap. Null on failure, with the
// old block untouched.
void* realloc(void* ptr, std::size_t align, std::size_t old_size, std::size_t new_size);

// Test and benchmark view of the heap's counters.
struct Stats {
  std::uint64_t bump = 0;
  std::uint64_t committed = 0;
};
Stats stats();

// The process heap (the C library's allocator), with the over-aligned form of the global allocator:
// an alignment above 16 allocates size + align bytes at raw, returns r = raw + align - raw % align
// (so r > raw) and keeps raw in the 8 bytes before r.
namespace process {
void* alloc(std::size_t size, std::size_t align, bool zeroed);
void free(void* ptr, std::size_t align);
// Resizes a block of the process heap; the alignment stays the same.
void* realloc(void* ptr, std::size_t size, std::size_t align, std::size_t new_size);
}  // namespace process

}  // namespace kelo_game::high_heap
