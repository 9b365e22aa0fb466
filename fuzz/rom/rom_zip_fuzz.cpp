// The zip branch on arbitrary archives held in memory.
#include "kelo_rom/rom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = kelo_rom::read_zip_bytes("fuzz.zip", {data, size});
  if (r && (r->size() < kelo_rom::MIN_ROM_SIZE || r->size() > kelo_rom::MAX_ROM_SIZE)) __builtin_trap();
  return 0;
}
