#include "kelo_game/high_heap.h"

#include "kelo_base/panic.h"
#include "kelo_sys/vm.h"

#include <fmt/format.h>

#include <sched.h>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace kelo_game::high_heap {

namespace detail {
constinit std::atomic<std::uint64_t> g_base{0};
}

namespace {

// Every candidate is a multiple of 64 GiB, so a block of class c is aligned to min(2^c, 64 KiB).
constexpr std::array<std::uint64_t, 19> CANDIDATES = {
    0x10000000000, 0x20000000000, 0x30000000000, 0x40000000000, 0x50000000000, 0x60000000000, 0x70000000000,
    0x80000000000, 0x90000000000, 0xA0000000000, 0xB0000000000, 0xC0000000000, 0xD0000000000, 0xE0000000000,
    0xF0000000000, 0x2000000000,  0x3000000000,  0x4000000000,  0x5000000000,
};

// Unsized operator delete must find a block's class without a header. Every block starts on a
// 16-byte granule and keeps its class for life (a freed block only ever returns to the list of its
// own class), so the class is recorded once, when the block is carved from the bump pointer, in one
// byte per granule of a side map: 1/16 of the heap's address space, reserved beside it and
// committed in step with it. Sized frees never read it; list pops and pushes never write it.
constexpr std::uint64_t GRANULE = 16;
constexpr std::uint64_t CLASS_MAP_SIZE = HEAP_SIZE / GRANULE;

// The heap's mutex. Every critical section is a handful of instructions (a pop, a push or a bump;
// rarely one commit), so a waiter spins briefly and then yields its time slice. Taking it is one
// atomic exchange and releasing it one store, which keeps an allocation and free pair well below
// what a general mutex's two read-modify-writes and library calls cost.
class HeapLock {
 public:
  void lock() {
    if (!held_.exchange(true, std::memory_order_acquire)) return;
    unsigned spins = 0;
    for (;;) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins < 128) __builtin_ia32_pause();
        else sched_yield();
      }
      if (!held_.exchange(true, std::memory_order_acquire)) return;
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

struct Heap {
  HeapLock lock;
  std::array<void*, 64> heads{};
  std::uint64_t bump = 0;
  std::uint64_t committed = 0;
  std::uint8_t* class_map = nullptr;
  // bump, readable without the lock (by the class lookups of unsized frees).
  std::atomic<std::uint64_t> carved{0};
};

constinit Heap g_heap;

// Each thread keeps the most recently freed block of every class up to 64 KiB to itself: it is the
// top of that class's LIFO list as the thread sees it, so an allocation after a free takes it back
// without the lock, and a free that finds the place taken pushes the older block to the shared list
// (keeping the order: free A, free B, then allocate gives B, then A). When the thread ends, its
// blocks go to the shared lists. Larger classes always use the shared lists.
constexpr unsigned CACHED_CLASS = 16;

struct ThreadCache {
  std::array<void*, CACHED_CLASS + 1> top{};
  bool registered = false;  // the flush at thread exit is registered
  bool retired = false;     // flushed: the thread is ending and frees go to the shared lists
};
// The heap is linked into the executable only, so the cache takes the direct thread-pointer access
// rather than a lookup call on every allocation.
constinit thread_local ThreadCache t_cache __attribute__((tls_model("initial-exec")));

[[gnu::noinline]] void push_shared(void* ptr, unsigned c) {
  std::lock_guard g(g_heap.lock);
  *static_cast<void**>(ptr) = g_heap.heads[c];
  g_heap.heads[c] = ptr;
}

struct CacheFlush {
  void arm() {}
  ~CacheFlush() {
    t_cache.retired = true;
    for (unsigned c = MIN_CLASS; c <= CACHED_CLASS; ++c) {
      if (void* p = std::exchange(t_cache.top[c], nullptr)) push_shared(p, c);
    }
  }
};
thread_local CacheFlush t_flush;

[[gnu::noinline]] void register_flush() {
  t_cache.registered = true;
  t_flush.arm();  // the first use of a thread_local with a destructor registers it
}

void push(void* ptr, unsigned c) {
  if (c <= CACHED_CLASS && !t_cache.retired) {
    if (!t_cache.registered) [[unlikely]]
      register_flush();
    void* older = std::exchange(t_cache.top[c], ptr);
    if (!older) return;
    ptr = older;
  }
  push_shared(ptr, c);
}

std::uint64_t round_up(std::uint64_t v, std::uint64_t step) { return (v + step - 1) & ~(step - 1); }

}  // namespace

Reservation reserve() {
  std::lock_guard g(g_heap.lock);
  if (std::uint64_t b = detail::g_base.load(std::memory_order_relaxed)) return {true, b};
  for (std::uint64_t candidate : CANDIDATES) {
    if (!kelo_sys::vm::reserve(candidate, HEAP_SIZE).ok()) continue;
    auto map = kelo_sys::vm::reserve_anywhere(CLASS_MAP_SIZE);
    if (!map.ok()) {
      (void)kelo_sys::vm::release(candidate, HEAP_SIZE);
      return {};
    }
    g_heap.class_map = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(map.obtained));
    detail::g_base.store(candidate, std::memory_order_release);
    return {true, candidate};
  }
  return {};
}

namespace {

// A shared list's head, or a new block from the bump pointer.
[[gnu::noinline]] void* alloc_shared(std::uint64_t base, unsigned c) {
  std::lock_guard g(g_heap.lock);
  if (void* head = g_heap.heads[c]) {
    g_heap.heads[c] = *static_cast<void**>(head);
    return head;
  }
  std::uint64_t block = std::uint64_t{1} << c;
  std::uint64_t step = block < MAX_ALIGN ? block : MAX_ALIGN;
  std::uint64_t start = round_up(g_heap.bump, step);
  std::uint64_t end = start + block;
  if (end > HEAP_SIZE) return nullptr;
  if (end > g_heap.committed) {
    std::uint64_t target = round_up(end, COMMIT_STEP);
    if (target > HEAP_SIZE) target = HEAP_SIZE;
    std::uint64_t from = g_heap.committed;
    if (!kelo_sys::vm::commit(base + from, target - from)) return nullptr;
    auto map = reinterpret_cast<std::uintptr_t>(g_heap.class_map);
    if (!kelo_sys::vm::commit(map + from / GRANULE, (target - from) / GRANULE)) {
      (void)kelo_sys::vm::decommit(base + from, target - from);
      return nullptr;
    }
    g_heap.committed = target;
  }
  g_heap.class_map[start / GRANULE] = static_cast<std::uint8_t>(c);
  g_heap.bump = end;
  g_heap.carved.store(end, std::memory_order_relaxed);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(base + start));
}

}  // namespace

void* alloc(std::uint64_t base, std::size_t align, std::size_t size) {
  unsigned c = size_class(size, align);
  if (c > MAX_CLASS) return nullptr;
  if (c <= CACHED_CLASS && !t_cache.retired) {
    if (void* top = t_cache.top[c]) {
      t_cache.top[c] = nullptr;
      return top;
    }
  }
  return alloc_shared(base, c);
}

void free(void* ptr, std::size_t align, std::size_t size) { push(ptr, size_class(size, align)); }

unsigned block_class(const void* ptr) {
  std::uint64_t off = reinterpret_cast<std::uintptr_t>(ptr) - base();
  if (!contains(ptr) || off % GRANULE != 0) return 0;
  // A block being asked about was carved before the question (the caller holds it), so the carved
  // mark already covers it and its class byte is written.
  if (off >= g_heap.carved.load(std::memory_order_relaxed)) return 0;
  return g_heap.class_map[off / GRANULE];
}

void free_unsized(void* ptr) {
  unsigned c = block_class(ptr);
  if (c < MIN_CLASS)
    kelo::panic(fmt::format("high heap: {:#x} freed but no block starts there", reinterpret_cast<std::uintptr_t>(ptr)));
  push(ptr, c);
}

void* realloc(void* ptr, std::size_t align, std::size_t old_size, std::size_t new_size) {
  if (align == 0 || (align & (align - 1)) != 0) return nullptr;
  if (new_size > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) - (align - 1)) return nullptr;
  std::uint64_t b = base();
  bool in_heap = contains(ptr);
  if (in_heap && size_class(new_size, align) == size_class(old_size, align)) return ptr;
  void* fresh = b != 0 && align <= MAX_ALIGN ? alloc(b, align, new_size) : process::alloc(new_size, align, false);
  if (!fresh) return nullptr;
  if (ptr) {
    std::memcpy(fresh, ptr, old_size < new_size ? old_size : new_size);
    if (in_heap) free(ptr, align, old_size);
    else process::free(ptr, align);
  }
  return fresh;
}

Stats stats() {
  std::lock_guard g(g_heap.lock);
  return {g_heap.bump, g_heap.committed};
}

namespace process {

void* alloc(std::size_t size, std::size_t align, bool zeroed) {
  if (align <= 16) return zeroed ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
  if (size > std::numeric_limits<std::size_t>::max() - align) return nullptr;
  void* raw = zeroed ? std::calloc(1, size + align) : std::malloc(size + align);
  if (!raw) return nullptr;
  std::uintptr_t r = reinterpret_cast<std::uintptr_t>(raw);
  r += align - r % align;
  reinterpret_cast<void**>(r)[-1] = raw;
  return reinterpret_cast<void*>(r);
}

void free(void* ptr, std::size_t align) {
  if (!ptr) return;
  if (align <= 16) std::free(ptr);
  else std::free(static_cast<void**>(ptr)[-1]);
}

void* realloc(void* ptr, std::size_t size, std::size_t align, std::size_t new_size) {
  // The C library's realloc frees the block and returns null for a size of 0; keep a 1-byte block.
  if (align <= 16) return std::realloc(ptr, new_size ? new_size : 1);
  void* fresh = alloc(new_size, align, false);
  if (!fresh) return nullptr;
  if (ptr) {
    std::memcpy(fresh, ptr, size < new_size ? size : new_size);
    free(ptr, align);
  }
  return fresh;
}

}  // namespace process

}  // namespace kelo_game::high_heap
