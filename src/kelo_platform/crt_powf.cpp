// powf for the game module: the same result bits on every machine and at every optimisation level.
//
// The result is 2^(y·log2 |x|) computed in double precision with plain additions, multiplications
// and one division (no library call, no fused operation), then rounded once to float. The double
// computation is accurate to about 1e-13 relative, so the result is the correctly rounded one except
// when the exact power lies within about 1e-6 of a float ulp's midpoint. The special cases follow
// the C standard's annex F. This file depends on nothing else, so that a test can build it at
// several optimisation levels.
#include <bit>
#include <cstdint>

#include "kelo_platform/crt.h"

namespace kelo_platform::crt {

namespace {

constexpr double LN2 = 0x1.62e42fefa39efp-1;
constexpr double TWO_OVER_LN2 = 0x1.71547652b82fep+1;
constexpr double SQRT2 = 0x1.6a09e667f3bcdp+0;

// 0: not an integer, 1: an odd integer, 2: an even integer (y finite and not zero).
int integer_kind(std::uint32_t iy) {
  const int e = static_cast<int>((iy >> 23) & 0xFF) - 127;
  if (e < 0) return 0;
  if (e > 23) return 2;
  const std::uint32_t fraction = 0x7FFFFFu >> e;
  if (iy & fraction) return 0;
  return ((iy >> (23 - e)) & 1) ? 1 : 2;
}

// log2(a) for a positive, finite, normal double.
double log2_positive(double a) {
  const auto u = std::bit_cast<std::uint64_t>(a);
  int k = static_cast<int>(u >> 52) - 1023;
  double m = std::bit_cast<double>((u & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  if (m > SQRT2) {
    m *= 0.5;
    k += 1;
  }
  // log2(m) = 2/ln2 · atanh(s), s = (m − 1)/(m + 1), |s| < 0.172.
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s;
  double p = 1.0 / 23.0;
  p = p * z + 1.0 / 21.0;
  p = p * z + 1.0 / 19.0;
  p = p * z + 1.0 / 17.0;
  p = p * z + 1.0 / 15.0;
  p = p * z + 1.0 / 13.0;
  p = p * z + 1.0 / 11.0;
  p = p * z + 1.0 / 9.0;
  p = p * z + 1.0 / 7.0;
  p = p * z + 1.0 / 5.0;
  p = p * z + 1.0 / 3.0;
  const double atanh = s + s * z * p;
  return static_cast<double>(k) + TWO_OVER_LN2 * atanh;
}

// 2^t for −160 < t < 160.
double exp2_bounded(double t) {
  const int n = static_cast<int>(t >= 0 ? t + 0.5 : t - 0.5);
  const double r = (t - static_cast<double>(n)) * LN2;  // |r| ≤ 0.347
  double p = 1.0 / 6227020800.0;                        // 1/13!
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  return p * std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}

float with_sign(float v, bool negative) { return negative ? -v : v; }

}  // namespace

float powf(float x, float y) {
  const auto ix = std::bit_cast<std::uint32_t>(x);
  const auto iy = std::bit_cast<std::uint32_t>(y);
  const std::uint32_t ax = ix & 0x7FFFFFFFu, ay = iy & 0x7FFFFFFFu;
  const bool x_negative = ix >> 31, y_negative = iy >> 31;
  constexpr float INF = std::bit_cast<float>(0x7F800000u);
  // One quiet NaN for every invalid case, whatever NaN came in: the same bits on every machine.
  constexpr float NAN_BITS = std::bit_cast<float>(0x7FC00000u);

  if (ay == 0) return 1.0f;                                   // pow(x, ±0) = 1, even for a NaN x
  if (ix == 0x3F800000u) return 1.0f;                         // pow(1, y) = 1, even for a NaN y
  if (ax > 0x7F800000u || ay > 0x7F800000u) return NAN_BITS;  // a NaN operand

  if (ay == 0x7F800000u) {               // y = ±∞
    if (ax == 0x3F800000u) return 1.0f;  // pow(−1, ±∞) = 1
    const bool big = ax > 0x3F800000u;
    return (big != y_negative) ? INF : 0.0f;
  }

  const int kind = integer_kind(iy);
  const bool negative = x_negative && kind == 1;

  if (ax == 0) {  // x = ±0
    return with_sign(y_negative ? INF : 0.0f, negative);
  }
  if (ax == 0x7F800000u) {  // x = ±∞
    return with_sign(y_negative ? 0.0f : INF, negative);
  }
  if (x_negative && kind == 0) return NAN_BITS;  // a negative base, fractional y

  const double t = static_cast<double>(y) * log2_positive(static_cast<double>(std::bit_cast<float>(ax)));
  if (t >= 129.0) return with_sign(INF, negative);
  if (t <= -152.0) return with_sign(0.0f, negative);
  return with_sign(static_cast<float>(exp2_bounded(t)), negative);
}

}  // namespace kelo_platform::crt
