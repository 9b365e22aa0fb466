// UVBT images: from a FORM walk, and COMM blocks on their own; every parsed image converts or fails
// cleanly.
#include "kelo_formats/uvbt.h"

namespace {

void convert(const kelo::Result<kelo_formats::uvbt::Uvbt>& u) {
  if (!u) return;
  auto img = u->to_rgba();
  if (img && img->rgba.size() != std::size_t(u->width) * u->height * 4) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  if (auto form = kelo_rom::form::walk(bytes, 0)) convert(kelo_formats::uvbt::parse(*form));
  convert(kelo_formats::uvbt::parse_comm(bytes));
  return 0;
}
