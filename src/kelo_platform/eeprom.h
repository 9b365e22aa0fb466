// The EEPROM entries of the console library over the 2048-byte image `Eeprom` in memory.
//
// The image lives for the process; keeping it in the save file (kelo.eep, its backup and the
// notices of a failed save) belongs to the save's own code and is not done here yet.
#pragma once

#include "kelo_platform/os/os.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace kelo_platform::headless {

inline constexpr size_t EEPROM_SIZE = 2048;

// The image behind its process-wide mutex.
struct Eeprom {
  std::mutex lock;
  std::array<uint8_t, EEPROM_SIZE> image{};
};
Eeprom& eeprom();

}  // namespace kelo_platform::headless

extern "C" {
int32_t osEepromProbe(kelo_platform::os::OSMesgQueue* mq);
int32_t osEepromLongRead(kelo_platform::os::OSMesgQueue* mq, uint8_t address, uint8_t* buffer, int32_t nbytes);
int32_t osEepromLongWrite(kelo_platform::os::OSMesgQueue* mq, uint8_t address, const uint8_t* buffer, int32_t nbytes);
}
