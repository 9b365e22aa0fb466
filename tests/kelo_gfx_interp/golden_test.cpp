// A demo-style frame, built in C with the demo's gbi.h, interpreted into a DrawList whose description
// is compared with the checked-in golden text (set KELO_UPDATE_GOLDEN=1 to rewrite it).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "demo_image.h"
#include "demo_list.h"
#include "fixture.h"
#include "kelo_base/debug_fmt.h"
#include "kelo_gfx/interp.h"

using namespace kelo_gfx;
using kelo_test::Image;

namespace {

// Each component goes through kelo::disp, so the golden text depends on how that function prints a
// float as well as on the value.
std::string vec(const Vec4& v) {
  return fmt::format("({}, {}, {}, {})", kelo::disp(v[0]), kelo::disp(v[1]), kelo::disp(v[2]), kelo::disp(v[3]));
}
std::string pair(const std::array<float, 2>& v) { return fmt::format("({}, {})", kelo::disp(v[0]), kelo::disp(v[1])); }

// An absent texture prints only "none", so the key, size and tile fields of an unset reference
// never reach the golden text.
std::string texref(const TextureRef& r) {
  if (!r.present()) return "none";
  return fmt::format("{} {}x{} bilinear {} wrap {}/{} tile {}", texture::key_name(r.key), r.width, r.height, r.bilinear,
                     r.wrap_s, r.wrap_t, vec(r.tile));
}

// The name tables are indexed by the enumerators' numeric values, so their order must follow the
// enums, and a new enumerator needs its name at the matching position. Any change to a format
// string here changes the text for every draw or texture, and the golden file has to be rewritten
// with it.
std::string describe(const DrawList& dl) {
  static const char* kinds[] = {"Plain", "Widened", "FullWidth"};
  static const char* modes[] = {"Normal", "Fill", "Copy", "DepthClear", "DepthImage"};
  static const char* blends[] = {"Opaque", "Alpha", "KeepDst"};
  static const char* tests[] = {"None", "Threshold", "CoverageBlend", "CoverageEdge"};
  std::string out = fmt::format("vertices {}\ndraws {}\n", dl.vertices.size(), dl.draws.size());
  for (std::size_t i = 0; i < dl.draws.size(); ++i) {
    const Draw& d = dl.draws[i];
    const auto& s = d.pipeline.shader;
    out += fmt::format("draw {}: {} {} first {} count {}\n", i, d.is_triangle ? "triangles" : "rectangles",
                       kinds[static_cast<int>(d.kind)], d.first, d.count);
    // The width of 18 in the mux format counts the 0x prefix, which leaves sixteen digits for the
    // 64-bit value.
    out += fmt::format("  mode {} mux {:#018x} two_cycle {} blend {} alpha_test {} cvg_sel {}\n",
                       modes[static_cast<int>(s.mode)], s.combiner.mux, s.combiner.two_cycle,
                       blends[static_cast<int>(s.blend.kind)], tests[static_cast<int>(s.blend.alpha_test)],
                       s.alpha_cvg_sel);
    out += fmt::format("  depth test {} write {} decal {} cull {}\n", d.pipeline.depth.test, d.pipeline.depth.write,
                       d.pipeline.depth.decal, d.pipeline.cull);
    out += fmt::format("  scissor {} band_x {} band_y {}\n", vec(d.scissor), pair(d.band_x), pair(d.band_y));
    out += fmt::format("  prim {} env {} fill {} lod {} lodp {}\n", vec(d.uniforms.prim), vec(d.uniforms.env),
                       vec(d.uniforms.fill), vec(d.uniforms.lod), vec(d.uniforms.lodp));
    out += fmt::format("  tex0 {}\n  tex1 {}\n", texref(d.tex0), texref(d.tex1));
    out += fmt::format("  hud {} element {} anchor {} vanchor {} split {}\n", d.hud, d.hud_element, d.anchor, d.vanchor,
                       d.split_view.active);
    // A draw owns the vertices from first up to, but not including, first + count. The printed
    // number is the index into the whole list, so a shifted range shows up even when the positions
    // agree.
    for (std::uint32_t v = d.first; v < d.first + d.count; ++v) {
      const Vertex& x = dl.vertices[v];
      out += fmt::format("    v{} pos {} color {} st {} clamp {}\n", v, vec(x.pos), vec(x.color), pair(x.st),
                         vec(x.st_clamp));
    }
  }
  // Copying into a std::map lists the textures by ascending key, so the text does not depend on
  // the iteration order of dl.textures.
  std::map<std::uint64_t, texture::SharedImage> sorted(dl.textures.begin(), dl.textures.end());
  for (const auto& [key, img] : sorted) {
    // Folds the pixels into one order-sensitive number that wraps modulo 2^64: bytes 1, 2 give 1 *
    // 31 + 2 = 33, while 2, 1 give 63.
    std::uint64_t sum = 0;
    for (std::uint8_t b : img->rgba) sum = sum * 31 + b;
    out += fmt::format("texture {} {}x{} pixels {:016x}\n", texture::key_name(key), img->width, img->height, sum);
  }
  out += fmt::format("chains {}\n", dl.chains.size());
  return out;
}

}  // namespace

TEST(Golden, DemoFrameMatchesDescription) {
  Image img = kelo_test::demo_image();
  interp::Interp in;
  // Has to be set before the run, because the interpreter consults its settings while it builds
  // the list.
  in.wide_bracketed = true;
  DrawList dl = kelo_test::interpret(in, img, 0x1000);
  const std::string text = describe(dl);

  const std::string path = std::string(KELO_SOURCE_DIR) + "/tests/kelo_gfx_interp/golden/demo_frame.txt";
  if (std::getenv("KELO_UPDATE_GOLDEN")) {
    // The temporary stream is closed at the end of this statement, so the new text is on disk
    // before it is read back below. In this mode the comparison holds by construction and only the
    // explicit facts still test the frame.
    std::ofstream(path, std::ios::binary) << text;
  }
  // Both streams are binary so that no platform translates the newlines and makes equal texts
  // differ.
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f) << "missing " << path;
  std::stringstream golden;
  golden << f.rdbuf();
  EXPECT_EQ(text, golden.str());

  // The facts the description must show, independently of the golden text.
  ASSERT_EQ(dl.draws.size(), 5u);
  EXPECT_EQ(dl.draws[0].pipeline.shader.mode, combiner::DrawMode::DepthClear);
  EXPECT_EQ(dl.draws[1].pipeline.shader.mode, combiner::DrawMode::Fill);
  EXPECT_EQ(dl.draws[2].kind, DrawKind::Widened);
  // Six vertices are two triangles, the form a rectangle takes in the list.
  EXPECT_EQ(dl.draws[2].count, 6u);
  EXPECT_TRUE(dl.draws[3].hud);
  EXPECT_EQ(dl.draws[3].hud_element, 3);
  EXPECT_EQ(dl.draws[3].anchor, 0);
  EXPECT_TRUE(dl.draws[3].tex0.present());
  EXPECT_EQ(dl.draws[4].kind, DrawKind::FullWidth);
  EXPECT_EQ(dl.textures.size(), 1u);
  EXPECT_EQ(dl.vertices.size(), 30u);
}
