// The audio interpreter's guest accessors over relocated RDRAM and stack windows.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "kelo_game/memmap.h"
#include "kelo_platform/guest.h"
#include "kelo_platform/vaddr.h"
#include "kelo_sys/vm.h"

namespace {

using kelo_platform::os::stack::GuestFault;
using kelo_platform::os::stack::read_guest_32_bytes;
using kelo_platform::os::stack::write_guest_u16s;
namespace memmap = kelo_game::memmap;

constexpr std::uint64_t SLOT = 0x110000;

// RDRAM and a stack window at addresses of the system's choosing, registered as regions; slot 1's
// stack is live, slot 0's is not.
struct Windows {
  std::uint64_t rdram = 0, stacks = 0;
  Windows() {
    auto r = kelo_sys::vm::reserve_anywhere(memmap::RDRAM_SIZE);
    auto s = kelo_sys::vm::reserve_anywhere(memmap::STACK_WINDOW_SIZE);
    rdram = r.obtained;
    stacks = s.obtained;
    if (!rdram || !stacks) return;
    (void)kelo_sys::vm::commit(rdram, memmap::RDRAM_SIZE);
    (void)kelo_sys::vm::commit(stacks, 2 * SLOT);
    memmap::RDRAM_HOST = rdram;
    memmap::STACK_WINDOW = stacks;
    memmap::STACK_SLOTS[0].store(0b10);
    kelo_platform::vaddr::register_regions({{rdram, 0x80000000u, 0x800000u}, {stacks, 0x80800000u, 0x1F800000u}});
  }
};

const std::uint16_t SAMPLES[4] = {0x1111, 0x2222, 0x3333, 0x4444};

TEST(Guest, WritesReachRdramAndLiveStacksOnly) {
  Windows w;
  ASSERT_NE(w.rdram, 0u);
  GuestFault f;
  write_guest_u16s(f, 0x100, SAMPLES, 4);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(w.rdram + 0x100), SAMPLES, 8), 0);
  write_guest_u16s(f, 0x7FFFF8, SAMPLES, 4);  // ends exactly at RDRAM's end
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(w.rdram + 0x7FFFF8), SAMPLES, 8), 0);
  const std::uint32_t slot1_stack = 0x800000 + SLOT + 0x10000;  // physical address of slot 1's stack
  write_guest_u16s(f, slot1_stack + 0x20, SAMPLES, 4);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(w.stacks + SLOT + 0x10020), SAMPLES, 8), 0);
  EXPECT_FALSE(f.faulted);
}

TEST(Guest, RefusedWritesRecordTheFirstFaultOnly) {
  Windows w;
  ASSERT_NE(w.rdram, 0u);
  const struct {
    std::uint32_t address;
    std::uint64_t host_offset;  // where the bytes would have gone, from the stack window
  } refused[] = {
      {0x800000 + SLOT + 0x8000, SLOT + 0x8000},  // the lowest 64 KiB of a live slot
      {0x800000 + 0x20000, 0x20000},              // a slot whose stack is not live
      {0x800000 + 2 * SLOT - 4, 2 * SLOT - 4},    // across the end of a slot
  };
  for (const auto& r : refused) {
    GuestFault f;
    const auto* at = reinterpret_cast<const unsigned char*>(w.stacks + r.host_offset);
    const bool committed = r.host_offset + 8 <= 2 * SLOT;
    unsigned char before[8] = {};
    if (committed) std::memcpy(before, at, 8);
    write_guest_u16s(f, r.address, SAMPLES, 4);
    EXPECT_TRUE(f.faulted);
    EXPECT_EQ(f.address, r.address);
    EXPECT_EQ(f.length, 8u);
    if (committed) {
      EXPECT_EQ(std::memcmp(before, at, 8), 0);
    }
  }
  GuestFault f;
  write_guest_u16s(f, 0x7FFFFA, SAMPLES, 4);  // across the end of RDRAM
  write_guest_u16s(f, 0x800000 + 0x20000, SAMPLES, 2);
  EXPECT_TRUE(f.faulted);
  EXPECT_EQ(f.address, 0x7FFFFAu);
  EXPECT_EQ(f.length, 8u);
}

TEST(Guest, ReadsSeeRdramAndLiveStacksAndGiveZerosElsewhere) {
  Windows w;
  ASSERT_NE(w.rdram, 0u);
  for (int i = 0; i < 32; ++i) reinterpret_cast<unsigned char*>(w.rdram)[0x40 + i] = static_cast<unsigned char>(i);
  GuestFault f;
  const auto bytes = read_guest_32_bytes(f, 0x40);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], i);
  EXPECT_FALSE(f.faulted);

  std::memset(reinterpret_cast<void*>(w.stacks + SLOT + 0x10000), 0x5A, 32);
  const auto stack = read_guest_32_bytes(f, 0x800000 + SLOT + 0x10000);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(stack[i], 0x5A);
  EXPECT_FALSE(f.faulted);

  const auto zeros = read_guest_32_bytes(f, 0x800000 + 0x20000);
  EXPECT_EQ(zeros, (std::array<std::uint8_t, 32>{}));
  EXPECT_TRUE(f.faulted);
  EXPECT_EQ(f.address, 0x820000u);
  EXPECT_EQ(f.length, 32u);
}

}  // namespace
