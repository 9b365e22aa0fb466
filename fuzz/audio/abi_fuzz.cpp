// Arbitrary command lists over a DMEM and a small RAM image: every command must complete.
#include <vector>

#include "kelo_audio/abi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelo_audio::abi::Interp in;
  in.meter.emplace();
  kelo_audio::abi::ByteGameMemory ram(0x10000, 0x5A);
  // Keep opcodes mostly in range so that the interesting commands are reached often.
  std::vector<uint8_t> list(data, data + size);
  for (size_t i = 3; i < list.size(); i += 8) list[i] &= 0x0F;
  in.run_task(list.data(), static_cast<uint32_t>(list.size()), ram, [](auto...) {});
  return 0;
}
