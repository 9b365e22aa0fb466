/*
 * Wraps the C library's environment calls and, built on them, names an unusable session bus
 * address when neither the environment nor the runtime folder offers a bus.
 */
#include "kelo_sys/env.h"

#include <sys/stat.h>
#include <unistd.h>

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

bool name_no_session_bus() {
  if (!get("DBUS_SESSION_BUS_ADDRESS").value_or("").empty()) return false;
  // The user's own bus, as libdbus looks for it: a socket of theirs in the runtime folder.
  if (const std::optional<std::string> runtime = get("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    struct stat st {};
    const std::string bus = *runtime + "/bus";
    // lstat does not follow links, so a link named bus does not count, even one that leads to a
    // socket.
    if (::lstat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) return false;
  }
  set("DBUS_SESSION_BUS_ADDRESS", NO_SESSION_BUS);
  return true;
}

// An unset variable gives an empty optional, which equals no string, so the answer is false.
bool no_session_bus_named() { return get("DBUS_SESSION_BUS_ADDRESS") == NO_SESSION_BUS; }

}  // namespace kelo_sys::env
