// MIO0 decompression of arbitrary data.
#include <cstring>

#include "kelo_rom/mio0.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = kelo_rom::mio0::decompress({data, size});
  if (r) {
    // The big-endian output length; reading it relies on decompress refusing input under 8 bytes.
    // Bytes 00 01 00 00 mean 65536.
    const std::uint32_t d =
        std::uint32_t(data[4]) << 24 | std::uint32_t(data[5]) << 16 | std::uint32_t(data[6]) << 8 | data[7];
    if (r->size() != d) __builtin_trap();
  }
  return 0;
}
