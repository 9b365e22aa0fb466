// The display-option readers over the process state: the environment, SETTINGS, SOFTWARE_GPU and
// the two cells of the window (runtime widescreen, overlay configuration).
#include "zephlyn/settings/display.h"

#include <mutex>

#include <fmt/format.h>

#include "zephlyn/env.h"
#include "zephlyn/settings/store.h"

namespace zephlyn::opts {
namespace {

using settings::SETTINGS;

// Relaxed order is enough because the flag stands alone: no other data is published through it.
bool software_gpu() { return SOFTWARE_GPU.load(std::memory_order_relaxed); }

struct RuntimeWidescreen {
  std::mutex lock;
  WidescreenSetting value = WidescreenSetting::off();
};
// The function-local static is built on the first call, thread-safely, so no static initialisation
// order matters.
RuntimeWidescreen& runtime_cell() {
  static RuntimeWidescreen cell;
  return cell;
}

// The value stays empty until the first read fills it from the settings or a store sets it.
struct OverlayCell {
  std::mutex lock;
  std::optional<PerfOverlayConfig> value;
};
OverlayCell& overlay_cell() {
  static OverlayCell cell;
  return cell;
}

}  // namespace

TextureFilter texture_filter() { return rules::texture_filter(env::text("KELO_FILTER"), *SETTINGS); }
ScaleFilter scale_filter() { return rules::scale_filter(env::text("KELO_SCALE_FILTER"), *SETTINGS); }
DisplayMode display_mode() { return rules::display_mode(env::text("KELO_DISPLAY_MODE"), *SETTINGS); }
std::optional<FullscreenResolution> fullscreen_resolution() {
  return rules::fullscreen_resolution(env::text("KELO_FULLSCREEN_RES"), *SETTINGS);
}
float render_scale() { return rules::render_scale(env::text("KELO_SCALE"), *SETTINGS, software_gpu()); }
// The runtime state is copied out under its lock first; it serves only as the fallback when
// neither variable nor key decides.
WidescreenSetting widescreen() {
  return rules::widescreen(env::text("KELO_WIDESCREEN"), *SETTINGS, runtime_widescreen());
}
FpsSetting fps(bool windowed) { return rules::fps(env::text("KELO_FPS"), *SETTINGS, windowed, software_gpu()); }
bool fps_is_own() { return rules::fps_is_own(env::text("KELO_FPS"), *SETTINGS); }
bool render_scale_is_own() { return rules::render_scale_is_own(env::text("KELO_SCALE"), *SETTINGS); }
// This is the requested count, not yet checked against the GPU; supported_msaa does that.
std::uint32_t msaa() { return rules::msaa(env::text("KELO_MSAA"), *SETTINGS); }

bool tex_packs_env() {
  std::optional<std::string> v = env::raw("KELO_TEX_PACKS");
  return v && !v->empty();
}

// The argument of value_or is evaluated either way, so the settings are read even when the
// variable decides.
bool vsync() { return env_flag_value("KELO_VSYNC").value_or(SETTINGS->vsync); }

bool fill_screen(bool widescreen_on) {
  // Tests whether the variable gave a value, not whether it is true, so an explicit off still
  // beats a key that is on.
  if (std::optional<bool> e = env_flag_value("KELO_FILL_SCREEN")) return *e;
  return SETTINGS->fill_screen.value_or(widescreen_on);
}

bool infinite_lod() { return env_flag_value("KELO_INFINITE_LOD").value_or(SETTINGS->infinite_lod); }
bool infinite_view_distance() {
  return env_flag_value("KELO_INFINITE_VIEW_DISTANCE").value_or(SETTINGS->infinite_view_distance);
}

OledOptions oled() { return rules::oled(env_flag_value("KELO_OLED"), *SETTINGS); }

std::uint32_t supported_msaa(const MsaaFormats& formats, std::uint32_t requested) {
  // The shift binds tighter than the mask: with colour_counts 0x12 (1 and 4 samples), n = 4 gives
  // 1 and n = 8 gives 0. Both formats must allow the count.
  auto allows = [&](std::uint32_t n) { return (formats.colour_counts >> n & 1u) && (formats.depth_counts >> n & 1u); };
  // One sample is the floor and is not looked up. A request for 8 where only 4 is allowed gives 4;
  // a request for 2 gives 1.
  std::uint32_t result = 1;
  if (requested >= 8 && allows(8)) result = 8;
  else if (requested >= 4 && allows(4)) result = 4;
  if (result != requested)
    settings::stderr_line(fmt::format("[kelo] MSAA {}\u00d7 not supported for {} here; using {}\u00d7", requested,
                                      formats.colour_format, result));
  return result;
}

void set_runtime_widescreen(std::uint32_t width, std::uint32_t height) {
  // Worked out before locking, so the lock covers only the store.
  const WidescreenSetting w = rules::runtime_widescreen_for(width, height);
  std::lock_guard g(runtime_cell().lock);
  runtime_cell().value = w;
}

WidescreenSetting runtime_widescreen() {
  std::lock_guard g(runtime_cell().lock);
  return runtime_cell().value;
}

PerfOverlayConfig perf_overlay_config() {
  OverlayCell& c = overlay_cell();
  {
    // This scope ends the lock before the settings load; the mutex is not recursive and is taken
    // again below.
    std::lock_guard g(c.lock);
    if (c.value) return *c.value;
  }
  // Loading the settings may print; it happens outside the cell's lock. A store that comes in
  // between wins over the loaded values.
  const PerfOverlayConfig loaded = rules::perf_overlay_config(*SETTINGS);
  std::lock_guard g(c.lock);
  // Checked again because the cell was unlocked meanwhile: if two first readers both load, the
  // first to get here fills it and both return that value.
  if (!c.value) c.value = loaded;
  return *c.value;
}

void set_perf_overlay_config(const PerfOverlayConfig& config) {
  // Replaces the whole configuration. Once this has run, perf_overlay_config no longer consults
  // the settings.
  std::lock_guard g(overlay_cell().lock);
  overlay_cell().value = config;
}

}  // namespace zephlyn::opts
