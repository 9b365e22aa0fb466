/*
 * Answers the game's controller calls from the PAD_PORTS atomics. osContStartReadData samples
 * nothing and just raises the SI event; osContGetReadData does the sampling, merging held, latched
 * and released bits per port and then retiring those whose wait in polls is over.
 */
#include "kelo_platform/cont.h"
#include "kelo_platform/services.h"

#include "kelo_platform/os/state.h"
#include "kelo_platform/pad_port.h"

#include <fmt/format.h>

#include <cstdio>

using namespace kelo_platform;
using namespace kelo_platform::cont;

namespace {
// The record's sixth byte is the game's: it is left alone.
void write_pad(OSContPad& pad, uint16_t button, int8_t x, int8_t y, uint8_t err) {
  pad.button = button;
  pad.stick_x = x;
  pad.stick_y = y;
  pad.errno_ = err;
}
}  // namespace

extern "C" {

int32_t osContInit(os::OSMesgQueue* /*mq*/, uint8_t* bitpattern, OSContStatus* status) {
  first_call("osContInit");
  // For n = 2 the pattern is 0x3FC ^ 0xFF = 0x303, cut to 0x03.
  const unsigned n = PAD_PORT_COUNT.load();
  *bitpattern = static_cast<uint8_t>((0xFFu << n) ^ 0xFFu);
  for (unsigned i = 0; i < PAD_PORT_MAX; ++i)
    status[i] = i < n ? OSContStatus{CONT_TYPE_NORMAL, 0, 0} : OSContStatus{0, 0, CONT_NO_RESPONSE_ERROR};
  return 0;
}

int32_t osContStartReadData(os::OSMesgQueue* /*mq*/) {
  first_call("osContStartReadData");
  os::raise_event(os::EVENT_SI);
  return 0;
}

void osContGetReadData(OSContPad* pad) {
  first_call("osContGetReadData");
  static bool announced = false;
  if (!announced) {
    const uint32_t h0 = PAD_PORTS[0].held.load();
    if (h0 != 0) {
      announced = true;
      std::fputs(fmt::format("[input] first non-idle pad delivered: {:#010x}\n", h0).c_str(), stderr);
    }
  }
  const unsigned n = PAD_PORT_COUNT.load();
  const uint64_t poll = PAD_POLL_COUNTER.fetch_add(1) + 1;
  for (unsigned p = 0; p < PAD_PORT_MAX; ++p) {
    if (p >= n) {
      write_pad(pad[p], 0, 0, 0, CONT_NO_RESPONSE_ERROR);
      continue;
    }
    PadPort& port = PAD_PORTS[p];
    const uint32_t h = port.held.load();
    const uint32_t l = port.latch.load();
    const uint32_t r = port.release.load();
    // A latched press shows even when no longer held, and a release bit hides both; the mask drops
    // h's stick bytes.
    const uint32_t buttons = (h | l) & ~r & 0xFFFFu;
    // Only bits read above are cleared, so others set meanwhile survive. With n = 2, clearing
    // release at poll 10 keeps the latch until at least poll 12.
    if (poll - port.stamp.load(std::memory_order_relaxed) >= n) {
      if (r != 0) {
        port.release.fetch_and(~r);
        port.stamp.store(poll, std::memory_order_relaxed);
      } else if (l != 0) {
        port.latch.fetch_and(~l);
      }
    }
    port.delivered.store(buttons);
    // The stick bytes are signed: h = 0xF6500000 gives x = 80, y = -10.
    write_pad(pad[p], static_cast<uint16_t>(buttons), static_cast<int8_t>((h >> 16) & 0xFF),
              static_cast<int8_t>((h >> 24) & 0xFF), 0);
  }
}

}  // extern "C"
