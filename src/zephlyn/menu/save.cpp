// The menu's working values as settings, the save of what changed since the menu opened, and the
// settings that wait for a restart.
#include <fmt/format.h>

#include <cmath>

#include "zephlyn/input/bindings.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/menu/host.h"
#include "zephlyn/menu/lists.h"
#include "zephlyn/menu/model.h"
#include "zephlyn/menu/save.h"

namespace zephlyn::menu {

std::string p2_input_text(const input::PlayerTwoInput& input) {
  switch (input.kind) {
    case input::PlayerTwoInput::Kind::Keyboard: return "keyboard";
    case input::PlayerTwoInput::Kind::Gamepad: return "gamepad";
    case input::PlayerTwoInput::Kind::NamedGamepad: return "gamepad:" + input.name;
    case input::PlayerTwoInput::Kind::Ble: break;
  }
  return "ble";
}

bool perf_config_eq(const opts::PerfOverlayConfig& a, const opts::PerfOverlayConfig& b) {
  if (a.shown != b.shown || a.frame_time != b.frame_time || a.frame_time_graph != b.frame_time_graph ||
      a.lows != b.lows || a.cpu != b.cpu || a.gpu != b.gpu || a.corner != b.corner)
    return false;
  if (a.position.has_value() != b.position.has_value()) return false;
  return !a.position || (a.position->first == b.position->first && a.position->second == b.position->second);
}

namespace {

// Floats are equal only when exactly equal (NaN never is).
bool float_eq(const std::optional<float>& a, const std::optional<float>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

settings::BindingMap ordered(const std::unordered_map<std::string, std::string>& t) { return {t.begin(), t.end()}; }

// A text key that the edit may remove: none means remove.
settings::KeyEdit<std::string> text_or_remove(const std::optional<std::string>& v) {
  return v ? settings::KeyEdit<std::string>::set(*v) : settings::KeyEdit<std::string>::remove();
}

}  // namespace

settings::Settings Menu::to_settings() const {
  settings::Settings s;
  s.msaa = msaa;
  s.scale = render_scale;
  s.scale_filter = scale_linear ? "linear" : "nearest";
  s.filter = texture_n64 ? "n64" : "bilinear";
  s.widescreen = widescreen_automatic ? std::string() : widescreen_choice().value_or("0");
  s.fps = settings::fps_text(frame_rate());
  s.volume = static_cast<float>(volume) / 1000.0f;
  s.vsync = vsync;
  s.infinite_lod = infinite_lod;
  s.infinite_view_distance = infinite_view_distance;
  s.display_mode = std::string(opts::text(display_mode()));
  if (fill_screen != choice_is_on(widescreen_choice())) s.fill_screen = fill_screen;
  s.texture_pack = texture_pack();
  switch (resolution().tag) {
    case ResolutionChoice::Tag::SizeAt:
      s.fullscreen_resolution =
          fmt::format("{}x{}@{}", resolution().width, resolution().height, resolution().refresh_hz);
      break;
    case ResolutionChoice::Tag::Size:
      s.fullscreen_resolution = fmt::format("{}x{}", resolution().width, resolution().height);
      break;
    case ResolutionChoice::Tag::Desktop: break;
  }
  s.show_fps = perf.shown;
  s.pause_in_background = pause_in_background;
  s.drift = hud_drift;
  s.brightness = hud_brightness;
  s.ble_enabled = switch2;
  s.split_enabled = split_screen;
  s.p2_input = p2_input_text(p2_sources.at(p2_index).input);
  s.collisions = pilots_collide;
  s.share_scores = share_best_score;
  s.layout = split_left_right ? "left_right" : "top_bottom";
  s.frametime = perf.frame_time;
  s.graph = perf.frame_time_graph;
  s.lows = perf.lows;
  s.cpu = perf.cpu;
  s.gpu = perf.gpu;
  s.corner = perf.corner;
  s.pos = perf.position;
  s.keyboard = input::key_overrides();
  s.gamepad = input::gamepad_overrides();
  return s;
}

settings::SettingsEdit settings_patch(const settings::Settings& now, const settings::Settings& before) {
  settings::SettingsEdit e;
  auto differ = [](const auto& a, const auto& b) { return !(a == b); };
  if (differ(now.msaa, before.msaa)) e.msaa = now.msaa;
  if (!float_eq(now.scale, before.scale)) e.scale = now.scale;
  if (differ(now.scale_filter, before.scale_filter)) e.scale_filter = now.scale_filter;
  if (differ(now.filter, before.filter)) e.filter = now.filter;
  const bool widescreen_changed = differ(now.widescreen, before.widescreen);
  if (widescreen_changed) e.widescreen = now.widescreen;
  if (differ(now.fps, before.fps)) e.fps = now.fps;
  if (!float_eq(now.volume, before.volume)) e.volume = now.volume;
  if (now.vsync != before.vsync) e.vsync = now.vsync;
  if (now.infinite_lod != before.infinite_lod) e.infinite_lod = now.infinite_lod;
  if (now.infinite_view_distance != before.infinite_view_distance)
    e.infinite_view_distance = now.infinite_view_distance;
  if (differ(now.display_mode, before.display_mode)) e.display_mode = now.display_mode;
  // Fill screen also goes with a new widescreen text, so that its automatic value is written along.
  if (differ(now.fill_screen, before.fill_screen) || widescreen_changed)
    e.fill_screen =
        now.fill_screen ? settings::KeyEdit<bool>::set(*now.fill_screen) : settings::KeyEdit<bool>::remove();
  if (differ(now.texture_pack, before.texture_pack)) e.texture_pack = text_or_remove(now.texture_pack);
  if (differ(now.fullscreen_resolution, before.fullscreen_resolution))
    e.fullscreen_resolution = text_or_remove(now.fullscreen_resolution);
  if (now.show_fps != before.show_fps) e.show_fps = now.show_fps;
  if (now.pause_in_background != before.pause_in_background) e.pause_in_background = now.pause_in_background;
  if (now.drift != before.drift) e.drift = now.drift;
  if (!float_eq(now.brightness, before.brightness)) e.brightness = now.brightness;
  if (differ(now.ble_enabled, before.ble_enabled)) e.ble_enabled = now.ble_enabled;
  if (differ(now.split_enabled, before.split_enabled)) e.split_enabled = now.split_enabled;
  if (differ(now.p2_input, before.p2_input)) e.p2_input = now.p2_input;
  if (differ(now.collisions, before.collisions)) e.collisions = now.collisions;
  if (differ(now.share_scores, before.share_scores)) e.share_scores = now.share_scores;
  if (differ(now.layout, before.layout)) e.layout = now.layout;
  if (!perf_config_eq(opts::rules::perf_overlay_config(now), opts::rules::perf_overlay_config(before))) e.perf = now;
  if (differ(now.keyboard, before.keyboard))
    e.keyboard = input::saved_bindings(ordered(now.keyboard), input::default_keyboard_map());
  if (differ(now.gamepad, before.gamepad))
    e.gamepad = input::saved_bindings(ordered(now.gamepad), input::default_gamepad_map());
  return e;
}

bool patch_is_empty(const settings::SettingsEdit& e) {
  return !e.msaa && !e.scale && !e.scale_filter && !e.filter && !e.widescreen && !e.fps && !e.volume && !e.vsync &&
         !e.infinite_lod && !e.infinite_view_distance && !e.show_fps && !e.display_mode && e.fill_screen.is_leave() &&
         e.texture_pack.is_leave() && e.fullscreen_resolution.is_leave() && !e.pause_in_background && !e.drift &&
         !e.brightness && !e.split_enabled && !e.p2_input && !e.collisions && !e.share_scores && !e.layout && !e.perf &&
         !e.keyboard && !e.gamepad && !e.ble_enabled;
}

void Menu::save(MenuHost& host) {
  const settings::SettingsEdit patch = settings_patch(to_settings(), baseline);
  if (patch_is_empty(patch)) return;
  if (kelo::Status saved = host.save_settings(patch); !saved) {
    host.print(fmt::format("[settings] {}", saved.error()));
    pending_toast = fmt::format("Couldn't save settings: {}", saved.error());
    return;
  }
  RestartValues r;
  r.texture_pack = texture_pack();
  if (choice_is_on(widescreen_choice())) r.widescreen = *opts::parse_widescreen(*widescreen_choice());
  r.msaa = msaa;
  r.fill_screen = fill_screen;
  r.infinite_lod = infinite_lod;
  r.infinite_view_distance = infinite_view_distance;
  pending = r;
  const std::vector<std::string_view> changes = restart_changes();
  if (!changes.empty()) pending_toast = fmt::format("Saved. Restart Zephlyn to apply: {}", fmt::join(changes, ", "));
}

bool Menu::restart_row_changed(SettingId id) const {
  switch (id) {
    case SettingId::AntiAliasing: return msaa != started.msaa;
    case SettingId::TexturePack: return texture_pack() != started.texture_pack;
    case SettingId::Widescreen: {
      const std::optional<opts::WidescreenSetting> w =
          widescreen_choice() ? opts::parse_widescreen(*widescreen_choice()) : std::nullopt;
      if (!w || !w->is_on()) return started.widescreen.is_on();
      return !started.widescreen.is_on() || w->aspect != started.widescreen.aspect;
    }
    case SettingId::FillScreen: return fill_screen != started.fill_screen;
    case SettingId::InfiniteLod: return infinite_lod != started.infinite_lod;
    case SettingId::InfiniteViewDistance: return infinite_view_distance != started.infinite_view_distance;
    default: return false;
  }
}

std::vector<std::string_view> Menu::restart_changes() const {
  std::vector<std::string_view> out;
  if (restart_row_changed(SettingId::AntiAliasing)) out.push_back("Anti-aliasing");
  if (restart_row_changed(SettingId::Widescreen)) out.push_back("Widescreen");
  if (restart_row_changed(SettingId::FillScreen)) out.push_back("Fill screen");
  if (restart_row_changed(SettingId::TexturePack)) out.push_back("Texture pack");
  if (restart_row_changed(SettingId::InfiniteLod)) out.push_back("Infinite LOD");
  if (restart_row_changed(SettingId::InfiniteViewDistance)) out.push_back("Infinite view distance");
  if (display_mode() != applied_display_mode) out.push_back("Display mode");
  const ResolutionChoice& r = resolution();
  if (r.tag == ResolutionChoice::Tag::Desktop ? applied_resolution.tag != ResolutionChoice::Tag::Desktop
                                              : !(applied_resolution == r))
    out.push_back("Resolution");
  return out;
}

}  // namespace zephlyn::menu
