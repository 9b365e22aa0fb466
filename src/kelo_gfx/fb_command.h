// The renderer commands the game host queues for each frame: draw a graphics task into a framebuffer,
// copy one framebuffer into another, draw a pixel-fill list over one. Addresses are console
// addresses, already masked to 29 bits.
#pragma once

#include "kelo_gfx/interp.h"

#include <cstdint>
#include <memory>
#include <variant>

namespace kelo_gfx {

using SharedDrawList = std::shared_ptr<const DrawList>;

struct FbCommand {
  struct Frame {
    std::uint32_t address = 0;
    SharedDrawList list;
  };
  struct Copy {
    std::uint32_t dest = 0;
    std::uint32_t source = 0;
  };
  struct Pixels {
    std::uint32_t address = 0;
    SharedDrawList list;
  };
  std::variant<Frame, Copy, Pixels> command;
};

}  // namespace kelo_gfx
