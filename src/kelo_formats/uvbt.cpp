/*
 * Turns the COMM block of a UVBT form into an RGBA picture. Parsing checks the header against the
 * bytes present and derives the tile list from it; to_rgba then undoes the odd-row swap on a copy
 * of the pixels and decodes tile by tile. The deinterleave step uses the tile offsets without
 * bounds checks of its own, so it relies on tiles and pixels staying as parse_comm left them.
 */
#include "kelo_formats/uvbt.h"

#include <fmt/format.h>

#include <algorithm>

#include "kelo_formats/tmem.h"

namespace kelo_formats::uvbt {
namespace {

constexpr const char* NAME = "UVBT COMM";

}  // namespace

kelo::Result<Uvbt> parse(const kelo_rom::form::Form& form) {
  if (form.type != kelo_rom::form::Tag::of("UVBT")) {
    return kelo::unexpected(fmt::format("not a UVBT file ({})", form.type.str()));
  }
  const kelo_rom::form::Block* comm = form.find(kelo_rom::form::Tag::of("COMM"));
  if (!comm) return kelo::unexpected(std::string("UVBT without COMM block"));
  return parse_comm(comm->data);
}

kelo::Result<Uvbt> parse_comm(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  std::uint16_t h[7];
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t o = 2 * i;
    // Checked per word, so the message gives the first missing one: a 5-byte block fails at 0x4.
    if (o + 2 > n) return kelo::unexpected(fmt::format("{} truncated at {:#x}+{}", NAME, o, 2));
    h[i] = std::uint16_t(b[o] << 8 | b[o + 1]);
  }
  Uvbt u;
  u.format = h[0];
  u.depth = h[1];
  u.width = h[2];
  u.stride = h[3];
  u.height = h[4];
  u.tile_width = h[5];
  u.tile_height = h[6];
  // Besides refusing odd depths, this keeps the later divisions by depth and tile size from
  // dividing by zero.
  const bool depth_ok = u.depth == 4 || u.depth == 8 || u.depth == 16 || u.depth == 32;
  if (!depth_ok || u.tile_width == 0 || u.tile_height == 0) {
    return kelo::unexpected(fmt::format("bad UVBT header: depth {}, tile {}x{}", u.depth, u.tile_width, u.tile_height));
  }
  // Widened first because the product can pass 32 bits. The stride counts texels, not bytes.
  const std::uint64_t p = std::uint64_t(u.stride) * u.depth * u.height / 8;
  // The header loop has already proved n >= 14, so the subtraction cannot wrap.
  if (n - 14 < p) return kelo::unexpected(fmt::format("{} truncated at {:#x}+{}", NAME, 14, p));
  u.pixels.assign(b.begin() + 14, b.begin() + 14 + std::ptrdiff_t(p));
  const std::uint64_t rest = n - 14 - p;
  const bool zeros = std::all_of(b.begin() + 14 + std::ptrdiff_t(p), b.end(), [](std::uint8_t v) { return v == 0; });
  if (rest > 7 || !zeros) return kelo::unexpected(fmt::format("{}: {} unexpected trailing bytes", NAME, rest));

  // Rounds up, so a partial tile counts: width 100 with 32-wide tiles gives 4 columns. A width of
  // 0 gives none.
  const std::uint32_t cols = (u.width + u.tile_width - 1u) / u.tile_width;
  const std::uint32_t rows = (u.height + u.tile_height - 1u) / u.tile_height;
  // The tiles' bytes and count are checked before the list is built: a header of a few bytes may
  // describe billions of tiles.
  const auto block_bytes = [&](std::uint32_t h) { return std::uint64_t(u.tile_width) * u.depth * h / 8; };
  const std::uint32_t last_height = u.height % u.tile_height ? u.height % u.tile_height : u.tile_height;
  // Uses the same per-tile rounding as the offsets below, so the last block ends exactly at need.
  // For 100x70 at 16 bits in 32x32 tiles: 4 * (2 * 2048 + 384) = 17920 bytes, which stride 128
  // supplies and stride 100 (14000) does not. Zero rows are split off because rows - 1 would wrap.
  const std::uint64_t need =
      rows == 0 ? 0 : cols * ((rows - 1) * block_bytes(u.tile_height) + block_bytes(last_height));
  if (need > p) return kelo::unexpected(fmt::format("tiles need {} bytes, have {}", need, p));
  // Blocks of less than a byte (4-bit texels, one per tile) take no room: count the texels instead.
  const std::uint64_t count = std::uint64_t(cols) * rows;
  const std::uint64_t texels = std::max<std::uint64_t>(p * 8 / u.depth, 1);
  if (count > texels)
    return kelo::unexpected(fmt::format("{} tiles, more than the {} texels of the pixel data", count, texels));
  std::uint64_t offset = 0;
  u.tiles.reserve(std::size_t(count));
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      UvbtTile t;
      t.offset = offset;
      t.x = std::uint16_t(c * u.tile_width);
      t.y = std::uint16_t(r * u.tile_height);
      t.width = u.tile_width;
      // Only the visible width shrinks (100 - 96 = 4 texels); the stored rows keep the full tile
      // width.
      if (c == cols - 1 && u.width % u.tile_width) t.width = std::uint16_t(u.width - u.tile_width * (cols - 1));
      t.height = u.tile_height;
      if (r == rows - 1 && u.height % u.tile_height) t.height = std::uint16_t(u.height % u.tile_height);
      offset += std::uint64_t(u.tile_width) * u.depth * t.height / 8;
      u.tiles.push_back(t);
    }
  }
  return u;
}

std::vector<std::uint8_t> Uvbt::deinterleave() const {
  if (((format & 7) == 0 && depth != 16) || (std::uint32_t(tile_width) * depth) % 64 != 0) return pixels;
  std::vector<std::uint8_t> out = pixels;
  const std::size_t row_bytes = std::size_t(tile_width) * depth / 8;
  for (const UvbtTile& t : tiles) {
    // Odd rows are counted from the tile's own top, not the picture's.
    for (std::size_t i = 1; i < t.height; i += 2) {
      std::uint8_t* row = out.data() + t.offset + i * row_bytes;
      // Exchanges the two 4-byte halves of each 8-byte word.
      for (std::size_t g = 0; g + 8 <= row_bytes; g += 8) std::swap_ranges(row + g, row + g + 4, row + g + 4);
    }
  }
  return out;
}

kelo::Result<TextureImage> Uvbt::to_rgba() const {
  TextureImage img;
  img.width = width;
  img.height = height;
  img.rgba.assign(std::size_t(width) * height * 4, 0);
  const std::vector<std::uint8_t> data = deinterleave();
  // Format values 6 and 7 are decoded as 5, while the error below prints the unmasked word.
  const std::uint8_t f = std::uint8_t(std::min(format & 7, 5));
  const std::uint8_t s = depth == 4 ? 0 : depth == 8 ? 1 : depth == 16 ? 2 : 3;
  for (const UvbtTile& t : tiles) {
    const std::span<const std::uint8_t> bytes = std::span<const std::uint8_t>(data).subspan(t.offset);
    for (std::size_t i = 0; i < t.height; ++i) {
      for (std::size_t j = 0; j < t.width; ++j) {
        // Steps by tile_width, not t.width, to skip the padding texels in last-column tiles.
        auto texel = tmem::texel_rgba(f, s, bytes, i * tile_width + j);
        if (!texel) return kelo::unexpected(fmt::format("unsupported blit format {}/{}", format, depth));
        const std::size_t at = 4 * ((t.y + i) * std::size_t(width) + t.x + j);
        std::copy(texel->begin(), texel->end(), img.rgba.begin() + std::ptrdiff_t(at));
      }
    }
  }
  return img;
}

}  // namespace kelo_formats::uvbt
