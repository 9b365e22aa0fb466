// Row labels, value texts, suffixes and help texts.
#include "zephlyn/menu/texts.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "kelo_base/panic.h"
#include "zephlyn/menu/lists.h"

namespace zephlyn::menu {
namespace {

constexpr std::string_view LABELS[SETTING_COUNT] = {
    "Frame time",
    "Frame-time graph",
    "1% lows",
    "CPU core load",
    "GPU load",
    "Position",
    "Anti-aliasing",
    "Render resolution",
    "Scaling filter",
    "Texture filter",
    "Texture pack",
    "Widescreen",
    "Fill screen",
    "Infinite LOD",
    "Infinite view distance",
    "Frame rate",
    "V-Sync",
    "Display mode",
    "Resolution",
    "Volume",
    "HUD drift",
    "HUD brightness",
    "FPS counter",
    "Pause when in the background",
    "Switch 2 controllers (Bluetooth)",
    "Split-screen (2 players)",
    "Player 2 controller",
    "Pilots collide",
    "Share best score",
    "Split layout",
};

constexpr std::string_view HELP[SETTING_COUNT] = {
    "Adds how long the last frame took, in milliseconds.",
    "A tiny graph of recent frame times. Spikes are stutters; green is smooth.",
    "Adds the 1% low: the frame rate of the slowest frames. Low numbers mean stutter even when the average looks "
    "fine.",
    "How busy the game's busiest thread keeps one processor core. Near 100% means the processor is the limit, "
    "however many cores you have.",
    "An estimate of how busy your graphics card is. At 100% the graphics card is the limit.",
    "Which corner of the screen the overlay sits in. To put it anywhere, drag it in Move HUD on the main page.",
    "Smooths jagged edges. 4× is a good choice; 8× needs a strong graphics card. Needs a restart.",
    "Higher is sharper but slower. Below 100% helps slow PCs.",
    "How the rendered image is fitted to your screen when it isn't 100%.",
    "Smooth is the modern look; N64 original copies the console's texture filtering.",
    "Replaces the game's textures with a pack you put in the texture packs folder. Needs a restart.",
    "Shows more of the world on wide screens. Menus stay 4:3. Off = original 4:3 look. Needs a restart.",
    "Draws flights to the screen edges instead of with the original black bars. Needs a restart.",
    "Draws every model at full detail, however far away. Off = original look. Needs a restart.",
    "Lets you see the whole island instead of the haze about 2 km out. Can lower the frame rate, more so with "
    "split-screen. Needs a restart.",
    "How smoothly the game runs. Match display is best; pick 60 if the game stutters.",
    "Paces frames to your display: removes stutter and tearing, adds a little input delay.",
    "Window or fullscreen. F11 or Alt+Enter also switches.",
    "Screen resolution in exclusive fullscreen. Confirm to try it: it switches back after 10 s unless you keep it.",
    "Music and sound effects.",
    "Slowly moves the flight HUD a few pixels so an OLED screen wears evenly. Leave off on other screens.",
    "Dims the flight HUD so an OLED screen wears less. Full brightness is the original look.",
    "A small frame-rate counter in the corner of the screen.",
    "Pauses the game when you switch to another window or your last controller disconnects.",
    "Play with Switch 2 Joy-Con or a Pro Controller 2 over Bluetooth. Experimental: may not work with every PC.",
    "Two players on one screen (also on the main menu). Switched during a test, it applies after the test.",
    "Which controller player 2 uses. Everything else is player 1.",
    "On: the two pilots can crash into each other. Applies from the next test.",
    "On: when player 2 scores more, player 2's run is saved to player 1's file (only player 1's file is saved).",
    "Player 1 on top or on the left. Side by side suits a wide screen. Applies from the next test.",
};

std::string on_off(bool v) { return v ? "On" : "Off"; }

// A factor as a whole percentage, halves away from zero, limited to 0..4294967295.
std::uint32_t percent(float factor) {
  const double p = std::round(static_cast<double>(factor * 100.0f));
  if (!(p > 0)) return 0;
  if (p >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(p);
}

std::string_view corner_text(PerfCorner c) {
  switch (c) {
    case PerfCorner::TopLeft: return "Top left";
    case PerfCorner::TopRight: return "Top right";
    case PerfCorner::BottomLeft: return "Bottom left";
    case PerfCorner::BottomRight: break;
  }
  return "Bottom right";
}

std::string fps_value(const Menu& m) {
  if (m.vsync) return "Set by V-Sync";
  const opts::FpsSetting& f = m.frame_rate();
  switch (f.kind) {
    case opts::FpsSetting::Kind::Monitor:
      return m.monitor_hz ? fmt::format("Match display ({} Hz)", *m.monitor_hz) : "Match display";
    case opts::FpsSetting::Kind::Hz: return fmt::format("{} fps", f.hz);
    case opts::FpsSetting::Kind::Uncapped: break;
  }
  return "Uncapped";
}

std::string_view display_mode_text(opts::DisplayMode d) {
  switch (d) {
    case opts::DisplayMode::Windowed: return "Window";
    case opts::DisplayMode::Borderless: return "Fullscreen";
    case opts::DisplayMode::Exclusive: break;
  }
  return "Exclusive fullscreen";
}

template <class List>
void check_index(const List& list, std::size_t index, std::string_view what) {
  if (index >= list.size())
    kelo::panic(fmt::format("menu: {} index {} outside its list of {}", what, index, list.size()));
}

}  // namespace

std::string_view setting_label(SettingId id) { return LABELS[static_cast<std::size_t>(id)]; }
std::string_view setting_help(SettingId id) { return HELP[static_cast<std::size_t>(id)]; }

std::string_view row_help(const MenuRow& row) {
  using Kind = MenuRow::Kind;
  switch (row.kind) {
    case Kind::Setting: return setting_help(row.setting_id());
    case Kind::Binding: return "Press a key or button to bind it to this slot.";
    case Kind::ResetBindings: return "Restores this section's default keys and buttons.";
    case Kind::AssignPlayerTwo:
      return "Press a button on player 2's controller (or any key) to assign it to player 2. Esc cancels.";
    case Kind::Resume: return "Back to the game.";
    case Kind::DisplayPage: return "Fullscreen, widescreen, frame rate and picture quality.";
    case Kind::OverlayPage: return "A frame-rate counter with optional graph, CPU and GPU load.";
    case Kind::ResetDefaults: return "Puts every option on this page back to its default.";
    case Kind::ControlsPage: return "See and change keyboard and controller buttons.";
    case Kind::SplitPage: return "Two players on one screen: player 2's controller, layout and rules.";
    case Kind::Back: return "Back to the previous page.";
    case Kind::OpenSaveFolder:
      return "Your save (kelo.eep), settings and crash reports. Copy kelo.eep to back up your progress.";
    case Kind::OpenPacksFolder:
      return "The folder texture packs live in: one folder per pack. Opened here after dropping one in, pick it on "
             "the Texture pack row.";
    case Kind::Quit: return "Closes Zephlyn. Progress since the game last saved is lost.";
    case Kind::RestartNow: return "Saves your changes and starts Zephlyn again so they take effect.";
    case Kind::MoveHud:
      return "Drag the speed, timer, radar and other flight gauges (and the performance overlay) to new spots. Open "
             "it during a flight.";
    case Kind::Unlock:
      return "Cheat: gives a gold medal on every test in both save files, which opens every class, the bonus games "
             "and Plumeer. Your scores are only ever raised.";
    case Kind::Restore: return "Undo Unlock everything: puts back the save you had before you first used it.";
    case Kind::ExportSave:
      return "Copies your save to a file you choose: a backup, or to carry it to another device (PC or Android).";
    case Kind::ImportSave:
      return "Replaces your save with one from a file. Your current save is kept next to it as "
             "kelo.eep.before-import; Zephlyn restarts to load the new one.";
  }
  return "";
}

bool is_restart_row(SettingId id) {
  switch (id) {
    case SettingId::AntiAliasing:
    case SettingId::TexturePack:
    case SettingId::Widescreen:
    case SettingId::FillScreen:
    case SettingId::InfiniteLod:
    case SettingId::InfiniteViewDistance: return true;
    default: return false;
  }
}

RowText Menu::row_text(SettingId id) const {
  RowText t;
  t.label = setting_label(id);
  switch (id) {
    case SettingId::FrameTime: t.value = on_off(perf.frame_time); break;
    case SettingId::FrameTimeGraph: t.value = on_off(perf.frame_time_graph); break;
    case SettingId::Lows: t.value = on_off(perf.lows); break;
    case SettingId::CpuLoad: t.value = on_off(perf.cpu); break;
    case SettingId::GpuLoad: t.value = on_off(perf.gpu); break;
    case SettingId::OverlayPosition:
      t.value = perf.position ? "Moved (Move HUD)" : std::string(corner_text(perf.corner));
      break;
    case SettingId::AntiAliasing: t.value = msaa == 1 ? "Off" : fmt::format("{}×", msaa); break;
    case SettingId::RenderResolution:
      t.value = fmt::format("{}% ({}×{})", percent(render_scale), render_size.first, render_size.second);
      break;
    case SettingId::ScalingFilter: t.value = scale_linear ? "Smooth" : "Sharp pixels"; break;
    case SettingId::TextureFilter: t.value = texture_n64 ? "N64 original" : "Smooth"; break;
    case SettingId::TexturePack:
      if (opts::tex_packs_env()) {
        t.value = "Set by KELO_TEX_PACKS";
      } else {
        check_index(texture_packs, texture_pack_index, "texture pack");
        t.value = texture_pack().value_or(std::string(LABEL_OFF));
      }
      break;
    case SettingId::Widescreen:
      check_index(widescreen_choices, widescreen_index, "widescreen");
      t.value = widescreen_choice().value_or(std::string(LABEL_OFF_4_3));
      break;
    case SettingId::FillScreen: t.value = on_off(fill_screen); break;
    case SettingId::InfiniteLod: t.value = on_off(infinite_lod); break;
    case SettingId::InfiniteViewDistance: t.value = on_off(infinite_view_distance); break;
    case SettingId::FrameRate:
      check_index(frame_rates, frame_rate_index, "frame rate");
      t.value = fps_value(*this);
      break;
    case SettingId::VSync: t.value = on_off(vsync); break;
    case SettingId::DisplayMode:
      check_index(display_modes, display_mode_index, "display mode");
      t.value = std::string(display_mode_text(display_mode()));
      break;
    case SettingId::Resolution:
      check_index(display_modes, display_mode_index, "display mode");
      check_index(resolutions, resolution_index, "resolution");
      t.value = display_mode() == opts::DisplayMode::Exclusive ? resolution_label(resolution(), desktop_label)
                                                               : "Only for exclusive fullscreen";
      break;
    case SettingId::Volume: t.value = volume == 0 ? "Muted" : fmt::format("{}%", volume / 10); break;
    case SettingId::HudDrift: t.value = on_off(hud_drift); break;
    case SettingId::HudBrightness: t.value = fmt::format("{}%", percent(hud_brightness)); break;
    case SettingId::FpsCounter: t.value = on_off(perf.shown); break;
    case SettingId::PauseInBackground: t.value = on_off(pause_in_background); break;
    case SettingId::Switch2:
      t.value = on_off(switch2);
      t.suffix = "(experimental)";
      break;
    case SettingId::SplitScreen: t.value = on_off(split_screen); break;
    case SettingId::PlayerTwo:
      check_index(p2_sources, p2_index, "player 2 source");
      t.value = p2_sources[p2_index].name;
      break;
    case SettingId::PilotsCollide: t.value = on_off(pilots_collide); break;
    case SettingId::ShareBestScore: t.value = on_off(share_best_score); break;
    case SettingId::SplitLayout: t.value = split_left_right ? "Side by side" : "Top / bottom"; break;
  }
  return t;
}

std::string joined_row_text(const RowText& t) {
  std::string s = fmt::format("{}: {}  {}", t.label, t.value, t.suffix);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace zephlyn::menu
