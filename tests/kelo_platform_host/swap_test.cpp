/*
 * Checks kelo_swap, which reverses the bytes of each field in an array of elements described by a
 * layout string. Good layouts run on bytes that hold their own index, so the result shows where
 * every byte came from. Bad ones go through fault_of, which turns the panic into text to compare.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelo_base/panic.h"
#include "kelo_platform/swap.h"

namespace {

// Runs one swap under an empty panic hook and restores the previous hook afterwards. The initial
// text tells a call that returned from one that panicked with no message.
std::string fault_of(void* p, std::uint32_t count, std::uint32_t stride, const char* layout) {
  auto old = kelo::set_panic_hook([](const kelo::PanicInfo&) {});
  std::string text = "(no fault)";
  try {
    kelo_swap(p, count, stride, layout);
  } catch (const kelo::PanicException& e) {
    text = e.info.message.value_or("");
  }
  kelo::set_panic_hook(old);
  return text;
}

std::vector<std::uint8_t> iota(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

// In "2h w" the count applies to h alone: bytes 0 1, 2 3 and 4 5 6 7 are reversed separately,
// giving 1 0 3 2 7 6 5 4, and the next element starts at byte 8.
TEST(Swap, LayoutsReverseTheirFieldsInEveryElement) {
  const struct {
    const char* layout;
    std::uint32_t stride, count;
    std::vector<std::uint8_t> want;
  } cases[] = {
      {"h", 2, 3, {1, 0, 3, 2, 5, 4}},
      {"w", 4, 2, {3, 2, 1, 0, 7, 6, 5, 4}},
      {"d", 8, 1, {7, 6, 5, 4, 3, 2, 1, 0}},
      {"2h w", 8, 2, {1, 0, 3, 2, 7, 6, 5, 4, 9, 8, 11, 10, 15, 14, 13, 12}},
      {"b h b", 4, 2, {0, 2, 1, 3, 4, 6, 5, 7}},
      {"3b", 3, 2, {0, 1, 2, 3, 4, 5}},
      {"1 0b", 10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // a count survives a space: ten bytes
      {" w b 3b ", 8, 1, {3, 2, 1, 0, 4, 5, 6, 7}},
      {"hwd", 14, 1, {1, 0, 5, 4, 3, 2, 13, 12, 11, 10, 9, 8, 7, 6}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data = iota(c.want.size());
    kelo_swap(data.data(), c.count, c.stride, c.layout);
    EXPECT_EQ(data, c.want) << c.layout;
  }
}

TEST(Swap, BadLayoutsAreFatal) {
  std::vector<std::uint8_t> data = iota(16);
  // Two halfwords and a word make 8 bytes, which must equal the stride exactly.
  EXPECT_EQ(fault_of(data.data(), 1, 10, "2h w"), "kelo_swap: layout \"2h w\" covers 8 bytes, element is 10");
  EXPECT_EQ(fault_of(data.data(), 1, 2, "h3"), "kelo_swap: trailing count in \"h3\"");
  EXPECT_EQ(fault_of(data.data(), 1, 4, "hx"), "kelo_swap: bad layout char 'x' in \"hx\"");
  EXPECT_EQ(fault_of(data.data(), 1, 4, "h'h"), "kelo_swap: bad layout char '\\'' in \"h'h\"");
  EXPECT_EQ(fault_of(data.data(), 1, 4, "h\"h"), "kelo_swap: bad layout char '\"' in \"h\\\"h\"");
  EXPECT_EQ(fault_of(data.data(), 1, 4, "h\xC3\xA9"), "kelo_swap: bad layout char '\xC3\xA9' in \"h\xC3\xA9\"");
  EXPECT_EQ(fault_of(data.data(), 1, 2, "H"), "kelo_swap: bad layout char 'H' in \"H\"");
  // A stride of 0 is refused even though the empty layout matches it.
  EXPECT_EQ(fault_of(data.data(), 1, 0, ""), "kelo_swap: layout \"\" covers 0 bytes, element is 0");
  EXPECT_EQ(fault_of(data.data(), 1, 2, "\xFF"), "kelo_swap: layout \"\\xff\" is not UTF-8");
  EXPECT_EQ(fault_of(nullptr, 1, 2, "h"), "kelo_swap: null pointer (h)");
  // The buffer is shared by the calls above, so one swap made before a refusal would show here.
  EXPECT_EQ(data, iota(16)) << "a refused layout swapped bytes";
}

TEST(Swap, CountZeroTouchesNothingButStillChecksTheLayout) {
  // A null pointer is accepted only because there is no element to touch.
  EXPECT_EQ(fault_of(nullptr, 0, 2, "h"), "(no fault)");
  EXPECT_EQ(fault_of(nullptr, 0, 2, "q"), "kelo_swap: bad layout char 'q' in \"q\"");
  EXPECT_EQ(fault_of(nullptr, 0, 3, "h"), "kelo_swap: layout \"h\" covers 2 bytes, element is 3");
}

}  // namespace
