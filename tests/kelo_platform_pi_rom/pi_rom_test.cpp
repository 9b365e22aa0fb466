#include "kelo_platform/pi_rom.h"

#include <gtest/gtest.h>

#include "kelo_base/panic.h"

namespace {

namespace pi = kelo_platform::pi;

TEST(RomImage, EmptyUntilInstalledThenSame) {
  EXPECT_FALSE(pi::rom_image().has_value());
  std::vector<std::uint8_t> image(4096, 7);
  image[0] = 0x80;
  pi::install_rom(image);
  auto view = pi::rom_image();
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(std::equal(view->begin(), view->end(), image.begin(), image.end()));
}

TEST(RomImageDeath, SecondInstallIsFatal) {
  kelo::install_terminate_handler();
  EXPECT_EXIT(
      []() noexcept {
        pi::install_rom(std::vector<std::uint8_t>(4096));
        pi::install_rom(std::vector<std::uint8_t>(4096));
      }(),
      testing::ExitedWithCode(kelo::kExitPanic), "ROM already loaded");
}

}  // namespace
