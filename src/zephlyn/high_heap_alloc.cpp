/*
 * Picks the heap for each request from two facts: whether a high-heap base is published, and
 * whether the alignment fits that heap. Frees go by the block's address instead, so a block handed
 * out before the base appeared still returns to the process heap.
 */
#include "zephlyn/high_heap_alloc.h"

#include "kelo_game/high_heap.h"

#include <cstring>

namespace zephlyn {

namespace hh = kelo_game::high_heap;

void* HighHeapAlloc::alloc(std::size_t size, std::size_t align) {
  std::uint64_t base = hh::base();
  if (base != 0 && align <= hh::MAX_ALIGN) return hh::alloc(base, align, size);
  return hh::process::alloc(size, align, false);
}

void HighHeapAlloc::dealloc(void* ptr, std::size_t size, std::size_t align) {
  if (hh::contains(ptr)) hh::free(ptr, align, size);
  else hh::process::free(ptr, align);
}

void* HighHeapAlloc::realloc(void* ptr, std::size_t size, std::size_t align, std::size_t new_size) {
  if (hh::base() != 0) return hh::realloc(ptr, align, size, new_size);
  return hh::process::realloc(ptr, size, align, new_size);
}

void* HighHeapAlloc::alloc_zeroed(std::size_t size, std::size_t align) {
  if (hh::base() == 0) return hh::process::alloc(size, align, true);
  // Goes through alloc, so an alignment above MAX_ALIGN still works here.
  void* p = alloc(size, align);
  if (p) std::memset(p, 0, size);
  return p;
}

}  // namespace zephlyn
