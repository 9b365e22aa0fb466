// The pause menu's choice lists and the texts of the Controls page's binding rows: widescreen
// choices, texture packs, frame rates, fullscreen resolutions, player-2 sources, and the display
// names of slots, keys and gamepad buttons. Nothing here keeps state; the lists live in the `Menu`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zephlyn/input/names.h"
#include "zephlyn/menu/model.h"

namespace zephlyn::menu {

using Choice = std::optional<std::string>;

// ---- widescreen and texture packs ----

inline constexpr std::string_view LABEL_OFF_4_3 = "Off (4:3)";
inline constexpr std::string_view LABEL_OFF = "Off";

// [off, "16:9", "21:9"] with the index of (on, aspect), appending the aspect when it is missing.
std::pair<std::vector<Choice>, std::size_t> widescreen_choices(bool on, float aspect);
// The index of (on, aspect) in the list, appending an entry when none matches: off takes the first
// entry that is not a valid ratio; on the first whose ratio equals the aspect exactly, else a new
// entry with the aspect's shortest text ("2", "2.4").
std::size_t select_widescreen(std::vector<Choice>& list, bool on, float aspect);
// "Off" and the sub-folders of `packs_folder`, sorted without regard to ASCII case, with the index of
// `current`; a configured pack whose folder is gone is appended and selected.
std::pair<std::vector<Choice>, std::size_t> texture_pack_choices(const std::filesystem::path& packs_folder,
                                                                 const std::optional<std::string>& current);

// ---- frame rates and resolutions ----

// Monitor, 30, 60, 120, 144, 165, 240, Uncapped, with the index of `current`; a rate that is not one
// of the six is added between its neighbours.
std::pair<std::vector<opts::FpsSetting>, std::size_t> frame_rate_choices(const opts::FpsSetting& current);

// Millihertz to whole hertz, rounded to the nearest.
std::uint32_t whole_hz(std::uint32_t mhz);
// "Desktop (W×H @ R Hz)", or "Desktop" without a known rate.
std::string desktop_label(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> refresh_mhz);
// Desktop, then the monitor's modes largest first, each (width, height, hertz) once, with the index
// of the applied resolution (Desktop when nothing matches).
std::pair<std::vector<ResolutionChoice>, std::size_t> resolution_choices(const std::vector<VideoMode>& modes,
                                                                         const ResolutionChoice& applied);
// "W×H", "W×H @ R Hz", or the Desktop label.
std::string resolution_label(const ResolutionChoice& r, std::string_view desktop);

// ---- player 2 ----

// "All gamepads", the connected pads (numbered when names repeat), a stored named pad that is not
// connected, "Keyboard", "Switch 2 (Bluetooth)".
std::vector<PlayerTwoSource> player_two_sources(const std::vector<std::string>& pads,
                                                const input::PlayerTwoInput& current);
std::size_t player_two_index(const std::vector<PlayerTwoSource>& list, const std::vector<std::string>& pads,
                             const input::PlayerTwoInput& current);
// The first entry that selects the same input (any gamepad, keyboard, Bluetooth by kind; a named pad
// by its text), or none.
std::optional<std::size_t> find_source(const std::vector<PlayerTwoSource>& list, const input::PlayerTwoInput& input);

// ---- binding rows ----

// Entry indices in the order of the slots' ranks (stable).
std::vector<std::size_t> binding_row_order(const std::vector<std::pair<std::string, std::string>>& entries);
std::string_view slot_display_name(std::string_view slot);
std::string_view slot_role(std::string_view slot);
// The key names' display texts and the " / "-joined lists, as the input layer gives them.
using input::key_display_name;
using input::split_binding_list;
using input::split_camel_case;
std::string pad_button_display_name(std::string_view button, input::PadFamily family);

}  // namespace zephlyn::menu
