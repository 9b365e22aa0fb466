// The overlay's frame times in the IEEE total order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zephlyn/perf/sort.h"

namespace {

TEST(PerfSort, EmptyList) {
  std::vector<float> f;
  zephlyn::perf::sort_frame_times(f);
  EXPECT_TRUE(f.empty());
}

TEST(PerfSort, FrameTimesTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Holds both zeros and a NaN of each sign, which a plain < cannot order: the zeros compare equal
  // and a NaN compares false with everything.
  std::vector<float> t{5.0f, nan, -1.0f, 0.0f, -0.0f, -std::numeric_limits<float>::infinity(), -nan};
  zephlyn::perf::sort_frame_times(t);
  ASSERT_EQ(t.size(), 7u);
  EXPECT_TRUE(std::isnan(t[0]) && std::signbit(t[0]));
  EXPECT_EQ(t[1], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(t[2], -1.0f);
  // Since -0.0f == 0.0f holds, only the sign bit shows that the negative zero came first.
  EXPECT_TRUE(t[3] == 0.0f && std::signbit(t[3]));
  EXPECT_TRUE(t[4] == 0.0f && !std::signbit(t[4]));
  EXPECT_EQ(t[5], 5.0f);
  EXPECT_TRUE(std::isnan(t[6]) && !std::signbit(t[6]));
}

}  // namespace
