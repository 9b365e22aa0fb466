#include "kelo_sys/env.h"

#include <cstdlib>

namespace kelo_sys::env {

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool is_set(const char* name) { return std::getenv(name) != nullptr; }

void set(const char* name, const char* value) { ::setenv(name, value, 1); }

void unset(const char* name) { ::unsetenv(name); }

}  // namespace kelo_sys::env
