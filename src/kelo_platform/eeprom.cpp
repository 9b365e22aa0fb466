#include "kelo_platform/eeprom.h"

#include "kelo_platform/services.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelo_platform::headless {

Eeprom& eeprom() {
  static Eeprom e;
  return e;
}

namespace {
// n = max(nbytes, 0) bytes at block `address`; false when they pass the end of the image.
bool in_range(uint8_t address, int32_t nbytes, size_t& off, size_t& n) {
  off = size_t{address} * 8;
  n = static_cast<size_t>(std::max(nbytes, 0));
  return off + n <= EEPROM_SIZE;
}
}  // namespace

}  // namespace kelo_platform::headless

using namespace kelo_platform::headless;

extern "C" {

int32_t osEepromProbe(kelo_platform::os::OSMesgQueue* /*mq*/) {
  kelo_platform::first_call("osEepromProbe");
  return std::getenv("KELO_NO_EEPROM") ? 0 : 1;
}

int32_t osEepromLongRead(kelo_platform::os::OSMesgQueue* /*mq*/, uint8_t address, uint8_t* buffer, int32_t nbytes) {
  kelo_platform::first_call("osEepromLongRead");
  size_t off, n;
  if (!in_range(address, nbytes, off, n)) return -1;
  Eeprom& e = eeprom();
  std::lock_guard g(e.lock);
  if (n) std::memcpy(buffer, e.image.data() + off, n);
  return 0;
}

int32_t osEepromLongWrite(kelo_platform::os::OSMesgQueue* /*mq*/, uint8_t address, const uint8_t* buffer,
                          int32_t nbytes) {
  kelo_platform::first_call("osEepromLongWrite");
  size_t off, n;
  if (!in_range(address, nbytes, off, n)) return -1;
  Eeprom& e = eeprom();
  std::lock_guard g(e.lock);
  if (n) std::memcpy(e.image.data() + off, buffer, n);
  return 0;
}

}  // extern "C"
