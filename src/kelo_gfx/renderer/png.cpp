/*
 * Turns RGBA8 pixels into PNG files and back with libpng. On the way out, libpng errors leave the
 * row writer by a long jump into encode, which returns them as text; write_png_file hands encode a
 * temporary file and renames it only after a successful close. write_png adds an exact size check
 * and folds both kinds of failure into one message. Reading uses libpng's simplified API, which
 * needs no jump and keeps its error text in its own struct.
 */
#include "kelo_gfx/renderer/png.h"

#include <fmt/format.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace kelo_gfx::renderer {

namespace {

struct EncodeError {
  std::string text;
};

// libpng requires that this handler not return, so the text is stored in encode's EncodeError
// before the jump.
void on_error(png_structp png, png_const_charp message) {
  static_cast<EncodeError*>(png_get_error_ptr(png))->text = message ? message : "unknown error";
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// Encodes into file; an empty result means success.
std::string encode(std::FILE* file, std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  // The rows below are read by pointer with no further check. A 2 x 3 picture needs 24 bytes;
  // surplus bytes are ignored.
  if (rgba.size() < static_cast<size_t>(width) * height * 4) return "image data shorter than width x height";
  EncodeError error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (!png) return "out of memory";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory";
  }
  // Returns 0 when first passed and non-zero after on_error jumps here. png and info are set
  // before this point and stay unchanged up to any jump, so both can still be destroyed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return error.text;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return {};
}

}  // namespace

kelo::Expected<void, PngWriteError> write_png_file(const std::string& path, std::span<const std::uint8_t> rgba,
                                                   std::uint32_t width, std::uint32_t height) {
  // Written beside the path and renamed over it, so that a reader never sees half a picture.
  const std::string temp = fmt::format("{}.tmp.{}", path, std::hash<std::thread::id>{}(std::this_thread::get_id()));
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) return kelo::unexpected(PngWriteError{true, std::strerror(errno)});
  std::string failure = encode(file, rgba, width, height);
  // Closing flushes buffered bytes, so a full disk may show up only here. The file is closed in
  // either case, and an earlier encoder message wins over this one.
  if (std::fclose(file) != 0 && failure.empty()) failure = std::strerror(errno);
  if (!failure.empty()) {
    std::remove(temp.c_str());
    return kelo::unexpected(PngWriteError{false, std::move(failure)});
  }
  // The path itself cannot take the file (a folder stands there, say): reported as a failed creation.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    // The error text is taken before std::remove, which may change errno.
    PngWriteError error{true, std::strerror(errno)};
    std::remove(temp.c_str());
    return kelo::unexpected(std::move(error));
  }
  return {};
}

kelo::Status write_png(const std::string& path, const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4) {
    return kelo::unexpected(fmt::format("writing {}: the picture is {} x {} with {} bytes", path, image.width,
                                        image.height, image.rgba.size()));
  }
  if (auto w = write_png_file(path, image.rgba, image.width, image.height); !w)
    return kelo::unexpected(fmt::format("writing {}: {}", path, w.error().text));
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
  // A row stride of 0 means tightly packed rows, top first, which matches the size reserved above.
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return kelo::unexpected(fmt::format("reading {}: {}", path, png.message));
  }
  return out;
}

}  // namespace kelo_gfx::renderer
