/*
 * Turns an analog position into N64 stick bytes in two steps: map_stick applies the dead zone and
 * the gate to the whole vector, then stick_byte scales each axis.
 */
#include "zephlyn/input/pad_state.h"

#include <algorithm>
#include <cmath>

namespace zephlyn::input {
namespace {

int8_t stick_byte(float v) {
  if (v == 0.0f || std::isnan(v)) return 0;
  const float m = std::min(std::roundf(std::fabs(v) * 73.0f + 7.0f), 80.0f);
  return static_cast<int8_t>(v < 0.0f ? -m : m);
}

}  // namespace

std::pair<int8_t, int8_t> map_stick(float x, float y) {
  x = std::clamp(x, -1.0f, 1.0f);
  y = std::clamp(y, -1.0f, 1.0f);
  const float r = std::sqrt(x * x + y * y);
  // The negated test also sends a NaN radius to the centre.
  if (!(r > 0.12f) || std::isinf(r)) return {0, 0};
  const float t = std::min((r - 0.12f) / 0.88f, 1.0f);
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  // At (1, 1), r is 1.414 and g 1.237, so each axis becomes 0.875 and then 71; (1, 0) gives 80.
  const float g = 1.0f / (std::max(ax, ay) / r + (std::min(ax, ay) / r) * 0.125f / 0.875f);
  const float vx = std::clamp(x * t * g / r, -1.0f, 1.0f);
  const float vy = std::clamp(y * t * g / r, -1.0f, 1.0f);
  return {stick_byte(vx), stick_byte(vy)};
}

}  // namespace zephlyn::input
