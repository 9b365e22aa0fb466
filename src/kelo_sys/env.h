// Environment variables.
#pragma once

#include <optional>
#include <string>

namespace kelo_sys::env {

// The value of name, or nothing when it is not set. The bytes are returned as they are (they need
// not be valid UTF-8).
std::optional<std::string> get(const char* name);
// Whether name is set, whatever its value.
bool is_set(const char* name);
// Sets name to value for this process and the programs it starts (replacing an older value).
void set(const char* name, const char* value);
// Removes name from the environment of this process and the programs it starts. Like set, it changes
// what other threads may be reading: call it only while the process has no other thread (at start-up).
void unset(const char* name);

}  // namespace kelo_sys::env
