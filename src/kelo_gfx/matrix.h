// The F3D matrix stack: modelview stack (at most 11 entries), projection, and their cached product.
// Matrices use the console's row-vector convention: a point p transforms as p x M.
#pragma once

#include <cstdint>
#include <vector>

#include "kelo_formats/tmem.h"

namespace kelo_gfx::matrix {

using Mat4 = kelo_formats::Mat4;

inline constexpr std::size_t MAX_DEPTH = 11;
// G_MTX parameter bits.
inline constexpr std::uint8_t MTX_PROJECTION = 0x01;
inline constexpr std::uint8_t MTX_LOAD = 0x02;
inline constexpr std::uint8_t MTX_PUSH = 0x04;

Mat4 identity();
// A x B (row i of the result is the sum over j of A[i][j] times row j of B).
Mat4 mul(const Mat4& a, const Mat4& b);

struct MatrixStack {
  std::vector<Mat4> modelview{identity()};  // never empty; the last entry is current
  Mat4 projection = identity();
  bool mvp_valid = false;
  Mat4 mvp{};

  // G_MTX with its parameter byte.
  void apply(std::uint8_t params, const Mat4& m);
  // G_POPMTX.
  void pop();
  // The product current modelview x projection, computed when the matrices changed.
  const Mat4& product();
  const Mat4& current() const { return modelview.back(); }
  // Whether the projection is a perspective one (any of [0][3], [1][3], [2][3] non-zero).
  bool perspective() const { return projection[0][3] != 0 || projection[1][3] != 0 || projection[2][3] != 0; }
};

}  // namespace kelo_gfx::matrix
