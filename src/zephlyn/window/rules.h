// The window's decisions over plain inputs: the start size and centring, the software-adapter test,
// present pacing with the present mode, the render size, the exclusive video mode, and the small
// rules of the redraw (acquire-failure logging, due window shots, the HUD drift, the title).
#pragma once

#include "zephlyn/link/pacing.h"
#include "zephlyn/opts.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephlyn::window {

// ---- the software adapter's notice ---------------------------------------------------------------

// What a software adapter runs with: the frame rate and render scale in effect, and whether each is
// the player's own (a KELO_ variable or kelo.toml) or the adapter's gentler default.
struct SoftwareSettings {
  opts::FpsSetting fps;
  bool own_fps = false;
  float scale = 1.0f;
  bool own_scale = false;
};

// The notice of a software adapter. The gentler defaults alone: "No graphics driver found, so Zephlyn
// uses gentler settings (60 fps, 75% resolution). Installing your graphics driver gives a smoother
// game."; one of them: "... so Zephlyn uses a gentler resolution (75%), with your frame rate (47 fps).
// ..." or "... a gentler frame rate (60 fps), with your resolution (60%). ..."; the player's own
// alone: "No graphics driver found. Zephlyn keeps your settings (47 fps, 60% resolution). ...". A
// frame rate reads "47 fps", "the monitor's" or "uncapped", a scale as a whole percentage.
std::string software_notice_text(const SoftwareSettings& in_use);
// Its stderr line, with the same values: "[window] software GPU (llvmpipe): frame rate 47 fps (set by
// the player), render resolution 75% (its default)" (no newline).
std::string software_line(std::string_view adapter, const SoftwareSettings& in_use);

// ---- start size --------------------------------------------------------------------------------

// The primary monitor: full size in physical pixels and its scale factor (0 or less: unknown).
struct Monitor {
  uint32_t width = 0, height = 0;
  double scale = 1.0;
};

struct StartSize {
  uint32_t width = 960, height = 720;  // logical pixels
};

// The smallest window, in logical pixels: the window cannot be made smaller, and starts no smaller.
inline constexpr StartSize SMALLEST_WINDOW{160, 120};

// The window's first inner size for a picture of aspect `aspect`: 80 % of the monitor's logical
// height, narrowed to its width, at least the smallest window's height, never wider than the monitor
// (down to the smallest window's width); 960 x 720 without a monitor.
StartSize start_size(const std::optional<Monitor>& monitor, double aspect);
// "[window] start size 1536x864 logical (aspect 1.778, monitor 1920x1080 @ 100%)" (no newline).
std::string start_size_line(const StartSize& size, double aspect, const std::optional<Monitor>& monitor);
// The outer position that centres a window of outer size ow x oh on the monitor at (mx, my) of size
// mw x mh, clamped so the window's corner stays on the monitor.
std::pair<int32_t, int32_t> centred_position(int32_t mx, int32_t my, uint32_t mw, uint32_t mh, uint32_t ow,
                                             uint32_t oh);

// ---- pacing ------------------------------------------------------------------------------------

// FIFO is swap interval 1, Immediate 0, AutoVsync -1 (adaptive) falling back to 1. Mailbox is never
// offered by a GL surface; it stays in the rule for surfaces that would.
enum class PresentMode { Fifo, Immediate, AutoVsync, Mailbox };
std::string_view present_mode_name(PresentMode m);
// AutoVsync counts as FIFO when deciding whether a change needs a reconfiguration.
bool same_swap_behaviour(PresentMode a, PresentMode b);

inline constexpr uint64_t TICKS_PER_MHZ_SECOND = 46'875'000'000ull;
inline constexpr uint64_t MIN_PRESENT_INTERVAL = 93'750;  // 2 ms
inline constexpr uint32_t NATIVE_BAND_LOW = 59'500, NATIVE_BAND_HIGH = 60'500;
inline constexpr uint32_t MONITOR_CLAMP_LOW = 30'000, MONITOR_CLAMP_HIGH = 1'000'000;
inline constexpr uint32_t UNKNOWN_REFRESH_MHZ = 60'000;

struct PacingChoice {
  std::optional<link::PresentPacing> pacing;
  PresentMode mode = PresentMode::Fifo;
  bool mailbox_fallback = false;  // Mailbox was wanted but is not offered
};

// The present pacing and present mode for V-Sync, the fps setting and the monitor's refresh (found
// or not, in millihertz; 0 counts as not found), choosing among the offered present modes.
PacingChoice choose_pacing(bool vsync, const opts::FpsSetting& fps, bool refresh_found, uint32_t refresh_mhz,
                           std::span<const PresentMode> offered);
// "[window] fps Monitor (monitor 60.000 Hz) vsync off → present tick None, AutoVsync" (no newline).
std::string pacing_line(const opts::FpsSetting& fps, bool refresh_found, uint32_t refresh_mhz, bool vsync,
                        const PacingChoice& choice);

// The window's last published pacing: not yet decided, or a value (none included).
using PublishedPacing = std::optional<std::optional<link::PresentPacing>>;

// Stores `next` into the slot and into `last` and prints "[window] present rate → present tick {:?}",
// unless `last` is decided and equal to it. True when it published.
bool publish_pacing(link::PacingSlot& slot, PublishedPacing& last, const std::optional<link::PresentPacing>& next);

// ---- render size -------------------------------------------------------------------------------

// The internal render size for a surface of w0 x h0 with the renderer's aspect mode (0 4:3, 1 the
// surface's own, 2 `aspect`), the device's largest texture side and the render scale.
std::pair<uint32_t, uint32_t> render_size(uint32_t w0, uint32_t h0, uint32_t aspect_mode, float aspect,
                                          uint32_t max_side, float scale);

// ---- display modes -----------------------------------------------------------------------------

struct VideoMode {
  uint32_t width = 0, height = 0;
  uint16_t bit_depth = 0;
  uint32_t refresh_mhz = 0;
  int index = 0;  // the mode's position in the window library's list
  bool operator==(const VideoMode&) const = default;
};

// The exclusive mode for a wanted size: the modes of exactly that size, nearest to the target refresh
// first, then deepest colour, then listing order; none when no mode has that size.
std::optional<VideoMode> best_video_mode(std::vector<VideoMode> modes, uint32_t width, uint32_t height,
                                         std::optional<uint32_t> target_mhz);
// The notice of an exclusive fullscreen that could not get all of the mode asked for (the size, or the
// refresh rate with it), with what the window uses instead: the monitor's mode of that size nearest to
// the rate, or borderless fullscreen (none) when it has no mode of the size.
// "1024×576 isn't offered by this monitor, using borderless fullscreen.",
// "1920×1080 at 144 Hz isn't offered by this monitor, using 1920×1080 at 60 Hz."
std::string no_video_mode_text(uint32_t width, uint32_t height, std::optional<uint32_t> refresh_hz,
                               const std::optional<VideoMode>& used);
// Whether the exclusive mode chosen lacks the refresh rate asked for (a mode of unknown rate, listed at
// 0 Hz, is not known to lack it).
bool lacks_refresh(const VideoMode& chosen, std::optional<uint32_t> refresh_hz);

// ---- redraw ------------------------------------------------------------------------------------

// Failed acquisitions 1 to 5 are logged, then every 600th.
constexpr bool logs_acquire_failure(uint32_t n) { return n < 6 || n % 600 == 0; }

// Removes and returns the first entry of `frames` (in list order) that is at most `count`; the last
// entry takes its place.
std::optional<uint64_t> take_due_shot(std::vector<uint64_t>& frames, uint64_t count);
// "tmp/win_00030.png" (five digits at least).
std::string win_shot_path(uint64_t frame);

// "Zephlyn (59 fps)".
std::string fps_title(uint32_t presents, double seconds);

// ---- game start --------------------------------------------------------------------------------

// What the data-folder hint looks at: KELO_DATA_DIR's presence, the executable's path (none when it
// cannot be read), the per-user data folder (none without APPDATA's counterpart), the data folder in
// use, and whether a path is a file (not a folder, not a link).
struct HintInputs {
  bool data_dir_variable = false;
  std::optional<std::filesystem::path> exe;
  std::optional<std::filesystem::path> appdata;
  std::filesystem::path data;
  std::function<bool(const std::filesystem::path&)> is_file;
};
// The notice for a copy whose saves or settings are not where its user may expect them, or none. A
// program folder that holds kelo.eep or portable.txt but could not be written has a start-up notice of
// its own (zephlyn::sys::unwritable_install), so none here.
std::optional<std::string> data_folder_hint(const HintInputs& in);

// The message when no graphics device can be made on the window's adapter (named as the driver names
// it; "unknown adapter" when it gives no name).
std::string no_device_text(std::string_view adapter, std::string_view error);

// The welcome card's lines: the gamepad line when a pad was seen (its name and the label of what Z is
// bound to), then the keyboard, camera and settings lines.
struct WelcomeInputs {
  std::optional<std::string> pad_name;
  std::string z_label;                         // the labels bound to Z, " / "-joined, "?" without Z
  std::string key_a, key_b, key_z, key_start;  // the keys bound to the slots
  std::string settings_key, settings_button;   // display name and label
};
std::vector<std::string> welcome_lines(const WelcomeInputs& in);

// KELO_SETTINGS_KEYS: the key codes of a comma-separated list of key names, in order; empty pieces are
// skipped silently, unknown names with "[window] KELO_SETTINGS_KEYS: unknown key {}".
std::vector<uint8_t> settings_keys(std::string_view text,
                                   const std::function<std::optional<uint8_t>(std::string_view)>& parse_key);

}  // namespace zephlyn::window
