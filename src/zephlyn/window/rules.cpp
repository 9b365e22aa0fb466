/*
 * Works out the window's sizes, pacing, video mode and texts from the values it is given, with no
 * SDL or GL call, so the rules can be run without a display. Facts such as the monitor, the
 * offered present modes or whether a file exists come in as arguments or callbacks. choose_pacing
 * makes the pacing decision, pacing_line describes it, and publish_pacing passes a changed one to
 * the link's slot. publish_pacing and settings_keys also write to stderr.
 */
#include "zephlyn/window/rules.h"

#include "kelo_base/printable.h"
#include "zephlyn/settings/settings.h"

#include "zephlyn/settings/sort.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace zephlyn::window {

namespace {

// Halves away from zero, as the size rules round.
double round_away(double v) { return std::round(v); }

// Casting a double outside the range of uint32_t is undefined, so the ends are cut first: -3 gives
// 0 and 5e9 gives 4294967295. A fraction is dropped.
uint32_t to_u32(double v) { return v <= 0 ? 0 : v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v); }

// Every line of the window goes to stderr with its line feed.
void line(const std::string& text) { settings::stderr_line(text); }

// The ticks between two presents at a rate in millihertz. A rate of 0 counts as 1 to avoid
// dividing by zero, and a very high rate stops at MIN_PRESENT_INTERVAL.
uint64_t interval_for(uint64_t rate_mhz) {
  return std::max(TICKS_PER_MHZ_SECOND / std::max<uint64_t>(rate_mhz, 1), MIN_PRESENT_INTERVAL);
}

bool in_native_band(uint64_t mhz) { return mhz >= NATIVE_BAND_LOW && mhz <= NATIVE_BAND_HIGH; }

bool offers(std::span<const PresentMode> offered, PresentMode m) {
  return std::find(offered.begin(), offered.end(), m) != offered.end();
}

}  // namespace

// Takes 80% of the screen's height, or less where the width for that height would not fit. At
// scale 1 and aspect 4/3, 1920x1080 gives 1152x864, while an upright 1080x1920 is bound by its
// width and gives 1080x810. Without a monitor the defaults of StartSize stand.
StartSize start_size(const std::optional<Monitor>& monitor, double aspect) {
  if (!monitor) return {};
  const double s = monitor->scale > 0 ? monitor->scale : 1.0;
  const double w = monitor->width / s, h = monitor->height / s;
  const double tall = round_away(0.8 * h);
  double narrow = round_away(w / aspect);
  if (std::isnan(narrow)) narrow = tall;
  // The smallest height is applied last, so it wins even on a screen too low for it.
  const double height = std::max(std::min(tall, narrow), double(SMALLEST_WINDOW.height));
  // The height was rounded, so the width that goes with it may pass the screen's by a pixel: it
  // keeps within the screen (down to the smallest window's width).
  const double width = std::min(round_away(aspect * height), std::max(std::floor(w), double(SMALLEST_WINDOW.width)));
  return {to_u32(width), to_u32(height)};
}

std::string start_size_line(const StartSize& size, double aspect, const std::optional<Monitor>& monitor) {
  std::string mon = "?";
  if (monitor) {
    const double s = monitor->scale > 0 ? monitor->scale : 1.0;
    mon = fmt::format("{}x{} @ {}%", monitor->width, monitor->height, static_cast<int64_t>(round_away(s * 100)));
  }
  return fmt::format("[window] start size {}x{} logical (aspect {:.3f}, monitor {})", size.width, size.height, aspect,
                     mon);
}

std::pair<int32_t, int32_t> centred_position(int32_t mx, int32_t my, uint32_t mw, uint32_t mh, uint32_t ow,
                                             uint32_t oh) {
  // The differences are unsigned and would wrap for a window larger than the monitor; such a
  // window starts at the monitor's corner instead. A 1280 wide window on a 1920 wide monitor at x
  // 1920 lands at 1920 + 320 = 2240.
  const uint32_t dx = mw > ow ? (mw - ow) / 2 : 0, dy = mh > oh ? (mh - oh) / 2 : 0;
  return {mx + static_cast<int32_t>(dx), my + static_cast<int32_t>(dy)};
}

std::string_view present_mode_name(PresentMode m) {
  switch (m) {
    case PresentMode::Fifo: return "Fifo";
    case PresentMode::Immediate: return "Immediate";
    case PresentMode::AutoVsync: return "AutoVsync";
    case PresentMode::Mailbox: return "Mailbox";
  }
  // Reached only by a value outside the enum.
  return "Fifo";
}

bool same_swap_behaviour(PresentMode a, PresentMode b) {
  // AutoVsync counts as Fifo, so going from one to the other is no change of swap behaviour.
  const auto fold = [](PresentMode m) { return m == PresentMode::AutoVsync ? PresentMode::Fifo : m; };
  return fold(a) == fold(b);
}

PacingChoice choose_pacing(bool vsync, const opts::FpsSetting& fps, bool refresh_found, uint32_t refresh_mhz,
                           std::span<const PresentMode> offered) {
  // A refresh of 0 Hz is what a display that does not know its rate reports: unknown, not a rate.
  refresh_found = refresh_found && refresh_mhz > 0;
  // The clamped rate only sets the interval; the comparison with the wanted frame rate further
  // down uses the refresh as reported.
  const uint32_t r =
      refresh_found ? std::clamp(refresh_mhz, MONITOR_CLAMP_LOW, MONITOR_CLAMP_HIGH) : UNKNOWN_REFRESH_MHZ;
  PacingChoice c;
  // Vsync overrides the frame rate setting: fps is not looked at, and the display's own interval
  // paces the game.
  if (vsync) {
    c.pacing = link::PresentPacing::display(interval_for(r));
    c.mode = PresentMode::Fifo;
    return c;
  }
  // A rate inside the native band, both ends included, leaves the pacing empty, and an empty
  // pacing leads to AutoVsync below.
  switch (fps.kind) {
    case opts::FpsSetting::Kind::Monitor:
      if (!in_native_band(r)) c.pacing = link::PresentPacing::fixed(interval_for(r));
      break;
    case opts::FpsSetting::Kind::Hz: {
      const uint64_t rate = uint64_t(fps.hz) * 1000;
      if (!in_native_band(rate)) c.pacing = link::PresentPacing::fixed(interval_for(rate));
      break;
    }
    case opts::FpsSetting::Kind::Uncapped: c.pacing = link::PresentPacing::uncapped(); break;
  }
  if (!c.pacing) {
    c.mode = PresentMode::AutoVsync;
    return c;
  }
  if (offers(offered, PresentMode::Mailbox)) {
    c.mode = PresentMode::Mailbox;
    return c;
  }
  c.mailbox_fallback = true;
  // Without Mailbox, Immediate is worth taking only when frames come faster than the display shows
  // them. A fixed rate must exceed the refresh by more than 1 Hz: outside the native band, 144 fps
  // on 60000 mHz does (144000 > 61000), but 75 fps on 74970 mHz does not. The monitor's own rate
  // never does, an unknown refresh rules out a fixed rate, and uncapped always does.
  bool outruns = true;
  if (fps.kind == opts::FpsSetting::Kind::Monitor) outruns = false;
  if (fps.kind == opts::FpsSetting::Kind::Hz &&
      (!refresh_found || uint64_t(fps.hz) * 1000 <= uint64_t(refresh_mhz) + 1000))
    outruns = false;
  if (!outruns || offered.empty()) c.mode = PresentMode::Fifo;
  else c.mode = offers(offered, PresentMode::Immediate) ? PresentMode::Immediate : PresentMode::Fifo;
  return c;
}

std::string pacing_line(const opts::FpsSetting& fps, bool refresh_found, uint32_t refresh_mhz, bool vsync,
                        const PacingChoice& choice) {
  const std::string hz =
      refresh_found && refresh_mhz > 0 ? fmt::format("{:.3f}", refresh_mhz / 1000.0) : std::string("?");
  return fmt::format("[window] fps {} (monitor {} Hz) vsync {} → present tick {}, {}", kelo::dbg(fps), hz,
                     vsync ? "on" : "off", debug_text(choice.pacing), present_mode_name(choice.mode));
}

bool publish_pacing(link::PacingSlot& slot, PublishedPacing& last, const std::optional<link::PresentPacing>& next) {
  // While last is empty nothing has been published, so the first call publishes even an absent
  // pacing. Later calls do so only on a change, which keeps the log line from repeating.
  if (last && *last == next) return false;
  line(fmt::format("[window] present rate → present tick {}", debug_text(next)));
  slot.publish(next);
  last = next;
  return true;
}

// Fits a picture of the chosen aspect into the surface, then scales it. 1920x1080 in mode 0 gives
// 1440x1080, and 720x540 at scale 0.5. Sides of 0 count as 1, and no result side is below 1 or
// above max_side.
std::pair<uint32_t, uint32_t> render_size(uint32_t w0, uint32_t h0, uint32_t aspect_mode, float aspect,
                                          uint32_t max_side, float scale) {
  const uint32_t w1 = std::max(w0, 1u), h1 = std::max(h0, 1u);
  float a = 0.0f;
  if (aspect_mode == 1) a = float(w0) / float(h1);
  else if (aspect_mode == 2) a = aspect;
  // Mode 0 leaves a at 0, so this makes it 4:3; it also keeps the other modes from going narrower
  // than that. A 1000x1000 surface in mode 1 therefore gets 1000x750.
  a = std::max(a, 1.3333334f);
  // The limit is tested before the cast, so an oversized float never reaches uint32_t.
  const auto fit = [](float v, uint32_t limit) {
    const float r = std::round(v);
    const uint32_t n = r >= float(limit) ? limit : r <= 0.0f ? 0u : static_cast<uint32_t>(r);
    return std::clamp(n, 1u, limit);
  };
  uint32_t vw, vh;
  if (float(w1) / float(h1) > a) {
    vw = fit(a * float(h1), w1);
    vh = h1;
  } else {
    vw = w1;
    vh = fit(float(w1) / a, h1);
  }
  const uint32_t m = std::max(max_side, 1u);
  float t = 1.0f;
  if (scale != 1.0f) {
    // The largest scale at which the longer side still fits: with a limit of 4096 and a side of
    // 2560 it is 1.6, so a wanted scale of 2 becomes 1.6 and both sides shrink alike.
    const float upper = float(m) / float(std::max(vw, vh));
    t = std::min(std::max(scale, 0.5f), upper);  // the upper bound wins when the two cross
  }
  const auto side = [&](uint32_t v) {
    const float f = float(v) * t;
    uint32_t n = f >= float(m) ? m : f <= 0.0f ? 0u : static_cast<uint32_t>(f);
    return std::clamp(n, 1u, m);
  };
  return {side(vw), side(vh)};
}

std::optional<VideoMode> best_video_mode(std::vector<VideoMode> modes, uint32_t width, uint32_t height,
                                         std::optional<uint32_t> target_mhz) {
  // Only modes of exactly the wanted size count. The list is a copy, so erasing and sorting leave
  // the caller's untouched.
  std::erase_if(modes, [&](const VideoMode& m) { return m.width != width || m.height != height; });
  if (modes.empty()) return std::nullopt;
  // The sort puts the preferred mode for target_mhz first, so front() is the answer; the empty
  // check has to come before it.
  opts::sort_video_modes(modes, target_mhz);
  return modes.front();
}

namespace {

// A frame rate and a render scale as the software adapter's notice and line name them.
std::string rate_text(const opts::FpsSetting& fps) {
  switch (fps.kind) {
    case opts::FpsSetting::Kind::Hz: return fmt::format("{} fps", fps.hz);
    case opts::FpsSetting::Kind::Monitor: return "the monitor's";
    case opts::FpsSetting::Kind::Uncapped: return "uncapped";
  }
  return {};
}
std::string resolution_text(float scale) { return fmt::format("{}%", std::lround(double(scale) * 100.0)); }

}  // namespace

std::string software_notice_text(const SoftwareSettings& in_use) {
  const std::string rate = rate_text(in_use.fps);
  const std::string resolution = resolution_text(in_use.scale);
  constexpr std::string_view driver = "Installing your graphics driver gives a smoother game.";
  // Both flags are tested first, since either single test below would also match when the player
  // set both.
  if (in_use.own_fps && in_use.own_scale)
    return fmt::format("No graphics driver found. Zephlyn keeps your settings ({}, {} resolution). {}", rate,
                       resolution, driver);
  if (in_use.own_fps)
    return fmt::format(
        "No graphics driver found, so Zephlyn uses a gentler resolution ({}), with your frame rate ({}). {}",
        resolution, rate, driver);
  if (in_use.own_scale)
    return fmt::format(
        "No graphics driver found, so Zephlyn uses a gentler frame rate ({}), with your resolution ({}). {}", rate,
        resolution, driver);
  return fmt::format("No graphics driver found, so Zephlyn uses gentler settings ({}, {} resolution). {}", rate,
                     resolution, driver);
}

std::string software_line(std::string_view adapter, const SoftwareSettings& in_use) {
  const auto whose = [](bool own) { return own ? "set by the player" : "its default"; };
  return fmt::format("[window] software GPU ({}): frame rate {} ({}), render resolution {} ({})",
                     kelo::printable(adapter), rate_text(in_use.fps), whose(in_use.own_fps),
                     resolution_text(in_use.scale), whose(in_use.own_scale));
}

std::string no_video_mode_text(uint32_t width, uint32_t height, std::optional<uint32_t> refresh_hz,
                               const std::optional<VideoMode>& used) {
  const auto mode = [](uint32_t w, uint32_t h, std::optional<uint32_t> hz) {
    return hz ? fmt::format("{}×{} at {} Hz", w, h, *hz) : fmt::format("{}×{}", w, h);
  };
  const std::string instead =
      used ? mode(used->width, used->height, used->refresh_mhz / 1000) : std::string("borderless fullscreen");
  return fmt::format("{} isn't offered by this monitor, using {}.", mode(width, height, refresh_hz), instead);
}

bool lacks_refresh(const VideoMode& chosen, std::optional<uint32_t> refresh_hz) {
  // The comparison is exact in millihertz: asking for 60 Hz and getting 59940 counts as lacking
  // it. With no rate asked for, or a mode that reports 0, there is nothing to compare.
  return refresh_hz && chosen.refresh_mhz != 0 && chosen.refresh_mhz != *refresh_hz * 1000;
}

// Takes one due frame per call, so several due at once need several calls. A frame is due once
// count has reached it, which means a skipped number is still taken later. With {300, 10, 20} and
// count 15 it returns 10 and leaves {300, 20}.
std::optional<uint64_t> take_due_shot(std::vector<uint64_t>& frames, uint64_t count) {
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] > count) continue;
    const uint64_t n = frames[i];
    // The last entry fills the gap, which is cheap but does not keep the list's order.
    frames[i] = frames.back();
    frames.pop_back();
    return n;
  }
  return std::nullopt;
}

// Five digits at least: frame 42 becomes tmp/win_00042.png, and larger numbers just grow longer.
std::string win_shot_path(uint64_t frame) { return fmt::format("tmp/win_{:05}.png", frame); }

std::string fps_title(uint32_t presents, double seconds) {
  // No elapsed time shows 0 rather than dividing by zero; 120 presents in 2 seconds show 60.
  return fmt::format("Zephlyn ({:.0f} fps)", seconds > 0 ? presents / seconds : 0.0);
}

std::optional<std::string> data_folder_hint(const HintInputs& in) {
  namespace fs = std::filesystem;
  // The early returns run from the general to the particular: a data folder set by the variable, a
  // program path with a part named "target", or an unknown folder ends the matter before any file
  // is looked for.
  if (in.data_dir_variable) return std::nullopt;
  if (in.exe)
    for (const fs::path& part : *in.exe)
      if (part == "target") return std::nullopt;
  if (!in.exe || !in.appdata) return std::nullopt;
  const fs::path e = in.exe->parent_path(), &a = *in.appdata, &d = in.data;
  // Paths are compared as text, without following links. With the program in the data folder
  // itself there is no second place to point out.
  if (e == a) return std::nullopt;
  // A save in the folder in use means that the player's files are being found, so no hint is
  // given.
  if (in.is_file(d / "kelo.eep")) return std::nullopt;
  if (d == a) {
    // A kelo.eep or portable.txt beside the program means that its folder could not be written: that
    // start-up notice of its own (zephlyn::sys::unwritable_install) tells it at every start.
    if (in.is_file(e / "kelo.eep") || in.is_file(e / "portable.txt")) return std::nullopt;
    if (in.is_file(e / "kelo.toml"))
      return fmt::format(
          "The kelo.toml next to Zephlyn isn't used. Your settings file is in {} (Settings, Open save "
          "folder).",
          kelo::printable(a));
    return std::nullopt;
  }
  // The program keeps its files beside itself and has no save there, while the per-user folder has
  // one: the player would otherwise seem to have lost it.
  if (d == e && in.is_file(a / "kelo.eep"))
    return fmt::format(
        "Found a save in {}. This copy keeps its files in its own folder (portable.txt). To play that "
        "save here, copy kelo.eep from there into {}.",
        kelo::printable(a), kelo::printable(e));
  return std::nullopt;
}

std::string no_device_text(std::string_view adapter, std::string_view error) {
  return fmt::format("Zephlyn could not set up the graphics device ({}). Updating your graphics driver may help. ({})",
                     adapter.empty() ? std::string("unknown adapter") : kelo::printable(adapter), error);
}

std::vector<std::string> welcome_lines(const WelcomeInputs& in) {
  std::vector<std::string> lines;
  // The controller line comes first and only with a pad, so the result has three lines without one
  // and four with one.
  if (in.pad_name)
    lines.push_back(fmt::format("Controller: {}. It works like an N64 controller: Z is {}.",
                                kelo::printable(*in.pad_name), in.z_label));
  lines.push_back(fmt::format("Keyboard: move with W A S D · A = {} · B = {} · Z = {} · Start = {}", in.key_a, in.key_b,
                              in.key_z, in.key_start));
  lines.push_back("C buttons (camera): I J K L · F11: fullscreen");
  lines.push_back(fmt::format("Esc, {} or {}: settings, controls and quit", in.settings_key, in.settings_button));
  return lines;
}

std::vector<uint8_t> settings_keys(std::string_view text,
                                   const std::function<std::optional<uint8_t>(std::string_view)>& parse_key) {
  std::vector<uint8_t> out;
  size_t start = 0;
  // The <= lets the piece after the last comma be read, even an empty one; start then becomes size
  // + 1 and the loop ends. "F1,,bogus" gives F1's code, passes over the empty piece and reports
  // the last if parse_key does not know it. Order and duplicates are kept.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view piece = opts::trim(text.substr(start, comma - start));
    if (!piece.empty()) {
      if (const std::optional<uint8_t> key = parse_key(piece)) out.push_back(*key);
      else line(fmt::format("[window] KELO_SETTINGS_KEYS: unknown key {}", kelo::printable(piece)));
    }
    start = comma + 1;
  }
  return out;
}

}  // namespace zephlyn::window
