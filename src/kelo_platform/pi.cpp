/*
 * Serves cartridge reads by copying from the installed ROM image. Single words and block transfers
 * share the same clamping: bytes beyond the image read as zero and are reported on stderr, while a
 * missing image panics. A transfer is finished before its completion message is posted.
 */
#include "kelo_platform/pi.h"

#include "kelo_base/panic.h"
#include "kelo_platform/os/state.h"
#include "kelo_platform/pi_rom.h"
#include "kelo_platform/vaddr.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kelo_platform::pi {
namespace {

std::span<const uint8_t> rom_or_fatal() {
  std::optional<std::span<const uint8_t>> rom = rom_image();
  if (!rom) kelo::panic("ROM not loaded (kelo_platform::pi::load_rom)");
  return *rom;
}

void past_end(uint32_t dev, uint32_t size) {
  std::fputs(fmt::format("[pi] read past ROM end: {:#x}+{:#x}\n", dev, size).c_str(), stderr);
}

}  // namespace
}  // namespace kelo_platform::pi

using namespace kelo_platform;
using namespace kelo_platform::pi;

extern "C" {

int32_t osPiReadIo(uint32_t devAddr, uint32_t* data) {
  // Matches 0xFFB000 to 0xFFB03F, which read as zero even with no ROM installed.
  if ((devAddr & ~0x3Fu) == 0xFFB000u) {
    *data = 0;
    return 0;
  }
  std::span<const uint8_t> rom = rom_or_fatal();
  uint8_t word[4] = {0, 0, 0, 0};
  // Clamping the start first keeps the subtraction below from wrapping. With a 0x100-byte ROM and
  // address 0xFE, two bytes are copied and two stay zero.
  const size_t from = std::min<size_t>(devAddr, rom.size());
  const size_t n = std::min<size_t>(4, rom.size() - from);
  std::memcpy(word, rom.data() + from, n);
  if (n < 4) past_end(devAddr, 4);
  std::memcpy(data, word, 4);
  return 0;
}

int32_t osPiRawReadIo(uint32_t devAddr, uint32_t* data) { return osPiReadIo(devAddr, data); }

int32_t osPiStartDma(OSIoMesg* mb, int32_t priority, int32_t direction, uint32_t devAddr, void* dramAddr, uint32_t size,
                     os::OSMesgQueue* mq) {
  if (direction != 0) kelo::panic("osPiStartDma: only ROM reads are supported");
  auto* dst = static_cast<uint8_t*>(kelo_to_host(kelo_to_vaddr(dramAddr)));
  if (!dst) kelo::panic(fmt::format("osPiStartDma: null RAM address (ROM {:#x}+{:#x})", devAddr, size));
  std::span<const uint8_t> rom = rom_or_fatal();
  const size_t from = std::min<size_t>(devAddr, rom.size());
  const size_t n = std::min<size_t>(size, rom.size() - from);
  std::memcpy(dst, rom.data() + from, n);
  if (n < size) {
    past_end(devAddr, size);
    std::memset(dst + n, 0, size - n);
  }
  // The block is filled before the post, since a receiver may read it as soon as it gets the
  // message.
  if (mb) {
    mb->type = OS_MESG_TYPE_DMAREAD;
    mb->priority = static_cast<uint8_t>(priority);
    mb->status = 0;
    mb->retQueue = mq;
    mb->dramAddr = dst;
    mb->devAddr = devAddr;
    mb->size = size;
  }
  if (mq) {
    os::mesg::post(mq, mb);
    // Lets a thread woken by the message run before this call returns.
    os::preempt();
  }
  return 0;
}

}  // extern "C"
