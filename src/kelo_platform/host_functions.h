// The host function table: every function the game module may call, bound by name when the module
// loads. Rows follow the order of the module's import list (kit/dylib/kelo_dll_imports.h): the
// console-library names with mio0_decompress in ASCII order, the kelo_ functions in ASCII order,
// then the six C run-time names.
#pragma once

#include <cstdint>
#include <span>

namespace kelo_platform {

using HostCode = void (*)();

struct HostFn {
  const char* name;        // NUL-terminated ASCII
  std::uint64_t name_len;  // bytes including the NUL
  HostCode function;
};

extern const std::span<const HostFn> HOST_FUNCTIONS;

// The shared bodies of the rows that do nothing, and of the rows that answer 0.
void host_noop();
std::uint64_t host_zero();

}  // namespace kelo_platform
