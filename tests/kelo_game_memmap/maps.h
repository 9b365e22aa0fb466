// Helpers of the address-window tests: the process's own mappings and running the program.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace memmap_test {

// The protection ("rw-p", "---p", ...) that covers all of [lo, hi) in /proc/self/maps, or "" when the
// range is not mapped throughout with one protection.
std::string protection_of(std::uint64_t lo, std::uint64_t hi);

struct Run {
  int exit_code = -1;
  std::string err;  // standard error
};
// Runs the program with the given extra environment (NAME=value) and collects its standard error.
Run run_zephlyn(const std::vector<std::string>& env);

}  // namespace memmap_test
