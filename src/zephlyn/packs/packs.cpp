/*
 * Turns a folder of PNG files into a table from texture key to file, and decodes single files from
 * that table when a texture is asked for. Loading runs in a fixed order: the folder walk, the
 * index file, then the bridge table, which turns hashes found by the first two into keys. The
 * finished table moves into a state object that the provider callback holds as const, so requests
 * change nothing in it. Loading skips what it cannot use and goes on, while a decoding failure
 * comes back as an error result and is reported where the texture was asked for.
 */
#include "zephlyn/packs/packs.h"

#include <fmt/format.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "kelo_base/debug_fmt.h"
#include "kelo_base/printable.h"
#include "kelo_sys/files.h"
#include "zephlyn/packs/index.h"

namespace zephlyn::packs {

namespace fs = std::filesystem;

namespace {

// The message is formatted first and then passed on as an argument, so braces in a file name or a
// parser message are printed as they are.
template <class... A>
void report(fmt::format_string<A...> f, A&&... a) {
  fmt::print(stderr, "[packs] {}\n", fmt::format(f, std::forward<A>(a)...));
}

// The whole file as text when it can be read and is valid UTF-8. A file that is refused unread (not
// a regular file, or above the limit) says why; a missing or unreadable one is passed over silently.
std::optional<std::string> read_text(const fs::path& p) {
  auto text = kelo_sys::files::read_text(p, PACK_TEXT_LIMIT);
  if (!text) {
    const int code = text.error().code;
    if (code == EFBIG || code == EINVAL || code == EISDIR)
      report("{}: {} - ignored", kelo::printable(p.filename()), text.error().reason);
    return std::nullopt;
  }
  if (!valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Warnings of one kind, one per entry of a large file: the first few are printed, the rest counted.
class RepeatedWarning {
 public:
  // Keeps only a view of the name, so the text behind it must outlive this object; load passes a
  // string literal.
  explicit RepeatedWarning(std::string_view file) : file_(file) {}
  template <class... A>
  void operator()(fmt::format_string<A...> f, A&&... a) {
    // Suppressed warnings are counted too, because the destructor needs the total.
    if (++count_ <= SHOWN) report("{}: {}", file_, fmt::format(f, std::forward<A>(a)...));
  }
  // Prints the remainder when the object goes out of scope: 25 warnings give 20 lines and then one
  // that says 5 more.
  ~RepeatedWarning() {
    if (count_ > SHOWN) report("{}: {} more paths are not files inside the pack - skipped", file_, count_ - SHOWN);
  }

 private:
  static constexpr std::size_t SHOWN = 20;
  std::string_view file_;
  std::size_t count_ = 0;
};

// True when p, with every link resolved, is the folder root itself or lies beneath it.
bool inside(const fs::path& root, const fs::path& p) {
  // Expects root to be canonical already. Comparing whole path components keeps /packs/ab/x.png
  // out of the root /packs/a, although the texts share a prefix. A path that cannot be resolved,
  // such as a dangling link, counts as outside.
  std::error_code ec;
  const fs::path real = fs::canonical(p, ec);
  if (ec) return false;
  auto r = root.begin();
  auto q = real.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == real.end() || *r != *q) return false;
  return true;
}

}  // namespace

TexturePack load(const fs::path& folder) {
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  // Kept apart from ec, which the walk reuses. Without a resolved root no link or index entry can
  // be shown to stay inside, so both are skipped, while ordinary key-named PNGs still load.
  const bool have_root = !ec;

  // First the folder walk: key-named PNGs and the stems of every PNG.
  TexturePack key_files;
  std::unordered_map<std::string, fs::path> stem_files;
  // A folder that cannot be opened gives no entries, and an error midway ends the walk with what
  // was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string name = entry.filename().string();
    if (!valid_utf8(name)) continue;
    const auto stem = png_stem(name);
    if (!stem) continue;
    std::error_code lec;
    if (it->is_symlink(lec) && (!have_root || !inside(root, entry))) {
      report("{}: link leads outside the pack - skipped", kelo::dbg(name));
      continue;
    }
    if (const auto key = key_of_stem(*stem)) key_files[*key] = entry;
    // Trimmed and lower-cased to match the lower-cased hashes of the bridge rows. Stems that
    // become equal this way share one slot, and the one listed last stays.
    stem_files[ascii_lower(trim(*stem))] = entry;
  }
  // Counted now, since bridged rows go into the same table below.
  const std::size_t key_named = key_files.size();

  // Then the index file: the first of rt64.json and texture.json that reads as text.
  std::unordered_map<std::string, fs::path> index_hashes;
  for (const char* file : {"rt64.json", "texture.json"}) {
    const auto text = read_text(folder / file);
    if (!text) continue;
    auto entries = parse_index(*text);
    if (!entries) {
      report("{}: {} - ignored", file, entries.error());
      // A file that reads as text but does not parse ends the search, so texture.json is not tried
      // after a broken rt64.json.
      break;
    }
    RepeatedWarning not_a_file(file);
    for (const IndexEntry& e : *entries) {
      const auto rel = index_relative_path(e.path);
      std::optional<fs::path> resolved;
      if (rel && have_root) {
        const fs::path candidate = folder / *rel;
        std::error_code fec;
        // is_regular_file follows links, so it takes the second test to reject a link whose target
        // lies outside the root.
        if (fs::is_regular_file(candidate, fec) && inside(root, candidate)) resolved = candidate;
      }
      if (!resolved) {
        not_a_file("path {} is not a file inside the pack - skipped", kelo::dbg(e.path));
        continue;
      }
      // A hash repeated in a later entry replaces the earlier file.
      if (e.rt64) index_hashes[ascii_lower(trim(*e.rt64))] = *resolved;
      if (e.rice) index_hashes[ascii_lower(trim(*e.rice))] = *resolved;
    }
    break;
  }

  // 3 and 4. Bridge table, resolved through the index hashes, then the PNG stems.
  std::size_t bridged = 0, unbridged = 0;
  if (const auto text = read_text(folder / "kelo_keys.csv")) {
    for (const BridgeRow& row : parse_bridge(*text)) {
      const fs::path* file = nullptr;
      // The index wins over a PNG whose stem equals the hash. The pointer stays valid because
      // neither map changes in this loop.
      if (auto it = index_hashes.find(row.hash); it != index_hashes.end()) file = &it->second;
      else if (auto st = stem_files.find(row.hash); st != stem_files.end()) file = &st->second;
      if (!file) {
        ++unbridged;
        continue;
      }
      // A bridged row replaces a key-named PNG of the same key; a row without a file leaves that
      // PNG in place.
      key_files[row.key] = *file;
      ++bridged;
    }
  }

  report("{}: {} key-named PNGs, {} bridged keys ({} csv rows without a file)", kelo::printable(folder), key_named,
         bridged, unbridged);
  return key_files;
}

// ---- PNG decoding ----

namespace {

struct PngError {
  char text[256] = {};
  std::jmp_buf jump;
};

// libpng requires that an error callback does not return. The text is copied, cut to 255
// characters, before control jumps back to the setjmp in decode_png, which cleans up.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->text, sizeof e->text, "%s", message);
  std::longjmp(e->jump, 1);
}

// An empty callback keeps libpng's default one from writing warnings to standard error.
void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

kelo::Result<TextureImage> decode_png(const fs::path& path) {
  auto opened = kelo_sys::files::open_regular_stream(path);
  if (!opened) {
    return kelo::unexpected(kelo_sys::plain_reason(opened.error()));
  }
  std::FILE* f = *opened;

  // Everything that outlives a decoder error is made before the error return point.
  TextureImage image;
  std::vector<std::uint8_t> rows;
  std::vector<png_bytep> pointers;
  std::string failure;
  PngError error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    std::fclose(f);
    return kelo::unexpected("out of memory");
  }
  // Gives 0 at first and 1 after on_png_error jumps back. png, info and f are not changed in
  // between, so they can still be used for the clean-up.
  if (setjmp(error.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return kelo::unexpected(std::string(error.text));
  }
  png_init_io(png, f);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Checked before any pixel buffer is sized. A side of exactly 8192 passes, so the RGBA result is
  // at most 8192 * 8192 * 4 bytes, or 256 MiB.
  if (width > MAX_SIDE || height > MAX_SIDE) {
    failure = fmt::format("{}x{} exceeds {} per side", width, height, MAX_SIDE);
  } else {
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    // Applies the requested conversions to info, so the depth, colour type and row size read next
    // describe the converted rows and not the file.
    png_read_update_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    const std::size_t stride = png_get_rowbytes(png, info);
    if (depth != 8) {
      failure = fmt::format("unsupported bit depth {}", depth);
    } else if (colour != PNG_COLOR_TYPE_GRAY && colour != PNG_COLOR_TYPE_GRAY_ALPHA && colour != PNG_COLOR_TYPE_RGB &&
               colour != PNG_COLOR_TYPE_RGB_ALPHA) {
      failure = fmt::format("unsupported color type {}", colour);
    } else {
      rows.resize(stride * height);
      pointers.resize(height);
      for (png_uint_32 y = 0; y < height; ++y) pointers[y] = rows.data() + y * stride;
      png_read_image(png, pointers.data());
      const int channels = png_get_channels(png, info);
      image.width = width;
      image.height = height;
      image.rgba.resize(std::size_t{width} * height * 4);
      std::uint8_t* out = image.rgba.data();
      for (png_uint_32 y = 0; y < height; ++y) {
        const std::uint8_t* in = pointers[y];
        // The input advances by 1 to 4 bytes and the output by 4. A grey and alpha pixel 200, 128
        // becomes 200, 200, 200, 128.
        for (png_uint_32 x = 0; x < width; ++x, in += channels, out += 4) {
          switch (colour) {
            case PNG_COLOR_TYPE_GRAY:
              out[0] = out[1] = out[2] = in[0];
              out[3] = 255;
              break;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
              out[0] = out[1] = out[2] = in[0];
              out[3] = in[1];
              break;
            case PNG_COLOR_TYPE_RGB:
              out[0] = in[0];
              out[1] = in[1];
              out[2] = in[2];
              out[3] = 255;
              break;
            default: std::memcpy(out, in, 4); break;
          }
        }
      }
    }
  }
  // The refusals above set failure instead of returning, so that they and the success path release
  // the decoder and the file here.
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  if (!failure.empty()) return kelo::unexpected(failure);
  return image;
}

// ---- The provider ----

std::optional<TextureImage> replace_texture(const ProviderState& state, std::uint64_t key,
                                            const TextureImage& decoded) {
  // Stays empty when the pack has no PNG for the key or the PNG fails to decode. Nothing is cached
  // here, so each call decodes again.
  std::optional<TextureImage> replacement;
  if (auto it = state.pack.find(key); it != state.pack.end()) {
    auto image = decode_png(it->second);
    if (image) replacement = std::move(*image);
    else report("{} (key {:016x}): {}", kelo::printable(it->second), key, image.error());
  }
  if (state.dump && state.writer) {
    const TextureImage& shown = replacement ? *replacement : decoded;
    state.writer(fmt::format("tmp/tex/{:016x}.png", key), shown.rgba, shown.width, shown.height);
  }
  return replacement;
}

kelo_gfx::texture::TextureProvider make_provider(TexturePack pack, bool dump, PngWriter writer) {
  // Copies of the callback share this one state, so the pack table is not duplicated with them.
  auto state = std::make_shared<const ProviderState>(ProviderState{std::move(pack), dump, std::move(writer)});
  return [state](std::uint64_t key, const TextureImage& decoded) { return replace_texture(*state, key, decoded); };
}

std::vector<std::string> list_subfolders(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The entry itself, not what a link leads to: a linked folder is not offered as a pack.
    std::error_code sec;
    // When the status cannot be read, the result is not a directory status and the entry is left
    // out.
    if (!fs::is_directory(it->symlink_status(sec))) continue;
    std::string name = it->path().filename().string();
    if (valid_utf8(name)) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace zephlyn::packs
