// The "name=dx,dy" text of HUD offsets.
#include "zephlyn/settings/hud.h"

#include "kelo_base/debug_fmt.h"
#include "zephlyn/opts.h"
#include "zephlyn/settings/settings.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>

namespace zephlyn::settings {

// The ids in HUD_ELEMENTS run from 1 to 12, so a returned slot can index the 16 entries of
// HudOffsets without a range check.
std::optional<std::uint8_t> element_slot(std::string_view name) {
  for (const HudElement& e : HUD_ELEMENTS)
    if (e.name == name) return e.id;
  return std::nullopt;
}

namespace {

// The slot and offset of one trimmed, non-empty item, or none when it is not accepted.
std::optional<std::pair<std::uint8_t, std::pair<float, float>>> parse_item(std::string_view item) {
  const size_t eq = item.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // Both splits take the first separator: "speed=1,2,3" gives the name "speed", the dx text "1"
  // and the dy text "2,3".
  const std::string_view rest = item.substr(eq + 1);
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<float> dx = opts::parse_f32(opts::trim(rest.substr(0, comma)));
  const std::optional<float> dy = opts::parse_f32(opts::trim(rest.substr(comma + 1)));
  const std::optional<std::uint8_t> slot = element_slot(opts::trim(item.substr(0, eq)));
  // Infinities and NaN would push an element off the picture or poison the renderer's clamp.
  if (!dx || !dy || !slot || !std::isfinite(*dx) || !std::isfinite(*dy)) return std::nullopt;
  return std::pair{*slot, std::pair{*dx, *dy}};
}

}  // namespace

HudOffsets parse_hud_offsets(std::string_view text, const LineSink& out) {
  HudOffsets offsets{};
  // The bound is <= because start may equal the size: "speed=1,2;" has 10 characters, so the
  // second pass starts at 10, finds an empty item, and start becomes 11, which ends the loop.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = opts::trim(text.substr(start, end - start));
    // Moves on before either continue below, which would otherwise repeat the same item forever.
    start = end + 1;
    if (item.empty()) continue;
    if (auto accepted = parse_item(item)) {
      offsets[accepted->first] = accepted->second;
      continue;
    }
    const std::string line = fmt::format("[hud] KELO_HUD_OFFSETS: skipped {} (use name=dx,dy)", kelo::dbg(item));
    if (out) out(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
  }
  return offsets;
}

HudOffsets hud_offsets_from(const std::optional<std::string>& env, std::span<const settings::NamedOffset> table,
                            const LineSink& out) {
  // The variable replaces the table as a whole: elements it leaves out get (0, 0), not their [hud]
  // value, even when every item in it is skipped.
  if (env && !opts::trim(*env).empty()) return parse_hud_offsets(*env, out);
  HudOffsets offsets{};
  // Names without a slot are passed over silently here.
  for (const settings::NamedOffset& e : table)
    if (std::optional<std::uint8_t> slot = element_slot(e.name)) offsets[*slot] = {e.dx, e.dy};
  return offsets;
}

}  // namespace zephlyn::settings
