/*
 * Builds the bytes of tagged containers and tiled pictures, high byte first. A payload becomes a
 * Chunk through block or gzip_block, and form then writes the chunks in order behind a type tag.
 * uvbt_comm makes such a payload from a pixel callback, passing each pixel inside the picture
 * through encode_texel. quantise uses the same encoder and widens the result again, so the cases
 * of the two switches must stay in step. The functions share no state and report bad input by
 * throwing.
 */
#include "writer.h"

#include <stdexcept>

#include "mio0_encode.h"

namespace kelo_tools {

// Only the low 16 bits are kept: 0x12345 is written as 23 45.
void put16(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

void put32(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 24));
  out.push_back(std::uint8_t(v >> 16));
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

static void put_tag(Bytes& out, const std::string& tag) {
  // Checked before anything is appended, since a tag of another length would shift every field
  // after it.
  if (tag.size() != 4) throw std::invalid_argument("tag must have four characters: " + tag);
  out.insert(out.end(), tag.begin(), tag.end());
}

// The tag's length is not checked here but when form writes it.
Chunk block(const std::string& tag, Bytes payload) { return Chunk{tag, std::move(payload)}; }

Chunk gzip_block(const std::string& tag, const Bytes& payload) {
  Bytes out;
  put_tag(out, tag);
  // The size before compression; form adds the compressed block's own size.
  put32(out, std::uint32_t(payload.size()));
  const Bytes packed = mio0_compress(payload);
  out.insert(out.end(), packed.begin(), packed.end());
  return Chunk{"GZIP", std::move(out)};
}

Bytes form(const std::string& type, const std::vector<Chunk>& blocks) {
  Bytes body;
  put_tag(body, type);
  for (const Chunk& c : blocks) {
    put_tag(body, c.tag);
    put32(body, std::uint32_t(c.payload.size()));
    body.insert(body.end(), c.payload.begin(), c.payload.end());
  }
  Bytes out;
  put_tag(out, "FORM");
  // Counts the type tag and the block headers but not these first 8 bytes: one block of 5 bytes
  // gives 4 + 8 + 5 = 17.
  put32(out, std::uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The weights add up to 256 and 128 rounds to nearest, so white gives 65408 >> 8 = 255 and the
// result always fits a byte.
static std::uint8_t intensity(Rgba p) { return std::uint8_t((p.r * 77 + p.g * 150 + p.b * 29 + 128) >> 8); }

std::uint32_t encode_texel(std::uint16_t format, std::uint16_t depth, Rgba p) {
  switch ((format & 7) << 8 | depth) {
    case RGBA << 8 | 16:
      return std::uint32_t(p.r >> 3) << 11 | std::uint32_t(p.g >> 3) << 6 | std::uint32_t(p.b >> 3) << 1 |
             (p.a >= 128 ? 1u : 0u);
    case RGBA << 8 | 32: return std::uint32_t(p.r) << 24 | std::uint32_t(p.g) << 16 | std::uint32_t(p.b) << 8 | p.a;
    case IA << 8 | 16: return std::uint32_t(intensity(p)) << 8 | p.a;
    case IA << 8 | 8: return std::uint32_t(intensity(p) >> 4) << 4 | (p.a >> 4);
    case IA << 8 | 4: return std::uint32_t(intensity(p) >> 5) << 1 | (p.a >= 128 ? 1u : 0u);
    case I << 8 | 8: return intensity(p);
    case I << 8 | 4: return intensity(p) >> 4;
    default: throw std::invalid_argument("no encoder for this texel format");
  }
}

Rgba quantise(std::uint16_t format, std::uint16_t depth, Rgba p) {
  const std::uint32_t v = encode_texel(format, depth, p);
  // Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7 =
  // 255, 16 gives 132.
  auto x5 = [](std::uint32_t c) { return std::uint8_t((c << 3) | (c >> 2)); };
  switch ((format & 7) << 8 | depth) {
    case RGBA << 8 | 16: return {x5(v >> 11), x5((v >> 6) & 31), x5((v >> 1) & 31), std::uint8_t(v & 1 ? 255 : 0)};
    case RGBA << 8 | 32: return p;
    case IA << 8 | 16: return {std::uint8_t(v >> 8), std::uint8_t(v >> 8), std::uint8_t(v >> 8), std::uint8_t(v)};
    case IA << 8 | 8: {
      const std::uint8_t i = std::uint8_t((v >> 4) * 17), a = std::uint8_t((v & 15) * 17);
      return {i, i, i, a};
    }
    case IA << 8 | 4: {
      const std::uint32_t i3 = v >> 1;
      // Three bits repeated to fill eight: 5 gives 160 | 20 | 2 = 182, 7 gives 255.
      const std::uint8_t i = std::uint8_t((i3 << 5) | (i3 << 2) | (i3 >> 1));
      return {i, i, i, std::uint8_t(v & 1 ? 255 : 0)};
    }
    case I << 8 | 8: return {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)};
    case I << 8 | 4: {
      const std::uint8_t i = std::uint8_t(v * 17);
      return {i, i, i, i};
    }
    default: throw std::invalid_argument("no encoder for this texel format");
  }
}

Bytes uvbt_comm(const UvbtSpec& s, const std::function<Rgba(int, int)>& pixel) {
  if (s.tile_width == 0 || s.tile_height == 0) throw std::invalid_argument("tile size 0");
  // Rounded up, so a width of 40 with 32-wide tiles takes 2 columns and a stride of 64.
  const int cols = (s.width + s.tile_width - 1) / s.tile_width;
  const int rows = (s.height + s.tile_height - 1) / s.tile_height;
  const std::uint16_t stride = std::uint16_t(cols * s.tile_width);
  // RGBA is swapped at 16 bits only, and a tile row must fill whole 8-byte groups: 32 texels of 4
  // bits do, 8 texels do not.
  const bool swapped = !((s.format & 7) == RGBA && s.depth != 16) && (s.tile_width * s.depth) % 64 == 0;

  Bytes texels;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // The last tile row keeps only the rows left over (height 40 with 32-high tiles gives 8), so
      // y never passes the picture's bottom.
      const int h = (r == rows - 1 && s.height % s.tile_height) ? s.height % s.tile_height : s.tile_height;
      // Tile block: h rows of tile_width texels, packed by texel number (4-bit texels high nibble first).
      const std::size_t bits = std::size_t(s.tile_width) * s.depth * h;
      Bytes blk((bits + 7) / 8, 0);
      for (int i = 0; i < h; ++i) {
        for (int j = 0; j < s.tile_width; ++j) {
          const int x = c * s.tile_width + j, y = r * s.tile_height + i;
          // The callback is asked tile by tile, not line by line across the picture, and never for
          // x past the right edge.
          const std::uint32_t t = x < s.width ? encode_texel(s.format, s.depth, pixel(x, y)) : 0;
          const std::size_t k = std::size_t(i) * s.tile_width + j;
          switch (s.depth) {
            // Needs the zero-filled block, as two texels share a byte. Rows are not byte-aligned:
            // in a 3-wide tile the second row starts at k = 3, the low half of byte 1.
            case 4: blk[k / 2] |= std::uint8_t(k % 2 ? t : t << 4); break;
            case 8: blk[k] = std::uint8_t(t); break;
            case 16:
              blk[2 * k] = std::uint8_t(t >> 8);
              blk[2 * k + 1] = std::uint8_t(t);
              break;
            case 32:
              for (int b = 0; b < 4; ++b) blk[4 * k + b] = std::uint8_t(t >> (24 - 8 * b));
              break;
          }
        }
      }
      blk.resize(bits / 8);  // the reader sizes a block rounded down
      if (swapped) {
        const std::size_t row_bytes = std::size_t(s.tile_width) * s.depth / 8;
        // Odd rows are counted from the top of each tile; bytes 0 to 7 of a group become 4 5 6 7 0
        // 1 2 3.
        for (int i = 1; i < h; i += 2) {
          std::uint8_t* row = blk.data() + i * row_bytes;
          for (std::size_t g = 0; g + 8 <= row_bytes; g += 8)
            for (int b = 0; b < 4; ++b) std::swap(row[g + b], row[g + 4 + b]);
        }
      }
      texels.insert(texels.end(), blk.begin(), blk.end());
    }
  }
  const std::size_t pixel_bytes = std::size_t(stride) * s.depth * s.height / 8;
  // Reached when the stride wrapped at 16 bits: width 65535 with 32-wide tiles needs 65536, which
  // is stored as 0.
  if (texels.size() > pixel_bytes) throw std::logic_error("UVBT tiles larger than the pixel data");
  // Makes up for tiles rounded down: two 3 by 3 tiles of 4-bit texels give 4 + 4 bytes, while the
  // whole picture counts 9.
  texels.resize(pixel_bytes, 0);

  Bytes out;
  // These seven fields are the 14 bytes that the padding loop below subtracts, so the two must
  // change together.
  put16(out, s.format);
  put16(out, s.depth);
  put16(out, s.width);
  put16(out, stride);
  put16(out, s.height);
  put16(out, s.tile_width);
  put16(out, s.tile_height);
  out.insert(out.end(), texels.begin(), texels.end());
  while ((out.size() - 14) % 8) out.push_back(0);
  return out;
}

}  // namespace kelo_tools
