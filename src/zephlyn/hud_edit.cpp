// The HUD offsets a renderer starts with.
#include "zephlyn/hud_edit.h"

#include "zephlyn/env.h"
#include "zephlyn/opts.h"
#include "zephlyn/settings/store.h"

namespace zephlyn::hud_edit {

HudOffsets hud_offsets() {
  // env::text gives none for a value that is not UTF-8.
  if (std::optional<std::string> v = env::text("KELO_HUD_OFFSETS"); v && !opts::trim(*v).empty())
    return parse_hud_offsets(*v);
  HudOffsets offsets{};
  for (const settings::NamedOffset& e : settings::SETTINGS->hud_offsets)
    if (std::optional<std::uint8_t> slot = element_slot(e.name)) offsets[*slot] = {e.dx, e.dy};
  return offsets;
}

}  // namespace zephlyn::hud_edit
