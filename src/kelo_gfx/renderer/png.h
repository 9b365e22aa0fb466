// RGBA8 pictures as PNG files (framebuffer dumps, reference images).
#pragma once

#include "kelo_base/expected.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelo_gfx::renderer {

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top first, 4 * width bytes each
};

// Writes width x height RGBA8 pixels as an 8-bit RGBA PNG at path.
kelo::Status write_png(const std::string& path, const RgbaImage& image);
// Reads a PNG of any colour type and depth as RGBA8.
kelo::Result<RgbaImage> read_png(const std::string& path);

}  // namespace kelo_gfx::renderer
