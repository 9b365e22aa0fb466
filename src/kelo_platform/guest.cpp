/*
 * Turns physical RAM addresses into host addresses and copies data only when the whole range lies
 * in memory the host may touch. Both accessors go through host_of and then test the range: writes
 * against RDRAM or one live stack slot, reads also against the executable and the module range. A
 * refusal is noted in the caller's GuestFault and nothing is thrown, so the caller has to look
 * there.
 */
#include "kelo_platform/guest.h"

#include <atomic>
#include <cstring>

// The linker's symbols for the first byte of the executable's image and the end of its data.
extern "C" char __executable_start[];
extern "C" char _end[];

#include "kelo_platform/os/stack_window.h"
#include "kelo_platform/vaddr.h"

namespace kelo_platform::os::stack {

namespace {

constexpr std::uint64_t RDRAM_SIZE = 0x800000;

constinit std::atomic<bool> g_module_loaded{false};
constinit std::atomic<std::uint64_t> g_module_start{0};
constinit std::atomic<std::uint64_t> g_module_end{0};

// A physical RAM address to its host address: the region that holds its vaddr, else the vaddr.
std::uint64_t host_of(std::uint32_t address) {
  // The 32-bit sum wraps: 0x1000 becomes 0x80001000, and 0x80000000 becomes 0.
  const std::uint32_t v = address + 0x80000000u;
  for (const auto& r : vaddr::regions()) {
    if (v - r.vbase < r.size) return r.host + (v - r.vbase);
  }
  return v;
}

bool in_rdram(std::uint64_t h, std::uint64_t len) {
  const std::uint64_t base = vaddr::RDRAM_HOST;
  // The length is tested first so that RDRAM_SIZE - len cannot wrap; with len 32 the last accepted
  // offset is 0x7FFFE0.
  return h >= base && len <= RDRAM_SIZE && h - base <= RDRAM_SIZE - len;
}

bool in_live_stack(std::uint64_t h, std::uint64_t len) {
  const std::uint64_t window = STACK_WINDOW;
  if (h < window || h - window > STACK_SLOTS_SPAN || len > STACK_SLOTS_SPAN - (h - window)) return false;
  const std::uint64_t k = (h - window) / STACK_SLOT_SIZE;
  const std::uint64_t s = window + k * STACK_SLOT_SIZE;
  // The range must stay within one slot, past its reserve, so one that runs on into the next slot
  // is refused even if both are live.
  if (h < s + STACK_SLOT_RESERVE || h + len > s + STACK_SLOT_SIZE) return false;
  // One bit per slot, 64 to a word: slot 70 is bit 6 of word 1.
  return (STACK_SLOTS[k / 64].load(std::memory_order_acquire) >> (k % 64)) & 1;
}

// Later refusals leave the first one in place until the caller resets the fault.
void record(GuestFault& fault, std::uint32_t address, std::uint64_t length) {
  if (!fault.faulted) fault = GuestFault{true, address, length};
}

}  // namespace

ImageRange exe_image() {
  static const ImageRange range{reinterpret_cast<std::uintptr_t>(__executable_start),
                                reinterpret_cast<std::uintptr_t>(_end)};
  return range;
}

void set_module_range(std::uint64_t start, std::uint64_t end) {
  g_module_start.store(start, std::memory_order_relaxed);
  g_module_end.store(end, std::memory_order_relaxed);
  // Stored last, with release: a thread that sees the flag through module_range's acquire load
  // also sees both bounds.
  g_module_loaded.store(true, std::memory_order_release);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> module_range() {
  if (!g_module_loaded.load(std::memory_order_acquire)) return std::nullopt;
  return std::pair{g_module_start.load(std::memory_order_relaxed), g_module_end.load(std::memory_order_relaxed)};
}

bool is_c_visible(std::uint64_t p, std::uint64_t len) {
  std::uint64_t e;
  // A range that wraps past the top of the address space would get a small end and could pass the
  // tests of e below.
  if (__builtin_add_overflow(p, len, &e)) return false;
  std::uint64_t w = STACK_WINDOW;
  if (w <= p && e <= w + STACK_SLOTS_SPAN) {
    std::uint64_t k = (p - w) / STACK_SLOT_SIZE;
    std::uint64_t s = w + k * STACK_SLOT_SIZE;
    if (p >= s + STACK_SLOT_RESERVE && e <= s + STACK_SLOT_SIZE &&
        ((STACK_SLOTS[k / 64].load(std::memory_order_acquire) >> (k % 64)) & 1))
      return true;
  }
  ImageRange exe = exe_image();
  if (exe.start <= p && e <= exe.end) return true;
  if (auto m = module_range(); m && m->first <= p && e <= m->second) return true;
  return false;
}

void write_guest_u16s(GuestFault& fault, std::uint32_t address, const std::uint16_t* src, std::uint64_t n) {
  const std::uint64_t h = host_of(address);
  const std::uint64_t len = 2 * n;
  if (!in_rdram(h, len) && !in_live_stack(h, len)) {
    record(fault, address, len);
    return;
  }
  // An empty write still needs an allowed address, but its src may be null because the copy is
  // skipped.
  if (len) std::memcpy(reinterpret_cast<void*>(h), src, len);
}

std::array<std::uint8_t, 32> read_guest_32_bytes(GuestFault& fault, std::uint32_t address) {
  std::array<std::uint8_t, 32> out{};
  const std::uint64_t h = host_of(address);
  if (!in_rdram(h, 32) && !is_c_visible(h, 32)) {
    record(fault, address, 32);
    return out;
  }
  std::memcpy(out.data(), reinterpret_cast<const void*>(h), 32);
  return out;
}

}  // namespace kelo_platform::os::stack
