// Controller entries of the console library over the PadPort atomics.
#pragma once

#include "kelo_platform/os/os.h"

#include <cstdint>

namespace kelo_platform::cont {

struct OSContPad {
  uint16_t button;
  int8_t stick_x;
  int8_t stick_y;
  uint8_t errno_;
  // Names the byte that uint16_t alignment would add anyway; write_pad never sets it.
  uint8_t pad_;
};
static_assert(sizeof(OSContPad) == 6);

struct OSContStatus {
  uint16_t type;
  uint8_t status;
  uint8_t errno_;
};
static_assert(sizeof(OSContStatus) == 4);

inline constexpr uint16_t CONT_TYPE_NORMAL = 0x0005;
inline constexpr uint8_t CONT_NO_RESPONSE_ERROR = 8;

}  // namespace kelo_platform::cont

extern "C" {
// status needs room for PAD_PORT_MAX records, whatever the number of connected pads.
int32_t osContInit(kelo_platform::os::OSMesgQueue* mq, uint8_t* bitpattern, kelo_platform::cont::OSContStatus* status);
int32_t osContStartReadData(kelo_platform::os::OSMesgQueue* mq);
// pad needs PAD_PORT_MAX records too: ports without a pad get zero input and
// CONT_NO_RESPONSE_ERROR.
void osContGetReadData(kelo_platform::cont::OSContPad* pad);
}
