// Pixel fills drawn by the host renderer count into the render profile under KELO_PROFILE_RETRACES.
#include "host_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace kelo_test;

TEST(PixelHook, DrawOverIsTimedIntoTheRenderProfile) {
  ::setenv("KELO_PROFILE_RETRACES", "1", 1);  // read once, at the first profile_enabled
  ASSERT_TRUE(zephlyn::hle::profile_enabled());
  zephlyn::hle::HleState s;
  std::string why;
  if (!add_host_renderer(s, why)) GTEST_SKIP() << why;
  const uint32_t fb = 0x100000;
  s.renderer->apply(FbCommand{FbCommand::Frame{fb, std::make_shared<DrawList>()}});
  const uint64_t calls = zephlyn::hle::PROFILE_RENDER_CALLS.load();
  const uint32_t pixels[] = {0, 321, 76799};
  zephlyn::hle::fb_pixels_hook(s, fb, pixels, 3, 0xF801);
  EXPECT_EQ(zephlyn::hle::PROFILE_RENDER_CALLS.load(), calls + 1);
  EXPECT_GT(zephlyn::hle::PROFILE_RENDER_NANOS.load(), 0u);
  EXPECT_EQ(s.drawn_unpresented, (std::vector<uint32_t>{fb}));
}

}  // namespace
