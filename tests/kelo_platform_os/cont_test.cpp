/*
 * Tests the controller reads against a simulated input side. publish() changes a port's held bits
 * and records new presses in its latch and release masks; a poll through osContGetReadData
 * combines these, so that short taps and quick re-presses between two polls still reach the game.
 */
#include "kelo_platform/cont.h"
#include "kelo_platform/pad_port.h"
#include "os_test_util.h"

#include <gtest/gtest.h>

using namespace kelo_test;
namespace kp = kelo_platform;
using kp::cont::OSContPad;
using kp::cont::OSContStatus;

namespace {

// What the input side does on a change of port p (its half of the contract).
void publish(unsigned p, uint32_t held) {
  kp::PadPort& port = kp::PAD_PORTS[p];
  const uint32_t old = port.held.exchange(held);
  const uint32_t pressed = held & ~old & 0xFFFF;
  if (pressed) {
    // The stamp is stored before the latch bits, whose read-modify-write is sequentially
    // consistent, so a reader that sees the new bits sees the stamp too.
    port.stamp.store(kp::PAD_POLL_COUNTER.load(), std::memory_order_relaxed);
    port.latch.fetch_or(pressed);
    // Only a button the game already saw as held needs a release first; a fresh press gets no bit
    // here.
    port.release.fetch_or(pressed & port.delivered.load());
  }
}

uint16_t read_port(unsigned p) {
  // Every call is a full poll of all four ports, so calling it twice uses up two polls.
  OSContPad pads[4];
  osContGetReadData(pads);
  return pads[p].button;
}

TEST(Controllers, InitReportsTheConnectedPorts) {
  for (uint8_t n : {0, 1, 2, 4}) {
    SCOPED_TRACE(n);
    kp::PAD_PORT_COUNT = n;
    // A nonzero start value shows that the mask is overwritten, also with no ports; two ports give
    // 0b11.
    uint8_t bits = 0xAA;
    OSContStatus st[4];
    EXPECT_EQ(osContInit(nullptr, &bits, st), 0);
    EXPECT_EQ(bits, (1u << n) - 1);
    for (unsigned i = 0; i < 4; ++i) {
      EXPECT_EQ(st[i].type, i < n ? 5 : 0);
      EXPECT_EQ(st[i].errno_, i < n ? 0 : 8);
    }
  }
}

TEST(Controllers, NoPortsGiveNoResponseEverywhere) {
  kp::PAD_PORT_COUNT = 0;
  publish(0, 0x8000);
  OSContPad pads[4];
  for (auto& p : pads) p = OSContPad{1, 1, 1, 1, 0x77};
  osContGetReadData(pads);
  for (auto& p : pads) {
    EXPECT_EQ(p.button, 0);
    EXPECT_EQ(p.errno_, 8);
    EXPECT_EQ(p.pad_, 0x77);  // the sixth byte is not written
  }
}

TEST(Controllers, HeldButtonsAndSticks) {
  kp::PAD_PORT_COUNT = 1;
  // The low half holds the buttons, the next byte stick_x (0xF0 is -16 as a signed byte), the top
  // byte stick_y.
  publish(0, 0x12F0'9000);
  OSContPad pads[4];
  osContGetReadData(pads);
  EXPECT_EQ(pads[0].button, 0x9000);
  EXPECT_EQ(pads[0].stick_x, -16);
  EXPECT_EQ(pads[0].stick_y, 0x12);
  EXPECT_EQ(pads[0].errno_, 0);
  EXPECT_EQ(pads[1].errno_, 8);
  EXPECT_EQ(kp::PAD_PORTS[0].delivered.load(), 0x9000u);
}

TEST(Controllers, AShortTapIsDeliveredForAsManyPollsAsThereArePorts) {
  struct Case {
    uint8_t ports;
    std::vector<uint16_t> reads;
  };
  for (const Case& c : {Case{1, {0x8000, 0, 0}}, Case{2, {0x8000, 0x8000, 0}}}) {
    SCOPED_TRACE(c.ports);
    on_host_thread([&] {
      kp::PAD_PORT_COUNT = c.ports;
      publish(0, 0x8000);
      publish(0, 0);  // released before the next poll: only the latch holds it
      std::vector<uint16_t> got;
      for (size_t i = 0; i < c.reads.size(); ++i) got.push_back(read_port(0));
      EXPECT_EQ(got, c.reads);
    });
  }
}

TEST(Controllers, ReleasedAndPressedAgainBetweenPollsIsFirstDeliveredReleased) {
  kp::PAD_PORT_COUNT = 1;
  publish(0, 0x0010);
  EXPECT_EQ(read_port(0), 0x0010);
  EXPECT_EQ(read_port(0), 0x0010);
  publish(0, 0);
  publish(0, 0x0010);
  // The button is held again by now, but without this one released poll the game would see an
  // unbroken hold.
  EXPECT_EQ(read_port(0), 0);
  EXPECT_EQ(read_port(0), 0x0010);
  EXPECT_EQ(kp::PAD_PORTS[0].release.load(), 0u);
}

TEST(Controllers, StartReadDataRaisesTheSiEvent) {
  Queue si(1);
  osSetEventMesg(5, si.q(), msg(0x55));
  EXPECT_EQ(osContStartReadData(nullptr), 0);
  ASSERT_EQ(si.mq.validCount, 1);
  EXPECT_EQ(si.msgs[0], msg(0x55));
}

}  // namespace
