// UVBT: the game's blit images, stored in FORM containers as a grid of tiles of console texels.
//
// The form's first "COMM" block holds seven big-endian u16 (format, depth, width, stride, height,
// tile width, tile height), the pixel data of stride × depth × height / 8 bytes and up to 7 zero
// bytes. The tiles are implied by the header: row-major, tile width × tile height (smaller in the
// last column and row), each stored as one block of rows that are always tile width texels long.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kelo_base/expected.h"
#include "kelo_formats/texture_image.h"
#include "kelo_rom/form.h"

namespace kelo_formats::uvbt {

struct UvbtTile {
  std::uint64_t offset = 0;  // byte offset of the tile's block in pixels
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;

  bool operator==(const UvbtTile&) const = default;
};

struct Uvbt {
  std::vector<std::uint8_t> pixels;
  std::vector<UvbtTile> tiles;
  std::uint16_t format = 0;
  std::uint16_t depth = 0;
  std::uint16_t width = 0;
  std::uint16_t stride = 0;
  std::uint16_t height = 0;
  std::uint16_t tile_width = 0;
  std::uint16_t tile_height = 0;

  // The pixel data with the odd-row word swap undone (a copy), or the pixel data itself when no
  // swap applies (RGBA other than 16-bit, or tile rows that are not whole 8-byte words).
  std::vector<std::uint8_t> deinterleave() const;
  // The whole picture as RGBA8. Error: "unsupported blit format {}/{}" (format word, depth).
  kelo::Result<TextureImage> to_rgba() const;
};

// Checks the form type ("not a UVBT file ({})"), takes its first "COMM" block ("UVBT without COMM
// block") and parses it.
kelo::Result<Uvbt> parse(const kelo_rom::form::Form& form);

// Errors: "UVBT COMM truncated at {:#x}+{}", "bad UVBT header: depth {}, tile {}x{}",
// "UVBT COMM: {} unexpected trailing bytes", "tiles need {} bytes, have {}".
kelo::Result<Uvbt> parse_comm(std::span<const std::uint8_t> bytes);

}  // namespace kelo_formats::uvbt
