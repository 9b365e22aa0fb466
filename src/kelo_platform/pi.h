// The PI entries of the console library: ROM reads from the installed ROM image.
#pragma once

#include "kelo_platform/os/os.h"

#include <cstdint>

namespace kelo_platform::pi {

// The module's OSIoMesg, in its C layout.
struct OSIoMesg {
  uint16_t type;     // 0
  uint8_t priority;  // 2
  uint8_t status;    // 3
  uint32_t pad_;
  os::OSMesgQueue* retQueue;  // 8
  void* dramAddr;             // 16
  uint32_t devAddr;           // 24
  uint32_t size;              // 28
};
static_assert(sizeof(OSIoMesg) == 32);

inline constexpr uint16_t OS_MESG_TYPE_DMAREAD = 1;

}  // namespace kelo_platform::pi

extern "C" {
int32_t osPiReadIo(uint32_t devAddr, uint32_t* data);
int32_t osPiRawReadIo(uint32_t devAddr, uint32_t* data);
int32_t osPiStartDma(kelo_platform::pi::OSIoMesg* mb, int32_t priority, int32_t direction, uint32_t devAddr,
                     void* dramAddr, uint32_t size, kelo_platform::os::OSMesgQueue* mq);
}
