// The order of the overlay's frame times.
#pragma once

#include <vector>

namespace zephlyn::perf {

// Ascending in the IEEE total order: negative NaNs, -inf, negatives, -0, +0, positives, +inf,
// positive NaNs.
void sort_frame_times(std::vector<float>& times);

}  // namespace zephlyn::perf
