// The pause menu's model: its pages, rows and setting numbers, the `Menu` record with its working
// values, option lists, confirmations, captures and requests to the window, and the operations that
// open, navigate, change, perform and save it.
//
// The model is plain C++ and draws nothing: the menu window reads it and draws the rows; the window
// acts on the menu's requests after each pass. What the model needs from the window and the GPU comes
// in as plain data (`WindowSnapshot`), what it asks of the rest of the program goes through
// `MenuHost` (zephlyn/menu/host.h), so every rule is testable without a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zephlyn/input/names.h"
#include "zephlyn/input/pad_state.h"
#include "zephlyn/input/registry.h"
#include "zephlyn/opts.h"
#include "zephlyn/settings/display.h"
#include "zephlyn/settings/keys.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/sys/sys.h"

namespace zephlyn::menu {

class MenuHost;

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

enum class MenuPage : std::uint8_t { Paused = 0, Display = 1, Controls = 2, SplitScreen = 3, Overlay = 4 };

// A setting row by number (its place in this list): the payload of its MenuRow. Every setting has its
// row in zephlyn/menu/setting_rows.cpp, which does not compile with one missing.
enum class SettingId : std::uint8_t {
  FrameTime,
  FrameTimeGraph,
  Lows,
  CpuLoad,
  GpuLoad,
  OverlayPosition,
  AntiAliasing,
  RenderResolution,
  ScalingFilter,
  TextureFilter,
  TexturePack,
  Widescreen,
  FillScreen,
  InfiniteLod,
  InfiniteViewDistance,
  FrameRate,
  VSync,
  DisplayMode,
  Resolution,
  Volume,
  HudDrift,
  HudBrightness,
  FpsCounter,
  PauseInBackground,
  Switch2,
  SplitScreen,
  PlayerTwo,
  PilotsCollide,
  ShareBestScore,
  SplitLayout,
};
inline constexpr std::size_t SETTING_COUNT = static_cast<std::size_t>(SettingId::SplitLayout) + 1;  // the last + 1

// One row of a page: a kind, a payload byte (a SettingId, or the device of a binding row: 0 keyboard,
// 1 gamepad) and, for a binding row, the slot's index in the device's slot list. Rows are equal by
// kind and payload, binding rows also by index.
struct MenuRow {
  enum class Kind : std::uint8_t {
    Setting = 0,
    Binding = 1,
    ResetBindings = 2,
    AssignPlayerTwo = 3,
    Resume = 4,
    DisplayPage = 5,
    OverlayPage = 6,
    ResetDefaults = 7,
    ControlsPage = 8,
    SplitPage = 9,
    Back = 10,
    OpenSaveFolder = 11,
    OpenPacksFolder = 12,
    Quit = 13,
    RestartNow = 14,
    MoveHud = 17,
    Unlock = 18,
    Restore = 19,
    ExportSave = 20,
    ImportSave = 21,
  };
  Kind kind = Kind::Resume;
  std::uint8_t payload = 0;
  std::uint64_t index = 0;

  static MenuRow of(Kind k) { return {k, 0, 0}; }
  static MenuRow setting(SettingId id) { return {Kind::Setting, static_cast<std::uint8_t>(id), 0}; }
  static MenuRow binding(std::uint8_t device, std::uint64_t slot) { return {Kind::Binding, device, slot}; }
  static MenuRow reset_bindings(std::uint8_t device) { return {Kind::ResetBindings, device, 0}; }
  SettingId setting_id() const { return static_cast<SettingId>(payload); }
  bool operator==(const MenuRow& o) const {
    return kind == o.kind && payload == o.payload && (kind != Kind::Binding || index == o.index);
  }
};

inline constexpr std::uint8_t DEVICE_KEYBOARD = 0;
inline constexpr std::uint8_t DEVICE_GAMEPAD = 1;

// An exclusive-fullscreen resolution: the desktop's own mode, a size at a refresh rate, or a size
// alone (only as the applied resolution, when kelo.toml names one without a rate).
struct ResolutionChoice {
  enum class Tag : std::uint32_t { Size = 0, SizeAt = 1, Desktop = 2 };
  Tag tag = Tag::Desktop;
  std::uint32_t refresh_hz = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  static ResolutionChoice desktop() { return {}; }
  static ResolutionChoice size_at(std::uint32_t w, std::uint32_t h, std::uint32_t hz) {
    return {Tag::SizeAt, hz, w, h};
  }
  static ResolutionChoice size(std::uint32_t w, std::uint32_t h) { return {Tag::Size, 0, w, h}; }
  bool operator==(const ResolutionChoice&) const = default;
};

// The settings that act only after a restart, as the running program uses them or as saved.
struct RestartValues {
  std::optional<std::string> texture_pack;
  opts::WidescreenSetting widescreen;  // invalid texts count as off
  std::uint32_t msaa = 1;
  bool fill_screen = false;
  bool infinite_lod = false;
  bool infinite_view_distance = false;
  bool operator==(const RestartValues&) const = default;
};

struct BindingCapture {
  std::optional<Instant> started;  // none: no capture runs
  std::string slot;
  std::uint64_t index = 0;
  std::uint8_t device = DEVICE_KEYBOARD;
};

// One entry of the player-2 source list.
struct PlayerTwoSource {
  std::string name;
  input::PlayerTwoInput input;
  bool operator==(const PlayerTwoSource&) const = default;
};

// A monitor video mode as the window library reports it.
struct VideoMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_mhz = 0;
};

// What the menu reads of the window and its GPU when it opens: the live display state and the
// monitor. Plain data, filled by the window (tests fill it by hand).
struct WindowSnapshot {
  bool has_graphics = true;  // false on the first-run and ROM screens
  // Live display state.
  bool vsync = false;
  float render_scale = 1.0f;
  bool scale_linear = true;  // scaling filter: linear (else nearest)
  bool texture_n64 = false;  // texture filter: n64 (else bilinear)
  bool hud_drift = false;
  float hud_brightness = settings::default_f32("oled", "brightness");
  bool pause_in_background = settings::default_flag("ui", "pause_in_background");
  opts::DisplayMode display_mode = opts::DisplayMode::Windowed;
  ResolutionChoice resolution;  // the applied exclusive-fullscreen resolution
  opts::FpsSetting fps;
  // The monitor.
  std::optional<std::uint32_t> monitor_refresh_mhz;  // the current rate, when known
  std::uint32_t monitor_width = 0;
  std::uint32_t monitor_height = 0;
  std::vector<VideoMode> video_modes;
  // The MSAA sample counts the GPU offers for the surface, as a bit set (bit n: n samples); the
  // Anti-aliasing row steps over 1, 4 and 8 among them.
  std::uint32_t msaa_counts = (1u << 1) | (1u << 4) | (1u << 8);
  // The surface, for the menu's pixels per point.
  float logical_height = 720.0f;
  float scale_factor = 1.0f;
  // The internal render size for a render scale (the window's Gfx::render_size).
  std::function<std::pair<std::uint32_t, std::uint32_t>(float)> render_size;
};

// A UI pad snapshot and the vertical direction held when the menu opened.
enum class HeldDirection : std::uint8_t { None, Up, Down };

// The menu window's height as last measured for one page, with the screen area and zoom it was
// measured at.
struct PageHeight {
  bool valid = false;
  float height = 0.0f;
  float area_width = 0.0f;
  float area_height = 0.0f;
  float zoom = 0.0f;
};

// The Switch 2 controllers' state as the Controls page shows it.
struct BleStatus {
  bool enabled = false;
  std::uint8_t adapter_status = 0;            // 0 still looking, 1 adapter found, 2 none
  bool connected[3] = {false, false, false};  // Joy-Con 2 (L), Joy-Con 2 (R), Pro Controller 2
};

// The lines a page shows because of what the player did: the resolution prompt, the pending restart
// with its row, the restart's failure, the Unlock and Restore confirmations and results, the save
// transfer's outcome, a folder that could not be shown, a capture's notice; and player 1 left without
// a controller in split-screen. Each is brought into view when it appears.
enum class StatusLine : std::uint8_t {
  None,
  Prompt,
  Restart,
  RestartError,
  UnlockConfirm,
  UnlockResult,
  RestoreConfirm,
  RestoreResult,
  Transfer,
  Folder,
  Capture,
  NoController,
};

// The text parts of a setting row.
struct RowText {
  std::string value;
  std::string_view label;
  std::string_view suffix;
  bool operator==(const RowText&) const = default;
};

class Menu {
 public:
  // ---- 1. navigation ----
  MenuPage page = MenuPage::Paused;
  std::uint64_t selected = 0;
  MenuRow remembered = MenuRow::of(MenuRow::Kind::Resume);
  bool scroll_to_selection = true;
  bool open = false;  // the menu wants to stay open; clearing it asks the window to close it
  // The menu window's height (its content area, in points), how much taller the whole window was in
  // the last frame, and the height last measured per page (restored at page switches).
  float window_height = 430.0f;
  float chrome_height = 64.0f;
  PageHeight page_heights[5];
  // Where the window's top stands (points) once it grew on its page and screen: it keeps its place and
  // grows downwards. None: the window stands in the centre (at each page switch and opening, and
  // whenever its height is measured anew).
  std::optional<float> window_top;
  float pixels_per_point = 1.0f;

  // ---- 2. option lists with their working indices ----
  std::vector<std::optional<std::string>> widescreen_choices;
  std::size_t widescreen_index = 0;
  std::vector<std::optional<std::string>> texture_packs;
  std::size_t texture_pack_index = 0;
  std::vector<opts::FpsSetting> frame_rates;
  std::size_t frame_rate_index = 0;
  std::vector<opts::DisplayMode> display_modes;
  std::size_t display_mode_index = 0;
  // The row's value is the one to save: it was stepped or reset since the menu opened, or it shows
  // a mode saved earlier for the next start (`pending_display_mode`).
  bool display_mode_chosen = false;
  std::vector<ResolutionChoice> resolutions;
  std::size_t resolution_index = 0;
  // The row's value is the one to save: it was stepped or reset since the menu opened, or it shows
  // a resolution saved earlier for the next start (`pending_resolution`). Otherwise it shows the
  // window's own, or Desktop in the place of one the monitor does not list, which stays as it is.
  bool resolution_chosen = false;
  std::string desktop_label = "Desktop";
  std::vector<PlayerTwoSource> p2_sources;
  std::size_t p2_index = 0;

  // ---- 3. working values ----
  std::uint32_t msaa = 1;
  std::uint32_t msaa_counts = (1u << 1) | (1u << 4) | (1u << 8);
  float render_scale = 1.0f;
  bool scale_linear = true;
  bool texture_n64 = false;
  bool fill_screen = false;
  bool infinite_lod = false;
  bool infinite_view_distance = false;
  bool vsync = false;
  std::uint32_t volume = static_cast<std::uint32_t>(settings::default_f32("graphics", "volume") * 1000.0f);
  bool hud_drift = false;
  float hud_brightness = settings::default_f32("oled", "brightness");
  bool pause_in_background = settings::default_flag("ui", "pause_in_background");
  bool switch2 = false;
  bool split_screen = false;
  bool pilots_collide = false;
  bool share_best_score = false;
  bool split_left_right = false;
  opts::PerfOverlayConfig perf;  // perf.shown is the FPS counter
  bool widescreen_automatic = false;
  std::optional<std::uint32_t> monitor_hz;
  std::pair<std::uint32_t, std::uint32_t> render_size{0, 0};
  std::function<std::pair<std::uint32_t, std::uint32_t>(float)> render_size_of;

  // ---- 4. what the program runs with ----
  RestartValues started;
  opts::DisplayMode applied_display_mode = opts::DisplayMode::Windowed;
  ResolutionChoice applied_resolution;
  std::optional<RestartValues> pending;
  // The display mode and resolution a save wrote to kelo.toml while the window had others: the next
  // start takes them, so every open shows them, with their restart, until the window has them.
  std::optional<opts::DisplayMode> pending_display_mode;
  std::optional<ResolutionChoice> pending_resolution;

  // ---- 5. the values at the end of the last open ----
  settings::Settings baseline;

  // ---- 6. two-press confirmations ----
  std::optional<Instant> quit_press;
  std::optional<Instant> unlock_press;
  std::optional<Instant> restore_press;

  // ---- 7. captures ----
  BindingCapture binding_capture;
  std::optional<Instant> p2_capture;
  std::optional<std::string> capture_message;
  std::optional<std::pair<std::string, Instant>> p2_assigned;  // display name and when

  // ---- 8. requests to the window ----
  bool apply_display_mode = false;
  bool apply_resolution = false;
  bool move_hud = false;
  bool quit = false;
  bool exit_after_restart = false;

  // ---- 8a. the restart ----
  // A restart under way (started by Restart now, Unlock, Restore or an import): the row that started
  // it, which says so meanwhile and whose line tells its failure, what that failure says (a save tool's
  // `done` and `kept` for unlock::restart_failed_text; empty for Restart now), and the wait for the
  // new run. While it runs no other restart can start.
  struct Restarting {
    MenuRow::Kind row = MenuRow::Kind::RestartNow;
    std::string done;
    std::string kept;
    std::shared_ptr<sys::RestartUnderWay> wait;
  };
  std::optional<Restarting> restarting;
  // The last restart that did not start, told under the row that started it.
  struct RestartFailure {
    MenuRow::Kind row = MenuRow::Kind::RestartNow;
    std::string text;
    bool operator==(const RestartFailure&) const = default;
  };
  std::optional<RestartFailure> restart_failure;

  // ---- 9. resolution prompt ----
  struct ResolutionPrompt {
    Instant deadline;
    opts::DisplayMode display_mode;
    ResolutionChoice resolution;
  };
  std::optional<ResolutionPrompt> prompt;
  bool revert = false;

  // ---- 10. texts and flags for the drawing ----
  std::optional<std::string> pending_toast;
  std::optional<std::string> unlock_result;
  std::optional<std::string> restore_result;
  struct TransferStatus {
    std::string text;
    bool error = false;
  };
  std::optional<TransferStatus> transfer_status;
  // The row whose transfer runs or ran last: the lines of the transfer stand under it.
  MenuRow::Kind transfer_row = MenuRow::Kind::ExportSave;
  // A folder row whose folder could not be shown, and the line drawn under it.
  struct FolderStatus {
    MenuRow::Kind row;
    std::string text;

    bool operator==(const FolderStatus&) const = default;
  };
  std::optional<FolderStatus> folder_status;
  // The folder rows whose opener was started and may still end with a failure: each row with the
  // newest opener it started.
  struct FolderShown {
    MenuRow::Kind row;
    sys::OpenerId opener;
  };
  std::vector<FolderShown> folders_shown;
  bool unlock_backup = false;
  input::PadState ui_pad;
  HeldDirection held_direction = HeldDirection::None;
  std::optional<Instant> repeat_deadline;
  Instant created{};
  // The status lines the last drawn pass showed (each with its text; the prompt's counts down, so it
  // goes without) and on which page, and those to be brought into view: the lines that appeared
  // since, or those of a page that comes up (`status_with_page`), where they come second to the
  // selected row.
  std::vector<std::pair<StatusLine, std::string>> status_shown;
  std::optional<MenuPage> status_page;
  std::vector<StatusLine> status_reveal;
  bool status_with_page = false;
  // The row selected when the menu opens again: Move HUD's, after the editor it started.
  std::optional<MenuRow> reopen_at;

  // ---- operations ----

  // The row list of the current page, built anew on every call.
  std::vector<MenuRow> rows() const;
  // Moves the selection by ±1, wrapping around; clears the confirmations. Returns the new index.
  std::uint64_t move_selection(int step);
  // Back to the Paused page with the row that led to the sub-page selected.
  void reselect_row();
  // A page switch: the window takes the page's remembered height, when it has one, in the centre.
  void restore_page_height();
  // The closing steps: open flag off, captures off, prompt dropped, the save, MENU_OPEN off.
  void close(MenuHost& host);

  // Steps the selected setting one place (±1), with or without wrap-around.
  void change_value(MenuHost& host, int step, bool wrap);
  // Performs the selected row.
  void activate(MenuHost& host);
  // Makes `input` player 2's, as picked by the player-2 capture.
  void assign_player_two(MenuHost& host, const input::PlayerTwoInput& input);

  // Ends a running binding capture or player-2 assignment (the menu's side of the capture cells).
  void stop_key_capture(MenuHost& host);
  void stop_pad_capture(MenuHost& host);

  // The working values as a Settings value (the keys the menu writes), and the save of what differs
  // from the baseline. The save before a restart leaves no toast of what waits for the restart: the
  // restart applies it, and a restart that fails says so where it was asked for.
  settings::Settings to_settings() const;
  void save(MenuHost& host, bool before_restart = false);

  // Begins a restart asked for by `row` (nothing while one is under way), handing `notice` to the new
  // run; `done` and `kept` are a save tool's words for the failure (unlock::restart_failed_text).
  void start_restart(MenuHost& host, MenuRow::Kind row, std::optional<std::string> notice = std::nullopt,
                     std::string done = {}, std::string kept = {});
  // Every redraw, open or not: the outcome of the restart under way, once the new run has answered.
  // Started: the open flag is cleared and the exit-after-restart request set. Not started: the
  // failure goes under the row that asked for it (`restart_failure`), which it returns.
  enum class RestartEnd : std::uint8_t { Started, Failed };
  std::optional<RestartEnd> take_restart_outcome();
  // The labels of the settings whose new value takes effect only after a restart, in display order.
  std::vector<std::string_view> restart_changes() const;

  // Label, value and suffix of a setting row.
  RowText row_text(SettingId id) const;
  // Whether a setting row is drawn locked (shown, not selectable or changeable).
  bool locked(MenuHost& host, SettingId id) const;
  // Whether a restart row's working value differs from what the program runs with.
  bool restart_row_changed(SettingId id) const;

  // The window's per-frame duties on the model. A first press of Quit 3 s old or older, and of Unlock
  // or Restore 15 s old or older, is dropped.
  void expire_first_presses(Instant now);
  // The resolution was applied from the row: the request is cleared and the 10 s prompt starts,
  // remembering what to return to.
  void start_resolution_prompt(Instant now, opts::DisplayMode previous_mode, const ResolutionChoice& previous);
  // A prompt whose deadline has passed turns into a revert request.
  void check_prompt(Instant now);
  // The window went back to `mode` and `resolution`: the lists select the matching entries.
  void reverted(opts::DisplayMode mode, const ResolutionChoice& resolution);
  // The window's display mode and exclusive resolution, read before every pass. A display mode the
  // window took on its own since the last look (F11, Alt+Enter) becomes the Display mode row's
  // value, so it never waits for a restart; it is saved only when the row was changed in the menu
  // since it opened (the fullscreen keys alone are never saved).
  void window_display(opts::DisplayMode mode, const ResolutionChoice& resolution);
  // The same right after a display change the menu asked for: only recorded, so a mode the display
  // did not give (exclusive that fell back to borderless) stays the row's value and waits for a
  // restart.
  void display_applied(opts::DisplayMode mode, const ResolutionChoice& resolution);
  // A saved mode or resolution that the window now has no longer waits for the next start.
  void drop_waits_the_window_ended();
  // Whether a resolution chosen for exclusive fullscreen is not the one the window has: Desktop
  // while the window has a size of its own, a size while the window has Desktop or another size.
  bool resolution_waits(const ResolutionChoice& r) const;
  // The resolution the Resolution row stands for: its entry when chosen, else the window's own.
  const ResolutionChoice& resolution_to_save() const;
  // Selects `mode` in the display-mode list; false (nothing selected) when the list lacks it.
  bool select_display_mode(opts::DisplayMode mode);

  // Sets the render scale and the render size that goes with it.
  void set_render_scale(float scale);
  // Whether an unlock can be undone (one of its backups is there): the Restore row comes and goes
  // with it, at the opening and as the save tools act.
  void refresh_unlock_backup(MenuHost& host);

  // Takes the failures of the openers that ended since the last pass: each becomes the status line
  // of the row that started it, as a failed start does, unless that row has started another opener
  // since. Called every redraw, open or not; returns the lines it set with their rows, oldest first.
  std::vector<FolderStatus> take_folder_failures(MenuHost& host);

  // The current choice of each list.
  const opts::FpsSetting& frame_rate() const { return frame_rates.at(frame_rate_index); }
  opts::DisplayMode display_mode() const { return display_modes.at(display_mode_index); }
  const ResolutionChoice& resolution() const { return resolutions.at(resolution_index); }
  const std::optional<std::string>& widescreen_choice() const { return widescreen_choices.at(widescreen_index); }
  const std::optional<std::string>& texture_pack() const { return texture_packs.at(texture_pack_index); }

 private:
  void reset_defaults(MenuHost& host);
  // Asks the host to show a folder row's folder; a failure becomes the row's status line.
  void show_folder(MenuHost& host, MenuRow::Kind row, const std::filesystem::path& folder);
  void keep_prompt();
  // The selected row of the current page's list, if the index is inside it.
  std::optional<MenuRow> selected_row() const;
  // Selects `row` again in the current page's list after the list changed: rows that come or go
  // above it (the "Restart now" row) leave the selection on the same row.
  void keep_selected(const MenuRow& row);
};

// Opens the menu (creating it on the first open) over the window's state; nothing happens when the
// window shows no game yet. Releases held input, sets GAME_PAUSED and MENU_OPEN.
void open_menu(std::optional<Menu>& slot, const WindowSnapshot& window, MenuHost& host);

// The titles of the pages.
std::string_view page_title(MenuPage page);

// Whether a widescreen choice's text parses as a valid ratio that is on.
bool choice_is_on(const std::optional<std::string>& choice);

}  // namespace zephlyn::menu
