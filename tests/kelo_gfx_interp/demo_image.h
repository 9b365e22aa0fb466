// The memory image of the interpreter tests' demo-style frame: viewport, matrices, a quad, a 16 x 16
// RGBA16 texture among the assets in segment 6 at DEMO_ASSETS, and the frame's display list at 0x1000.
// Shared by the interpreter's golden test, the renderer, capture and texture-pack tests.
#pragma once

#include "demo_list.h"
#include "fixture.h"

namespace kelo_test {

inline kelo_test::Image demo_image() {
  kelo_test::Image img(0x30000);
  const std::uint32_t a = DEMO_ASSETS;
  Vp vp{{640, 480, 511, 0}, {640, 480, 511, 0}};
  img.vp(a + DEMO_VIEWPORT_OFF, vp);
  img.mtx(a + DEMO_PERSP_OFF, {{{1, 0, 0, 0}, {0, 1.25f, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}}});
  img.mtx(a + DEMO_MODEL_OFF, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -4, 1}}});
  Vtx q[4] = {};
  const int xy[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 4; ++i) {
    q[i].ob[0] = static_cast<std::int16_t>(xy[i][0]);
    q[i].ob[1] = static_cast<std::int16_t>(xy[i][1]);
    q[i].cn[0] = static_cast<std::uint8_t>(64 * i);
    q[i].cn[1] = 255;
    q[i].cn[2] = static_cast<std::uint8_t>(255 - 64 * i);
    q[i].cn[3] = 255;
  }
  img.vtx(a + DEMO_QUAD_OFF, {q[0], q[1], q[2], q[3]});
  for (std::uint32_t t = 0; t < 256; ++t) {
    const std::uint32_t x = t % 16, y = t / 16;
    img.u16(a + DEMO_TEXTURE_OFF + 2 * t,
            static_cast<std::uint16_t>((x * 2) << 11 | (y * 2) << 6 | ((x ^ y) & 1) << 1 | 1));
  }
  img.gfx(a + DEMO_STATIC_DL_OFF, std::vector<Gfx>(demo_hud_material, demo_hud_material + demo_hud_material_len));
  std::vector<Gfx> frame(256);
  frame.resize(demo_build_frame(frame.data()));
  img.gfx(0x1000, frame);
  return img;
}

}  // namespace kelo_test
