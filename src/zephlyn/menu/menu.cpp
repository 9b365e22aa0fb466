// Opening and closing the menu, its row lists, the selection, the captures' menu side and the
// player-2 assignment.
#include <algorithm>
#include <cmath>

#include "kelo_base/printable.h"
#include "kelo_platform/os/os.h"
#include "kelo_sys/files.h"
#include "zephlyn/audio/audio.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/input/splitscreen.h"
#include "zephlyn/menu/host.h"
#include "zephlyn/menu/lists.h"
#include "zephlyn/menu/model.h"
#include "zephlyn/menu/setting_rows.h"
#include "zephlyn/settings/store.h"
#include "zephlyn/unlock/unlock.h"

namespace zephlyn::menu {

using Kind = MenuRow::Kind;

std::string_view page_title(MenuPage page) {
  switch (page) {
    case MenuPage::Paused: return "Paused";
    case MenuPage::Display: return "Display & graphics";
    case MenuPage::Controls: return "Controls";
    case MenuPage::SplitScreen: return "Split-screen";
    case MenuPage::Overlay: return "Performance overlay";
  }
  return "";
}

// Every page's rows, listed once: the pages draw these lists in order (zephlyn/menu/page.cpp).
std::vector<MenuRow> Menu::rows() const {
  std::vector<MenuRow> r;
  auto add = [&](Kind k) { r.push_back(MenuRow::of(k)); };
  auto set = [&](SettingId id) { r.push_back(MenuRow::setting(id)); };
  switch (page) {
    case MenuPage::Paused:
      add(Kind::Resume);
      add(Kind::ControlsPage);
      add(Kind::MoveHud);
      add(Kind::SplitPage);
      add(Kind::DisplayPage);
      add(Kind::OverlayPage);
      set(SettingId::Volume);
      set(SettingId::PauseInBackground);
      add(Kind::Unlock);
      if (unlock_backup) add(Kind::Restore);
      add(Kind::OpenSaveFolder);
      add(Kind::ExportSave);
      add(Kind::ImportSave);
      add(Kind::Quit);
      break;
    case MenuPage::Display:
      if (!restart_changes().empty()) add(Kind::RestartNow);
      set(SettingId::DisplayMode);
      set(SettingId::Resolution);
      set(SettingId::Widescreen);
      set(SettingId::FillScreen);
      set(SettingId::FrameRate);
      set(SettingId::VSync);
      set(SettingId::RenderResolution);
      set(SettingId::ScalingFilter);
      set(SettingId::TextureFilter);
      set(SettingId::TexturePack);
      add(Kind::OpenPacksFolder);
      set(SettingId::AntiAliasing);
      set(SettingId::InfiniteLod);
      set(SettingId::InfiniteViewDistance);
      set(SettingId::HudDrift);
      set(SettingId::HudBrightness);
      add(Kind::ResetDefaults);
      add(Kind::Back);
      break;
    case MenuPage::Controls: {
      const auto keys = input::key_binding_names();
      for (std::size_t i : binding_row_order(keys)) r.push_back(MenuRow::binding(DEVICE_KEYBOARD, i));
      r.push_back(MenuRow::reset_bindings(DEVICE_KEYBOARD));
      const auto pads = input::gamepad_binding_names();
      for (std::size_t i : binding_row_order(pads)) r.push_back(MenuRow::binding(DEVICE_GAMEPAD, i));
      r.push_back(MenuRow::reset_bindings(DEVICE_GAMEPAD));
      set(SettingId::Switch2);
      add(Kind::Back);
      break;
    }
    case MenuPage::SplitScreen:
      set(SettingId::SplitScreen);
      set(SettingId::PlayerTwo);
      add(Kind::AssignPlayerTwo);
      set(SettingId::SplitLayout);
      set(SettingId::PilotsCollide);
      set(SettingId::ShareBestScore);
      add(Kind::Back);
      break;
    case MenuPage::Overlay:
      set(SettingId::FpsCounter);
      set(SettingId::FrameTime);
      set(SettingId::Lows);
      set(SettingId::FrameTimeGraph);
      set(SettingId::CpuLoad);
      set(SettingId::GpuLoad);
      set(SettingId::OverlayPosition);
      add(Kind::Back);
      break;
  }
  return r;
}

std::uint64_t Menu::move_selection(int step) {
  const auto n = static_cast<std::int64_t>(rows().size());
  std::int64_t i = (static_cast<std::int64_t>(selected) + step) % n;
  if (i < 0) i += n;
  selected = static_cast<std::uint64_t>(i);
  quit_press.reset();
  unlock_press.reset();
  restore_press.reset();
  scroll_to_selection = true;
  return selected;
}

void Menu::reselect_row() {
  if (page == MenuPage::Paused) return;
  page = MenuPage::Paused;
  const std::vector<MenuRow> list = rows();
  const auto at = std::find(list.begin(), list.end(), remembered);
  selected = at == list.end() ? 0 : static_cast<std::uint64_t>(at - list.begin());
  scroll_to_selection = true;
  restore_page_height();
}

void Menu::restore_page_height() {
  const PageHeight& h = page_heights[static_cast<std::size_t>(page)];
  if (h.valid) window_height = h.height;
  window_top.reset();
}

void Menu::keep_prompt() { prompt.reset(); }

void Menu::expire_first_presses(Instant now) {
  auto expire = [&](std::optional<Instant>& press, std::chrono::seconds after) {
    if (press && now - *press >= after) press.reset();
  };
  expire(quit_press, std::chrono::seconds(3));
  expire(unlock_press, std::chrono::seconds(15));
  expire(restore_press, std::chrono::seconds(15));
}

void Menu::start_resolution_prompt(Instant now, opts::DisplayMode previous_mode, const ResolutionChoice& previous) {
  apply_resolution = false;
  prompt = ResolutionPrompt{now + std::chrono::seconds(10), previous_mode, previous};
}

void Menu::check_prompt(Instant now) {
  if (prompt && now >= prompt->deadline) revert = true;
}

void Menu::reverted(opts::DisplayMode mode, const ResolutionChoice& resolution) {
  const std::optional<MenuRow> row = selected_row();
  prompt.reset();
  revert = false;
  select_display_mode(mode);
  // The row shows the window's resolution again (Desktop in the place of one the monitor does not list).
  auto at = std::find(resolutions.begin(), resolutions.end(), resolution);
  resolution_index = at == resolutions.end() ? 0 : static_cast<std::size_t>(at - resolutions.begin());
  resolution_chosen = false;
  if (row) keep_selected(*row);
}

bool Menu::select_display_mode(opts::DisplayMode mode) {
  const auto at = std::find(display_modes.begin(), display_modes.end(), mode);
  if (at == display_modes.end()) return false;
  display_mode_index = static_cast<std::size_t>(at - display_modes.begin());
  return true;
}

void Menu::window_display(opts::DisplayMode mode, const ResolutionChoice& resolution) {
  const std::optional<MenuRow> row = selected_row();
  // Unless the row was changed in the menu, the baseline moves along, so the save leaves the mode as
  // the file has it.
  if (mode != applied_display_mode && select_display_mode(mode) && !display_mode_chosen)
    baseline.display_mode = std::string(opts::text(mode));
  applied_display_mode = mode;
  applied_resolution = resolution;
  drop_waits_the_window_ended();
  if (row) keep_selected(*row);
}

void Menu::display_applied(opts::DisplayMode mode, const ResolutionChoice& resolution) {
  const std::optional<MenuRow> row = selected_row();
  applied_display_mode = mode;
  applied_resolution = resolution;
  drop_waits_the_window_ended();
  if (row) keep_selected(*row);
}

void Menu::drop_waits_the_window_ended() {
  if (pending_display_mode && *pending_display_mode == applied_display_mode) pending_display_mode.reset();
  if (pending_resolution && !resolution_waits(*pending_resolution)) pending_resolution.reset();
}

// (Desktop is one value, the desktop's mode, whatever the monitor's size.)
bool Menu::resolution_waits(const ResolutionChoice& r) const { return !(r == applied_resolution); }

const ResolutionChoice& Menu::resolution_to_save() const {
  return resolution_chosen ? resolution() : applied_resolution;
}

std::optional<MenuRow> Menu::selected_row() const {
  const std::vector<MenuRow> list = rows();
  if (selected >= list.size()) return std::nullopt;
  return list[selected];
}

void Menu::keep_selected(const MenuRow& row) {
  const std::vector<MenuRow> list = rows();
  if (selected < list.size() && list[selected] == row) return;
  const auto at = std::find(list.begin(), list.end(), row);
  if (at == list.end()) return;
  selected = static_cast<std::uint64_t>(at - list.begin());
  scroll_to_selection = true;
}

void Menu::stop_key_capture(MenuHost& host) {
  if (!binding_capture.started) return;
  binding_capture = BindingCapture{};
  host.disarm_key_capture();
  capture_message.reset();
  ui_pad = input::ui_pad_state();
}

void Menu::stop_pad_capture(MenuHost& host) {
  if (!p2_capture) return;
  p2_capture.reset();
  host.disarm_pad_capture();
  capture_message.reset();
  ui_pad = input::ui_pad_state();
}

void Menu::close(MenuHost& host) {
  open = false;
  stop_key_capture(host);
  stop_pad_capture(host);
  keep_prompt();
  save(host);
  // Handing over to the Move HUD editor (its start sets HUD_EDITING first), the buttons held go on
  // counting as held; otherwise they are withheld from the game until released.
  if (MENU_OPEN.exchange(false)) input::resume_game_input(HUD_EDITING.load());
}

void Menu::refresh_unlock_backup(MenuHost& host) {
  unlock_backup = kelo_sys::file_ops().is_non_dir(unlock::restore_source(host.save_path()).c_str()) == 1;
}

void Menu::set_render_scale(float scale) {
  render_scale = scale;
  if (render_size_of) render_size = render_size_of(scale);
}

void Menu::assign_player_two(MenuHost& host, const input::PlayerTwoInput& input) {
  const std::vector<std::string> pads = input::pad_names();
  p2_sources = player_two_sources(pads, input::p2_input());
  std::optional<std::size_t> at = find_source(p2_sources, input);
  if (!at) {
    std::string name;
    switch (input.kind) {
      case input::PlayerTwoInput::Kind::Keyboard: name = "Keyboard"; break;
      case input::PlayerTwoInput::Kind::NamedGamepad: name = kelo::printable(input.name) + " (not connected)"; break;
      case input::PlayerTwoInput::Kind::Gamepad: name = "All gamepads"; break;
      case input::PlayerTwoInput::Kind::Ble: name = "Switch 2 (Bluetooth)"; break;
    }
    p2_sources.push_back({std::move(name), input});
    at = p2_sources.size() - 1;
  }
  p2_index = *at;
  p2_assigned.emplace(p2_sources[*at].name, host.now());
  input::set_configured_p2_input(input);
}

namespace {

bool override_or(std::uint8_t value, bool fallback) { return value == 0 ? fallback : value == 2; }

}  // namespace

void open_menu(std::optional<Menu>& slot, const WindowSnapshot& window, MenuHost& host) {
  // Nothing to pause on the first-run and ROM screens.
  if (!window.has_graphics) return;
  // Every held input is released and the game pauses.
  input::release_all();
  kelo_platform::os::GAME_PAUSED.store(1);
  // The first opening keeps the values the program started with.
  if (!slot) {
    slot.emplace();
    slot->started = host.started_values();
    slot->created = host.now();
  }
  Menu& m = *slot;
  m.open = true;
  m.page = MenuPage::Paused;
  m.selected = 0;
  m.restore_page_height();
  // What an earlier opening showed is no news now.
  m.status_page.reset();
  // Nothing of an earlier opening is still running: captures, prompts, pending applies, two-press actions.
  m.binding_capture = BindingCapture{};
  m.capture_message.reset();
  m.apply_display_mode = false;
  m.apply_resolution = false;
  m.prompt.reset();
  m.revert = false;
  m.unlock_press.reset();
  m.restore_press.reset();
  // Whether an unlock can be undone (one of its backups is there).
  m.refresh_unlock_backup(host);
  // The settings that apply at the next start: the pending ones, else those of this start.
  const RestartValues& r = m.pending ? *m.pending : m.started;
  m.msaa = r.msaa;
  std::tie(m.widescreen_choices, m.widescreen_index) = widescreen_choices(r.widescreen.is_on(), r.widescreen.aspect);
  m.fill_screen = r.fill_screen;
  std::tie(m.texture_packs, m.texture_pack_index) = texture_pack_choices(host.data_dir() / "packs", r.texture_pack);
  m.infinite_lod = r.infinite_lod;
  m.infinite_view_distance = r.infinite_view_distance;
  m.widescreen_automatic = false;
  // Split screen and the second player's input.
  m.split_screen =
      override_or(SPLIT_OVERRIDES[SPLIT_ENABLED].load(std::memory_order_relaxed), input::SPLITSCREEN_ACTIVE.load());
  {
    const std::vector<std::string> pads = input::pad_names();
    const input::PlayerTwoInput current = input::p2_input();
    m.p2_sources = player_two_sources(pads, current);
    m.p2_index = player_two_index(m.p2_sources, pads, current);
  }
  // The frame-rate choices.
  std::tie(m.frame_rates, m.frame_rate_index) = frame_rate_choices(window.fps);
  // What the window shows now (MSAA, vsync, scales, filters, the HUD, the overlay), and the split-screen
  // switches (a menu override, else the environment, else the settings).
  m.msaa_counts = window.msaa_counts | (1u << 1);
  m.vsync = window.vsync;
  m.render_size_of = window.render_size;
  m.set_render_scale(window.render_scale);
  m.scale_linear = window.scale_linear;
  m.texture_n64 = window.texture_n64;
  m.hud_drift = window.hud_drift;
  m.hud_brightness = window.hud_brightness;
  m.pause_in_background = window.pause_in_background;
  m.perf = opts::perf_overlay_config();
  m.switch2 = host.ble_status().enabled;
  const settings::Settings& s = *settings::SETTINGS;
  m.pilots_collide = override_or(SPLIT_OVERRIDES[SPLIT_COLLIDE].load(std::memory_order_relaxed),
                                 input::flag_or(input::env_flag("KELO_SPLIT_COLLIDE"), s.collisions));
  m.share_best_score = override_or(SPLIT_OVERRIDES[SPLIT_SHARE].load(std::memory_order_relaxed),
                                   input::flag_or(input::env_flag("KELO_SPLIT_SHARE"), s.share_scores));
  m.split_left_right = override_or(SPLIT_OVERRIDES[SPLIT_LAYOUT].load(std::memory_order_relaxed),
                                   input::split_layout() == input::SplitLayout::LeftRight);
  // The display modes.
  m.display_modes = {opts::DisplayMode::Windowed, opts::DisplayMode::Borderless, opts::DisplayMode::Exclusive};
  m.select_display_mode(window.display_mode);
  m.display_mode_chosen = false;
  m.applied_display_mode = window.display_mode;
  // The monitor's refresh rate, when it is known.
  m.monitor_hz.reset();
  if (window.monitor_refresh_mhz && *window.monitor_refresh_mhz != 0)
    m.monitor_hz = whole_hz(*window.monitor_refresh_mhz);
  // The fullscreen resolutions.
  m.desktop_label = desktop_label(window.monitor_width, window.monitor_height, window.monitor_refresh_mhz);
  std::tie(m.resolutions, m.resolution_index) = resolution_choices(window.video_modes, window.resolution);
  m.resolution_chosen = false;
  m.applied_resolution = window.resolution;
  // A mode and a resolution saved for the next start stay the rows' values while the window has
  // others. (A resolution the monitor does not list now waits unseen until it lists it again.)
  m.drop_waits_the_window_ended();
  if (m.pending_display_mode && m.select_display_mode(*m.pending_display_mode)) m.display_mode_chosen = true;
  if (m.pending_resolution) {
    const auto at = std::find(m.resolutions.begin(), m.resolutions.end(), *m.pending_resolution);
    if (at != m.resolutions.end()) {
      m.resolution_index = static_cast<std::size_t>(at - m.resolutions.begin());
      m.resolution_chosen = true;
    }
  }
  // The menu's scale from the window's height.
  m.pixels_per_point = std::clamp(window.logical_height / 720.0f, 1.0f, 2.5f) * window.scale_factor;
  // The volume.
  m.volume = std::min<std::uint32_t>(audio::VOLUME.load(std::memory_order_relaxed), 1000);
  // The settings as they stand, to tell what the menu changed.
  m.baseline = m.to_settings();
  // The menu takes the input.
  MENU_OPEN.store(true);
  input::resume_game_input(true);
  // A direction already held counts as held, so that it does not move the selection at once.
  m.ui_pad = input::ui_pad_state();
  const std::uint16_t buttons = m.ui_pad.buttons;
  if ((buttons & input::BTN_DU) != 0 || m.ui_pad.stick_y > 40) m.held_direction = HeldDirection::Up;
  else if ((buttons & input::BTN_DD) != 0 || m.ui_pad.stick_y < -40) m.held_direction = HeldDirection::Down;
  else m.held_direction = HeldDirection::None;
  // Back from the Move HUD editor, its row is selected again (the Paused page's list is complete now).
  if (const std::optional<MenuRow> back = std::exchange(m.reopen_at, std::nullopt)) {
    const std::vector<MenuRow> rows = m.rows();
    if (const auto at = std::find(rows.begin(), rows.end(), *back); at != rows.end())
      m.selected = static_cast<std::uint64_t>(at - rows.begin());
  }
  // No repeat pending; the selection scrolls into view.
  m.repeat_deadline.reset();
  m.scroll_to_selection = true;
}

}  // namespace zephlyn::menu
