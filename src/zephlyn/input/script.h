// The text format shared by input scripts and recordings: one step per line, "<retrace> <held>...",
// where the retrace is absolute ("120") or relative to the previous step ("+20"), and the held
// things are button tokens (A B Z L R START CU CD CL CR DU DD DL DR) and "STICK x,y", any case.
// "#" starts a comment. A step is the whole pad from its retrace on.
#pragma once

#include "kelo_base/expected.h"
#include "zephlyn/input/pad_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephlyn::input {

struct ScriptStep {
  uint64_t retrace = 0;
  uint16_t buttons = 0;
  int8_t stick_x = 0;
  int8_t stick_y = 0;
  PadState state() const { return PadState{buttons, stick_x, stick_y}; }
  bool operator==(const ScriptStep&) const = default;
};

struct InputScript {
  std::vector<ScriptStep> steps;  // file order, non-decreasing retraces
};

// Parses a script's text; an error is "line <n>: <cause>" for the first bad line.
kelo::Result<InputScript> parse_script_text(std::string_view text);

// The recording line of a state at a retrace, with its newline: "120 A CU stick 80,0\n".
std::string record_line(uint64_t retrace, PadState state);

// Applies every step from `pos` on whose retrace is at most `retrace`, advancing `pos` past each;
// gives the state of the last of them, or none when no step is due.
std::optional<PadState> advance_script(const InputScript& script, size_t& pos, uint64_t retrace);

}  // namespace zephlyn::input
