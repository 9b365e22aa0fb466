/*
 * Checks the two ways game code reads the ROM, single words and DMA copies, against a generated
 * image whose bytes are known. Tests that need data hand an image to install_rom first, and the
 * reads then come from that image. Reads that run past its end give zeros and a line on stderr,
 * while a missing ROM, a write or a null target ends the process, which the tests observe through
 * exit code and message.
 */
#include "kelo_platform/pi.h"
#include "kelo_platform/pi_rom.h"
#include "os_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelo_test;
namespace pi = kelo_platform::pi;

namespace {

// Byte i is (i * 7 + 1) mod 256, so neighbouring bytes differ and a copy from a wrong offset
// shows. The last four bytes of a 4096-byte image are 229, 236, 243 and 250, none of them zero.
std::vector<uint8_t> test_rom(size_t n) {
  std::vector<uint8_t> rom(n);
  for (size_t i = 0; i < n; ++i) rom[i] = static_cast<uint8_t>(i * 7 + 1);
  return rom;
}

TEST(PiReadIo, RegisterWindowReadsZeroEvenWithoutARom) {
  for (uint32_t a : {0xFFB000u, 0xFFB004u, 0xFFB03Fu}) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(osPiReadIo(a, &v), 0);
    EXPECT_EQ(v, 0u);
  }
}

TEST(PiReadIo, WithoutARomIsFatal) {
  kelo::install_terminate_handler();
  EXPECT_EXIT(
      []() noexcept {
        // 0xFFB040 is the first address after the register window tested above, so this read needs
        // a ROM.
        uint32_t v;
        osPiRawReadIo(0xFFB040, &v);
      }(),
      ::testing::ExitedWithCode(kelo::EXIT_PANIC),
      ::testing::HasSubstr("ROM not loaded (kelo_platform::pi::load_rom)"));
}

TEST(PiReadIo, WordsInRomByteOrderAndZerosPastTheEnd) {
  std::vector<uint8_t> rom = test_rom(4096);
  pi::install_rom(rom);
  uint32_t v = 0;
  EXPECT_EQ(osPiReadIo(0x10, &v), 0);
  EXPECT_EQ(std::memcmp(&v, rom.data() + 0x10, 4), 0);  // first ROM byte at the lowest address

  ::testing::internal::CaptureStderr();
  // This word straddles the end: 4094 + 4 = 4098, two bytes past 4096. The next one starts beyond
  // it.
  osPiRawReadIo(4094, &v);
  osPiReadIo(5000, &v);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[pi] read past ROM end: 0xffe+0x4\n[pi] read past ROM end: 0x1388+0x4\n");
  EXPECT_EQ(v, 0u);
}

TEST(PiDma, CopiesZeroesPastTheEndAndPostsTheCompletion) {
  std::vector<uint8_t> rom = test_rom(4096);
  pi::install_rom(rom);
  Queue done(1);
  pi::OSIoMesg mb{};
  static uint8_t dst[16];  // in the executable's image: the DMA target must be C-visible
  // The fill makes the zeros checked below the work of the DMA, not of static initialisation.
  std::memset(dst, 0xAA, sizeof dst);
  ::testing::internal::CaptureStderr();
  // Only 4 of the 16 bytes exist in the ROM, so dst[4] to dst[15] must come back as zeros.
  EXPECT_EQ(osPiStartDma(&mb, 1, 0, 4092, dst, 16, done.q()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pi] read past ROM end: 0xffc+0x10\n");
  EXPECT_EQ(std::memcmp(dst, rom.data() + 4092, 4), 0);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(dst[i], 0) << i;
  EXPECT_EQ(mb.type, 1);
  EXPECT_EQ(mb.priority, 1);
  EXPECT_EQ(mb.status, 0);
  EXPECT_EQ(mb.retQueue, done.q());
  EXPECT_EQ(mb.dramAddr, dst);
  EXPECT_EQ(mb.devAddr, 4092u);
  EXPECT_EQ(mb.size, 16u);
  ASSERT_EQ(done.mq.validCount, 1);
  EXPECT_EQ(done.msgs[0], &mb);
}

TEST(PiDma, WithoutMessageOrQueue) {
  pi::install_rom(test_rom(4096));
  static uint8_t dst[8] = {};
  EXPECT_EQ(osPiStartDma(nullptr, 0, 0, 8, dst, 8, nullptr), 0);
  EXPECT_EQ(dst[0], static_cast<uint8_t>(8 * 7 + 1));
}

TEST(PiDma, WritesAndNullTargetsAreFatal) {
  kelo::install_terminate_handler();
  pi::install_rom(test_rom(4096));
  EXPECT_EXIT(
      []() noexcept {
        static uint8_t d[4];
        osPiStartDma(nullptr, 0, 1, 0, d, 4, nullptr);
      }(),
      ::testing::ExitedWithCode(kelo::EXIT_PANIC), ::testing::HasSubstr("osPiStartDma: only ROM reads are supported"));
  EXPECT_EXIT([]() noexcept { osPiStartDma(nullptr, 0, 0, 0x40, nullptr, 4, nullptr); }(),
              ::testing::ExitedWithCode(kelo::EXIT_PANIC),
              ::testing::HasSubstr("osPiStartDma: null RAM address (ROM 0x40+0x4)"));
}

}  // namespace
