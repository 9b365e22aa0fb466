// Texture-replacement packs: a folder of PNG images that replace the game's textures by texture key.
//
// `load` reads a pack folder into a table of key -> PNG path (only paths stay in memory); the
// provider built from it is the texture cache's replacement callback: it decodes a key's PNG the
// first time the cache asks for the key and, with the dump switch (KELO_DUMP_TEX), writes every
// texture it is asked about to "tmp/tex/{key:016x}.png". Everything runs on the game host's thread.
//
// Set-up by the game host, once per run:
//   zephlyn::packs::TexturePack pack = /* KELO_TEX_PACKS or graphics.texture_pack folder */
//       zephlyn::packs::load(folder);
//   const bool dump = zephlyn::env::present("KELO_DUMP_TEX");
//   if (!pack.empty() || dump)
//     interp.texture_cache.set_provider(zephlyn::packs::make_provider(std::move(pack), dump,
//                                                                     zephlyn::hle::write_png));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelo_base/expected.h"
#include "kelo_gfx/texture.h"

namespace zephlyn::packs {

using kelo_formats::TextureImage;

// Texture key -> the PNG file that replaces it.
using TexturePack = std::unordered_map<std::uint64_t, std::filesystem::path>;

// The largest replacement image side.
inline constexpr std::uint32_t MAX_SIDE = 8192;
// The largest index file or bridge table read (a pack of many thousands of images needs a few MiB).
inline constexpr std::uint64_t PACK_TEXT_LIMIT = std::uint64_t{64} << 20;

// The dump writer: path, RGBA8 pixels (rows from the top), width, height; it reports its own
// failures. The game host passes its PNG writer (zephlyn::hle::write_png).
using PngWriter = std::function<void(const std::string& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                                     std::uint32_t height)>;

// The provider's state: the pack (owned), the dump switch and the dump writer.
struct ProviderState {
  TexturePack pack;
  bool dump = false;
  PngWriter writer;
};

// Loads a pack folder. Never fails: what cannot be read is left out, with "[packs]" lines on
// standard error, and a summary line at the end. Files named by the index, and links among the
// folder's PNGs, must stay inside the pack folder once links are resolved.
TexturePack load(const std::filesystem::path& folder);

// Decodes a PNG file to RGBA8 (palette, grey, 16-bit and transparency forms converted), refusing a
// side above MAX_SIDE.
kelo::Result<TextureImage> decode_png(const std::filesystem::path& path);

// The provider's body: the pack's replacement for the key, if any; dumps when the switch is on.
std::optional<TextureImage> replace_texture(const ProviderState& state, std::uint64_t key, const TextureImage& decoded);

// The texture cache's callback, owning the pack.
kelo_gfx::texture::TextureProvider make_provider(TexturePack pack, bool dump, PngWriter writer);

// The names (valid Unicode) of the sub-folders of a folder, in listing order; links, to folders or
// not, are left out.
std::vector<std::string> list_subfolders(const std::filesystem::path& folder);

}  // namespace zephlyn::packs
