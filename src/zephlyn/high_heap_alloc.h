// The program's global allocator. It serves from the process heap until the high heap's base is
// published (Strict mode), and from then on every request with an alignment of at most 64 KiB from
// the high heap; a block is always freed to the heap its address belongs to. Every form of
// operator new and delete goes through it (global_new.cpp).
#pragma once

#include <cstddef>

namespace zephlyn {

struct HighHeapAlloc {
  // A null result means out of memory.
  static void* alloc(std::size_t size, std::size_t align);
  static void dealloc(void* ptr, std::size_t size, std::size_t align);
  static void* realloc(void* ptr, std::size_t size, std::size_t align, std::size_t new_size);
  static void* alloc_zeroed(std::size_t size, std::size_t align);
};

}  // namespace zephlyn
