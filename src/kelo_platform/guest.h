// What of the C code's memory the host may touch, and bounds-tested access to game memory at physical
// RAM addresses (a vaddr less 0x80000000) for the audio command interpreter. Writes may reach RDRAM and the stacks of
// live game threads; reads also the executable and module images. A refused access writes nothing or reads zeros, and
// the first one is recorded in the caller's GuestFault.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace kelo_platform::os::stack {

// [start, end) of a loaded image.
struct ImageRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
// The executable's own loaded image, from the linker's __executable_start and _end.
ImageRange exe_image();

// The loaded game module's image range: the module loader sets it once the module is in place.
void set_module_range(std::uint64_t start, std::uint64_t end);
std::optional<std::pair<std::uint64_t, std::uint64_t>> module_range();

// May the host read or write the C code's data at [p, p + len)? True inside a live stack slot's
// usable part, inside the executable's image or inside the loaded module. RDRAM is not included.
bool is_c_visible(std::uint64_t p, std::uint64_t len);

struct GuestFault {
  bool faulted = false;
  std::uint32_t address = 0;  // the address the caller passed
  std::uint64_t length = 0;   // bytes
};

void write_guest_u16s(GuestFault& fault, std::uint32_t address, const std::uint16_t* src, std::uint64_t n);
std::array<std::uint8_t, 32> read_guest_32_bytes(GuestFault& fault, std::uint32_t address);

}  // namespace kelo_platform::os::stack
