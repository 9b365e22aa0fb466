/*
 * Checks how a raw stick position becomes a signed 8-bit pair, how a pad state packs into one
 * 32-bit word and back, and how two states merge into one.
 */
#include "zephlyn/input/pad_state.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zephlyn::input;

TEST(MapStick, Table) {
  struct Case {
    float x, y;
    int ex, ey;
  };
  // The dead zone applies to the length of the vector, not to each axis: (0.12, 0) is still
  // centred, while (0.12, 0.01) has a length of about 0.1204 and gives 7 on both axes.
  const Case cases[] = {
      {1, 0, 80, 0},    {0, -1, 0, -80},      {0.7071f, 0.7071f, 71, 71}, {1, 1, 71, 71},
      {2, 0, 80, 0},    {0.12f, 0, 0, 0},     {0.1201f, 0, 7, 0},         {0.12f, 0.01f, 7, 7},
      {0.5f, 0, 39, 0}, {0.5f, 0.5f, 50, 50}, {-0.5f, 0.25f, -41, 24},    {0.6f, 0.8f, 56, 73},
      {0, 0, 0, 0},     {-1, -1, -71, -71},
  };
  for (const Case& c : cases) {
    const auto [x, y] = map_stick(c.x, c.y);
    EXPECT_EQ(x, c.ex) << c.x << "," << c.y;
    EXPECT_EQ(y, c.ey) << c.x << "," << c.y;
  }
}

TEST(MapStick, NonFiniteIsCentred) {
  EXPECT_EQ(map_stick(NAN, 0.5f), std::make_pair(int8_t{0}, int8_t{0}));
  EXPECT_EQ(map_stick(INFINITY, 0.0f), std::make_pair(int8_t{80}, int8_t{0}));  // clamped to 1 first
}

// Buttons fill the low 16 bits, then x, then y: x = -1 becomes the byte FF and y = 5 the top byte
// 05.
TEST(PadState, WordLayout) {
  const PadState s{0x8001, -1, 5};
  EXPECT_EQ(s.word(), 0x05FF8001u);
  EXPECT_EQ(PadState::from_word(0x05FF8001u), s);
  EXPECT_EQ(PadState{}.word(), 0u);
}

TEST(PadState, MergeRule) {
  // Buttons add up; a strictly larger stick replaces, a tie keeps the earlier, taken whole.
  EXPECT_EQ(PadState::merge({BTN_A, 40, 0}, {BTN_B, 0, -40}), (PadState{BTN_A | BTN_B, 40, 0}));
  EXPECT_EQ(PadState::merge({0, 40, 0}, {0, 0, -41}), (PadState{0, 0, -41}));
  EXPECT_EQ(PadState::merge({}, {0, 1, 0}), (PadState{0, 1, 0}));
  EXPECT_EQ(PadState::merge({0, 30, 30}, {0, -61, 0}), (PadState{0, -61, 0}));
  // The magnitude of -128 is 128, which int8_t can't hold, so the comparison has to be made in a
  // wider type for it to beat 127.
  EXPECT_EQ(PadState::merge({0, -128, 0}, {0, 127, 0}), (PadState{0, -128, 0}));
}
