// One decoded texture image: RGBA8 texels, rows top to bottom. Shared read-only (by reference count)
// between the texture cache, draw lists, the renderer, texture packs and the UVBT reader.
#pragma once

#include <cstdint>
#include <vector>

namespace kelo_formats {

struct TextureImage {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes: R, G, B, A per texel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace kelo_formats
