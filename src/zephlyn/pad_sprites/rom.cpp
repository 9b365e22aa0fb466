// The process-wide controller sprites, read once from the loaded ROM (see pad_sprites.h).
#include "zephlyn/pad_sprites/pad_sprites.h"

#include "kelo_base/panic.h"
#include "kelo_platform/pi_rom.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

namespace zephlyn::pad_sprites {

const PadSprites* pad_sprites() {
  static std::mutex lock;
  static bool settled = false;
  static std::optional<PadSprites> sprites;
  std::lock_guard g(lock);
  if (settled) return sprites ? &*sprites : nullptr;
  const auto rom = kelo_platform::pi::rom_image();
  if (!rom) return nullptr;  // tried again once the ROM is loaded
  settled = true;
  auto read = rom_sprites(*rom);
  if (!read) {
    fmt::print(stderr, "pad art: game controller sprites unavailable: {}\n", read.error().text());
    return nullptr;
  }
  sprites = std::move(*read);
  return &*sprites;
}

Image compose(uint32_t px, std::optional<std::string_view> slot, uint8_t r, uint8_t g, uint8_t b) {
  const PadSprites* sprites = pad_sprites();
  if (!sprites) kelo::panic("compose: the controller sprites are unavailable");
  return compose(*sprites, px, slot, r, g, b);
}

}  // namespace zephlyn::pad_sprites
