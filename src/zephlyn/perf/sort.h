// The order of the overlay's frame times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace zephlyn::perf {

// Ascending in the IEEE total order: negative NaNs, -inf, negatives, -0, +0, positives, +inf,
// positive NaNs.
void sort_frame_times(std::vector<float>& times);

}  // namespace zephlyn::perf
