// Split-screen at run time: whether it runs, where player 2's input comes from, and the switch the
// game host makes when the game turns split-screen on or off.
//
// Three places hold a player-2 choice:
//   - the run-time choice in the publisher (active_p2_input / set_p2_input): the choice in force
//     while split-screen runs, none otherwise;
//   - the settings page's slot: the choice made on the page while split-screen is off, and where the
//     choice in force waits while it is off, so that leaving and entering split-screen keeps it;
//   - the configured choice (KELO_P2_INPUT, else [splitscreen] p2_input, else any gamepad).
// The page's slot has its own lock. It is held to read or replace the slot and across a switch (and
// across a page choice applied while split-screen runs), so it comes before the run-time choice's
// mutex and the registry lock; nothing takes it while holding either.
#pragma once

#include "zephlyn/input/registry.h"
#include "zephlyn/input/split.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephlyn {

// The split-screen settings made in the pause menu, which outlive it: four tri-state bytes, 0 unset,
// 1 false, 2 true (for the layout 1 top/bottom, 2 left/right). The game host sets the collide, share
// and layout entries when it boots the module; the menu reads them back when it opens.
inline constexpr size_t SPLIT_ENABLED = 0, SPLIT_COLLIDE = 1, SPLIT_SHARE = 2, SPLIT_LAYOUT = 3;
inline std::atomic<uint8_t> SPLIT_OVERRIDES[4]{};

// The enabled entry: the split-screen request made on the settings row and not yet taken up by the
// game (0 none, 1 off requested, 2 on requested). The row sets it with the module's kelo_split_req;
// the game host clears it whenever the module holds no pending request.
inline std::atomic<uint8_t>& SPLIT_PENDING = SPLIT_OVERRIDES[SPLIT_ENABLED];

}  // namespace zephlyn

namespace zephlyn::input {

// True while the game runs split-screen as far as input is concerned. Written by start-up and the
// game thread, read anywhere.
inline std::atomic<bool> SPLITSCREEN_ACTIVE{false};

// The readers over the process-wide settings.
PlayerTwoInput configured_p2_input();
SplitLayout split_layout();

// The effective choice: the run-time choice, else the settings page's, else the configured one.
PlayerTwoInput p2_input();
// The settings page's choice: applied at once while split-screen runs, otherwise kept in the page's
// slot for the next start of split-screen.
void set_configured_p2_input(PlayerTwoInput value);
// The settings page's slot as it stands (tests and the menu's display).
std::optional<PlayerTwoInput> page_p2_choice();

// Start-up, before the input threads: split-screen on when KELO_SPLITSCREEN says so, or when it is
// unset and [splitscreen] enabled is true; then two ports and the configured player 2.
void start_splitscreen();

// The game turned split-screen on or off: moves the player-2 choice between the page's slot and the
// run-time choice, sets the port count (2 or 1) and SPLITSCREEN_ACTIVE, prints
//   [input] split-screen on|off
// and, unless KELO_SPLITSCREEN is set, saves [splitscreen] enabled; a failed save prints
//   [input] split-screen not saved: <error>
// The save runs on the caller's thread (the game thread); the writer serialises it with other saves.
void follow_split(bool on);

// Player 1 plays with the gamepads and the Switch 2 controllers while player 2 has the keyboard: with
// player 2 on the keyboard and neither connected, player 1 has nothing to play with. Said under the
// menu's row of player 2's controller while it lasts, and as a toast when split-screen starts so.
bool player_one_without_controller(const PlayerTwoInput& p2, bool gamepads, bool switch_pads);
inline constexpr std::string_view PLAYER_ONE_WITHOUT_CONTROLLER =
    "Player 1 has no controller: player 2 uses the keyboard and no gamepad is connected. Connect a gamepad for "
    "player 1, or choose another controller for player 2.";
// The toast: the same words after "Split-screen started. ".
std::string split_started_without_controller();

// Whether the game should hint that player 2's controller is missing, under the registry lock:
// player 2 on the keyboard: no gamepad in the assignment at all (player 1 has none); on a gamepad
// (any or named): player 2 has no input script and no pad is assigned to player 2; on Bluetooth: never.
bool p2_controller_missing();

// The display names of the connected gamepads, in the registry's order.
std::vector<std::string> pad_names();

}  // namespace zephlyn::input
