// The C code's trace lines (this binary runs with KELO_TRACE_OS set).
#include <gtest/gtest.h>

#include <cstdint>

#include "kelo_platform/os/os.h"
#include "kelo_platform/services.h"
#include "kelo_platform/swap.h"

namespace {

TEST(Trace, LinesFromTheCCode) {
  ASSERT_TRUE(kelo_platform::os::trace_enabled());
  std::uint16_t halves[3] = {0x0102, 0x0304, 0x0506};
  testing::internal::CaptureStderr();
  osInitialize();
  kelo_log("actor spawned", 0x2A);
  kelo_log("", 0);
  kelo_log("bad \xFF byte \xE2\x82", 1);  // invalid UTF-8 is replaced, as kelo_fatal does
  kelo_swap(halves, 3, 2, "h");
  kelo_swap(nullptr, 0, 4, "w");  // count 0: no trace line
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] osInitialize\n"
            "[c] actor spawned (0x2a)\n"
            "[c]  (0x0)\n"
            "[c] bad \xEF\xBF\xBD byte \xEF\xBF\xBD (0x1)\n"
            "[swap] h stride 2 count 3\n");
  EXPECT_EQ(halves[0], 0x0201);
}

}  // namespace
