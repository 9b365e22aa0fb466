// The split-screen options and player 2's input source, read from the environment with kelo.toml's
// [splitscreen] table as fallback:
//
//   KELO_SPLITSCREEN     on/off                       [splitscreen] enabled
//   KELO_SPLIT_COLLIDE   on/off                       [splitscreen] collisions
//   KELO_SPLIT_SHARE     on/off                       [splitscreen] share_scores
//   KELO_SPLIT_LAYOUT    tb / lr                      [splitscreen] layout
//   KELO_P2_INPUT        keyboard, gamepad,           [splitscreen] p2_input
//                        gamepad:<name>, ble
//
// The readers look the environment up at every call and keep no state, so a bad value is reported
// each time it is read (on stderr, one line) and falls back as documented on each reader. Values that
// are not valid UTF-8 count as unset, silently. This header is pure; the readers that consult the
// process-wide settings and the run-time switch are in zephlyn/input/splitscreen.h.
#pragma once

#include "zephlyn/input/registry.h"
#include "zephlyn/opts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zephlyn::input {

// The split layout and its words (zephlyn/opts.h).
using opts::parse_split_layout;
using opts::SplitLayout;

// A tri-state variable: the trimmed words "1", "on", "yes", "true" are on and "0", "no", "off",
// "false" off (lower case only). Anything else prints
//   [input] NAME="value" not understood (use 1 or 0); ignoring
// and is unset, as is an absent or non-UTF-8 variable.
opts::Flag env_flag(std::string_view name);
// Those words alone: true, false, or none for any other (already trimmed) text.
std::optional<bool> flag_word(std::string_view trimmed);
// KELO_SPLITSCREEN read the same way.
opts::Flag env_splitscreen();

// The tri-state folded onto its fallback: the variable's value when it has one, else the setting,
// else off.
bool flag_or(opts::Flag flag, std::optional<bool> setting);

// KELO_SPLIT_LAYOUT when it parses (a value that does not prints
//   [input] KELO_SPLIT_LAYOUT="value" not understood (use tb or lr); ignoring
// and is passed over), else `setting` ([splitscreen] layout) when it parses, else top/bottom.
SplitLayout split_layout(const std::optional<std::string>& setting);

// Player 2's input: KELO_P2_INPUT when it is set and not blank after trimming, else `setting`
// ([splitscreen] p2_input) as stored, else any gamepad. A text that is none of the four forms prints
//   [input] KELO_P2_INPUT="text" not understood (use keyboard, gamepad, gamepad:<name> or ble); using gamepad
// (naming the variable also when the text came from kelo.toml) and gives any gamepad.
PlayerTwoInput configured_p2_input(const std::optional<std::string>& setting);

// The text form of player 2's input, or none when it is none of the four forms. The name after
// "gamepad:" keeps its case; "gamepad:Pad#1" designates the first pad of that name, which is "Pad".
std::optional<PlayerTwoInput> parse_p2_input(std::string_view text);

// The identity text of a gamepad: the display name for ordinal 1 (or less), else "name#ordinal",
// the ordinal counting the connected pads of the same display name in slot order.
std::string pad_label(std::string_view name, uint64_t ordinal);

}  // namespace zephlyn::input
