// The RDP's 4 KiB texture memory (TMEM), its eight tile descriptors and the texel formats.
//
// `Tmem` mirrors the texture memory byte for byte with the RDP's layout rules: 64-bit words, the
// two 32-bit halves of every word swapped on odd lines (and where LoadBlock's dxt says so), 32-bit
// texels split into a red/green half in the lower 2 KiB and a blue/alpha half in the upper 2 KiB,
// and palette entries stored four times. `decode_tile` turns a tile into RGBA8.
//
// Also here: the decoding of one display-list command into a typed `Command`, the decoding of the
// console's fixed-point matrices, and single texels of linear (untiled) images.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "kelo_base/expected.h"
#include "kelo_formats/texture_image.h"

namespace kelo_formats {

// Texel format codes as the RDP numbers them; codes 5..7 decode as `Unknown`.
enum : std::uint8_t { FMT_RGBA = 0, FMT_YUV = 1, FMT_CI = 2, FMT_IA = 3, FMT_I = 4, FMT_UNKNOWN = 5 };
// Texel size codes: 4 << size bits per texel.
enum : std::uint8_t { SIZ_4B = 0, SIZ_8B = 1, SIZ_16B = 2, SIZ_32B = 3 };

// "RGBA16", "CI4", "FMT?8": a format code (clamped to 5) and a size code.
std::string format_name(std::uint8_t format, std::uint8_t size);

namespace cmd {
struct Vtx {
  std::uint8_t count;
  std::uint8_t first;
  std::uint32_t address;
};
struct Tri1 {
  std::uint8_t a, b, c, flag;
};
struct Mtx {
  std::uint8_t params;
  std::uint32_t address;
};
struct PopMtx {};
struct Dl {
  bool branch;
  std::uint32_t address;
};
struct SetGeometryMode {
  std::uint32_t bits;
};
struct ClearGeometryMode {
  std::uint32_t bits;
};
struct Texture {
  std::uint8_t levels, tile;
  bool on;
  std::uint16_t scale_s, scale_t;
};
struct SetTImg {
  std::uint8_t size, format, raw_format;
  std::uint16_t width;
  std::uint32_t address;
};
struct SetTile {
  std::uint8_t mirror_t, clamp_t, mirror_s, clamp_s;
  std::uint16_t line, tmem;
  std::uint8_t size, format, raw_format, tile, palette, mask_t, shift_t, mask_s, shift_s;
};
struct LoadBlock {
  std::uint8_t tile;
  std::uint16_t uls, ult, lrs, dxt;
};
struct LoadTile {
  std::uint8_t tile;
  std::uint16_t uls, ult, lrs, lrt;
};
struct LoadTLUT {
  std::uint8_t tile;
  std::uint16_t count;
};
struct SetTileSize {
  std::uint8_t tile;
  std::uint16_t uls, ult, lrs, lrt;
};
struct SetOtherModeH {
  std::uint8_t shift, length;
  std::uint32_t data;
};
struct SetOtherModeL {
  std::uint8_t shift, length;
  std::uint32_t data;
};
struct SetCombine {
  std::uint32_t w0, w1;
};
struct SetPrimColor {
  std::uint8_t min_level, lod_fraction, r, g, b, a;
};
struct SetEnvColor {
  std::uint8_t r, g, b, a;
};
struct LoadSync {};
struct PipeSync {};
struct TileSync {};
struct EndDl {};
struct Unknown {
  std::uint32_t w0, w1;
};
}  // namespace cmd

using Command =
    std::variant<cmd::Vtx, cmd::Tri1, cmd::Mtx, cmd::PopMtx, cmd::Dl, cmd::SetGeometryMode, cmd::ClearGeometryMode,
                 cmd::Texture, cmd::SetTImg, cmd::SetTile, cmd::LoadBlock, cmd::LoadTile, cmd::LoadTLUT,
                 cmd::SetTileSize, cmd::SetOtherModeH, cmd::SetOtherModeL, cmd::SetCombine, cmd::SetPrimColor,
                 cmd::SetEnvColor, cmd::LoadSync, cmd::PipeSync, cmd::TileSync, cmd::EndDl, cmd::Unknown>;

// The typed form of the command w0, w1 (opcode in the top byte of w0).
Command decode_command(std::uint32_t w0, std::uint32_t w1);

// The fields of the texture-image, tile, tile-size and load commands, as decode_command gives them
// (for callers that know the opcode already).
inline cmd::SetTImg decode_settimg(std::uint32_t w0, std::uint32_t w1) {
  const auto raw_format = static_cast<std::uint8_t>((w0 >> 21) & 7);
  return {static_cast<std::uint8_t>((w0 >> 19) & 3), std::min<std::uint8_t>(raw_format, 5), raw_format,
          static_cast<std::uint16_t>((w0 & 0xFFF) + 1), w1};
}
inline cmd::SetTile decode_settile(std::uint32_t w0, std::uint32_t w1) {
  auto u8 = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
  const std::uint8_t raw_format = u8((w0 >> 21) & 7);
  return {u8((w1 >> 18) & 1),
          u8((w1 >> 19) & 1),
          u8((w1 >> 8) & 1),
          u8((w1 >> 9) & 1),
          static_cast<std::uint16_t>((w0 >> 9) & 0x1FF),
          static_cast<std::uint16_t>(w0 & 0x1FF),
          u8((w0 >> 19) & 3),
          std::min<std::uint8_t>(raw_format, 5),
          raw_format,
          u8((w1 >> 24) & 7),
          u8((w1 >> 20) & 15),
          u8((w1 >> 14) & 15),
          u8((w1 >> 10) & 15),
          u8((w1 >> 4) & 15),
          u8(w1 & 15)};
}
inline cmd::SetTileSize decode_settilesize(std::uint32_t w0, std::uint32_t w1) {
  return {static_cast<std::uint8_t>((w1 >> 24) & 7), static_cast<std::uint16_t>((w0 >> 12) & 0xFFF),
          static_cast<std::uint16_t>(w0 & 0xFFF), static_cast<std::uint16_t>((w1 >> 12) & 0xFFF),
          static_cast<std::uint16_t>(w1 & 0xFFF)};
}
inline cmd::LoadBlock decode_loadblock(std::uint32_t w0, std::uint32_t w1) {
  const cmd::SetTileSize f = decode_settilesize(w0, w1);
  return {f.tile, f.uls, f.ult, f.lrs, f.lrt};  // the last field is dxt
}
inline cmd::LoadTile decode_loadtile(std::uint32_t w0, std::uint32_t w1) {
  const cmd::SetTileSize f = decode_settilesize(w0, w1);
  return {f.tile, f.uls, f.ult, f.lrs, f.lrt};
}
inline cmd::LoadTLUT decode_loadtlut(std::uint32_t, std::uint32_t w1) {
  return {static_cast<std::uint8_t>((w1 >> 24) & 7), static_cast<std::uint16_t>(((w1 >> 14) & 0x3FF) + 1)};
}

using Mat4 = std::array<std::array<float, 4>, 4>;
// A console matrix of 64 big-endian bytes: 16 signed integer halves, then 16 fraction halves;
// element i (row i / 4, column i % 4) is ((int << 16) | frac) / 65536.
Mat4 fixed_matrix(std::span<const std::uint8_t, 64> bytes);

namespace tmem {

// A tile's size record in 10.2 fixed point.
struct TileSize {
  bool set = false;
  std::uint16_t uls = 0, ult = 0, lrs = 0, lrt = 0;
  friend bool operator==(const TileSize&, const TileSize&) = default;
};

// One tile descriptor as G_SETTILE sets it. mirror_t = 2 marks a descriptor that was never set.
struct TileDescriptor {
  std::uint8_t mirror_t = 2, clamp_t = 0, mirror_s = 0, clamp_s = 0;
  std::uint16_t line = 0;  // row stride in 64-bit words
  std::uint16_t tmem = 0;  // start in 64-bit words
  std::uint8_t size = 0, format = 0, raw_format = 0, tile = 0, palette = 0;
  std::uint8_t mask_t = 0, shift_t = 0, mask_s = 0, shift_s = 0;
  bool is_set() const { return mirror_t != 2; }
  friend bool operator==(const TileDescriptor&, const TileDescriptor&) = default;
};

// The image of the last set-texture-image command: where loads read their texels from.
struct TextureSource {
  std::uint64_t serial = 0;
  std::uint32_t address = 0;
  std::uint16_t width = 0;  // in texels
  std::uint8_t size = 255;  // 255: no image yet
  std::uint8_t format = 0;
  std::uint8_t raw_format = 0;
};

// The bytes of the image with a given serial, from its first byte; absent when not available.
using ImageBytes = std::optional<std::span<const std::uint8_t>>;

// Whether the tile's texels are palette indices: CI tiles, and with the TLUT enabled (other-mode
// high bit 15) the 4- and 8-bit RGBA tiles too, which then decode as CI4 and CI8.
inline bool indexes_palette(const TileDescriptor& tile, std::uint32_t othermode_h) {
  return tile.format == FMT_CI || (tile.format == FMT_RGBA && (tile.size & 3) <= SIZ_8B && (othermode_h & 0x8000) != 0);
}

// A revision no TMEM contents had before in this process.
std::uint64_t next_revision();

// TMEM's 4 KiB and the revision that names them: two equal revisions always stand for equal bytes
// (0 for all zeros, as they start), so what is worked out from the bytes can be kept by revision.
// Writing through the non-const accessors gives the bytes a new revision; the loads write through
// raw() and name the result themselves.
class TmemBytes {
 public:
  static constexpr std::size_t SIZE = 4096;
  using Array = std::array<std::uint8_t, SIZE>;

  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  std::uint8_t& operator[](std::size_t i) { return touched()[i]; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return touched().data(); }
  Array::const_iterator begin() const { return bytes_.begin(); }
  Array::const_iterator end() const { return bytes_.end(); }
  Array::iterator begin() { return touched().begin(); }
  Array::iterator end() { return touched().end(); }
  void fill(std::uint8_t v) { touched().fill(v); }
  static constexpr std::size_t size() { return SIZE; }

  std::uint64_t revision() const { return revision_; }
  // The bytes for a writer that sets the revision of what it wrote with set_revision.
  Array& raw() { return bytes_; }
  void set_revision(std::uint64_t r) { revision_ = r; }

 private:
  Array& touched() {
    revision_ = next_revision();
    return bytes_;
  }
  Array bytes_{};
  std::uint64_t revision_ = 0;
};

struct Tmem {
  std::array<TileSize, 8> sizes{};
  std::array<TileDescriptor, 8> tiles{};
  TextureSource image{};
  std::uint64_t image_count = 0;
  // A load of the bytes already there leaves the revision as it was.
  TmemBytes bytes;
  std::uint32_t othermode_h = 0;

  // Runs the commands in order; stops at EndDl or at the first error, whose text it returns.
  // provider(serial, address) -> ImageBytes gives the bytes of the current texture image.
  template <class Provider>
  std::optional<std::string> load(std::span<const Command> commands, Provider&& provider);

  // One command with the bytes its load reads (ignored by the other commands).
  std::optional<std::string> execute(const Command& command, ImageBytes image_bytes);

  // The commands one at a time, as execute runs them: the texture image, a tile descriptor, a tile's
  // size record, and a load (G_LOADBLOCK, G_LOADTILE or G_LOADTLUT by the opcode of w0) with the
  // bytes of the current image it reads.
  void set_image(const cmd::SetTImg& c) {
    image = TextureSource{image_count, c.address, c.width, c.size, c.format, c.raw_format};
    image_count += 1;
  }
  void set_tile(const cmd::SetTile& c) {
    tiles[c.tile & 7] =
        TileDescriptor{c.mirror_t,   c.clamp_t, c.mirror_s, c.clamp_s, c.line,    c.tmem,   c.size,   c.format,
                       c.raw_format, c.tile,    c.palette,  c.mask_t,  c.shift_t, c.mask_s, c.shift_s};
  }
  void set_tile_size(const cmd::SetTileSize& c) { sizes[c.tile & 7] = TileSize{true, c.uls, c.ult, c.lrs, c.lrt}; }
  std::optional<std::string> load_command(std::uint32_t w0, std::uint32_t w1, std::span<const std::uint8_t> bytes);

  // The tile's texels as RGBA8, or an error text.
  kelo::Result<TextureImage> decode_tile(std::uint8_t tile) const;

 private:
  std::optional<std::string> load_block(const cmd::LoadBlock& c, std::span<const std::uint8_t> src);
  std::optional<std::string> load_tile(const cmd::LoadTile& c, std::span<const std::uint8_t> src);
  std::optional<std::string> load_tlut(const cmd::LoadTLUT& c, std::span<const std::uint8_t> src);
};

inline bool is_load(const Command& c) {
  return std::holds_alternative<cmd::LoadBlock>(c) || std::holds_alternative<cmd::LoadTile>(c) ||
         std::holds_alternative<cmd::LoadTLUT>(c);
}

template <class Provider>
std::optional<std::string> Tmem::load(std::span<const Command> commands, Provider&& provider) {
  for (const Command& c : commands) {
    if (std::holds_alternative<cmd::EndDl>(c)) return std::nullopt;
    ImageBytes bytes;
    if (is_load(c) && image.size != 255) bytes = provider(image.serial, image.address);
    if (auto error = execute(c, bytes)) return error;
  }
  return std::nullopt;
}

// Texel `index` of a linear image in the given format and size, as RGBA8.
kelo::Result<std::array<std::uint8_t, 4>> texel_rgba(std::uint8_t format, std::uint8_t size,
                                                     std::span<const std::uint8_t> bytes, std::size_t index);

}  // namespace tmem
}  // namespace kelo_formats
