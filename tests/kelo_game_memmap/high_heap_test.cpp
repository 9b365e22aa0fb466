/*
 * Exercises the high heap at two levels: the raw functions, which take the base and work on size
 * classes, and HighHeapAlloc with operator new, which choose between that heap and the process
 * heap. Blocks come from a bump pointer or from a free list per class, so many tests free a block
 * and check whether the next request gets the same address. The fixture reserves the heap while
 * other tests first require a base of zero, so the tests need a process each.
 */
#include "kelo_game/high_heap.h"
#include "kelo_game/memmap.h"
#include "zephlyn/high_heap_alloc.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace hh = kelo_game::high_heap;
using zephlyn::HighHeapAlloc;

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The class is the exponent of the smallest power of two that holds the largest of size, alignment
// and 16. Size 129 needs 256, so class 8; size 1 with alignment 64 is class 6.
TEST(HighHeapClass, IsTheCeilingLog2OfSizeAlignAndSixteen) {
  struct Case {
    std::size_t size, align;
    unsigned c;
  };
  // clang-format off
  const Case cases[] = {
      {0, 1, 4},      {1, 1, 4},       {16, 8, 4},        {16, 16, 4},      {17, 1, 5},
      {32, 1, 5},     {33, 1, 6},      {100, 16, 7},      {120, 16, 7},     {128, 16, 7},
      {129, 16, 8},   {200, 16, 8},    {1, 64, 6},        {1, 65536, 16},   {65537, 1, 17},
      {1u << 20, 1, 20}, {(1u << 20) + 1, 1, 21}, {std::size_t{1} << 36, 1, 36}, {(std::size_t{1} << 36) + 1, 1, 37},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(hh::size_class(c.size, c.align), c.c) << c.size << " align " << c.align;
}

class HighHeap : public ::testing::Test {
 protected:
  // Blocks made before this point, by the test framework for example, belong to the process heap
  // and must still be freed there.
  void SetUp() override {
    auto r = hh::reserve();
    ASSERT_TRUE(r.ok);
    base_ = r.base;
    ASSERT_EQ(hh::base(), base_);
  }
  std::uint64_t base_ = 0;
};

TEST_F(HighHeap, BlocksAreAlignedToTheirClassAndDisjoint) {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> blocks;
  for (unsigned c = 4; c <= 20; ++c) {
    // Three below the power of two still rounds up to class c: 13 bytes for class 4, 29 for class
    // 5.
    std::size_t size = (std::size_t{1} << c) - 3;
    void* p = hh::alloc(base_, 8, size);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(hh::contains(p));
    // Alignment follows the class only up to 64 KiB, so a class 20 block is 1 MiB long but need
    // only start on a 64 KiB boundary.
    std::uintptr_t step = std::min<std::uintptr_t>(std::uintptr_t{1} << c, 65536);
    EXPECT_EQ(addr(p) % step, 0u) << "class " << c;
    EXPECT_EQ(hh::block_class(p), c);
    std::memset(p, 0xCD, size);  // committed read-write
    // The end is taken from the class size, not the requested size, so an overlap in the
    // rounded-up tail shows too.
    blocks.emplace_back(addr(p), addr(p) + (std::uintptr_t{1} << c));
  }
  std::sort(blocks.begin(), blocks.end());
  // After sorting by start, comparing neighbours is enough to prove that no two blocks overlap.
  for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_LE(blocks[i - 1].second, blocks[i].first);
  auto s = hh::stats();
  EXPECT_EQ(s.committed % hh::COMMIT_STEP, 0u);
  // Memory is committed in whole steps and must reach at least as far as the bump, or a handed-out
  // block would fault on its first write.
  EXPECT_GE(s.committed, s.bump);
}

TEST_F(HighHeap, FreeListsAreLastInFirstOut) {
  void* a = hh::alloc(base_, 16, 100);
  void* b = hh::alloc(base_, 16, 128);
  ASSERT_NE(a, b);
  hh::free(a, 16, 100);
  hh::free(b, 16, 97);  // the class is recomputed from size and alignment: both are class 7
  EXPECT_EQ(hh::alloc(base_, 16, 120), b);
  // Sizes 65 to 128 share class 7, so this takes the block left below b on the list.
  EXPECT_EQ(hh::alloc(base_, 16, 65), a);
  // Another class does not take from this list.
  hh::free(a, 16, 100);
  EXPECT_NE(hh::alloc(base_, 16, 200), a);
}

TEST_F(HighHeap, ReallocKeepsTheBlockWithinItsClassAndMovesOtherwise) {
  auto* p = static_cast<char*>(HighHeapAlloc::alloc(100, 16));
  ASSERT_TRUE(hh::contains(p));
  for (int i = 0; i < 100; ++i) p[i] = static_cast<char>(i);
  // 100 and 120 are both class 7, so the block already has the room and nothing is copied.
  EXPECT_EQ(HighHeapAlloc::realloc(p, 100, 16, 120), p);
  auto* q = static_cast<char*>(HighHeapAlloc::realloc(p, 120, 16, 200));
  ASSERT_NE(q, p);
  // 200 bytes need 256, which is class 8, so the block had to move.
  EXPECT_EQ(hh::block_class(q), 8u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], static_cast<char>(i));
  // The old block went on the class 7 list.
  EXPECT_EQ(HighHeapAlloc::alloc(70, 16), p);
  // Shrinking copies only what fits.
  auto* r = static_cast<char*>(HighHeapAlloc::realloc(q, 200, 16, 20));
  EXPECT_EQ(hh::block_class(r), 5u);
  // The escapes are octal: \23 is 19, so these are the bytes 0 to 19 written by the loop above.
  EXPECT_EQ(std::memcmp(r, "\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22\23", 20), 0);
}

TEST_F(HighHeap, ReallocFailuresLeaveTheBlockAlone) {
  auto* p = static_cast<char*>(HighHeapAlloc::alloc(50, 16));
  std::memcpy(p, "kept", 5);
  EXPECT_EQ(hh::realloc(p, 16, 50, std::size_t{1} << 40), nullptr);  // beyond the heap
  EXPECT_EQ(hh::realloc(p, 24, 50, 60), nullptr);                    // alignment not a power of two
  // Rounding this size up gives 2 to the power 63, which must be refused without an overflow in
  // the arithmetic.
  EXPECT_EQ(hh::realloc(p, 16, 50, std::size_t{0x7FFFFFFFFFFFFFF8}), nullptr);
  EXPECT_STREQ(p, "kept");
  // Still allocated: the class 6 list did not receive it.
  EXPECT_NE(HighHeapAlloc::alloc(50, 16), p);
}

TEST_F(HighHeap, AlignmentsUpTo64KiBComeFromTheHighHeap) {
  void* a = HighHeapAlloc::alloc(64, 65536);
  void* b = HighHeapAlloc::alloc(64, 131072);
  EXPECT_TRUE(hh::contains(a));
  EXPECT_EQ(addr(a) % 65536, 0u);
  // 128 KiB is above the alignment the high heap can give, so the request goes elsewhere and
  // dealloc must make the same choice from the same alignment.
  EXPECT_FALSE(hh::contains(b));
  EXPECT_EQ(addr(b) % 131072, 0u);
  std::memset(b, 1, 64);
  HighHeapAlloc::dealloc(a, 64, 65536);
  HighHeapAlloc::dealloc(b, 64, 131072);
  // The same through operator new.
  auto* c = new (std::align_val_t{65536}) char[10];
  auto* d = new (std::align_val_t{131072}) char[10];
  EXPECT_TRUE(hh::contains(c));
  EXPECT_FALSE(hh::contains(d));
  EXPECT_EQ(addr(d) % 131072, 0u);
  ::operator delete[](c, std::align_val_t{65536});
  ::operator delete[](d, std::align_val_t{131072});
}

TEST_F(HighHeap, ZeroedBlocksAreClearedWhenReused) {
  void* p = HighHeapAlloc::alloc(300, 16);
  std::memset(p, 0xFF, 300);
  HighHeapAlloc::dealloc(p, 300, 16);
  // 300 and 260 are both class 9, so the dirty block comes back. Fresh pages are zero anyway, so
  // only a reused block shows that the clearing is done.
  auto* z = static_cast<unsigned char*>(HighHeapAlloc::alloc_zeroed(260, 16));
  ASSERT_EQ(static_cast<void*>(z), p);
  for (int i = 0; i < 260; ++i) ASSERT_EQ(z[i], 0) << i;
}

TEST_F(HighHeap, ExhaustionReturnsNullAndKeepsTheBump) {
  void* small = hh::alloc(base_, 16, 16);
  // Leaves one block on the class 4 list, which must stay usable after the heap runs out of large
  // ranges.
  hh::free(small, 16, 16);
  void* half = hh::alloc(base_, 16, std::size_t{1} << 35);
  ASSERT_NE(half, nullptr);
  auto before = hh::stats();
  EXPECT_LE(before.committed, hh::HEAP_SIZE);
  // A second half no longer fits, although the class 4 list holds a block.
  EXPECT_EQ(hh::alloc(base_, 16, std::size_t{1} << 35), nullptr);
  EXPECT_EQ(hh::alloc(base_, 16, std::size_t{1} << 37), nullptr);
  // A refused request must not advance the bump, or the space that is left would be lost to
  // smaller requests.
  EXPECT_EQ(hh::stats().bump, before.bump);
  EXPECT_EQ(hh::alloc(base_, 16, 16), small);
  // 1000 bytes still fit behind the large block.
  EXPECT_NE(hh::alloc(base_, 16, 1000), nullptr);
  // Operator new reports the exhaustion as usual.
  EXPECT_THROW((void)::operator new (std::size_t{1} << 35), std::bad_alloc);
  EXPECT_EQ(::operator new (std::size_t{1} << 35, std::nothrow), nullptr);
}

TEST(HighHeapAllocator, PreBaseBlocksGoBackToTheProcessHeap) {
  // The three blocks below must exist before reserve publishes a base; that is what makes them
  // process-heap blocks.
  ASSERT_EQ(hh::base(), 0u);
  void* early = ::operator new(5000);
  void* early_aligned = HighHeapAlloc::alloc(5000, 256);
  auto* migrating = static_cast<char*>(HighHeapAlloc::alloc(100, 16));
  std::memcpy(migrating, "moves up", 9);
  ASSERT_TRUE(hh::reserve().ok);
  EXPECT_FALSE(hh::contains(early));
  std::size_t in_use = mallinfo2().uordblks;
  ::operator delete(early, 5000);
  // uordblks counts the bytes in use in the C library's heap. A drop of at least 5000 shows that
  // the block really went back there and was not put on a high-heap list.
  EXPECT_LE(mallinfo2().uordblks + 5000, in_use);
  in_use = mallinfo2().uordblks;
  HighHeapAlloc::dealloc(early_aligned, 5000, 256);
  EXPECT_LE(mallinfo2().uordblks + 5000, in_use);
  // A resize moves a process-heap block into the high heap, even within its class.
  auto* moved = static_cast<char*>(HighHeapAlloc::realloc(migrating, 100, 16, 110));
  // 100 and 110 are the same class, but the shortcut of keeping the block holds only for blocks
  // already in the high heap.
  EXPECT_TRUE(hh::contains(moved));
  EXPECT_STREQ(moved, "moves up");
}

TEST(HighHeapAllocator, ProcessHeapServesUntilTheBaseIsPublished) {
  ASSERT_EQ(hh::base(), 0u);
  void* p = HighHeapAlloc::alloc(64, 16);
  void* a = HighHeapAlloc::alloc(64, 4096);
  auto* z = static_cast<unsigned char*>(HighHeapAlloc::alloc_zeroed(4000, 64));
  EXPECT_FALSE(hh::contains(p));
  EXPECT_EQ(addr(a) % 4096, 0u);
  EXPECT_EQ(addr(z) % 64, 0u);
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(z[i], 0);
  auto* r = static_cast<char*>(HighHeapAlloc::realloc(a, 64, 4096, 10000));
  // The resize must keep the 4096 alignment, which a plain C realloc does not promise.
  EXPECT_EQ(addr(r) % 4096, 0u);
  void* zero = HighHeapAlloc::realloc(p, 64, 16, 0);
  EXPECT_NE(zero, nullptr);  // the C library would free the block and return null here
  HighHeapAlloc::dealloc(zero, 0, 16);
  HighHeapAlloc::dealloc(r, 10000, 4096);
  HighHeapAlloc::dealloc(z, 4000, 64);
}

TEST(HighHeapAllocator, StrictServesOperatorNewFromTheHighHeap) {
  setenv("KELO_RELOC", "strict", 1);
  kelo_game::memmap::init();
  ASSERT_NE(hh::base(), 0u);
  auto* p = new char[100];
  EXPECT_TRUE(hh::contains(p));
  EXPECT_EQ(hh::block_class(p), 7u);
  // Kept as an integer because the pointer value must not be used after the delete.
  std::uintptr_t was = addr(p);
  delete[] p;  // unsized: the class comes from the heap's class map
  auto* q = new char[120];
  EXPECT_EQ(addr(q), was);
  delete[] q;
  // Library containers and strings land there too.
  std::vector<int> v(1000);
  // 500 characters are too long for the string's internal buffer, so the text has to be allocated.
  std::string s(500, 'x');
  EXPECT_TRUE(hh::contains(v.data()));
  EXPECT_TRUE(hh::contains(s.data()));
}

TEST_F(HighHeap, AThreadsLastFreedBlocksReturnWhenItEnds) {
  void* block = nullptr;
  std::thread([&] {
    block = hh::alloc(base_, 16, 500);
    hh::free(block, 16, 500);  // kept by this thread for its next request
    // 500, 300 and the 400 below are all class 9, so they compete for the same block.
    EXPECT_EQ(hh::alloc(base_, 16, 300), block);
    hh::free(block, 16, 300);
  }).join();
  // The block was never on this thread's own list; it can arrive here only because the ended
  // thread handed it back.
  EXPECT_EQ(hh::alloc(base_, 16, 400), block);
  // Blocks above 64 KiB are shared at once.
  void* big = nullptr;
  std::thread([&] {
    big = hh::alloc(base_, 16, 100000);
    hh::free(big, 16, 100000);
    EXPECT_EQ(hh::alloc(base_, 16, 70000), big);
    hh::free(big, 16, 70000);
    // The inner thread runs while the freeing thread is still alive, so the block cannot have come
    // from a hand-back at thread end. The three sizes are all class 17.
    std::thread([&] { EXPECT_EQ(hh::alloc(base_, 16, 90000), big); }).join();
  }).join();
}

TEST_F(HighHeap, ThreadsShareTheHeap) {
  constexpr int THREADS = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::uint64_t*> held;
      for (int i = 0; i < kRounds; ++i) {
        // Cycles through 16, 32, 64, 128 and 256 bytes, classes 4 to 8.
        std::size_t size = 16u << (i % 5);
        auto* p = static_cast<std::uint64_t*>(HighHeapAlloc::alloc(size, 16));
        // Thread and round together make the mark unique, so a block given to two holders at once
        // is overwritten and noticed. Even the smallest block, 16 bytes, has this second word.
        p[1] = static_cast<std::uint64_t>(t) << 32 | static_cast<unsigned>(i);
        held.push_back(p);
        if (held.size() > 32) {
          for (std::size_t k = 0; k < held.size(); ++k) {
            // Recovers the round in which held[k] was allocated, which gives both the expected
            // mark and the size to free with. At i = 32 there are 33 blocks, so idx is 32 - 32 + k
            // = k.
            std::size_t idx = static_cast<std::size_t>(i) - (held.size() - 1) + k;
            if (held[k][1] != (static_cast<std::uint64_t>(t) << 32 | idx)) ++bad;
            HighHeapAlloc::dealloc(held[k], 16u << (idx % 5), 16);
          }
          held.clear();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
