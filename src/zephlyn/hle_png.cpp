// PNG files of RGBA8 images through libpng.
#include "zephlyn/hle.h"

#include <fmt/format.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace zephlyn::hle {

namespace {

// Lives on encode's stack; libpng passes its address back through the error pointer, so on_error
// can fill it.
struct PngError {
  std::string text;
};

// libpng requires that an error handler does not return, so this jumps back to the setjmp in
// encode. The text is stored first because the jump itself carries only the value 1.
void on_error(png_structp png, png_const_charp message) {
  static_cast<PngError*>(png_get_error_ptr(png))->text = message ? message : "unknown error";
  png_longjmp(png, 1);
}
// An empty handler replaces libpng's default one, which prints warnings to stderr.
void on_warning(png_structp, png_const_charp) {}

// Encodes into file; an empty result means success.
std::string encode(std::FILE* file, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  // Widening to size_t before multiplying keeps large sizes right: 65536 x 65536 would wrap to 0
  // in 32 bits. Longer data passes, and the surplus is not written.
  if (rgba.size() < static_cast<size_t>(width) * height * 4) return "image data shorter than width x height";
  PngError error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (!png) return "out of memory";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory";
  }
  // The first pass returns 0 and goes on; an error in a later libpng call comes back here with 1.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return error.text;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return {};
}

}  // namespace

void write_png(const std::string& path, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);  // a failure shows when the file is created
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fputs(fmt::format("[hle] could not write {}: {}\n", path, std::strerror(errno)).c_str(), stderr);
    return;
  }
  std::string failure = encode(file, rgba, width, height);
  // The close flushes buffered bytes, so a full disk may show only here. It runs after a failed
  // encode too, but the encoder's message then wins.
  if (std::fclose(file) != 0 && failure.empty()) failure = std::strerror(errno);
  if (!failure.empty()) {
    std::fputs(fmt::format("[hle] PNG {}: {}\n", path, failure).c_str(), stderr);
    return;
  }
  std::fputs(fmt::format("[hle] wrote {}\n", path).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace zephlyn::hle
