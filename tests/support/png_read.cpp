/*
 * Decodes a PNG through libpng's simplified API: the header gives the size, then the pixels are
 * converted to RGBA8.
 */
#include <png.h>

#include "support/program.h"

namespace kelo_test {

std::vector<std::uint8_t> read_png(const std::filesystem::path& path, std::uint32_t& width, std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  // Set only after a complete read, so a failure leaves the caller's values alone.
  width = image.width;
  height = image.height;
  return out;
}

}  // namespace kelo_test
