/*
 * Applies matrix commands to the modelview stack and the projection, clearing mvp_valid on each
 * change so that product() multiplies again only when needed.
 */
#include "kelo_gfx/matrix.h"

#include <atomic>

#include "kelo_base/log.h"

namespace kelo_gfx::matrix {

Mat4 identity() {
  Mat4 m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1.0f;
  return m;
}

Mat4 mul(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) {
      float s = 0.0f;
      for (int j = 0; j < 4; ++j) s += a[i][j] * b[j][k];
      r[i][k] = s;
    }
  return r;
}

namespace {
// The first refused push of the process is a warning, later ones are debug lines.
std::atomic<bool> g_push_warned{false};
}  // namespace

void MatrixStack::apply(std::uint8_t params, const Mat4& m) {
  mvp_valid = false;
  const bool load = params & MTX_LOAD;
  if (params & MTX_PROJECTION) {
    projection = load ? m : mul(m, projection);
    // The projection is a single matrix, so a push bit has no effect here.
    return;
  }
  // A refused push still falls through, so the load or multiply below changes the current entry in
  // place.
  if (params & MTX_PUSH) {
    if (modelview.size() < MAX_DEPTH) {
      modelview.push_back(modelview.back());
    } else if (!g_push_warned.exchange(true)) {
      kelo::log::warn("kelo_gfx::matrix", "G_MTX push beyond depth {} ignored, like F3D (warned once per session)",
                      MAX_DEPTH);
    } else {
      kelo::log::debug("kelo_gfx::matrix", "G_MTX push beyond depth {} ignored", MAX_DEPTH);
    }
  }
  Mat4& top = modelview.back();
  // With row vectors, m on the left acts on a point before the old top does.
  top = load ? m : mul(m, top);
}

void MatrixStack::pop() {
  // The last entry stays, since apply and product call back() unchecked.
  if (modelview.size() > 1) {
    modelview.pop_back();
    mvp_valid = false;
  }
}

const Mat4& MatrixStack::product() {
  if (!mvp_valid) {
    mvp = mul(modelview.back(), projection);
    mvp_valid = true;
  }
  return mvp;
}

}  // namespace kelo_gfx::matrix
