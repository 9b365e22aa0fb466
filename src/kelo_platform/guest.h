// Bounds-tested access to game memory at physical RAM addresses (a vaddr less 0x80000000), for the
// audio command interpreter. Writes may reach RDRAM and the stacks of live game threads; reads also
// the executable and module images. A refused access writes nothing or reads zeros, and the first
// one is recorded in the caller's GuestFault.
#pragma once

#include <array>
#include <cstdint>

namespace kelo_platform::os::stack {

struct GuestFault {
  bool faulted = false;
  std::uint32_t address = 0;  // the address the caller passed
  std::uint64_t length = 0;   // bytes
};

void write_guest_u16s(GuestFault& fault, std::uint32_t address, const std::uint16_t* src, std::uint64_t n);
std::array<std::uint8_t, 32> read_guest_32_bytes(GuestFault& fault, std::uint32_t address);

}  // namespace kelo_platform::os::stack
