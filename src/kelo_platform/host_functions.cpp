/*
 * Builds the table that ties each import name to the address of a native function. Each row is
 * made by one macro from a name literal and a function pointer, and the pointer loses its real
 * type on the way so that functions of different signatures fit in one array. Rows without work to
 * do share two small bodies, one that returns nothing and one that answers 0. Other code sees the
 * array only through a read-only span.
 */
#include "kelo_platform/host_functions.h"

#include "kelo_platform/ai.h"
#include "kelo_platform/cont.h"
#include "kelo_platform/crt.h"
#include "kelo_platform/eeprom.h"
#include "kelo_platform/headless.h"
#include "kelo_platform/os/os.h"
#include "kelo_platform/pi.h"
#include "kelo_platform/services.h"
#include "kelo_platform/start.h"
#include "kelo_platform/swap.h"
#include "kelo_platform/vaddr.h"

namespace kelo_platform {

// Stands in for functions that take arguments: under the x86-64 calling convention the caller owns
// argument registers and stack space, so a body that ignores them leaves nothing to tidy up.
void host_noop() {}
// The 64-bit result fills the whole return register, so a caller that expects a null pointer and
// one that expects a 32-bit 0 both read the right value.
std::uint64_t host_zero() { return 0; }

namespace {

// Deduces the signature from the pointer, so a row needs no cast of its own.
template <class F>
HostCode code(F* f) {
  // Only the address survives here. Whoever calls through it must use the function's real
  // signature, which the compiler can no longer check.
  return reinterpret_cast<HostCode>(f);
}

// The name must be a string literal: sizeof then counts its characters and the NUL, so "ldiv"
// gives 5, while a char pointer would give the pointer's size.
#define KELO_ROW(name, fn) \
  HostFn { name, sizeof(name), code(fn) }

// The rows in the order of the module's import list.
const HostFn ROWS[] = {
    KELO_ROW("__osGetCurrFaultedThread", &host_zero),  // no thread is ever faulted
    KELO_ROW("mio0_decompress", &mio0_decompress),
    KELO_ROW("osAiGetLength", &osAiGetLength),
    KELO_ROW("osAiSetFrequency", &osAiSetFrequency),
    KELO_ROW("osAiSetNextBuffer", &osAiSetNextBuffer),
    KELO_ROW("osContGetReadData", &osContGetReadData),
    KELO_ROW("osContInit", &osContInit),
    KELO_ROW("osContStartReadData", &osContStartReadData),
    KELO_ROW("osCreateMesgQueue", &osCreateMesgQueue),
    KELO_ROW("osCreatePiManager", &host_noop),
    KELO_ROW("osCreateThread", &osCreateThread),
    KELO_ROW("osCreateViManager", &host_noop),
    KELO_ROW("osEepromLongRead", &osEepromLongRead),
    KELO_ROW("osEepromLongWrite", &osEepromLongWrite),
    KELO_ROW("osEepromProbe", &osEepromProbe),
    KELO_ROW("osGetCount", &osGetCount),
    KELO_ROW("osInitialize", &osInitialize),
    KELO_ROW("osInvalDCache", &host_noop),
    KELO_ROW("osPiRawReadIo", &osPiReadIo),  // the same function as osPiReadIo
    KELO_ROW("osPiReadIo", &osPiReadIo),
    KELO_ROW("osPiStartDma", &osPiStartDma),
    KELO_ROW("osRecvMesg", &osRecvMesg),
    KELO_ROW("osSendMesg", &osSendMesg),
    KELO_ROW("osSetEventMesg", &osSetEventMesg),
    KELO_ROW("osSetIntMask", &osSetIntMask),
    KELO_ROW("osSetThreadPri", &osSetThreadPri),
    KELO_ROW("osSetTimer", &osSetTimer),
    KELO_ROW("osSpTaskLoad", &osSpTaskLoad),
    KELO_ROW("osSpTaskStartGo", &osSpTaskStartGo),
    KELO_ROW("osSpTaskYield", &host_noop),
    KELO_ROW("osSpTaskYielded", &host_zero),  // a task never yields
    KELO_ROW("osStartThread", &osStartThread),
    KELO_ROW("osViBlack", &osViBlack),
    KELO_ROW("osViGetCurrentFramebuffer", &osViGetCurrentFramebuffer),
    KELO_ROW("osViGetNextFramebuffer", &osViGetNextFramebuffer),
    KELO_ROW("osViSetEvent", &osViSetEvent),
    KELO_ROW("osViSetMode", &osViSetMode),
    KELO_ROW("osViSetSpecialFeatures", &host_noop),
    KELO_ROW("osViSwapBuffer", &osViSwapBuffer),
    KELO_ROW("osVirtualToPhysical", &osVirtualToPhysical),
    KELO_ROW("osWritebackDCache", &host_noop),
    KELO_ROW("osWritebackDCacheAll", &host_noop),
    KELO_ROW("osYieldThread", &osYieldThread),
    KELO_ROW("kelo_direct_start", &kelo_direct_start),
    KELO_ROW("kelo_fatal", &kelo_fatal),
    KELO_ROW("kelo_fb_copy", &kelo_fb_copy),
    KELO_ROW("kelo_fb_pixels", &kelo_fb_pixels),
    KELO_ROW("kelo_log", &kelo_log),
    KELO_ROW("kelo_p2_pilot_env", &kelo_p2_pilot_env),
    KELO_ROW("kelo_present_active", &kelo_present_active),
    KELO_ROW("kelo_present_set_event", &kelo_present_set_event),
    KELO_ROW("kelo_swap", &kelo_swap),
    KELO_ROW("kelo_to_host", &kelo_to_host),
    KELO_ROW("kelo_to_vaddr", &kelo_to_vaddr),
    KELO_ROW("ldiv", &crt::ldiv),
    KELO_ROW("memcpy", &crt::memcpy),
    KELO_ROW("memset", &crt::memset),
    KELO_ROW("powf", &crt::powf),
    KELO_ROW("sqrtf", &crt::sqrtf),
    KELO_ROW("strlen", &crt::strlen),
};

#undef KELO_ROW

}  // namespace

// The span takes its length from the array, so an added row is covered without a count to update.
const std::span<const HostFn> HOST_FUNCTIONS{ROWS};

}  // namespace kelo_platform
