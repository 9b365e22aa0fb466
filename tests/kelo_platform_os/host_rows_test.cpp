/*
 * Compares what host_lookup returns for a list of console OS and kelo names with the address of
 * the function each should reach, then checks the bounds of the EEPROM block calls. The table test
 * walks its rows in one loop and prints the failing name, so one wrong binding does not hide the
 * others. The EEPROM test writes a block, tries lengths that run one byte too far, and reads the
 * block back.
 */
#include "kelo_game/dylib.h"
#include "kelo_platform/ai.h"
#include "kelo_platform/cont.h"
#include "kelo_platform/eeprom.h"
#include "kelo_platform/headless.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/pi.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Turns function pointers of different signatures into plain addresses, so that they fit in one
// table column and compare with the result of host_lookup.
template <class F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

// Two names may share one entry: osPiRawReadIo is expected at the address of osPiReadIo.
TEST(ConsoleOsRows, EachNameIsBoundToItsEntry) {
  struct Row {
    const char* name;
    void* entry;
  };
  // clang-format off
  const Row rows[] = {
      {"osAiGetLength", fn(&osAiGetLength)},       {"osAiSetFrequency", fn(&osAiSetFrequency)},
      {"osAiSetNextBuffer", fn(&osAiSetNextBuffer)}, {"osContGetReadData", fn(&osContGetReadData)},
      {"osContInit", fn(&osContInit)},             {"osContStartReadData", fn(&osContStartReadData)},
      {"osCreateMesgQueue", fn(&osCreateMesgQueue)}, {"osCreateThread", fn(&osCreateThread)},
      {"osEepromLongRead", fn(&osEepromLongRead)}, {"osEepromLongWrite", fn(&osEepromLongWrite)},
      {"osEepromProbe", fn(&osEepromProbe)},       {"osGetCount", fn(&osGetCount)},
      {"osPiRawReadIo", fn(&osPiReadIo)},          {"osPiReadIo", fn(&osPiReadIo)},
      {"osPiStartDma", fn(&osPiStartDma)},         {"osRecvMesg", fn(&osRecvMesg)},
      {"osSendMesg", fn(&osSendMesg)},             {"osSetEventMesg", fn(&osSetEventMesg)},
      {"osSetIntMask", fn(&osSetIntMask)},         {"osSetThreadPri", fn(&osSetThreadPri)},
      {"osSetTimer", fn(&osSetTimer)},             {"osSpTaskLoad", fn(&osSpTaskLoad)},
      {"osSpTaskStartGo", fn(&osSpTaskStartGo)},   {"osStartThread", fn(&osStartThread)},
      {"osViBlack", fn(&osViBlack)},               {"osViGetCurrentFramebuffer", fn(&osViGetCurrentFramebuffer)},
      {"osViGetNextFramebuffer", fn(&osViGetNextFramebuffer)}, {"osViSetEvent", fn(&osViSetEvent)},
      {"osViSetMode", fn(&osViSetMode)},           {"osViSwapBuffer", fn(&osViSwapBuffer)},
      {"osYieldThread", fn(&osYieldThread)},       {"kelo_fb_copy", fn(&kelo_fb_copy)},
      {"kelo_fb_pixels", fn(&kelo_fb_pixels)},     {"kelo_present_active", fn(&kelo_present_active)},
      {"kelo_present_set_event", fn(&kelo_present_set_event)},
  };
  // clang-format on
  for (const Row& r : rows) EXPECT_EQ(kelo_game::dylib::host_lookup(r.name), r.entry) << r.name;
}

TEST(Eeprom, BlocksInRangeAndOutOfIt) {
  uint8_t block[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t back[9] = {};
  EXPECT_EQ(osEepromProbe(nullptr), 1);
  EXPECT_EQ(osEepromLongWrite(nullptr, 255, block, 8), 0);  // 2040 + 8 = 2048
  // One byte more ends at 2040 + 9 = 2049, past the 2048 bytes, and the whole call is refused with
  // -1.
  EXPECT_EQ(osEepromLongWrite(nullptr, 255, block, 9), -1);
  EXPECT_EQ(osEepromLongRead(nullptr, 255, back, 9), -1);
  EXPECT_EQ(osEepromLongRead(nullptr, 255, back, 8), 0);
  EXPECT_EQ(std::memcmp(back, block, 8), 0);
  EXPECT_EQ(osEepromLongRead(nullptr, 0, back, -3), 0);  // reads nothing
}

}  // namespace
