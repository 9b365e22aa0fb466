#include "kelo_gfx/renderer/png.h"

#include <fmt/format.h>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kelo_gfx::renderer {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

kelo::Status write_png(const std::string& path, const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4) {
    return kelo::unexpected(fmt::format("writing {}: the picture is {} x {} with {} bytes", path, image.width,
                                        image.height, image.rgba.size()));
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return kelo::unexpected(fmt::format("writing {}: {}", path, std::strerror(errno)));
  if (!png_image_write_to_stdio(&png, f.get(), 0, image.rgba.data(), 0, nullptr)) {
    return kelo::unexpected(fmt::format("writing {}: {}", path, png.message));
  }
  if (std::fflush(f.get()) != 0) return kelo::unexpected(fmt::format("writing {}: {}", path, std::strerror(errno)));
  return {};
}

kelo::Result<RgbaImage> read_png(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    return kelo::unexpected(fmt::format("reading {}: {}", path, png.message));
  }
  png.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = png.width;
  out.height = png.height;
  out.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return kelo::unexpected(fmt::format("reading {}: {}", path, png.message));
  }
  return out;
}

}  // namespace kelo_gfx::renderer
