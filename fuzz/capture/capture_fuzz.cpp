// Arbitrary bytes as a capture file: the reader either refuses them or gives a record that writes
// back to the same bytes (the interpreter fuzz target covers what a replay then reads).
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelo_gfx/capture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = kelo_gfx::capture::decode(std::span<const std::uint8_t>(data, size));
  if (!record) return 0;
  const std::vector<std::uint8_t> again = kelo_gfx::capture::encode(*record);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  return 0;
}
