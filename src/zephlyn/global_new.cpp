// Every replaceable form of operator new and delete, routed through zephlyn::HighHeapAlloc.
//
// This file is linked as an object (the kelo_global_alloc object library), never from an archive:
// the linker would not pull an archive member that only replaces library functions.
//
// Unsized delete. High-heap blocks carry no header and their class is normally recomputed from the
// size the caller passes. The unsized forms (which the compiler still emits for delete[] of arrays
// without a cookie, and which code built elsewhere, such as the C++ runtime, calls) have no size:
// for a high-heap block they read the class that the heap recorded in its side class map when it
// carved the block (kelo_game::high_heap::free_unsized); a process-heap block needs no class. An
// unaligned form implies an alignment of at most 16, so the process heap frees the pointer itself.
#include "kelo_game/high_heap.h"
#include "zephlyn/high_heap_alloc.h"

#include <cstddef>
#include <new>

namespace {

namespace hh = kelo_game::high_heap;
using zephlyn::HighHeapAlloc;

constexpr std::size_t DEFAULT_ALIGN = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void* allocate_or_throw(std::size_t size, std::size_t align) {
  for (;;) {
    if (void* p = HighHeapAlloc::alloc(size, align)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocate_nothrow(std::size_t size, std::size_t align) noexcept {
  try {
    return allocate_or_throw(size, align);
  } catch (...) {
    return nullptr;
  }
}

void release_unsized(void* ptr, std::size_t align) noexcept {
  if (!ptr) return;
  if (hh::contains(ptr)) hh::free_unsized(ptr);
  else hh::process::free(ptr, align);
}

void release_sized(void* ptr, std::size_t size, std::size_t align) noexcept {
  if (ptr) HighHeapAlloc::dealloc(ptr, size, align);
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, DEFAULT_ALIGN); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, DEFAULT_ALIGN); }
void* operator new(std::size_t size, std::align_val_t al) {
  return allocate_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return allocate_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size, DEFAULT_ALIGN); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size, DEFAULT_ALIGN); }
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate_nothrow(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate_nothrow(size, static_cast<std::size_t>(al));
}

void operator delete(void* p) noexcept { release_unsized(p, DEFAULT_ALIGN); }
void operator delete[](void* p) noexcept { release_unsized(p, DEFAULT_ALIGN); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release_unsized(p, DEFAULT_ALIGN); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release_unsized(p, DEFAULT_ALIGN); }
void operator delete(void* p, std::align_val_t al) noexcept { release_unsized(p, static_cast<std::size_t>(al)); }
void operator delete[](void* p, std::align_val_t al) noexcept { release_unsized(p, static_cast<std::size_t>(al)); }
void operator delete(void* p, std::align_val_t al, const std::nothrow_t&) noexcept {
  release_unsized(p, static_cast<std::size_t>(al));
}
void operator delete[](void* p, std::align_val_t al, const std::nothrow_t&) noexcept {
  release_unsized(p, static_cast<std::size_t>(al));
}
void operator delete(void* p, std::size_t size) noexcept { release_sized(p, size, DEFAULT_ALIGN); }
void operator delete[](void* p, std::size_t size) noexcept { release_sized(p, size, DEFAULT_ALIGN); }
void operator delete(void* p, std::size_t size, std::align_val_t al) noexcept {
  release_sized(p, size, static_cast<std::size_t>(al));
}
void operator delete[](void* p, std::size_t size, std::align_val_t al) noexcept {
  release_sized(p, size, static_cast<std::size_t>(al));
}
