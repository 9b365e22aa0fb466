// Saves without pause through the game's EEPROM entry, each save a whole image of one repeated byte,
// until it is killed. With the argument "once" it makes one save and exits.
#include "kelo_platform/eeprom.h"

#include <cstdint>
#include <cstring>

int main(int argc, char** argv) {
  const bool once = argc > 1 && std::strcmp(argv[1], "once") == 0;
  static uint8_t image[2048];
  for (uint32_t i = 1;; ++i) {
    std::memset(image, static_cast<int>(i & 0xFF), sizeof image);
    if (osEepromLongWrite(nullptr, 0, image, sizeof image) != 0) return 1;
    if (once) return 0;
  }
}
