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

// The session bus address named where the program finds none: a kind of address no library knows, so
// that each fails to connect at once, launches nothing and goes on without a bus.
inline constexpr const char* NO_SESSION_BUS = "disabled:";

// Where no session bus is named (DBUS_SESSION_BUS_ADDRESS unset or empty) and the user has none of
// their own ($XDG_RUNTIME_DIR/bus, which the libraries take then), a library that wants one on an X
// display starts one (libdbus for SDL, GIO for the dialogs' GTK: `dbus-launch --autolaunch`); it
// leaves the program's process tree and outlives the program, and so does what it starts on request
// (the accessibility bus and the settings service of a dialog). Names NO_SESSION_BUS there instead,
// for this process and the programs it starts; true when it did. Like set, call it while the process
// has one thread, before any library has looked for the bus.
bool name_no_session_bus();
// Whether the session bus named is NO_SESSION_BUS: a program started for the player that lives on
// after this one by design (the file manager) is started without it, so that it finds its own bus.
bool no_session_bus_named();

}  // namespace kelo_sys::env
