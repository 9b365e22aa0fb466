#include "kelo_platform/host_functions.h"

#include "kelo_platform/crt.h"
#include "kelo_platform/services.h"
#include "kelo_platform/start.h"
#include "kelo_platform/swap.h"
#include "kelo_platform/vaddr.h"

namespace kelo_platform {

void host_noop() {}
std::uint64_t host_zero() { return 0; }

namespace {

template <class F>
HostCode code(F* f) {
  return reinterpret_cast<HostCode>(f);
}

#define KELO_ROW(name, fn) HostFn{name, sizeof(name), code(fn)}

// Rows of the console OS that are still to come are listed where they belong, so that the table
// keeps the import order as they are added.
const HostFn ROWS[] = {
    KELO_ROW("__osGetCurrFaultedThread", &host_zero),  // no thread is ever faulted
    KELO_ROW("mio0_decompress", &mio0_decompress),
    // console OS: osAiGetLength, osAiSetFrequency, osAiSetNextBuffer, osContGetReadData,
    //             osContInit, osContStartReadData, osCreateMesgQueue
    KELO_ROW("osCreatePiManager", &host_noop),
    // console OS: osCreateThread
    KELO_ROW("osCreateViManager", &host_noop),
    // console OS: osEepromLongRead, osEepromLongWrite, osEepromProbe, osGetCount
    KELO_ROW("osInitialize", &osInitialize),
    KELO_ROW("osInvalDCache", &host_noop),
    // console OS: osPiRawReadIo, osPiReadIo, osPiStartDma, osRecvMesg, osSendMesg, osSetEventMesg,
    //             osSetIntMask, osSetThreadPri, osSetTimer, osSpTaskLoad, osSpTaskStartGo
    KELO_ROW("osSpTaskYield", &host_noop),
    KELO_ROW("osSpTaskYielded", &host_zero),  // a task never yields
    // console OS: osStartThread, osViBlack, osViGetCurrentFramebuffer, osViGetNextFramebuffer,
    //             osViSetEvent, osViSetMode
    KELO_ROW("osViSetSpecialFeatures", &host_noop),
    // console OS: osViSwapBuffer
    KELO_ROW("osVirtualToPhysical", &osVirtualToPhysical),
    KELO_ROW("osWritebackDCache", &host_noop),
    KELO_ROW("osWritebackDCacheAll", &host_noop),
    // console OS: osYieldThread
    KELO_ROW("kelo_direct_start", &kelo_direct_start),
    KELO_ROW("kelo_fatal", &kelo_fatal),
    // console OS: kelo_fb_copy, kelo_fb_pixels
    KELO_ROW("kelo_log", &kelo_log),
    KELO_ROW("kelo_p2_pilot_env", &kelo_p2_pilot_env),
    // console OS: kelo_present_active, kelo_present_set_event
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

const std::span<const HostFn> HOST_FUNCTIONS{ROWS};

}  // namespace kelo_platform
