// Arbitrary bytes as a capture file: the reader either refuses them or gives a record that writes
// back to the same bytes; a record is replayed (bounded by the command limit) without crashing.
#include <spdlog/spdlog.h>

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
  // Replaying needs a list that ends: only small records (a few pages) are interpreted.
  if (size <= 3 * 4104 + 64) {
    kelo_gfx::interp::Interp interp;
    interp.wide_bracketed = record->wide_bracketed;
    kelo_gfx::capture::CapturedMemory memory(*record);
    (void)kelo_gfx::interp::build_draw_list(interp, memory, record->start);
  }
  return 0;
}
