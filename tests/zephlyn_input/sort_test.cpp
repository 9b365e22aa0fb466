// The pad-to-player assignment's order.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zephlyn/input/sort.h"

namespace {

TEST(InputSort, PadsByReference) {
  using P = zephlyn::input::PadEntry;
  std::vector<P> pads{{7, 1}, {3, 2}, {9, 3}, {11, 4}};
  const std::uint64_t ref[] = {3, 7, 3};
  // Pads absent from the reference list come first in their old order, then the listed ones by
  // first appearance: 3 precedes 7 despite its repeat.
  zephlyn::input::sort_by_reference_order(pads, ref);
  EXPECT_EQ(pads, (std::vector<P>{{9, 3}, {11, 4}, {3, 2}, {7, 1}}));
}

}  // namespace
