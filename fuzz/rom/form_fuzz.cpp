// FORM walks at the start of the data and at an offset taken from its first byte.
#include "kelo_rom/form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto r = kelo_rom::form::walk(bytes, 0);
  if (r) {
    for (const auto& b : r->blocks)
      if (b.size != b.data.size()) __builtin_trap();
  }
  if (size) (void)kelo_rom::form::walk(bytes, data[0]);
  return 0;
}
