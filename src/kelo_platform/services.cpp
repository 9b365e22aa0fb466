/*
 * Entries called from C: two for messages, an initialisation trace and the decompression of a MIO0
 * block, plus a once-per-name notice. Message text from C goes through utf8_lossy before it is
 * formatted, and a null message counts as empty. Trace output depends on os::trace_enabled, while
 * fatal paths end in kelo::panic.
 */
#include "kelo_platform/services.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <span>

#include "kelo_base/panic.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/vaddr.h"
#include "kelo_rom/mio0.h"

namespace kelo_platform {

void first_call(std::string_view entry) {
  static std::mutex lock;
  static std::set<std::string, std::less<>> seen;
  std::lock_guard guard(lock);
  // The transparent comparator std::less<> lets find take the string_view directly, so a
  // std::string is built only for a new name.
  if (seen.find(entry) != seen.end()) return;
  seen.emplace(entry);
  fmt::print(stderr, "[platform] first call: {} (headless placeholder)\n", entry);
}

}  // namespace kelo_platform

extern "C" void kelo_fatal(const char* msg, std::uint32_t value) {
  kelo::panic(fmt::format("{} (0x{:x})", kelo_platform::utf8_lossy(msg ? msg : ""), value));
}

extern "C" void kelo_log(const char* msg, std::uint32_t value) {
  if (!kelo_platform::os::trace_enabled()) return;
  fmt::print(stderr, "[c] {} (0x{:x})\n", kelo_platform::utf8_lossy(msg ? msg : ""), value);
}

extern "C" void osInitialize() {
  if (kelo_platform::os::trace_enabled()) std::fputs("[os] osInitialize\n", stderr);
}

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" void mio0_decompress(const void* src, void* dst) {
  const auto* s = static_cast<const std::uint8_t*>(src);
  if (s == nullptr || std::memcmp(s, "MIO0", 4) != 0) {
    kelo::panic(fmt::format("mio0_decompress: bad header at {:#x}", reinterpret_cast<std::uintptr_t>(src)));
  }
  const std::uint64_t size = be32(s + 4);
  // An upper bound, as the header holds no compressed length: at most size bytes follow the later
  // stream offset, since a literal byte yields one byte and a two-byte back reference at least
  // three. Offsets 0x20 and 0x40 with size 0x100 give 0x140.
  const std::uint64_t len = std::max(be32(s + 8), be32(s + 12)) + size;
  std::uint64_t input = len;
  // A block in RDRAM is read no further than RDRAM's last byte, whatever its header claims.
  const std::uint32_t v = kelo_to_vaddr(src);
  if (v >= 0x80000000u && v <= 0x807FFFFFu) {
    const auto last = reinterpret_cast<std::uintptr_t>(kelo_to_host(0x807FFFFFu));
    // A block at vaddr 0x807FFFF0 gets at most 16 bytes; the + 1 counts the last byte itself.
    input = std::min<std::uint64_t>(input, last - reinterpret_cast<std::uintptr_t>(src) + 1);
  }
  auto out = kelo_rom::mio0::decompress(std::span(s, input));
  if (!out) kelo::panic(fmt::format("mio0_decompress: corrupt stream: {}", out.error()));
  if (!out->empty()) std::memcpy(dst, out->data(), out->size());
}
