// The environment: the one place the program reads its variables from, and the table of every
// variable it knows (name, kind, owner, what an unset variable means, effect).
//
// Readers look the environment up afresh at each call; nothing is cached and nothing here changes the
// environment. The typed readers of values (flags, numbers, lists, the display grammars) are in
// zephlyn/opts.h and are built on these.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zephlyn::env {

// The value as stored, any bytes; none when the variable is absent.
std::optional<std::string> raw(std::string_view name);
// True when the variable is present, whatever its value (also when empty): a "switch".
bool present(std::string_view name);
// The value when it is present and valid UTF-8; none otherwise (an invalid value counts as unset).
std::optional<std::string> text(std::string_view name);

enum class Kind {
  Switch,  // acts when present, whatever the value
  Flag,    // "1" or "0" (trimmed), anything else is reported and counts as unset
  Number,  // a decimal number (the reader of the row says which form)
  List,    // comma-separated numbers
  Text,    // the value itself: a path, a name or a small grammar of its own
};

enum class Owner { Shell, GameHost, Audio, Runtime, Graphics, GameBuild, Window, Input, Menus, Platform };

struct Variable {
  std::string_view name;
  Kind kind;
  Owner owner;
  std::string_view when_unset;
  std::string_view effect;
};

// Every variable the program reads, in the order of the reference table.
std::span<const Variable> variables();
// The row of name, or nullptr.
const Variable* find(std::string_view name);

std::string_view kind_name(Kind k);
std::string_view owner_name(Owner o);

}  // namespace zephlyn::env

namespace zephlyn {

// Interactive mode: on unless any of KELO_HEADLESS, KELO_MAX_RETRACES, KELO_INPUT_SCRIPT or
// KELO_NO_DIALOGS is present (any value). Read afresh at each call. It gates every message box, the
// single-instance lock and the ROM dialogs.
bool dialogs_allowed();

}  // namespace zephlyn
