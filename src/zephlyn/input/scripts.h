// Scripted input and recording at run time: the scripts named by KELO_INPUT_SCRIPT and
// KELO_INPUT_SCRIPT_P2 drive the players' script states, and KELO_RECORD_INPUT records player 1's
// published input in the same text format, one line per change seen at a retrace.
//
// The game host calls setup_scripts() once before the game runs and on_retrace(n) at every
// retrace on the game thread, first thing in its retrace hook.
#pragma once

#include "zephlyn/input/script.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zephlyn::input {

// Exit code of a run whose input script cannot be read or parsed.
inline constexpr int SCRIPT_EXIT_CODE = 2;

// Opens the recording and loads the scripts the environment names; a bad script ends the process
// with SCRIPT_EXIT_CODE.
void setup_scripts();
// Reads and parses a script; on error prints "error: <var> <path>: <cause>" and exits with
// SCRIPT_EXIT_CODE.
InputScript parse_script(std::string_view var, const std::filesystem::path& path);
// The same without ending the process: the error line or the script.
kelo::Result<InputScript> load_script(std::string_view var, const std::filesystem::path& path);

// Installs a script for player 1 (0) or player 2 (1), from its first step.
void install_script(int player, InputScript script);
// True once a script was installed for player 1 (0) or player 2 (1).
bool has_script(int player);
// The state of the steps due at this retrace (and its "[script]" line), or none.
std::optional<PadState> step_player(int player, uint64_t retrace);

// Input scripts larger than this are refused unread (a script is one short line per change).
inline constexpr uint64_t SCRIPT_READ_LIMIT = uint64_t{64} << 20;

// Starts recording into the file (created or truncated); false after reporting a failure.
bool start_recording(const std::filesystem::path& path);
// Writes out and closes the recording (tests; the process end writes through anyway).
void stop_recording();

// The per-retrace work: script steps, publication, the recording's line.
void on_retrace(uint64_t retrace);

}  // namespace zephlyn::input
