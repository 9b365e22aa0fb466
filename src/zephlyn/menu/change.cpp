// Stepping the working value of the selected setting row, and the side effects that act at once.
#include <algorithm>
#include <atomic>
#include <vector>

#include "kelo_game/dylib.h"
#include "zephlyn/audio/audio.h"
#include "zephlyn/input/splitscreen.h"
#include "zephlyn/menu/host.h"
#include "zephlyn/menu/lists.h"
#include "zephlyn/menu/model.h"

namespace zephlyn::menu {
namespace {

// Must stay in ascending order: step_scale takes the first entry beyond the current value from
// either end.
constexpr float SCALES[] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f};

// Moves an index by step within a list that must hold at least one entry, as the count is a
// divisor and gives the upper bound. With 5 entries, going left from 0 gives 4 when wrapping and 0
// otherwise.
std::size_t step_index(std::size_t index, std::size_t count, int step, bool wrap) {
  const auto n = static_cast<std::int64_t>(count);
  std::int64_t i = static_cast<std::int64_t>(index) + step;
  if (wrap) {
    i %= n;
    // The remainder keeps the sign of a negative index, so -1 % 5 is -1 and needs 5 added to
    // become 4.
    if (i < 0) i += n;
  } else {
    i = std::clamp<std::int64_t>(i, 0, n - 1);
  }
  return static_cast<std::size_t>(i);
}

// The next of 1, 4 and 8 that the GPU offers above (right) or below (left) the count; at the end it
// stays, or wraps to the other end.
std::uint32_t step_msaa(std::uint32_t v, std::uint32_t offered, int step, bool wrap) {
  std::vector<std::uint32_t> counts;
  // A count of 1 is taken whatever the mask says, so the list is never empty and front and back
  // are valid. The others need the bit numbered by the count: a mask of 0x10 gives 1 and 4.
  for (std::uint32_t c : {1u, 4u, 8u})
    if (c == 1 || (offered & (1u << c)) != 0) counts.push_back(c);
  if (step > 0) {
    for (std::uint32_t c : counts)
      if (c > v) return c;
    return wrap ? counts.front() : v;
  }
  for (auto it = counts.rbegin(); it != counts.rend(); ++it)
    if (*it < v) return *it;
  return wrap ? counts.back() : v;
}

// The value need not be one of the entries: 1.2 goes up to 1.5 or down to 1.0. The strict
// comparisons make a value that is an entry move on instead of finding itself.
float step_scale(float v, int step, bool wrap) {
  if (step > 0) {
    for (float s : SCALES)
      if (s > v) return s;
    return wrap ? SCALES[0] : v;
  }
  for (auto it = std::rbegin(SCALES); it != std::rend(SCALES); ++it)
    if (*it < v) return *it;
  return wrap ? SCALES[std::size(SCALES) - 1] : v;
}

// Steps to the next multiple of 100 between 0 and 1000, so 250 goes up to 300 or down to 200. A
// value above 1000 stays when stepped up without wrapping, and comes down to 1000 first.
std::uint32_t step_volume(std::uint32_t v, int step, bool wrap) {
  if (step > 0) {
    if (v >= 1000) return wrap ? 0 : v;
    return (v / 100 + 1) * 100;
  }
  if (v == 0) return wrap ? 1000 : 0;
  if (v > 1000) return 1000;
  // Subtracting 1 before dividing makes an exact multiple drop a whole step: 300 gives 299 / 100 =
  // 2, hence 200. Zero has returned above, so the unsigned subtraction cannot wrap round.
  return (v - 1) / 100 * 100;
}

// The corner's place in the clockwise cycle top left, top right, bottom right, bottom left.
constexpr std::uint8_t CORNER_PLACE[4] = {0, 1, 3, 2};

// Steps along the clockwise places, then searches the table for the corner at the new place,
// because enum order and clockwise order differ. Adding 4 keeps a step of -1 from place 0
// positive: it gives place 3, which is corner 2.
PerfCorner step_corner(PerfCorner c, int step) {
  const int place = (CORNER_PLACE[static_cast<std::uint8_t>(c)] + step + 4) % 4;
  for (std::uint8_t corner = 0; corner < 4; ++corner)
    if (CORNER_PLACE[corner] == place) return static_cast<PerfCorner>(corner);
  return c;
}

// A null global is skipped. The atomic_ref makes the store atomic although the variable itself is
// a plain integer.
void store_global(std::int32_t* global, std::int32_t value) {
  if (global != nullptr) std::atomic_ref<std::int32_t>(*global).store(value);
}

}  // namespace

// Tells whether a row is fixed at present; change_value then ignores the step. Several answers
// depend on other working values, so switching vsync or split screen locks or frees other rows at
// once.
bool Menu::locked(MenuHost& host, SettingId id) const {
  switch (id) {
    case SettingId::FrameRate: return vsync;
    case SettingId::Resolution: return display_mode() != opts::DisplayMode::Exclusive;
    case SettingId::Switch2: return host.ble_forced_by().has_value();
    case SettingId::PlayerTwo:
    case SettingId::PilotsCollide:
    case SettingId::ShareBestScore:
    case SettingId::SplitLayout: return !split_screen;
    case SettingId::TexturePack: return opts::tex_packs_env();
    default: return false;
  }
}

void Menu::change_value(MenuHost& host, int step, bool wrap) {
  const std::vector<MenuRow> list = rows();
  if (selected >= list.size() || list[selected].kind != MenuRow::Kind::Setting) return;
  const SettingId id = list[selected].setting_id();
  if (locked(host, id)) return;
  const kelo_game::dylib::GameModule* module = nullptr;
  auto split_override = [&](std::size_t entry, bool value, std::int32_t* kelo_game::dylib::GameModule::*global) {
    // Stores 1 for off and 2 for on, so a set override is never 0. This happens even with no game
    // module loaded; the module's own global is written only when there is one.
    SPLIT_OVERRIDES[entry].store(static_cast<std::uint8_t>(1 + (value ? 1 : 0)), std::memory_order_relaxed);
    module = host.game_module();
    if (module != nullptr) store_global(module->*global, value ? 1 : 0);
  };
  switch (id) {
    case SettingId::FrameTime: perf.frame_time = !perf.frame_time; break;
    case SettingId::FrameTimeGraph: perf.frame_time_graph = !perf.frame_time_graph; break;
    case SettingId::Lows: perf.lows = !perf.lows; break;
    case SettingId::CpuLoad: perf.cpu = !perf.cpu; break;
    case SettingId::GpuLoad: perf.gpu = !perf.gpu; break;
    case SettingId::FpsCounter: perf.shown = !perf.shown; break;
    case SettingId::ScalingFilter: scale_linear = !scale_linear; break;
    case SettingId::TextureFilter: texture_n64 = !texture_n64; break;
    case SettingId::FillScreen: fill_screen = !fill_screen; break;
    case SettingId::InfiniteLod: infinite_lod = !infinite_lod; break;
    case SettingId::InfiniteViewDistance: infinite_view_distance = !infinite_view_distance; break;
    case SettingId::VSync: vsync = !vsync; break;
    case SettingId::HudDrift: hud_drift = !hud_drift; break;
    case SettingId::PauseInBackground: pause_in_background = !pause_in_background; break;
    case SettingId::OverlayPosition:
      // A custom position is only cleared by the first step, which brings back the stored corner;
      // the next step moves to another corner.
      if (perf.position) perf.position.reset();
      else perf.corner = step_corner(perf.corner, step);
      break;
    case SettingId::AntiAliasing: msaa = step_msaa(msaa, msaa_counts, step, wrap); break;
    case SettingId::RenderResolution: set_render_scale(step_scale(render_scale, step, wrap)); break;
    case SettingId::TexturePack:
      // Wraps in both directions whatever the caller asked for, as the widescreen row does.
      texture_pack_index = step_index(texture_pack_index, texture_packs.size(), step, true);
      break;
    case SettingId::Widescreen: {
      // Read before the index moves, because the test below needs the old state. Fill screen
      // follows widescreen only if the two agreed: both off become both on, while fill screen
      // already on beside widescreen off stays on.
      const bool was_on = choice_is_on(widescreen_choice());
      widescreen_index = step_index(widescreen_index, widescreen_choices.size(), step, true);
      widescreen_automatic = false;
      if (fill_screen == was_on) fill_screen = choice_is_on(widescreen_choice());
      break;
    }
    case SettingId::FrameRate: frame_rate_index = step_index(frame_rate_index, frame_rates.size(), step, wrap); break;
    case SettingId::DisplayMode:
      display_mode_index = step_index(display_mode_index, display_modes.size(), step, wrap);
      break;
    case SettingId::Resolution: resolution_index = step_index(resolution_index, resolutions.size(), step, wrap); break;
    case SettingId::Volume:
      volume = step_volume(volume, step, wrap);
      // Takes effect at once, without waiting for a save. The cap matters because the working
      // volume can remain above 1000.
      audio::VOLUME.store(std::min<std::uint32_t>(volume, 1000), std::memory_order_relaxed);
      break;
    case SettingId::HudBrightness:
      // Right raises the value to at least 1.0 and left lowers it to at most 0.7. A value already
      // past that limit is kept, so 0.5 stays 0.5 on a step left.
      hud_brightness = step > 0 ? std::max(1.0f, hud_brightness) : std::min(0.7f, hud_brightness);
      break;
    case SettingId::Switch2:
      switch2 = !switch2;
      host.set_ble_enabled(switch2);
      break;
    case SettingId::SplitScreen:
      split_screen = !split_screen;
      split_override(SPLIT_ENABLED, split_screen, &kelo_game::dylib::GameModule::split_req);
      break;
    case SettingId::PlayerTwo:
      p2_index = step_index(p2_index, p2_sources.size(), step, wrap);
      input::set_configured_p2_input(p2_sources[p2_index].input);
      break;
    case SettingId::PilotsCollide:
      pilots_collide = !pilots_collide;
      split_override(SPLIT_COLLIDE, pilots_collide, &kelo_game::dylib::GameModule::split_collide);
      break;
    case SettingId::ShareBestScore:
      share_best_score = !share_best_score;
      split_override(SPLIT_SHARE, share_best_score, &kelo_game::dylib::GameModule::split_share);
      break;
    case SettingId::SplitLayout:
      split_left_right = !split_left_right;
      split_override(SPLIT_LAYOUT, split_left_right, &kelo_game::dylib::GameModule::split_layout);
      break;
  }
}

}  // namespace zephlyn::menu
