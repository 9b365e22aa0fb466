// The texts of the frame diagnostics.
#include "zephlyn/hle/diag.h"

#include "kelo_base/debug_fmt.h"
#include "zephlyn/opts.h"

#include <fmt/format.h>

#include <algorithm>

namespace zephlyn::hle {

namespace cb = kelo_gfx::combiner;

// Consumes pieces until one parses. The end is marked by done and not by an empty rest, because a
// trailing comma leaves rest empty with one piece still to come: "5," gives 5, then one more pass
// over an empty piece, then none.
std::optional<uint64_t> next_number(NumberCursor& c) {
  while (!c.done) {
    const size_t comma = c.rest.find(',');
    const std::string_view piece = c.rest.substr(0, comma);
    if (comma == std::string_view::npos) {
      c.done = true;
      c.rest = {};
    } else {
      c.rest.remove_prefix(comma + 1);
    }
    if (std::optional<uint64_t> n = opts::parse_u64(piece)) return n;
  }
  return std::nullopt;
}

std::vector<uint64_t> parse_number_list(std::string_view text) {
  std::vector<uint64_t> out;
  NumberCursor cursor{text};
  while (std::optional<uint64_t> n = next_number(cursor)) out.push_back(*n);
  return out;
}

namespace {

template <size_t N>
std::string float_list(const std::array<float, N>& v) {
  std::string out = "[";
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += kelo::dbg(v[i]).text;
  }
  return out + "]";
}

// A value that matches no case leaves the switch and prints as a question mark, so a new mode
// needs its own case here. The two overloads below work the same way.
std::string_view name(cb::DrawMode m) {
  switch (m) {
    case cb::DrawMode::Normal: return "Normal";
    case cb::DrawMode::Fill: return "Fill";
    case cb::DrawMode::Copy: return "Copy";
    case cb::DrawMode::DepthClear: return "DepthClear";
    case cb::DrawMode::DepthImage: return "DepthImage";
  }
  return "?";
}

std::string_view name(cb::BlendKind k) {
  switch (k) {
    case cb::BlendKind::Opaque: return "Opaque";
    case cb::BlendKind::Alpha: return "Alpha";
    case cb::BlendKind::KeepDst: return "KeepDst";
  }
  return "?";
}

std::string_view name(cb::AlphaTest t) {
  switch (t) {
    case cb::AlphaTest::None: return "None";
    case cb::AlphaTest::Threshold: return "Threshold";
    case cb::AlphaTest::CoverageBlend: return "CoverageBlend";
    case cb::AlphaTest::CoverageEdge: return "CoverageEdge";
  }
  return "?";
}

std::string debug(const cb::BlendCycle& c) {
  return fmt::format("BlendCycle {{ p: {}, a: {}, m: {}, b: {} }}", c.p, c.a, c.m, c.b);
}

// The mux is padded to 18 characters with its 0x prefix, so 0x1f prints as 0x000000000000001f and
// keys of different draws line up. The optional first blend cycle is spelled Some(...) or None,
// and doubled braces are fmt's escape for a single one.
std::string debug(const cb::PipelineKey& k) {
  const cb::ShaderKey& s = k.shader;
  const std::string pre = s.blend.pre ? "Some(" + debug(*s.blend.pre) + ")" : std::string("None");
  return fmt::format(
      "PipelineKey {{ shader: ShaderKey {{ mode: {}, combiner: CombinerKey {{ mux: {:#018x}, two_cycle: {} }}, "
      "blend: BlendState {{ pre: {}, last: {}, kind: {}, alpha_test: {} }}, alpha_cvg_sel: {} }}, cull: {}, "
      "depth: DepthState {{ test: {}, write: {}, decal: {} }} }}",
      name(s.mode), s.combiner.mux, s.combiner.two_cycle, pre, debug(s.blend.last), name(s.blend.kind),
      name(s.blend.alpha_test), s.alpha_cvg_sel, k.cull, k.depth.test, k.depth.write, k.depth.decal);
}

std::string widescreen(const kelo_gfx::Draw& d) {
  switch (d.kind) {
    case kelo_gfx::DrawKind::Plain: return "Fixed";
    case kelo_gfx::DrawKind::Widened: return "Extend";
    case kelo_gfx::DrawKind::FullWidth: return "Stretch(" + float_list(d.band_x) + ")";
  }
  return "Fixed";
}

// Only 0 and 2 have their own names; 1 and every other value print as Centre.
std::string_view anchor(uint8_t a) { return a == 0 ? "Left" : a == 2 ? "Right" : "Centre"; }

std::string texture(const kelo_gfx::TextureRef& t) {
  return t.present() ? fmt::format("Some({})", t.key) : std::string("None");
}

}  // namespace

// The arguments must stay in the order of the placeholders. The pipeline text follows the scissor
// list without a label of its own, so a reader of the dump finds it by its PipelineKey prefix.
std::string draw_line(size_t index, const kelo_gfx::Draw& d) {
  return fmt::format(
      "draw {}: verts {}+{} 3d={} wide {} {} hud {} elem {} scissor {} {} tex [{}, {}] prim {} env {} blend {}", index,
      d.first, d.count, d.is_triangle, widescreen(d), anchor(d.anchor), d.hud, d.hud_element, float_list(d.scissor),
      debug(d.pipeline), texture(d.tex0), texture(d.tex1), float_list(d.uniforms.prim), float_list(d.uniforms.env),
      float_list(d.uniforms.blend));
}

std::string draw_lines(const kelo_gfx::DrawList& list) {
  std::string out;
  for (size_t i = 0; i < list.draws.size(); ++i) {
    out += draw_line(i, list.draws[i]);
    out += '\n';
  }
  return out;
}

std::optional<std::pair<uint32_t, uint32_t>> traced_pixel(std::optional<std::string_view> text, uint32_t width,
                                                          uint32_t height) {
  if (!text) return std::nullopt;
  const std::vector<uint64_t> xy = parse_number_list(*text);
  // Pieces that are not numbers were already dropped, so "10,x,20" names the pixel (10, 20), while
  // a third number refuses the text. The bounds are compared in 64 bits before the casts below, so
  // a huge value is refused and cannot wrap into range.
  if (xy.size() != 2 || xy[0] >= width || xy[1] >= height) return std::nullopt;
  return std::pair{static_cast<uint32_t>(xy[0]), static_cast<uint32_t>(xy[1])};
}

// Finds which draws touch a pixel by rendering every prefix of the list from scratch: n draws cost
// n + 1 renders, so long lists are slow.
std::string pixel_trace(const kelo_gfx::DrawList& list, uint32_t x, uint32_t y, uint32_t width,
                        const RenderList& render) {
  std::string out;
  std::array<uint8_t, 4> last{0, 0, 0, 0};
  // A full copy, so that everything in the list besides its draws stays the same for each render;
  // the loop replaces only the draws.
  kelo_gfx::DrawList prefix = list;
  // Byte offset of the pixel in tightly packed rows: (10, 2) at width 320 gives (2 * 320 + 10) * 4
  // = 2600. The cast comes first so that the product is formed in size_t.
  const size_t at = (static_cast<size_t>(y) * width + x) * 4;
  for (size_t k = 0; k <= list.draws.size(); ++k) {
    prefix.draws.assign(list.draws.begin(), list.draws.begin() + static_cast<std::ptrdiff_t>(k));
    const std::vector<uint8_t> image = render(prefix);
    std::array<uint8_t, 4> px{0, 0, 0, 0};
    // An image too short to hold the pixel, such as an empty one, counts as transparent black
    // instead of being read past its end.
    if (image.size() >= at + 4) std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), 4, px.begin());
    // The prefix of k draws ends with draw k - 1, so that index is printed; -1 stands for the list
    // with no draws and appears only if that render is not transparent black here.
    if (px != last)
      out += fmt::format("pixel ({},{}) after draw {}: [{}, {}, {}, {}]\n", x, y, static_cast<int64_t>(k) - 1, px[0],
                         px[1], px[2], px[3]);
    last = px;
  }
  return out;
}

std::string hud_bounds_line(uint64_t retrace, const kelo_gfx::renderer::HudBoundsSet& bounds) {
  std::string items;
  // The slot's own index is printed, so skipped slots leave gaps in the numbering. With no valid
  // slot the line ends after "bounds ". Coordinates are rounded, not cut: 12.7 prints as 13.
  for (size_t slot = 0; slot < bounds.size(); ++slot) {
    const kelo_gfx::renderer::HudBounds& b = bounds[slot];
    if (!b.valid()) continue;
    if (!items.empty()) items += ' ';
    items += fmt::format("{}:[{:.0f}, {:.0f}, {:.0f}, {:.0f}]", slot, b.x0, b.y0, b.x1, b.y1);
  }
  return fmt::format("[hud] retrace {} bounds {}", retrace, items);
}

}  // namespace zephlyn::hle
