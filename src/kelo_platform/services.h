// Services of the game's C code that are not console-library entries: fatal errors and trace lines
// from C (shown while KELO_TRACE_OS is set, as the console OS's traces), the MIO0 entry, and the
// first-call notice of imitated console-library entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kelo_base/utf8.h"

namespace kelo_platform {

// Prints "[platform] first call: {} (headless placeholder)" the first time `entry` is named in
// this process, and nothing afterwards.
void first_call(std::string_view entry);

// The text module's UTF-8 check and lossy conversion (one U+FFFD per maximal invalid part).
using kelo::is_utf8;
using kelo::utf8_lossy;

}  // namespace kelo_platform

// Host-table entries (C linkage, the module's prototypes).
extern "C" {
// Stops the program with "{msg} (0x{value:x})" as an internal fault.
[[noreturn]] void kelo_fatal(const char* msg, std::uint32_t value);
// With KELO_TRACE_OS: "[c] {msg} (0x{value:x})" on stderr.
void kelo_log(const char* msg, std::uint32_t value);
// Decompresses the MIO0 block at src (host address) to dst; the caller's buffer holds the
// decompressed size. A bad header or a corrupt stream is fatal.
void mio0_decompress(const void* src, void* dst);
// Trace only: "[os] osInitialize" with KELO_TRACE_OS.
void osInitialize();
}
