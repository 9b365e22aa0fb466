// Texture decode, the texture cache and the texture key.
//
// A tile of TMEM is named by its 64-bit texture key: FNV-1a 64 over a byte string that holds the
// tile's description and the TMEM bytes it covers. Texture packs and texture dumps are indexed by
// that key, so the byte string and the hash are fixed. The cache keeps every decoded image for the
// interpreter's lifetime and lets a replacement provider substitute images.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kelo_formats/texture_image.h"
#include "kelo_formats/tmem.h"
#include "kelo_gfx/draw.h"

namespace kelo_gfx::texture {

using kelo_formats::TextureImage;
using SharedImage = std::shared_ptr<const TextureImage>;

// The replacement hook: (texture key, decoded image) -> a replacement image, or none to keep it.
using TextureProvider = std::function<std::optional<TextureImage>(std::uint64_t key, const TextureImage& decoded)>;

inline constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;

// FNV-1a 64, one byte at a time.
std::uint64_t fnv1a64(std::string_view bytes);
// The fast four-lane hash that indexes the key memo.
std::uint64_t lookup_hash(std::string_view bytes);
// A texture key as file names carry it: 16 lower-case hexadecimal digits.
std::string key_name(std::uint64_t key);

// TLUT mode of the key and the tile memo: other-mode high bits 14-15 equal 2 -> 1, 3 -> 2, else 0.
inline std::uint8_t tlut_mode(std::uint32_t othermode_h) {
  const unsigned t = (othermode_h >> 14) & 3;
  return t == 2 ? 1 : t == 3 ? 2 : 0;
}

// The sampled size of a tile on one axis (10.2 size record, mask, clamp bit).
std::uint32_t tile_extent(std::uint16_t ul, std::uint16_t lr, std::uint8_t mask, std::uint8_t clamp);
// The period by which a clamped and masked axis of `extent` texels wraps inside its clamped range:
// 1 << mask (twice that when mirrored), or 0 when the axis is not clamped and masked or the mask
// never wraps inside the range (the image is then TMEM's texels as they lie).
std::uint32_t clamped_wrap_period(std::uint8_t mask, std::uint8_t clamp, std::uint8_t mirror, std::uint32_t extent);
// Texture-coordinate scale of a 4-bit tile shift.
float shift_scale(std::uint8_t shift);

// Appends the key byte string of `tile` (width x height texels) to out.
void append_key_bytes(std::string& out, const kelo_formats::tmem::Tmem& tmem, std::uint8_t tile, std::uint32_t width,
                      std::uint32_t height);

class TextureCache {
 public:
  // The reference of tile `tile` as it is now: absent without a descriptor or size record.
  // Decodes (and asks the provider) on the first request for a key.
  TextureRef get(kelo_formats::tmem::Tmem& tmem, std::uint8_t tile, bool bilinear);

  // The cached image of a key, or null.
  const SharedImage* find(std::uint64_t key) const {
    auto it = images_.find(key);
    return it == images_.end() ? nullptr : &it->second;
  }
  std::size_t image_count() const { return images_.size(); }

  // Replaces any provider installed before.
  void set_provider(TextureProvider provider) { provider_ = std::move(provider); }

  std::size_t memo_bytes() const { return memo_bytes_; }
  std::size_t memo_entries() const { return key_memo_.size(); }
  // The last byte string built for a request (for tests and dumps).
  const std::string& last_key_bytes() const { return key_bytes_; }

 private:
  // The key bytes are a function of TMEM's bytes, the tile's descriptor, its width and height and
  // the TLUT bits of the other-mode word (14-15): with TMEM's revision standing for its bytes, the
  // key of a request that repeats all of them is the key worked out last time, and the byte string
  // is neither built nor hashed again.
  struct KeyByRevision {
    bool filled = false;
    std::uint64_t revision = 0;
    kelo_formats::tmem::TileDescriptor tile;
    std::uint32_t width = 0, height = 0;
    std::uint8_t tlut = 0;
    std::uint64_t key = 0;
  };
  std::array<KeyByRevision, 64> key_by_revision_{};
  // The key from the byte string: the key memo, else FNV-1a (remembered in the memo).
  std::uint64_t key_of_bytes(const kelo_formats::tmem::Tmem& tmem, std::uint8_t tile, std::uint32_t width,
                             std::uint32_t height);

  struct LookupHasher {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return static_cast<std::size_t>(lookup_hash(s)); }
  };
  std::string key_bytes_;
  std::unordered_map<std::string, std::uint64_t, LookupHasher, std::equal_to<>> key_memo_;
  std::size_t memo_bytes_ = 0;
  std::unordered_map<std::uint64_t, SharedImage> images_;
  TextureProvider provider_;
};

}  // namespace kelo_gfx::texture
