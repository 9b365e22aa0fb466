// RGBA8 pictures as PNG files (framebuffer dumps, reference images, the game host's shots): the one
// PNG writer of the program, and the reader of reference pictures.
#pragma once

#include "kelo_base/expected.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelo_gfx::renderer {

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top first, 4 * width bytes each
};

// Why a PNG file was not written: the file could not be created or put in its place (`opening`, with
// the system's error text), or the encoder or a later write failed (the encoder's text).
struct PngWriteError {
  bool opening = false;
  std::string text;
};

// Writes width x height tightly packed RGBA8 pixels (at least 4 * width * height bytes) as an 8-bit
// RGBA PNG at path: IHDR, the pixels deflated at level 6 with an adaptive filter per row, IEND, and
// no other chunk. The picture is written to a temporary file beside path and renamed over it.
kelo::Expected<void, PngWriteError> write_png_file(const std::string& path, std::span<const std::uint8_t> rgba,
                                                   std::uint32_t width, std::uint32_t height);
// The same for an image whose pixels are exactly 4 * width * height bytes; errors "writing {path}: ...".
kelo::Status write_png(const std::string& path, const RgbaImage& image);
// Reads a PNG of any colour type and depth as RGBA8.
kelo::Result<RgbaImage> read_png(const std::string& path);

}  // namespace kelo_gfx::renderer
