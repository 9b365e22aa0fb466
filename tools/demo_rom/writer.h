// Writers of the ROM's data formats for build-time tools: FORM containers, "GZIP" blocks, UVBT.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelo_tools {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::uint32_t v);
void put32(Bytes& out, std::uint32_t v);

struct Chunk {
  std::string tag;  // four characters
  Bytes payload;
};

// A plain block.
Chunk block(const std::string& tag, Bytes payload);
// A "GZIP" block standing for the block `tag` with `payload`, MIO0-compressed.
Chunk gzip_block(const std::string& tag, const Bytes& payload);
// A FORM container of the given type holding the blocks in order.
Bytes form(const std::string& type, const std::vector<Chunk>& blocks);

// One RGBA8 pixel.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

enum TexelFormat : std::uint16_t { RGBA = 0, YUV = 1, CI = 2, IA = 3, I = 4 };

struct UvbtSpec {
  std::uint16_t format = RGBA;
  std::uint16_t depth = 16;
  std::uint16_t width = 0, height = 0;
  std::uint16_t tile_width = 0, tile_height = 0;
};

// Encodes one pixel as a texel of the format (the value's low `depth` bits).
std::uint32_t encode_texel(std::uint16_t format, std::uint16_t depth, Rgba px);

// The payload of a UVBT "COMM" block for a picture given pixel by pixel: the header (stride =
// columns × tile width), the tiles' texels (rows past the right edge filled with texel 0, odd rows
// swapped where the reader undoes that) and zero padding up to a multiple of 8 bytes of texels.
Bytes uvbt_comm(const UvbtSpec& spec, const std::function<Rgba(int x, int y)>& pixel);

// The UVBT texels of a picture as the reader's RGBA conversion will give them back: each pixel
// passed through the format's precision (for checking what a built image decodes to).
Rgba quantise(std::uint16_t format, std::uint16_t depth, Rgba px);

}  // namespace kelo_tools
