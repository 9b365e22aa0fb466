// Arbitrary bytes as the ROM's file index and the files after it: the controller-sprite reader never
// crashes, and the sprites it accepts compose into a picture of the canvas's size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zephlyn/pad_sprites/pad_sprites.h"

using namespace zephlyn::pad_sprites;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<std::uint8_t> rom(INDEX_OFFSET + size);
  std::copy(data, data + size, rom.begin() + INDEX_OFFSET);
  auto sprites = rom_sprites(rom);
  if (!sprites) return 0;
  const Image img = compose(*sprites, 90, "STICK_UP", 10, 200, 30);
  if (img.width != CANVAS_WIDTH * 2 || img.height != CANVAS_HEIGHT * 2 || img.rgba.size() != img.width * img.height * 4)
    __builtin_trap();
  return 0;
}
