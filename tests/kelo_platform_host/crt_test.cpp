/*
 * Checks the C runtime replacements in kelo_platform::crt against results worked out
 * independently: fixed tables, standard library calls and bit patterns. Buffer tests fill
 * everything with a marker byte, build the expected buffer beside the real one and compare the two
 * whole, so a write outside the requested range shows as well as a missing one. Page tests put
 * inaccessible memory where no access may happen, which turns a stray read into a crash. Division
 * errors end the process, so those cases run in a death test's child.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "kelo_base/panic.h"
#include "kelo_platform/crt.h"

namespace {

namespace crt = kelo_platform::crt;

// Each row satisfies a == quot * b + rem, with the remainder taking the sign of the dividend: -7 /
// 2 gives -3 and -1, since -3 * 2 - 1 is -7. Division by zero and INT32_MIN / -1 have no result to
// list and are tested below.
TEST(Crt, LdivTruncatesTowardZero) {
  const struct {
    std::int32_t a, b, quot, rem;
    // clang-format off
  } cases[] = {
      {-7, 2, -3, -1}, {7, -2, -3, 1},          {-7, -2, 3, -1},         {7, 2, 3, 1},
      {0, 5, 0, 0},    {INT32_MIN, 1, INT32_MIN, 0}, {INT32_MIN, 2, -1073741824, 0},
      {INT32_MAX, -1, -INT32_MAX, 0}, {INT32_MIN, INT32_MAX, -1, -1},
  };
  // clang-format on
  for (const auto& c : cases) {
    const crt::Ldiv d = crt::ldiv(c.a, c.b);
    EXPECT_EQ(d.quot, c.quot) << c.a << " / " << c.b;
    EXPECT_EQ(d.rem, c.rem) << c.a << " % " << c.b;
  }
}

TEST(CrtDeathTest, LdivByZeroEndsTheProcess) {
  EXPECT_EXIT(
      []() noexcept {
        // The handler has to be in place before the division: an exception leaving the noexcept
        // lambda goes to std::terminate, and the test expects that path to exit with EXIT_PANIC.
        kelo::install_terminate_handler();
        crt::ldiv(5, 0);
      }(),
      ::testing::ExitedWithCode(kelo::EXIT_PANIC), "\nldiv: division by zero \\(5 / 0\\)\n");
}

TEST(CrtDeathTest, LdivOverflowEndsTheProcess) {
  EXPECT_EXIT(
      []() noexcept {
        kelo::install_terminate_handler();
        crt::ldiv(INT32_MIN, -1);
      }(),
      ::testing::ExitedWithCode(kelo::EXIT_PANIC), "\nldiv: -2147483648 / -1 overflows\n");
}

// Every length up to beyond the block-move threshold, at every alignment of both ends.
TEST(Crt, MemcpyCopiesExactlyTheBytesAskedFor) {
  std::vector<unsigned char> src(700), dst(700), want(700);  // the largest case plus both offsets
  // 7 is odd, so the pattern repeats only after 256 bytes and a copy from a slightly wrong offset
  // cannot match.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 3);
  for (std::size_t n : {0u,  1u,  2u,  3u,  4u,  5u,  7u,  8u,  9u,   15u,  16u,  17u,  31u,
                        32u, 33u, 48u, 63u, 64u, 65u, 96u, 97u, 255u, 511u, 512u, 513u, 600u}) {
    for (std::size_t so = 0; so < 16; ++so) {
      for (std::size_t dofs = 0; dofs < 16; dofs += 3) {
        std::fill(dst.begin(), dst.end(), 0xAA);
        want = dst;
        std::copy_n(src.begin() + so, n, want.begin() + dofs);
        EXPECT_EQ(crt::memcpy(dst.data() + dofs, src.data() + so, n), dst.data() + dofs);
        ASSERT_EQ(dst, want) << "n " << n << " src+" << so << " dst+" << dofs;
      }
    }
  }
}

TEST(Crt, MemsetFillsExactlyTheBytesAskedFor) {
  std::vector<unsigned char> dst(700), want(700);
  for (std::size_t n : {0u, 1u, 3u, 8u, 15u, 16u, 17u, 32u, 33u, 48u, 64u, 100u, 511u, 512u, 600u}) {
    for (std::size_t ofs = 0; ofs < 16; ++ofs) {
      std::fill(dst.begin(), dst.end(), 0x11);
      want = dst;
      std::fill_n(want.begin() + ofs, n, 0xC3);
      EXPECT_EQ(crt::memset(dst.data() + ofs, 0x7C3, n), dst.data() + ofs);  // only the low byte counts
      ASSERT_EQ(dst, want) << "n " << n << " +" << ofs;
    }
  }
}

TEST(Crt, ZeroLengthTouchesNothing) {
  // An inaccessible page: any access would fault.
  const long page = sysconf(_SC_PAGESIZE);
  void* p = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  char local[4] = {1, 2, 3, 4};
  EXPECT_EQ(crt::memcpy(p, local, 0), p);
  EXPECT_EQ(crt::memcpy(local, p, 0), local);
  EXPECT_EQ(crt::memset(p, 0, 0), p);
  munmap(p, page);
}

TEST(Crt, StrlenAtEveryAlignmentAndAtTheEndOfAPage) {
  std::vector<char> buf(300);
  for (std::size_t ofs = 0; ofs < 16; ++ofs) {
    for (std::size_t len = 0; len < 70; ++len) {
      std::fill(buf.begin(), buf.end(), 'x');
      buf[ofs + len] = '\0';
      ASSERT_EQ(crt::strlen(buf.data() + ofs), len) << "+" << ofs;
    }
  }
  // A string that ends on the last byte of a page followed by an inaccessible one.
  const long page = sysconf(_SC_PAGESIZE);
  auto* two = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  ASSERT_EQ(mprotect(two + page, page, PROT_NONE), 0);
  for (std::size_t len = 0; len < 40; ++len) {
    // The terminator stays on the page's last byte and the start moves down with len: length 0
    // starts on that byte, length 39 starts 39 bytes before it. A wide read that crosses into the
    // next page faults.
    char* s = two + page - 1 - len;
    std::memset(s, 'y', len);
    s[len] = '\0';
    EXPECT_EQ(crt::strlen(s), len);
  }
  munmap(two, 2 * page);
}

TEST(Crt, SqrtfIsCorrectlyRounded) {
  // The double root rounded to float is the correctly rounded float root.
  for (std::uint32_t bits = 0; bits < 0x7F800000u; bits += 0x00012345u) {
    // Patterns below 0x7F800000 are the non-negative finite floats, subnormals included, so the
    // stepped loop samples every magnitude.
    const float x = std::bit_cast<float>(bits);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(crt::sqrtf(x)),
              std::bit_cast<std::uint32_t>(static_cast<float>(std::sqrt(static_cast<double>(x)))))
        << x;
  }
  EXPECT_EQ(crt::sqrtf(2.0f), 1.41421354f);
  // Compared as bits because -0.0f == 0.0f is true and would hide a lost sign.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(crt::sqrtf(-0.0f)), 0x80000000u);
  EXPECT_TRUE(std::isnan(crt::sqrtf(-1.0f)));
  EXPECT_EQ(crt::sqrtf(INFINITY), INFINITY);
}

}  // namespace
