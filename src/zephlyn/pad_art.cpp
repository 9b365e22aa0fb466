// The Controls page's controller picture (see pad_art.h).
#include "zephlyn/pad_art.h"

#include "zephlyn/pad_sprites/pad_sprites.h"

#include "kelo_base/log.h"
#include "kelo_sys/module.h"

#include <cairo.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <map>

namespace zephlyn::pad_art {

namespace {

// The included file supplies the SVG text as a string literal that completes this definition, so
// the drawing is built into the program.
constexpr std::string_view DRAWING =
#include "zephlyn/controller_svg.inc"
    ;

// Holds what the pixels depend on, so requests with equal keys can share a texture. A new input to
// the rendering needs a field here, or a stale picture would be shown; the defaulted comparison
// then covers it.
struct Key {
  uint32_t px = 0;
  bool sprites = false;
  std::optional<std::string> slot;
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Key&) const = default;
};
struct Entry {
  Key key;
  ImTextureID texture{};
};
// One list per GUI context, most recently used entry first. controller_image relies on that order
// to evict, and forget_context removes a whole list.
std::map<ImGuiContext*, std::list<Entry>>& caches() {
  static std::map<ImGuiContext*, std::list<Entry>> all;
  return all;
}

// Changes ASCII letters only, whatever the locale. With it "stick_up" and "STICK_UP" share one
// cache entry, and the result has the case slot_element compares with.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Rounds to the nearest step and clamps before the cast, so 0.5 gives 128 and 1.2 gives 255
// instead of wrapping round.
uint8_t channel(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v * 255.0f), 0l, 255l)); }

// The SVG renderer's functions. Its libraries (with their own: pango, harfbuzz, fontconfig, libxml2,
// gdk-pixbuf ...) are opened for the first drawing, not at every start of the program.
struct Rsvg {
  // decltype takes just the type from the library headers and does not use the function, so these
  // members create no link-time dependency.
  decltype(&rsvg_handle_new_from_data) handle_new_from_data = nullptr;
  decltype(&rsvg_handle_render_document) handle_render_document = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&cairo_image_surface_create) image_surface_create = nullptr;
  decltype(&cairo_surface_status) surface_status = nullptr;
  decltype(&cairo_create) create = nullptr;
  decltype(&cairo_destroy) destroy = nullptr;
  decltype(&cairo_surface_flush) surface_flush = nullptr;
  decltype(&cairo_image_surface_get_data) image_surface_get_data = nullptr;
  decltype(&cairo_image_surface_get_stride) image_surface_get_stride = nullptr;
  decltype(&cairo_surface_destroy) surface_destroy = nullptr;
};

// Opened once; a failure is logged once, naming the library.
const kelo::Result<Rsvg>& rsvg() {
  // The static keeps a failure as well as a success, so later calls return the same error without
  // trying again.
  static const kelo::Result<Rsvg> api = []() -> kelo::Result<Rsvg> {
    namespace module = kelo_sys::module;
    Rsvg r;
    // The inner function gathers the failures of opening and binding into one status, so a single
    // place below logs them.
    kelo::Status bound = [&]() -> kelo::Status {
      // librsvg first: it brings the other three with it.
      auto svg = module::on_demand(RSVG_LIBRARY);
      if (!svg) return kelo::unexpected(svg.error());
      auto cairo = module::on_demand(CAIRO_LIBRARY);
      if (!cairo) return kelo::unexpected(cairo.error());
      auto gobject = module::on_demand(GOBJECT_LIBRARY);
      if (!gobject) return kelo::unexpected(gobject.error());
      auto glib = module::on_demand(GLIB_LIBRARY);
      if (!glib) return kelo::unexpected(glib.error());
      module::Binder s(**svg, RSVG_LIBRARY), c(**cairo, CAIRO_LIBRARY);
      s(r.handle_new_from_data, "rsvg_handle_new_from_data")(r.handle_render_document, "rsvg_handle_render_document");
      c(r.image_surface_create, "cairo_image_surface_create")(r.surface_status, "cairo_surface_status");
      c(r.create, "cairo_create")(r.destroy, "cairo_destroy")(r.surface_flush, "cairo_surface_flush");
      c(r.image_surface_get_data, "cairo_image_surface_get_data");
      c(r.image_surface_get_stride, "cairo_image_surface_get_stride")(r.surface_destroy, "cairo_surface_destroy");
      module::Binder o(**gobject, GOBJECT_LIBRARY), g(**glib, GLIB_LIBRARY);
      o(r.object_unref, "g_object_unref");
      g(r.error_free, "g_error_free");
      // Checked after all names have been requested. The first failed status in the order librsvg,
      // cairo, gobject, glib is the one reported.
      for (const module::Binder* b : {&s, &c, &o, &g})
        if (auto st = b->status(); !st) return st;
      return {};
    }();
    if (!bound) {
      kelo::log::warn("zephlyn::pad_art", "the controller drawing cannot be shown: {}", bound.error());
      return kelo::unexpected(bound.error());
    }
    return r;
  }();
  return api;
}

}  // namespace

// The first call opens the libraries, as a first drawing would. The error can be used to tell why
// no picture appears.
kelo::Status drawing_support() {
  const kelo::Result<Rsvg>& api = rsvg();
  if (!api) return kelo::unexpected(api.error());
  return {};
}

std::string_view drawing() { return DRAWING; }

// The match is exact, so names must be in upper case. "A" gives the element btn-A, while
// "STICK_UP" gives the shared btn-STICK with the indicator ind-STICK_UP. An unknown name gives
// none and the drawing stays without a highlight.
std::optional<Lit> slot_element(std::string_view slot) {
  static constexpr std::string_view buttons[] = {"A",    "B",    "L",     "R",    "Z",      "START",  "UP",
                                                 "DOWN", "LEFT", "RIGHT", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT"};
  for (std::string_view b : buttons)
    if (slot == b) return Lit{fmt::format("btn-{}", b), std::nullopt};
  static constexpr std::string_view stick[] = {"STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
  for (std::string_view s : stick)
    if (slot == s) return Lit{"btn-STICK", fmt::format("ind-{}", s)};
  return std::nullopt;
}

// Builds CSS that selects by element id, so the ids from slot_element and the filter hl-glow have
// to match those in the drawing. The colour 255, 0, 128 is written as #ff0080. Doubled braces are
// literal ones for the formatter.
std::string highlight_style(const Lit& lit, uint8_t r, uint8_t g, uint8_t b) {
  const std::string colour = fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
  const std::string& id = lit.element;
  std::string style = fmt::format(
      "#{0} .face {{ fill: {1}; fill-opacity: 1; stroke: #ffffff; stroke-width: 2.5 }} #{0} .mark {{ fill: #ffffff }} "
      "#{0} .glyph {{ stroke: #ffffff }} #{0} {{ filter: url(#hl-glow) }}",
      id, colour);
  if (lit.indicator)
    style += fmt::format(" #{0} {{ opacity: 1; filter: url(#hl-glow) }} #{0} .mark {{ fill: {1}; stroke: #ffffff }}",
                         *lit.indicator, colour);
  return style;
}

std::optional<ArtImage> render_drawing(uint32_t px, std::optional<std::string_view> slot, uint8_t r, uint8_t g,
                                       uint8_t b) {
  if (px == 0 || px > MAX_PIXEL_WIDTH) return std::nullopt;
  const kelo::Result<Rsvg>& loaded = rsvg();
  if (!loaded) return std::nullopt;
  const Rsvg& fn = *loaded;
  std::string svg(DRAWING);
  if (auto lit = slot ? slot_element(*slot) : std::nullopt) {
    const std::string replacement = fmt::format("<style>{}</style>\n</svg>", highlight_style(*lit, r, g, b));
    // The search resumes behind the inserted text, because that text ends in </svg> itself and
    // would otherwise be found again without end.
    for (size_t at = svg.find("</svg>"); at != std::string::npos; at = svg.find("</svg>", at + replacement.size()))
      svg.replace(at, 6, replacement);
  }
  const double scale = double(px) / DRAWING_WIDTH;
  // At least one row, so that a very small width still gives a valid surface.
  const auto height = static_cast<uint32_t>(std::max(std::lround(DRAWING_HEIGHT * scale), 1l));

  // GLib expects the error pointer to be null before a call that may set it. It is still null
  // after a successful load, so the render call can reuse it.
  GError* error = nullptr;
  RsvgHandle* handle = fn.handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    if (error) fn.error_free(error);
    return std::nullopt;
  }
  // Cairo returns a surface object even on failure, so the status is tested instead of the
  // pointer, and the surface is destroyed on both paths.
  cairo_surface_t* surface = fn.image_surface_create(CAIRO_FORMAT_ARGB32, int(px), int(height));
  std::optional<ArtImage> out;
  if (fn.surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = fn.create(surface);
    const RsvgRectangle viewport{0, 0, DRAWING_WIDTH * scale, DRAWING_HEIGHT * scale};
    const bool drawn = fn.handle_render_document(handle, cr, &viewport, &error);
    fn.destroy(cr);
    // Pending drawing has to reach the memory before the pixels are read directly.
    fn.surface_flush(surface);
    if (drawn) {
      // Cairo's ARGB32 is a native-endian word per pixel, premultiplied; the GUI takes R, G, B, A bytes.
      ArtImage image{std::vector<uint8_t>(size_t(px) * height * 4), px, height, true};
      const unsigned char* data = fn.image_surface_get_data(surface);
      const int stride = fn.image_surface_get_stride(surface);
      for (uint32_t y = 0; y < height; ++y) {
        // Rows are found by cairo's stride in bytes, which may be larger than px * 4; the output
        // rows are packed without gaps.
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (uint32_t x = 0; x < px; ++x) {
          // The word 0x80402010 is written as the bytes 40 20 10 80 in hexadecimal.
          const uint32_t p = row[x];
          uint8_t* o = &image.rgba[(size_t(y) * px + x) * 4];
          o[0] = uint8_t(p >> 16);
          o[1] = uint8_t(p >> 8);
          o[2] = uint8_t(p);
          o[3] = uint8_t(p >> 24);
        }
      }
      out = std::move(image);
    }
    if (error) fn.error_free(error);
  }
  fn.surface_destroy(surface);
  fn.object_unref(handle);
  return out;
}

// Fits the drawing into both limits. The width is worked out again from the final height, so the
// proportions hold when max_height is the tighter limit. Lower bounds of 1 keep the size positive.
ImVec2 art_size(float available_width, float max_height) {
  const float w0 = std::clamp(available_width, 1.0f, MAX_WIDTH_POINTS);
  const float h = std::min(w0 * DRAWING_HEIGHT / DRAWING_WIDTH, std::max(max_height, 1.0f));
  return {h * DRAWING_WIDTH / DRAWING_HEIGHT, h};
}

// Reserves the space, finds or makes the texture for the current size, slot and theme colour, and
// draws it centred. The returned height is that of the reserved space on every path, so the layout
// does not depend on whether a picture could be made.
float controller_image(Textures& textures, std::optional<std::string_view> slot, float max_height) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size = art_size(avail.x, max_height);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float area_w = std::max(avail.x, size.x);
  ImGui::Dummy(ImVec2(area_w, size.y));
  ImVec2 min(origin.x + (area_w - size.x) / 2, origin.y);
  ImVec2 art = size;
  // Out of view, the space is already reserved and nothing is rendered or cached.
  if (!ImGui::IsRectVisible(min, ImVec2(min.x + art.x, min.y + art.y))) return size.y;

  const pad_sprites::PadSprites* sprites = pad_sprites::pad_sprites();
  if (sprites) {
    // The sprites' own aspect, 86 : 85, centred on the same point.
    const ImVec2 centre(min.x + art.x / 2, min.y + art.y / 2);
    // Shrinks to the tighter side: an area of 172 by 200 gives a height of min(200, 170) = 170 and
    // a width of 172, moved down by 15 to stay centred.
    const float h = std::min(art.y, art.x * 85.0f / 86.0f);
    art = ImVec2(h * 86.0f / 85.0f, h);
    min = ImVec2(centre.x - art.x / 2, centre.y - art.y / 2);
  }
  const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  // Rendering is done in framebuffer pixels: 300 points at a scale of 2 give 600 pixels.
  const auto px = static_cast<uint32_t>(std::max(std::lround(art.x * scale), 1l));
  const ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_Header);
  Key key{px,
          sprites != nullptr,
          slot ? std::optional(upper_ascii(*slot)) : std::nullopt,
          channel(colour.x),
          channel(colour.y),
          channel(colour.z)};

  auto& cache = caches()[ImGui::GetCurrentContext()];
  auto hit = std::find_if(cache.begin(), cache.end(), [&](const Entry& e) { return e.key == key; });
  ImTextureID texture{};
  if (hit != cache.end()) {
    // Moves the list node to the front without copying it, which marks the entry as the most
    // recently used.
    cache.splice(cache.begin(), cache, hit);
    texture = cache.front().texture;
  } else {
    std::optional<ArtImage> image;
    if (sprites) {
      auto composed = pad_sprites::compose(*sprites, px, key.slot, key.r, key.g, key.b);
      image = ArtImage{std::move(composed.rgba), composed.width, composed.height, false};
    } else {
      image = render_drawing(px, key.slot, key.r, key.g, key.b);
    }
    // A failure is not cached, so the next visible frame tries again and the space stays blank
    // until then.
    if (!image) return size.y;
    texture = textures.create(*image, "pad_art");
    cache.push_front(Entry{std::move(key), texture});
    // Drops the least recently used entries. The release comes first, because the entry holds the
    // texture id it needs.
    while (cache.size() > CACHE_ENTRIES) {
      textures.release(cache.back().texture);
      cache.pop_back();
    }
  }
  ImGui::GetWindowDrawList()->AddImage(texture, min, ImVec2(min.x + art.x, min.y + art.y));
  return size.y;
}

// Releases the textures of one context and drops its list. Otherwise a later context at the same
// address would find entries of the old one. An unknown context is ignored.
void forget_context(Textures& textures, ImGuiContext* context) {
  auto it = caches().find(context);
  if (it == caches().end()) return;
  for (Entry& e : it->second) textures.release(e.texture);
  caches().erase(it);
}

size_t cached_textures() {
  // find, unlike operator[], does not add an empty list for a context that has drawn nothing.
  auto it = caches().find(ImGui::GetCurrentContext());
  return it == caches().end() ? 0 : it->second.size();
}

}  // namespace zephlyn::pad_art
