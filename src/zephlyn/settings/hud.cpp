// The HUD offsets a renderer starts with.
#include "zephlyn/settings/hud.h"

#include "zephlyn/env.h"
#include "zephlyn/settings/store.h"

namespace zephlyn::settings {

HudOffsets hud_offsets() { return hud_offsets_from(env::text("KELO_HUD_OFFSETS"), settings::SETTINGS->hud_offsets); }

}  // namespace zephlyn::settings
