// The kit reader over arbitrary bytes: an accepted block has only safe paths and is written back by
// the packer's writer byte for byte.
#include "kelo_cbuild/kit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto kit = kelo_cbuild::ops::read_kit(data, size);
  if (!kit) return 0;
  for (const auto& e : *kit) {
    if (e.path.find("..") != std::string_view::npos || e.path.find('\\') != std::string_view::npos ||
        e.path.starts_with('/')) {
      std::abort();
    }
  }
  const auto block = kelo_cbuild::ops::write_kit(*kit);
  if (block.size() != size || !std::equal(block.begin(), block.end(), data)) std::abort();
  return 0;
}
