// Draw emission: the draw state of a primitive, the merging of primitives into draws, and the
// per-tile memo of texture references.
#include "kelo_gfx/draw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kelo_gfx/interp.h"

namespace kelo_gfx {

using combiner::AlphaTest;
using combiner::BlendCycle;
using combiner::BlendKind;
using combiner::DrawMode;

bool same_pipeline(const combiner::PipelineKey& a, const combiner::PipelineKey& b) { return a == b; }

// Compares the whole uniform block as 52 floats, which is the 208 bytes (13 vec4) of the shader's
// `Draw` block. A field added to DrawUniforms needs the count raised in both branches, or draws
// that differ only there would merge. A NaN anywhere makes the blocks unequal, even a block
// against itself.
bool same_uniforms(const DrawUniforms& a, const DrawUniforms& b) {
  const auto* fa = reinterpret_cast<const float*>(&a);
  const auto* fb = reinterpret_cast<const float*>(&b);
#if defined(__SSE2__)
  // four at a time: an ordered compare is false for NaN and true for +0 against -0, as == is
  __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (int i = 0; i < 52; i += 4) all = _mm_and_ps(all, _mm_cmpeq_ps(_mm_loadu_ps(fa + i), _mm_loadu_ps(fb + i)));
  // One sign bit per lane: 0xF means that all four lanes stayed set through the 13 steps, so a
  // single differing float anywhere clears a bit.
  return _mm_movemask_ps(all) == 0xF;
#else
  for (int i = 0; i < 52; ++i)
    if (!(fa[i] == fb[i])) return false;
  return true;
#endif
}

namespace {
// Two absent references are equal whatever their other fields hold, and an absent one never equals
// a present one. Size, filter, wrap and tile placement count besides the key, as the same image
// can be sampled in different ways.
bool same_ref(const TextureRef& a, const TextureRef& b) {
  if (!a.present() || !b.present()) return !a.present() && !b.present();
  return a.key == b.key && a.width == b.width && a.height == b.height && a.bilinear == b.bilinear &&
         a.wrap_s == b.wrap_s && a.wrap_t == b.wrap_t && a.tile[0] == b.tile[0] && a.tile[1] == b.tile[1] &&
         a.tile[2] == b.tile[2] && a.tile[3] == b.tile[3];
}
}  // namespace

// Slots are compared in order, so the same two textures exchanged between slot 0 and slot 1 are
// not equal.
bool same_textures(const TextureRef& a0, const TextureRef& a1, const TextureRef& b0, const TextureRef& b1) {
  return same_ref(a0, b0) && same_ref(a1, b1);
}

namespace interp {

// Gives the texture reference of one of the eight tiles, from the tile's memo when nothing it
// depends on has changed and from the texture cache otherwise. A tile without a descriptor or a
// size gives an empty reference and leaves the memo alone.
TextureRef Interp::tile_texture(std::uint8_t tile, bool bilinear) {
  const unsigned ti = tile & 7;
  const TileDescriptor& d = tmem.tiles[ti];
  const TileSize& size = tmem.sizes[ti];
  if (!d.is_set() || !size.set) return TextureRef{};
  const std::uint8_t tlut = texture::tlut_mode(othermode_h);
  TileMemo& memo = tile_memo[ti];
  // equal descriptors, where the raw format code only counts for formats that decode as unknown
  auto same_descriptor = [](const TileDescriptor& a, const TileDescriptor& b) {
    return a.mirror_t == b.mirror_t && a.clamp_t == b.clamp_t && a.mirror_s == b.mirror_s && a.clamp_s == b.clamp_s &&
           a.line == b.line && a.tmem == b.tmem && a.size == b.size && a.format == b.format &&
           (a.format != kelo_formats::FMT_UNKNOWN || a.raw_format == b.raw_format) && a.tile == b.tile &&
           a.palette == b.palette && a.mask_t == b.mask_t && a.shift_t == b.shift_t && a.mask_s == b.mask_s &&
           a.shift_s == b.shift_s;
  };
  // `texture_loads` stands in for the contents of texture memory, so a change of that counter
  // retires the memos of all eight tiles. The palette mode and the filter are compared too,
  // because neither is part of the descriptor.
  if (memo.filled && memo.texture_loads == texture_loads && memo.size == size && memo.tlut == tlut &&
      memo.bilinear == bilinear && same_descriptor(memo.descriptor, d)) {
    return memo.ref;
  }
  const TextureRef ref = texture_cache.get(tmem, static_cast<std::uint8_t>(ti), bilinear);
  memo = TileMemo{true, texture_loads, d, size, tlut, bilinear, ref};
  return ref;
}

// A memo of one entry: the analysis runs again only when the key differs from the last one asked
// for. The returned reference points into that entry, so a later call with another key changes
// what it shows.
const CombinerFacts& Interp::combiner_facts(const combiner::CombinerKey& key) {
  if (!combiner_memo_.valid || !(combiner_memo_.key == key)) {
    combiner_memo_ = CombinerFacts{true, key, key.texels_used(), key.uses_lod_fraction()};
  }
  return combiner_memo_;
}

// Writes the uniforms that can change without a rebuild of the state. Both the rebuild and the
// quick path of renew_state go through here, so a colour added here reaches both.
void Interp::set_colours(DrawUniforms& u) const {
  u.prim = prim_color;
  u.env = env_color;
  u.fog = fog_color;
  u.blend = blend_color;
  u.fill = fill_color;
  u.lod = {prim_lod_frac, 0, 0, 0};
}

// Brings a memoised draw state up to date. `setup_epoch_`, mode, tile and `texrect_exact` decide
// whether it can be kept; `is_rect` is not compared, so one memo must serve either rectangles or
// triangles, not both.
DrawState& Interp::renew_state(StateMemo& m, DrawMode mode, bool is_rect) {
  if (m.epoch == setup_epoch_ && m.mode == mode && m.tile == texture.tile && m.exact == texrect_exact) {
    // Nothing but colours changed since the state was built: its pipeline key, textures (already
    // registered in this list) and texture uniforms stand. A rectangle's LOD fraction goes back to
    // 0 as built; each rectangle sets its own.
    set_colours(m.state.uniforms);
    if (m.state.uniforms.lodp[0] == LOD_RECT) m.state.uniforms.lodp[2] = 0.0f;
    // The contents may have changed, so the state needs a new serial: push_new_draw takes an equal
    // serial as proof of an equal state and then skips the field comparison.
    m.state.serial = ++draw_serial;
    m.colours = state_epoch_;
    return m.state;
  }
  build_new_draw_state(m.state, mode, is_rect);
  m.epoch = setup_epoch_;
  m.colours = state_epoch_;
  m.mode = mode;
  m.tile = texture.tile;
  m.exact = texrect_exact;
  return m.state;
}

// Derives pipeline key, textures and uniforms from the current registers. The order matters: the
// texels used depend on the combiner key, the LOD chain may replace both texture references, and
// only then are the tile uniforms filled and the textures registered.
void Interp::build_new_draw_state(DrawState& out, DrawMode mode, bool is_rect) {
  // The memo's state is reused, and many fields below are set only in some branches, so it starts
  // from defaults to keep nothing of the previous build.
  out = DrawState{};
  DrawState* state = &out;
  combiner::PipelineKey& key = state->pipeline;
  auto bits = [](std::uint32_t w, unsigned at) { return static_cast<std::uint8_t>((w >> at) & 3); };

  // Combiner key.
  key.shader.mode = mode;
  key.shader.combiner.mux = (std::uint64_t{combine_w0 & 0xFFFFFF} << 32) | combine_w1;
  key.shader.combiner.two_cycle = ((othermode_h >> 20) & 3) == 1;

  // Blender cycles.
  const std::uint32_t l = othermode_l;
  // One-cycle mode uses the first set of selectors. In two-cycle mode that set becomes `pre`, and
  // the set two bits lower becomes the last cycle. With l = 0x00500000, m is 1 in both sets and
  // the other selectors are 0.
  BlendCycle last{bits(l, 30), bits(l, 26), bits(l, 22), bits(l, 18)};
  if (key.shader.combiner.two_cycle) {
    key.shader.blend.pre = last;
    last = BlendCycle{bits(l, 28), bits(l, 24), bits(l, 20), bits(l, 16)};
  }
  key.shader.blend.last = last;

  // Blend kind and alpha test.
  constexpr std::uint32_t AA_EN = 0x8, CVG_X_ALPHA = 0x1000, FORCE_BL = 0x4000;
  BlendKind kind = BlendKind::Opaque;
  bool forced_or_aa = false;
  // Selector 1 for p and m is the colour already in the target, so mixing the two gives that
  // colour back.
  if (last.p == 1 && last.m == 1) {
    kind = BlendKind::KeepDst;
  } else if (last.m == 1 && last.b == 0) {
    // The selectors ask for a mix with the target, but it takes place only if blending is forced,
    // or if antialiasing is on together with coverage times alpha. Without either flag the kind
    // stays Opaque.
    if (l & FORCE_BL) {
      kind = BlendKind::Alpha;
      forced_or_aa = true;
    } else if (l & AA_EN) {
      kind = (l & CVG_X_ALPHA) ? BlendKind::Alpha : BlendKind::Opaque;
      forced_or_aa = true;
    }
  }
  AlphaTest test = AlphaTest::None;
  // The threshold compare wins over the coverage tests. Otherwise coverage times alpha gives
  // CoverageBlend where the branch above found forced blending or antialiasing, and CoverageEdge
  // elsewhere. For example p 0, m 1, b 0 with flags 0x1008 gives Alpha with CoverageBlend; with
  // 0x1000 alone it gives Opaque with CoverageEdge.
  if ((l & 3) == 1) test = AlphaTest::Threshold;
  else if (forced_or_aa) test = (l & CVG_X_ALPHA) ? AlphaTest::CoverageBlend : AlphaTest::None;
  else test = (l & CVG_X_ALPHA) ? AlphaTest::CoverageEdge : AlphaTest::None;
  key.shader.blend.kind = kind;
  key.shader.blend.alpha_test = test;
  // Set only when bit 13 is on and bit 12 is off; with both on, the coverage times alpha case
  // above applies instead.
  key.shader.alpha_cvg_sel = ((l >> 12) & 3) == 2;

  // Depth and culling.
  if (!is_rect) {
    const bool z = geometry_mode & GM_ZBUFFER;
    key.depth.test = (l & 0x10) && z;
    key.depth.write = (l & 0x20) && z;
    key.depth.decal = ((l >> 10) & 3) == 3;
    key.cull = static_cast<std::uint8_t>((geometry_mode >> 12) & 3);
  } else {
    // Rectangles take depth only from the primitive depth source, so without that bit they neither
    // test nor write. The geometry mode's depth bit is not consulted, and decal and culling keep
    // their defaults.
    const bool prim = l & 0x4;
    key.depth.test = (l & 0x10) && prim;
    key.depth.write = (l & 0x20) && prim;
  }

  // Filtering and the texels used.
  const bool bilinear = !texrect_exact && ((othermode_h >> 12) & 3) != 0 && mode != DrawMode::Copy;
  // Fill and DepthClear leave both false and so fetch no texture; Copy reads texel 0 whatever the
  // combiner says.
  bool use0 = false, use1 = false;
  if (mode == DrawMode::Normal || mode == DrawMode::DepthImage) {
    const CombinerFacts& f = combiner_facts(key.shader.combiner);
    use0 = f.texels.texel0;
    use1 = f.texels.texel1;
  } else if (mode == DrawMode::Copy) {
    use0 = true;
  }

  // Texture references.
  const unsigned t = texture.tile, levels = texture.levels;
  const bool on = texture.on != 0;
  // Rectangles fetch their texels even while texturing is switched off; triangles need it on.
  const bool fetch0 = use0 && (is_rect || on), fetch1 = use1 && (is_rect || on);
  if (fetch0) state->tex0 = tile_texture(static_cast<std::uint8_t>(t & 7), bilinear);
  // The second texel comes from the next tile, wrapping from tile 7 to tile 0.
  if (fetch1) state->tex1 = tile_texture(static_cast<std::uint8_t>((t + 1) & 7), bilinear);

  // Level of detail.
  Vec4 lodp{0, 0, 0, 0};
  const bool has_lod = !(mode == DrawMode::Fill || mode == DrawMode::Copy || mode == DrawMode::DepthClear);
  const bool lod_possible = has_lod && levels != 0 && !is_rect && on;
  if (is_rect && has_lod && combiner_facts(key.shader.combiner).lod_fraction) {
    // A rectangle's LOD fraction comes from its exact steps, worked out by the rectangle itself
    // (lodp.z, 0 until then); the shader takes it as it is, the same at every pixel.
    lodp = {LOD_RECT, static_cast<float>(levels), 0.0f, 0.0f};
  } else if (lod_possible) {
    bool chain = false;
    // A chain needs texture LOD on, a texel in use, and all its tiles within the eight. Tile 5
    // with 2 levels uses tiles 5, 6 and 7 and passes (5 + 2 + 1 = 8); tile 6 with 2 levels does
    // not.
    if ((othermode_h & 0x10000) && (use0 || use1) && t + levels + 1 <= 8) {
      // Half a texel, added to the offsets before they are scaled so that levels line up by texel
      // position under bilinear filtering. A base offset of 3.5 needs 1.5 at level 1, since (1.5 +
      // 0.5) * 2 = 3.5 + 0.5.
      const float h = bilinear ? 0.5f : 0.0f;
      std::array<TextureRef, 8> refs;
      refs[0] = tile_texture(static_cast<std::uint8_t>(t), bilinear);
      bool ok = refs[0].present();
      for (unsigned i = 1; ok && i <= levels; ++i) {
        refs[i] = tile_texture(static_cast<std::uint8_t>(t + i), bilinear);
        const TextureRef& r = refs[i];
        const TextureRef& r0 = refs[0];
        const float p = static_cast<float>(1u << i);
        // The tiles count as mip levels only if each is the base halved i times, never below 1
        // texel, with the same filter and wrap and with scale and offset that land on the same
        // place. A 32x8 base needs 16x4, 8x2, 4x1, then 2x1. One mismatch drops the whole chain.
        ok = r.present() && r.width == std::max(1u, r0.width >> i) && r.height == std::max(1u, r0.height >> i) &&
             r.bilinear == r0.bilinear && r.wrap_s == r0.wrap_s && r.wrap_t == r0.wrap_t &&
             r.tile[0] * p == r0.tile[0] && r.tile[1] * p == r0.tile[1] && (r.tile[2] + h) * p == r0.tile[2] + h &&
             (r.tile[3] + h) * p == r0.tile[3] + h;
      }
      std::array<const texture::SharedImage*, 8> images{};
      // The decoded images must be in the cache and halve in the same way, checked on their own
      // sizes and not on those of the tiles.
      for (unsigned i = 0; ok && i <= levels; ++i) {
        images[i] = texture_cache.find(refs[i].key);
        ok = images[i] != nullptr;
      }
      if (ok) {
        const std::uint32_t w = (*images[0])->width, hh = (*images[0])->height;
        for (unsigned i = 1; ok && i <= levels; ++i)
          ok = (*images[i])->width == std::max(1u, w >> i) && (*images[i])->height == std::max(1u, hh >> i);
      }
      if (ok) {
        // The chain's key folds in the level keys in order, so the same images in another order
        // make another chain.
        std::uint64_t chain_key = 0xcbf29ca7cc636a6bull;
        auto keys = std::make_shared<std::vector<std::uint64_t>>();
        keys->reserve(levels + 1);
        for (unsigned i = 0; i <= levels; ++i) {
          chain_key = (chain_key ^ refs[i].key) * texture::FNV_PRIME;
          keys->push_back(refs[i].key);
          // Each level is registered here under its own key, because the loop at the end sees only
          // tex0 and tex1, which now carry the chain's key.
          draw_list.textures.try_emplace(refs[i].key, *images[i]);
        }
        draw_list.chains.try_emplace(chain_key, std::move(keys));
        TextureRef chained = refs[0];
        chained.key = chain_key;
        // Both texels get the same chain with the placement of the base tile; a texel that is not
        // fetched stays empty.
        state->tex0 = fetch0 ? chained : TextureRef{};
        state->tex1 = fetch1 ? chained : TextureRef{};
        // lodp.x is the mode the shader sees: 2 for a chain. With 3 levels and bilinear filtering
        // the uniform ends as {2, 3, 0.5, 1}, its last value set further down.
        lodp = {2.0f, static_cast<float>(levels), h, 0.0f};
        chain = true;
        log_lod_chain_once(levels + 1);
      }
    }
    // Without a chain, the LOD data still matters if the combiner reads the fraction; otherwise
    // lodp.x stays 0.
    if (!chain && combiner_facts(key.shader.combiner).lod_fraction)
      lodp = {1.0f, static_cast<float>(levels), 0.0f, 0.0f};
  }
  // Texture LOD on: the renderer lets point-sampled textures take the GPU's mip levels only then.
  if (has_lod && (othermode_h & 0x10000)) lodp[3] = 1.0f;

  // Uniforms.
  DrawUniforms& u = state->uniforms;
  set_colours(u);
  auto place = [](const TextureRef& r, Vec4& tile, Vec4& size) {
    if (!r.present()) return;
    tile = r.tile;
    size = {1.0f / static_cast<float>(r.width), 1.0f / static_cast<float>(r.height), 0, 0};
  };
  // Done after the chain step, since tex0 and tex1 are final only now. An absent texture leaves
  // its uniforms at their defaults, which also keeps the division away from an empty size.
  place(state->tex0, u.tile0, u.size0);
  place(state->tex1, u.tile1, u.size1);
  u.lodp = lodp;

  // Register the textures the draw uses.
  for (const TextureRef* r : {&state->tex0, &state->tex1}) {
    if (!r->present() || draw_list.textures.contains(r->key)) continue;
    if (const texture::SharedImage* img = texture_cache.find(r->key)) draw_list.textures.emplace(r->key, *img);
  }

  // Serial.
  state->serial = ++draw_serial;
}

// Cuts the scissor down to the guard rectangle, the viewport widened by `clip_ratio` about its
// centre. With centre 80, scale 80 and ratio 1, x runs from 0 to 160, so a scissor of 0 to 320
// ends at 160; with ratio 2 it runs from -80 to 240 and the scissor ends at 240.
const Vec4& Interp::triangle_scissor() {
  const GuardInputs now{scissor, viewport, clip_ratio};
  // the same bits in, the same scissor out
  if (guard_known_ && std::memcmp(&now, &guard_inputs_, sizeof now) == 0) return guard_scissor_;
  auto guard = [&](float lo, float hi, float translate, float scale, float& out_lo, float& out_hi) {
    const float g_lo = translate - clip_ratio * std::fabs(scale);
    const float g_hi = translate + clip_ratio * std::fabs(scale);
    // A NaN guard edge leaves the scissor's own edge in force.
    out_lo = std::isnan(g_lo) ? lo : std::max(lo, g_lo);
    out_hi = std::isnan(g_hi) ? hi : std::min(hi, g_hi);
  };
  Vec4& sc = guard_scissor_;
  guard(scissor[0], scissor[2], viewport.translate_x, viewport.scale_x, sc[0], sc[2]);
  guard(scissor[1], scissor[3], viewport.translate_y, viewport.scale_y, sc[1], sc[3]);
  guard_inputs_ = now;
  guard_known_ = true;
  return sc;
}

// Turns the vertices from `first` to the end of the list into a draw, or adds them to the last
// draw. The caller must have appended them already. Merging needs an adjoining vertex range and
// equal markers, scissor and state, since a draw is one range under one state.
void Interp::push_new_draw(const DrawState& state, std::uint32_t first, bool is_triangle) {
  auto& vertices = draw_list.vertices;
  auto& draws = draw_list.draws;
  const auto end = static_cast<std::uint32_t>(vertices.size());
  const std::uint32_t count = end - first;
  // The triangles after this one extend its draw while the state and the merge epoch stand, when
  // their kind cannot depend on their vertices (perspective, or textured).
  fast_epoch_ =
      is_triangle && (state.tex0.present() || state.tex1.present() || matrices.perspective()) ? merge_epoch_ : 0;

  // Scissor.
  const Vec4 sc = is_triangle ? triangle_scissor() : scissor;

  // Kind.
  DrawKind kind = DrawKind::Plain;
  std::array<float, 2> band_x{}, band_y{};
  if (is_triangle && matrices.perspective()) {
    kind = (wide || !wide_bracketed) ? DrawKind::Widened : DrawKind::Plain;
  } else if (count > 0 && !state.tex0.present() && !state.tex1.present()) {
    // The bounds are taken after the division by w and skip NaN. If every x is NaN, min_x stays
    // infinite and the test below fails, leaving the draw Plain.
    float min_x = std::numeric_limits<float>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
    for (std::uint32_t i = first; i < end; ++i) {
      const Vertex& v = vertices[i];
      const float x = v.pos[0] / v.pos[3], y = v.pos[1] / v.pos[3];
      if (!std::isnan(x)) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
      }
      if (!std::isnan(y)) {
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
    }
    // Covering x from 16 to 304 is enough to count as full width: a fill from 0 to 320 does, one
    // from 20 to 300 does not.
    if (min_x <= 16.0f && max_x >= 304.0f) {
      kind = DrawKind::FullWidth;
      band_x = {min_x, max_x};
      band_y = {min_y, max_y};
    }
  }

  // Merge.
  const std::uint64_t previous_serial = last_serial;
  last_serial = state.serial;
  if (!draws.empty()) {
    Draw& d = draws.back();
    // The split rectangle is compared only when both sides are active; while inactive its
    // coordinates do not matter.
    const bool split_ok =
        d.split_view.active == 1
            ? (split_view.active == 1 && d.split_view.x0 == split_view.x0 && d.split_view.y0 == split_view.y0 &&
               d.split_view.x1 == split_view.x1 && d.split_view.y1 == split_view.y1)
            : split_view.active != 1;
    auto same_state = [&] {
      // Equal serials mean the same built state was pushed last time, so the costly comparison of
      // pipeline, uniforms and textures is needed only for states built separately.
      return previous_serial == state.serial ||
             (same_pipeline(d.pipeline, state.pipeline) && same_uniforms(d.uniforms, state.uniforms) &&
              same_textures(d.tex0, d.tex1, state.tex0, state.tex1));
    };
    // (the markers and kinds first: they are what mostly differs between a draw and the next)
    if (d.first + d.count == first && d.is_triangle == is_triangle && d.kind == kind && d.hud == hud &&
        d.anchor == anchor && d.vanchor == vanchor && d.hud_element == hud_element && d.scissor[0] == sc[0] &&
        d.scissor[1] == sc[1] && d.scissor[2] == sc[2] && d.scissor[3] == sc[3] && d.band_y[0] == band_y[0] &&
        d.band_y[1] == band_y[1] && split_ok && same_state()) {
      d.count += count;
      // Vertical bands had to match exactly to get here, but horizontal ones may differ, so the
      // band grows to cover both: 0..310 and 10..320 give 0..320.
      if (kind == DrawKind::FullWidth) d.band_x = {std::min(d.band_x[0], band_x[0]), std::max(d.band_x[1], band_x[1])};
      return;
    }
  }

  // A new draw, built in place where the compiler can (clang 14 cannot initialise an aggregate from
  // parentheses).
#if defined(__cpp_aggregate_paren_init)
  draws.emplace_back(state.uniforms, sc, state.tex0, state.tex1, band_y, state.pipeline, first, count, kind, band_x,
                     split_view, hud_element, anchor, vanchor, is_triangle, hud);
#else
  draws.push_back(Draw{state.uniforms, sc, state.tex0, state.tex1, band_y, state.pipeline, first, count, kind, band_x,
                       split_view, hud_element, anchor, vanchor, is_triangle, hud});
#endif
}

}  // namespace interp
}  // namespace kelo_gfx

namespace kelo_gfx::renderer {

// `screen` holds x scale, x offset, y scale, y offset, and takes the position to -1..1; y is then
// flipped because pixel rows count downwards. With x = 160, scale 0.00625, offset -1 and width
// 640, nx is 0 and the pixel is 320.
std::pair<float, float> vertex_to_pixel(const Vertex& v, const Vec4& screen, float width, float height) {
  const float nx = (v.pos[0] / v.pos[3]) * screen[0] + screen[1];
  const float ny = (v.pos[1] / v.pos[3]) * screen[2] + screen[3];
  return {(nx + 1.0f) / 2.0f * width, (1.0f - ny) / 2.0f * height};
}

namespace {
// IEEE total order on floats.
inline std::int32_t total_order(float f) {
  auto i = std::bit_cast<std::int32_t>(f);
  // For a negative float the mask is 0x7FFFFFFF, which reverses the order of the magnitudes so
  // that a signed integer compare sorts them. -2 becomes 0xBFFFFFFF and -1 becomes 0xC07FFFFF, so
  // -2 sorts lower. Positive floats are unchanged, and -0 sorts just below +0.
  return i ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
}
}  // namespace

// Finds where the texture span lo..hi falls on screen along one axis, by a straight line through
// the vertices with the smallest and largest coordinate. Nothing is returned for no vertices or a
// nearly constant coordinate. A span reaching past the vertices is extrapolated, not clamped.
std::optional<std::pair<float, float>> uv_span_to_pixels(std::span<const Vertex> vertices, const Vec4& screen,
                                                         float width, float height, const Vec4& tile,
                                                         const std::array<float, 2>& size, int axis, float lo,
                                                         float hi) {
  if (vertices.empty()) return std::nullopt;
  const int a = axis == 0 ? 0 : 1;
  // The tile's scale and offset give texels, and `size` scales the result: 40 * 1 - 8 = 32 texels,
  // times 1/64, is 0.5.
  auto uv = [&](const Vertex& v) { return (v.st[a] * tile[a] - tile[2 + a]) * size[a]; };
  std::size_t imin = 0, imax = 0;
  float umin = uv(vertices[0]), umax = umin;
  for (std::size_t i = 1; i < vertices.size(); ++i) {
    const float u = uv(vertices[i]);
    if (total_order(u) < total_order(umin)) {
      umin = u;
      imin = i;
    }
    // Ties move the maximum to the later vertex while the minimum keeps the earlier one.
    if (total_order(u) >= total_order(umax)) {
      umax = u;
      imax = i;
    }
  }
  // Written as a negated compare so that a NaN spread is rejected too; it also keeps the division
  // below away from zero.
  if (!(umax - umin >= 1e-6f)) return std::nullopt;
  auto pixel = [&](std::size_t i) {
    const auto p = vertex_to_pixel(vertices[i], screen, width, height);
    return a == 0 ? p.first : p.second;
  };
  const float pmin = pixel(imin), pmax = pixel(imax);
  // Pixels per unit of texture coordinate, negative when the texture runs backwards on screen,
  // hence the min and max at the end. With 0 at pixel 100 and 1 at pixel 300, k is 200 and the
  // span 0.25..0.5 gives 150..200.
  const float k = (pmax - pmin) / (umax - umin);
  const float x0 = pmin + (lo - umin) * k, x1 = pmin + (hi - umin) * k;
  return std::make_pair(std::min(x0, x1), std::max(x0, x1));
}

}  // namespace kelo_gfx::renderer
