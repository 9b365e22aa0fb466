// The controller sprites from the ROM and the composed Controls-page picture (see pad_sprites.h).
#include "zephlyn/pad_sprites/pad_sprites.h"

#include "kelo_base/panic.h"
#include "kelo_formats/uvbt.h"
#include "kelo_rom/form.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zephlyn::pad_sprites {

namespace {

using kelo_rom::form::Tag;

// Reads four bytes without a bounds check, so the caller must guarantee at + 4 <= b.size().
uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// x and y are the sprite's top left corner in pixels of the body sprite, without the margin, which
// blend_onto adds. sprite is an index into PadSprites, not a UVBT number.
struct Highlight {
  std::string_view slot;
  int sprite;
  int x, y;
};
// Slots may share a sprite and differ only in place. The four stick entries lie 4 pixels from the
// rest position (37, 39), for example STICK_UP at y = 35, and compose draws them instead of the
// resting stick.
constexpr Highlight HIGHLIGHTS[] = {
    {"A", 3, 56, 27},          {"B", 3, 50, 21},           {"L", 6, 7, 6},          {"R", 5, 56, 6},
    {"Z", 7, 3, 52},           {"START", 3, 35, 21},       {"UP", 4, 14, 18},       {"DOWN", 4, 14, 28},
    {"LEFT", 4, 9, 23},        {"RIGHT", 4, 18, 23},       {"C_UP", 2, 62, 14},     {"C_DOWN", 2, 62, 23},
    {"C_LEFT", 2, 57, 18},     {"C_RIGHT", 2, 66, 18},     {"STICK_UP", 1, 37, 35}, {"STICK_DOWN", 1, 37, 43},
    {"STICK_LEFT", 1, 33, 39}, {"STICK_RIGHT", 1, 41, 39},
};
constexpr int STICK = 1, STICK_X = 37, STICK_Y = 39;

// One straight-alpha pixel drawn over another (source-over).
void over(uint8_t* dst, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  const float sa = a / 255.0f, da = dst[3] / 255.0f;
  const float out = sa + da * (1.0f - sa);
  // Nothing is visible in either pixel, and the division by out below would be by zero.
  if (out <= 0.0f) return;
  const uint8_t src[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) {
    // Dividing by out keeps the result in straight alpha. Over an empty pixel da is 0 and out
    // equals sa, so the source colour comes through unchanged instead of darkened.
    const float v = (src[c] / 255.0f * sa + dst[c] / 255.0f * da * (1.0f - sa)) / out;
    dst[c] = static_cast<uint8_t>(std::clamp(std::lround(v * 255.0f), 0l, 255l));
  }
  dst[3] = static_cast<uint8_t>(std::clamp(std::lround(out * 255.0f), 0l, 255l));
}

// A box blur of radius r along one axis, values cut off at the edges, divided by 2r + 1 everywhere.
void box_blur(std::vector<float>& v, uint32_t w, uint32_t h, int r, bool rows) {
  const uint32_t n = rows ? w : h, lines = rows ? h : w;
  const size_t step = rows ? 1 : w, line_step = rows ? w : 1;
  std::vector<float> line(n), prefix(n + 1);
  for (uint32_t l = 0; l < lines; ++l) {
    float* p = v.data() + l * line_step;
    prefix[0] = 0;
    // With running sums each window costs one subtraction, whatever the radius.
    for (uint32_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + p[i * step];
    for (uint32_t i = 0; i < n; ++i) {
      // The window is cut at the ends but the divisor is not: with r = 3 the first value is the
      // sum of 4 samples divided by 7, so the glow fades towards the canvas edge.
      const int lo = std::max(0, int(i) - r), hi = std::min(int(n) - 1, int(i) + r);
      line[i] = (prefix[hi + 1] - prefix[lo]) / float(2 * r + 1);
    }
    for (uint32_t i = 0; i < n; ++i) p[i * step] = line[i];
  }
}

}  // namespace

kelo_rom::Result<PadSprites> rom_sprites(std::span<const uint8_t> rom) {
  auto index = kelo_rom::form::walk(rom, INDEX_OFFSET);
  if (!index) return kelo_rom::fail(std::move(index.error()).context("filesystem index"));
  const auto* table = index->find(Tag::of("TABL"));
  if (!table) return kelo_rom::fail("index has no TABL");

  PadSprites sprites;
  std::array<bool, 8> found{};
  uint64_t offset = FILES_OFFSET;
  int uvbt_number = 0;
  const auto& t = table->data;
  for (size_t at = 0; at + 8 <= t.size(); at += 8) {
    const bool is_uvbt = Tag{{t[at], t[at + 1], t[at + 2], t[at + 3]}} == Tag::of("UVBT");
    const uint32_t size = be32(t, at + 4);
    if (is_uvbt) {
      const int number = uvbt_number++;
      // The place in SPRITE_FILES becomes the sprite index, so UVBT 22 is stored as sprite 2.
      const auto slot = std::find(SPRITE_FILES.begin(), SPRITE_FILES.end(), number);
      if (slot != SPRITE_FILES.end()) {
        auto form = kelo_rom::form::walk(rom, offset);
        if (!form) return kelo_rom::fail(std::move(form.error()).context(fmt::format("UVBT {}", number)));
        auto uvbt = kelo_formats::uvbt::parse(*form);
        if (!uvbt) return kelo_rom::fail(uvbt.error());
        auto image = uvbt->to_rgba();
        if (!image) return kelo_rom::fail(image.error());
        const size_t i = size_t(slot - SPRITE_FILES.begin());
        sprites[i] = PadSprite{std::move(image->rgba), image->width, image->height};
        found[i] = true;
      }
    }
    // Entries of every tag advance the offset, because the files lie back to back. Skipping the
    // size of a file that is not needed would misplace all later ones.
    offset += size;
  }
  for (size_t i = 0; i < found.size(); ++i)
    if (!found[i]) return kelo_rom::fail(fmt::format("UVBT {} missing", SPRITE_FILES[i]));
  // The canvas size and the highlight positions are fixed for a body of exactly this size.
  if (sprites[0].width != BODY_WIDTH || sprites[0].height != BODY_HEIGHT)
    return kelo_rom::fail(fmt::format("controller blit is {}x{}, expected {}x{}", sprites[0].width, sprites[0].height,
                                      BODY_WIDTH, BODY_HEIGHT));
  return sprites;
}

void blend_onto(std::span<uint8_t> canvas, uint32_t canvas_width, const PadSprite& sprite, int x, int y, int scale) {
  if (canvas_width == 0) kelo::panic("blend_onto: canvas width 0");
  const int64_t cw = canvas_width, ch = int64_t(canvas.size() / 4) / cw;
  for (uint32_t i = 0; i < sprite.height; ++i) {
    for (uint32_t j = 0; j < sprite.width; ++j) {
      const uint8_t* s = &sprite.rgba[(size_t(i) * sprite.width + j) * 4];
      if (s[3] == 0) continue;
      // Worked example: the first pixel of a sprite at (37, 39) with scale 2 has bx = 40 and by =
      // 42, and fills canvas columns 80 to 81 and rows 84 to 85.
      const int64_t bx = int64_t(x) + MARGIN + j, by = int64_t(y) + MARGIN + i;
      if (bx < 0 || by < 0) continue;
      for (int64_t py = by * scale; py < (by + 1) * scale && py < ch; ++py)
        for (int64_t px = bx * scale; px < (bx + 1) * scale && px < cw; ++px)
          over(&canvas[size_t(py * cw + px) * 4], s[0], s[1], s[2], s[3]);
    }
  }
}

// The sum is done in 64 bits because px + 85 could wrap in 32. A px of 87 gives 172 / 86 = 2, and
// 0 is raised to 1.
int scale_for(uint32_t px) { return std::clamp(int((uint64_t(px) + CANVAS_WIDTH - 1) / CANVAS_WIDTH), 1, MAX_SCALE); }

// Scale 1 gives 0 and is raised to 1, scale 4 gives 3 and scale 8 gives 6.
int glow_radius(int scale) { return std::max(1, 3 * scale / 4); }

Image compose(const PadSprites& sprites, uint32_t px, std::optional<std::string_view> slot, uint8_t r, uint8_t g,
              uint8_t b) {
  const int s = scale_for(px);
  Image out{std::vector<uint8_t>(size_t(CANVAS_WIDTH * s) * CANVAS_HEIGHT * s * 4, 0), CANVAS_WIDTH * s,
            CANVAS_HEIGHT * s};
  blend_onto(out.rgba, out.width, sprites[0], 0, 0, s);
  const Highlight* lit = nullptr;
  if (slot)
    for (const Highlight& h : HIGHLIGHTS)
      if (h.slot == *slot) lit = &h;
  if (!lit) {
    blend_onto(out.rgba, out.width, sprites[STICK], STICK_X, STICK_Y, s);
    return out;
  }

  // The lit sprite gets a layer of its own, because its alpha alone must shape the glow and it has
  // to be drawn after the glow.
  std::vector<uint8_t> layer(out.rgba.size(), 0);
  if (lit->sprite != STICK) blend_onto(out.rgba, out.width, sprites[STICK], STICK_X, STICK_Y, s);
  blend_onto(layer, out.width, sprites[size_t(lit->sprite)], lit->x, lit->y, s);

  std::vector<float> mask(size_t(out.width) * out.height);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = layer[i * 4 + 3] / 255.0f;
  const int radius = glow_radius(s);
  // Repeating the box blur three times in both directions comes close to a Gaussian, without the
  // square look of a single pass.
  for (int pass = 0; pass < 3; ++pass) {
    box_blur(mask, out.width, out.height, radius, true);
    box_blur(mask, out.width, out.height, radius, false);
  }
  for (size_t i = 0; i < mask.size(); ++i) {
    // The gain makes up for the blur's thinning, and the cap keeps the glow slightly see-through:
    // a mask of 0.5 gives 1.1, cut to 0.95, which is alpha 242. The threshold below drops values
    // that would round down to alpha 0.
    const float glow = std::min(2.2f * mask[i], 0.95f);
    if (glow > 0.004f) over(&out.rgba[i * 4], r, g, b, static_cast<uint8_t>(glow * 255.0f));
  }
  // Drawn last so that the input keeps its own colours and the glow shows only around it and
  // through its translucent pixels.
  for (size_t i = 0; i < mask.size(); ++i) {
    const uint8_t* h = &layer[i * 4];
    if (h[3] != 0) over(&out.rgba[i * 4], h[0], h[1], h[2], h[3]);
  }
  return out;
}

}  // namespace zephlyn::pad_sprites
