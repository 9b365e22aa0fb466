// Arbitrary command lists over a DMEM and a small RAM image: every command must complete.
#include <cstring>
#include <vector>

#include "kelo_audio/abi.h"

namespace {
struct Ram : kelo_audio::abi::GameMemory {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0x5A);
  bool read(uint32_t a, std::span<uint8_t> out) override {
    if (uint64_t{a} + out.size() > bytes.size()) return false;
    std::memcpy(out.data(), bytes.data() + a, out.size());
    return true;
  }
  bool write(uint32_t a, std::span<const uint8_t> in) override {
    if (uint64_t{a} + in.size() > bytes.size()) return false;
    std::memcpy(bytes.data() + a, in.data(), in.size());
    return true;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelo_audio::abi::Interp in;
  in.meter.emplace();
  Ram ram;
  // Keep opcodes mostly in range so that the interesting commands are reached often.
  std::vector<uint8_t> list(data, data + size);
  for (size_t i = 3; i < list.size(); i += 8) list[i] &= 0x0F;
  in.run_task(list.data(), static_cast<uint32_t>(list.size()), ram, [](auto...) {});
  return 0;
}
