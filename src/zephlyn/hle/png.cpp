// The game host's PNG shots: the renderer's PNG writer, with the folders made and the outcome reported.
#include "zephlyn/hle/hle.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "kelo_gfx/renderer/png.h"

namespace zephlyn::hle {

void write_png(const std::string& path, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);  // a failure shows when the file is created
  }
  if (auto w = kelo_gfx::renderer::write_png_file(path, rgba, width, height); !w) {
    const std::string line = w.error().opening ? fmt::format("[hle] could not write {}: {}\n", path, w.error().text)
                                               : fmt::format("[hle] PNG {}: {}\n", path, w.error().text);
    std::fputs(line.c_str(), stderr);
    return;
  }
  std::fputs(fmt::format("[hle] wrote {}\n", path).c_str(), stdout);
  std::fflush(stdout);
}

void window_shot(kelo_gfx::gl::Device& device, const kelo_gfx::gl::Texture& texture, const std::string& path) {
  const std::vector<uint8_t> rgba = device.readback(texture);
  write_png(path, rgba, texture.width, texture.height);
}

}  // namespace zephlyn::hle
