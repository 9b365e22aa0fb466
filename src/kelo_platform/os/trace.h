// "[os] " trace lines on stderr while KELO_TRACE_OS is set.
#pragma once

#include "kelo_platform/os/os.h"

#include <fmt/format.h>

#include <cstdio>

namespace kelo_platform::os {

template <class... A>
void trace(fmt::format_string<A...> f, A&&... a) {
  if (!trace_enabled()) return;
  std::string line = "[os] " + fmt::format(f, std::forward<A>(a)...) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kelo_platform::os
