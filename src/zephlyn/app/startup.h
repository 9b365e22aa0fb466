// The process entry's start-up order.
#pragma once

#include <optional>
#include <string>

namespace zephlyn::app {

// The start-up order; arg is the first command-line argument, if any. Returns only for the version
// line; every other way ends the process.
void main(const std::optional<std::string>& arg);

}  // namespace zephlyn::app
