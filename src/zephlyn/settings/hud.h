// The movable HUD elements and their offsets: the element table, the "name=dx,dy" text of
// KELO_HUD_OFFSETS (also the form of the host's HUD redraw test), and the offsets a renderer starts
// with (KELO_HUD_OFFSETS, else the [hud] table of kelo.toml).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zephlyn::settings {

struct NamedOffset;
using LineSink = std::function<void(const std::string&)>;

// One (dx, dy) offset in N64 pixels per HUD slot; slot k belongs to the element with id k. Slots 0,
// 13, 14 and 15 have no element and stay (0, 0). The renderer holds its offsets in this form.
using HudOffsets = std::array<std::pair<float, float>, 16>;

struct HudElement {
  std::string_view name;   // key in [hud] and KELO_HUD_OFFSETS
  std::uint8_t id;         // the slot
  std::string_view label;  // shown while dragging
};

inline constexpr std::array<HudElement, 12> HUD_ELEMENTS = {{
    {"speed", 1, "Speed"},
    {"timer", 2, "Timer"},
    {"throttle", 3, "Throttle"},
    {"fuel", 4, "Fuel"},
    {"altimeter", 5, "Altimeter"},
    {"radar", 6, "Radar"},
    {"sea_level", 7, "Altitude"},
    {"photos", 8, "Photos"},
    {"messages", 9, "Messages"},
    {"cb_power", 10, "Power"},
    {"cb_heading", 11, "Heading"},
    {"cb_elevation", 12, "Elevation"},
}};

// The slot of an element name (exact, case-sensitive), or none.
std::optional<std::uint8_t> element_slot(std::string_view name);

// Items separated by ";", each "name=dx,dy" with optional white space around every part. Items that
// are not accepted (no "=", no ",", a number that does not parse, an unknown name) are reported as
// "[hud] KELO_HUD_OFFSETS: skipped "item" (use name=dx,dy)" (the trimmed item, quoted and escaped);
// empty items are skipped silently. A later item for the same element wins. `out` takes each line
// without its line feed; by default it goes to stderr.
HudOffsets parse_hud_offsets(std::string_view text, const LineSink& out = {});

// The offsets a renderer starts with: KELO_HUD_OFFSETS when it is set, valid UTF-8 and not blank,
// else the [hud] table of the loaded settings.
HudOffsets hud_offsets();
// The same choice over given inputs: the variable's value (none when unset or not UTF-8) and the
// [hud] entries in file order (a later entry for the same element wins).
HudOffsets hud_offsets_from(const std::optional<std::string>& env, std::span<const NamedOffset> table,
                            const LineSink& out = {});

}  // namespace zephlyn::settings
