/*
 * Turns a tile of TMEM into a texture key, a decoded image cached under that key and the
 * TextureRef that names it. TextureCache::get works out the sampled size, looks for the key in a
 * small table checked against TMEM's revision, then in a memo of key byte strings, and hashes the
 * bytes only when both miss. A tile is decoded only while its key has no image. Origin and shift
 * travel in the reference, so tiles that differ only in those share one image.
 */
#include "kelo_gfx/texture.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "kelo_base/log.h"

namespace kelo_gfx::texture {

using kelo_formats::tmem::TileDescriptor;
using kelo_formats::tmem::TileSize;
using kelo_formats::tmem::Tmem;

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = FNV_OFFSET;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= FNV_PRIME;
  }
  return h;
}

// Whole 32-byte blocks feed the four lanes and the rest goes into acc, which starts from the
// length. In the cache the result only places memo entries, which are still compared as whole
// strings, so a collision costs time and cannot give a wrong key.
std::uint64_t lookup_hash(std::string_view bytes) {
  constexpr std::uint64_t K = 0x9e3779b97f4a7c15ull;
  std::uint64_t v[4] = {K, K ^ 1, K ^ 2, K ^ 3};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int j = 0; j < 4; ++j) {
      std::uint64_t w;
      std::memcpy(&w, p + i + 8 * j, 8);
      // Reading the words as little-endian on both kinds of host keeps the hash independent of
      // byte order.
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      v[j] = std::rotl((v[j] ^ w) * K, 29);
    }
  }
  std::uint64_t acc = static_cast<std::uint64_t>(n) * K;
  for (std::size_t k = 0; i < n; ++i, ++k) {
    acc ^= std::uint64_t{p[i]} << ((k % 8) * 8);
    if (k % 8 == 7) acc = std::rotl(acc * K, 31);
  }
  std::uint64_t r = acc;
  for (int j = 0; j < 4; ++j) r = std::rotl((r ^ v[j]) * K, 27);
  return r;
}

std::string key_name(std::uint64_t key) { return fmt::format("{:016x}", key); }

// Coordinates count quarter texels and both ends are included: ul 0 and lr 124 give 31 + 1 = 32.
// An lr below ul counts as one texel.
std::uint32_t tile_extent(std::uint16_t ul, std::uint16_t lr, std::uint8_t mask, std::uint8_t clamp) {
  std::uint32_t extent = lr < ul ? 1 : (static_cast<std::uint16_t>(lr - ul) >> 2) + 1u;
  // Without clamp the mask alone sets the size: mask 5 gives 32 texels whatever ul and lr say.
  if (mask != 0 && clamp == 0) extent = 1u << std::min<unsigned>(mask, 10);
  return std::min<std::uint32_t>(extent, 1024);
}

std::uint32_t clamped_wrap_period(std::uint8_t mask, std::uint8_t clamp, std::uint8_t mirror, std::uint32_t extent) {
  if (mask == 0 || clamp == 0) return 0;
  const std::uint32_t period = 1u << std::min<unsigned>(mask, 10);
  // Mask 5 on a clamped axis of 40 texels gives 32, or 64 when mirrored. The mirrored period may
  // exceed the extent and still matters, since texels 32 to 39 already run backwards.
  return period < extent ? (mirror ? 2 * period : period) : 0;
}

namespace {

// Index i of a clamped axis wrapped by its period (mirrored: the second half runs backwards).
inline std::uint32_t wrap_index(std::uint32_t i, std::uint32_t period, bool mirror) {
  if (!mirror) return i % period;
  // Here period is already the doubled one: with period 8, index 5 becomes 8 - 1 - 5 = 2.
  const std::uint32_t m = i % period;
  return m >= period / 2 ? period - 1 - m : m;
}

// Rewrites an image of TMEM's texels so that texel (x, y) is texel (wrap(x), wrap(y)): the texels a
// clamped and masked tile samples. Every wrapped index is at most the index itself and the indices
// below the mask period stay, so the copy runs in place in ascending order.
void wrap_inside_clamp(TextureImage& image, std::uint32_t period_s, bool mirror_s, std::uint32_t period_t,
                       bool mirror_t) {
  const std::size_t row = std::size_t{image.width} * 4;
  std::uint8_t* px = image.rgba.data();
  if (period_t != 0) {
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const std::uint32_t from = wrap_index(y, period_t, mirror_t);
      // Skipping equal rows saves work and keeps memcpy from being given overlapping memory, which
      // it does not allow.
      if (from != y) std::memcpy(px + y * row, px + from * row, row);
    }
  }
  if (period_s != 0) {
    for (std::uint32_t y = 0; y < image.height; ++y) {
      std::uint8_t* line = px + y * row;
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::uint32_t from = wrap_index(x, period_s, mirror_s);
        if (from != x) std::memcpy(line + 4 * x, line + 4 * from, 4);
      }
    }
  }
}

}  // namespace

// Shifts 1 to 10 divide and 11 to 15 multiply: 2 gives 0.25, 11 gives 32 and 15 gives 2.
float shift_scale(std::uint8_t shift) {
  shift &= 15;
  if (shift == 0) return 1.0f;
  if (shift <= 10) return 1.0f / static_cast<float>(1u << shift);
  return static_cast<float>(1u << (16 - shift));
}

void append_key_bytes(std::string& out, const Tmem& tmem, std::uint8_t tile_index, std::uint32_t width,
                      std::uint32_t height) {
  const TileDescriptor& tile = tmem.tiles[tile_index & 7];
  const std::uint8_t size = tile.size & 3;
  // The layout of these 12 bytes is part of the key, so changing a field or its order renames
  // every texture. Width and height are written low byte first on any host.
  char head[12];
  head[0] = static_cast<char>(tile.raw_format);
  head[1] = static_cast<char>(size);
  head[2] = static_cast<char>(tile.palette);
  head[3] = static_cast<char>(tlut_mode(tmem.othermode_h));
  for (int k = 0; k < 4; ++k) {
    head[4 + k] = static_cast<char>(width >> (8 * k));
    head[8 + k] = static_cast<char>(height >> (8 * k));
  }
  out.append(head, 12);
  std::size_t line = tile.line;
  // A tile without a line length gets its row size in 64-bit words from the width, rounded up: 32
  // texels of size 2 (16 bits each) take 512 bits, so 8 words.
  if (line == 0) line = (std::size_t{width} * (4u << size) + 63) / 64;
  const std::size_t n = std::min<std::size_t>(std::size_t{height} * line * 8, 4096);
  const char* mem = reinterpret_cast<const char*>(tmem.bytes.data());
  // n bytes from `start`, wrapping inside [base, base + span)
  auto wrapped = [&](std::size_t base, std::size_t span, std::size_t start) {
    // The start must lie below span, or span - at would wrap around; the masks in the calls below
    // ensure it.
    std::size_t left = n, at = start;
    while (left > 0) {
      const std::size_t chunk = std::min(left, span - at);
      out.append(mem + base + at, chunk);
      left -= chunk;
      at = 0;
    }
  };
  wrapped(0, 4096, (std::size_t{tile.tmem} * 8) & 0xFF8);
  // Texels of 32 bits add n bytes from the upper half of TMEM, wrapping inside that half, so a
  // change there also changes the key.
  if (size == 3) wrapped(0x800, 0x800, (std::size_t{tile.tmem} * 8) & 0x7F8);
  // The whole upper half goes in, not just the palette the tile selects, so a change to any
  // palette there gives a new key.
  if (kelo_formats::tmem::indexes_palette(tile, tmem.othermode_h) && (tmem.othermode_h & 0x8000)) {
    out.append(mem + 0x800, 0x800);
  }
  // Only the tiles whose mask wraps inside their clamp carry the masks and mirror bits: their images
  // differ from TMEM's texels as they lie. Every other key is as it always was.
  if (clamped_wrap_period(tile.mask_s, tile.clamp_s, tile.mirror_s, width) != 0 ||
      clamped_wrap_period(tile.mask_t, tile.clamp_t, tile.mirror_t, height) != 0) {
    const char wrap[4] = {static_cast<char>(tile.mask_s), static_cast<char>(tile.mirror_s),
                          static_cast<char>(tile.mask_t), static_cast<char>(tile.mirror_t)};
    out.append(wrap, 4);
  }
}

std::uint64_t TextureCache::key_of_bytes(const Tmem& tmem, std::uint8_t tile, std::uint32_t width,
                                         std::uint32_t height) {
  key_bytes_.clear();
  append_key_bytes(key_bytes_, tmem, tile, width, height);
  if (auto it = key_memo_.find(std::string_view(key_bytes_)); it != key_memo_.end()) return it->second;
  const std::uint64_t key = fnv1a64(key_bytes_);
  // Past 64 MiB of remembered strings the whole memo is dropped. That only costs hashing again:
  // the keys come out the same and images_ is untouched.
  if (memo_bytes_ > 0x4000000) {
    key_memo_.clear();
    memo_bytes_ = 0;
  }
  memo_bytes_ += key_bytes_.size();
  key_memo_.emplace(key_bytes_, key);
  return key;
}

TextureRef TextureCache::get(Tmem& tmem, std::uint8_t tile_index, bool bilinear) {
  const unsigned ti = tile_index & 7;
  const TileDescriptor& tile = tmem.tiles[ti];
  TileSize& size = tmem.sizes[ti];
  if (!tile.is_set() || !size.set) return TextureRef{};

  const std::uint32_t width = tile_extent(size.uls, size.lrs, tile.mask_s, tile.clamp_s);
  const std::uint32_t height = tile_extent(size.ult, size.lrt, tile.mask_t, tile.clamp_t);
  auto wrap = [](std::uint8_t mask, std::uint8_t clamp, std::uint8_t mirror) -> std::uint8_t {
    // A clamped axis reports 0 even when its mask wraps inside the clamp, because that wrapping is
    // written into the image itself.
    if (mask == 0 || clamp) return 0;
    return mirror ? 2 : 1;
  };

  const std::uint64_t revision = tmem.bytes.revision();
  const auto tlut = static_cast<std::uint8_t>((tmem.othermode_h >> 14) & 3);
  // The top 6 bits of the product pick one of the 64 entries. Requests may collide here, so the
  // comparison below checks every input of the key, and a miss overwrites the entry.
  const std::uint64_t slot = ((revision ^ std::uint64_t{tile.tmem} << 20 ^ std::uint64_t{width} << 32 ^
                               std::uint64_t{height} << 44 ^ std::uint64_t{tile.palette} << 56) *
                              0x9E3779B97F4A7C15ull) >>
                             58;
  KeyByRevision& known = key_by_revision_[slot];
  std::uint64_t key;
  if (known.filled && known.revision == revision && known.width == width && known.height == height &&
      known.tlut == tlut && known.tile == tile) {
    key = known.key;
  } else {
    key = key_of_bytes(tmem, static_cast<std::uint8_t>(ti), width, height);
    known = KeyByRevision{true, revision, tile, width, height, tlut, key};
  }

  if (!images_.contains(key)) {
    const TileSize saved = size;
    // The decoder reads the size record from tmem, so it is replaced for the call by one that
    // starts at 0 and spans exactly the sampled size: width 32 gives lrs 124. The real record must
    // be back before ref.tile reads uls and ult.
    size =
        TileSize{true, 0, 0, static_cast<std::uint16_t>((width - 1) * 4), static_cast<std::uint16_t>((height - 1) * 4)};
    auto decoded = tmem.decode_tile(static_cast<std::uint8_t>(ti));
    size = saved;
    TextureImage image;
    if (decoded) {
      image = std::move(*decoded);
      const std::uint32_t period_s = clamped_wrap_period(tile.mask_s, tile.clamp_s, tile.mirror_s, width);
      const std::uint32_t period_t = clamped_wrap_period(tile.mask_t, tile.clamp_t, tile.mirror_t, height);
      if (period_s != 0 || period_t != 0) wrap_inside_clamp(image, period_s, tile.mirror_s, period_t, tile.mirror_t);
    } else {
      // The magenta image is cached like any other, so a failing key is decoded and logged once.
      // The provider still gets the chance to replace it.
      kelo::log::warn("kelo_gfx::texture", "texture decode failed ({}); using magenta", decoded.error());
      image.width = width;
      image.height = height;
      image.rgba.resize(std::size_t{width} * height * 4);
      for (std::size_t p = 0; p < image.rgba.size(); p += 4) {
        image.rgba[p] = 255;
        image.rgba[p + 1] = 0;
        image.rgba[p + 2] = 255;
        image.rgba[p + 3] = 255;
      }
    }
    // The provider is asked only when an image is first cached, so one installed later does not
    // affect keys already held. A replacement may differ in size, while ref.width and ref.height
    // stay the tile's.
    if (provider_) {
      if (auto replacement = provider_(key, image)) image = std::move(*replacement);
    }
    images_.emplace(key, std::make_shared<const TextureImage>(std::move(image)));
  }

  // Bilinear sampling moves the origin back by half a texel: uls 8 gives 2.0, or 1.5 with
  // bilinear.
  const float h = bilinear ? 0.5f : 0.0f;
  TextureRef ref;
  ref.key = key;
  ref.tile = {shift_scale(tile.shift_s), shift_scale(tile.shift_t), static_cast<float>(size.uls) / 4.0f - h,
              static_cast<float>(size.ult) / 4.0f - h};
  ref.width = width;
  ref.height = height;
  ref.bilinear = bilinear ? 1 : 0;
  ref.wrap_s = wrap(tile.mask_s, tile.clamp_s, tile.mirror_s);
  ref.wrap_t = wrap(tile.mask_t, tile.clamp_t, tile.mirror_t);
  return ref;
}

}  // namespace kelo_gfx::texture
