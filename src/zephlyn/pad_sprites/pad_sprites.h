// The game's own controller pictures from the ROM (the body, the stick and a sprite per kind of
// button) and the Controls page's picture composed from them: the body, the stick and the selected
// input drawn over them with a soft glow in the highlight colour, scaled up by a whole number so the
// pixel art stays sharp.
//
// The ROM's file index is a FORM container at 0xDE720 holding a "TABL" chunk of 8-byte entries (tag,
// u32 big-endian size); the files follow one another from 0xDF5B0 in table order. The entries tagged
// "UVBT" are numbered 0, 1, 2 ... in table order; the sprites are UVBT files 11, 12 and 22 to 27.
#pragma once

#include "kelo_rom/error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zephlyn::pad_sprites {

inline constexpr uint64_t INDEX_OFFSET = 0xDE720;
inline constexpr uint64_t FILES_OFFSET = 0xDF5B0;
// The UVBT numbers of sprites 0 (the body) to 7.
inline constexpr std::array<int, 8> SPRITE_FILES{11, 12, 22, 23, 24, 25, 26, 27};
inline constexpr uint32_t BODY_WIDTH = 80, BODY_HEIGHT = 77;
// The canvas in sprite pixels: the body with a margin of 3 left, top and right and 5 below.
inline constexpr uint32_t CANVAS_WIDTH = 86, CANVAS_HEIGHT = 85;
inline constexpr int MARGIN = 3;
inline constexpr int MAX_SCALE = 8;

// One sprite: straight-alpha RGBA, rows from the top.
struct PadSprite {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};
using PadSprites = std::array<PadSprite, 8>;

// The eight sprites, or the error with its causes.
kelo_rom::Result<PadSprites> rom_sprites(std::span<const uint8_t> rom);

// The process-wide sprites: set up once, on the first call after the ROM is loaded (before that
// they count as unavailable and the set-up is tried again later). A ROM without them prints
// "pad art: game controller sprites unavailable: {}" once and leaves them unavailable for the run.
const PadSprites* pad_sprites();

// Draws the sprite over the canvas (straight-alpha source-over), each sprite pixel as an s x s block
// at ((x + 3 + j) * s, (y + 3 + i) * s); blocks at a negative sprite position or outside the canvas
// are skipped. A canvas width of 0 is an internal fault.
void blend_onto(std::span<uint8_t> canvas, uint32_t canvas_width, const PadSprite& sprite, int x, int y, int scale);

// The scale for an image px pixels wide: ceil(px / 86), from 1 to 8.
int scale_for(uint32_t px);
// The glow's blur radius at a scale: floor(3s / 4), at least 1.
int glow_radius(int scale);

struct Image {
  std::vector<uint8_t> rgba;  // straight alpha
  uint32_t width = 0;
  uint32_t height = 0;
};
// The picture 86s x 85s pixels: the body, the stick (moved 4 pixels for a lit stick direction) and
// the lit input's sprite with its glow. slot is an upper-case binding slot name; any other name, or
// none, lights nothing.
Image compose(const PadSprites& sprites, uint32_t px, std::optional<std::string_view> slot, uint8_t r, uint8_t g,
              uint8_t b);
// The same over the process-wide sprites, which must be available.
Image compose(uint32_t px, std::optional<std::string_view> slot, uint8_t r, uint8_t g, uint8_t b);

}  // namespace zephlyn::pad_sprites
