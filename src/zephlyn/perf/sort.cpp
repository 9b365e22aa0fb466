/*
 * Sorts floats through an integer key made from their bits, which places NaNs too.
 */
#include "zephlyn/perf/sort.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace zephlyn::perf {

void sort_frame_times(std::vector<float>& times) {
  auto key = [](float f) {
    auto bits = std::bit_cast<std::int32_t>(f);
    // Negative floats' bits grow with magnitude, so all but the sign flip: -0 (0x80000000) becomes
    // -1, just below +0.
    if (bits < 0) bits ^= 0x7FFFFFFF;
    return bits;
  };
  std::stable_sort(times.begin(), times.end(), [&](float a, float b) { return key(a) < key(b); });
}

}  // namespace zephlyn::perf
