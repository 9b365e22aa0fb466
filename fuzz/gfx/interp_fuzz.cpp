// Arbitrary bytes as a display list over a byte-array memory: the interpreter must never crash,
// whatever the commands, addresses, loads and tiles say.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelo_gfx/interp.h"
#include "kelo_gfx/memory.h"

namespace {
constexpr std::uint64_t FUZZ_COMMAND_LIMIT = 10'000;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);  // warnings are expected and would only slow the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kelo_gfx::interp::Interp interp;  // kept state (texture cache, warnings) carries across inputs
  // the bytes, then (8-byte aligned) an end of list, so that a list that runs straight off the input
  // ends there instead of executing zeros up to the command limit; loops still reach the limit
  std::vector<std::uint8_t> image(data, data + size);
  image.resize((image.size() + 7) / 8 * 8, 0);
  image.insert(image.end(), {0xB8, 0, 0, 0, 0, 0, 0, 0});
  kelo_gfx::memory::ByteMemory memory(std::move(image));
  interp.wide_bracketed = size > 0 && (data[0] & 1);
  // Far above what an input of a few kilobytes runs without looping; a loop ends here in well under a
  // millisecond instead of after the program's millions of commands.
  interp.command_limit = FUZZ_COMMAND_LIMIT;
  const kelo_gfx::DrawList list = kelo_gfx::interp::build_draw_list(interp, memory, 0);
  // every draw must lie inside the vertex array and every referenced texture must be registered
  for (const kelo_gfx::Draw& d : list.draws) {
    if (std::size_t{d.first} + d.count > list.vertices.size() || d.count % 3 != 0) __builtin_trap();
    for (const kelo_gfx::TextureRef* r : {&d.tex0, &d.tex1}) {
      if (r->present() && !list.textures.contains(r->key) && !list.chains.contains(r->key)) __builtin_trap();
    }
  }
  // the same bytes as pixel indices of a fill
  std::vector<std::uint32_t> indices;
  for (std::size_t i = 0; i + 4 <= size && indices.size() < 256; i += 4)
    indices.push_back(std::uint32_t{data[i]} << 24 | std::uint32_t{data[i + 1]} << 16 |
                      std::uint32_t{data[i + 2]} << 8 | data[i + 3]);
  std::vector<std::uint8_t> bytes;
  const std::uint32_t start = kelo_gfx::pixel_fill_list(bytes, 0x80100000u, indices, 0xF801);
  kelo_gfx::memory::ByteMemory fill(std::move(bytes));
  static kelo_gfx::interp::Interp fill_interp;
  fill_interp.command_limit = FUZZ_COMMAND_LIMIT;
  kelo_gfx::interp::build_draw_list(fill_interp, fill, start);
  return 0;
}
