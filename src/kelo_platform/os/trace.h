// "[os] " trace lines on stderr while KELO_TRACE_OS is set.
#pragma once

#include "kelo_platform/os/os.h"

#include <fmt/format.h>

#include <cstdio>

namespace kelo_platform::os {

template <class... A>
[[gnu::noinline, gnu::cold]] void write_trace(fmt::format_string<A...> f, A&&... a) {
  std::string line = "[os] " + fmt::format(f, std::forward<A>(a)...) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

template <class... A>
inline void trace(fmt::format_string<A...> f, A&&... a) {
  if (__builtin_expect(trace_enabled(), 0)) write_trace(f, std::forward<A>(a)...);
}

}  // namespace kelo_platform::os
