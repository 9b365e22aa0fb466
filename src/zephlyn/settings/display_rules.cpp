// The display-option decisions over given inputs: variable, then kelo.toml key, then default.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "zephlyn/settings/display.h"

namespace zephlyn::opts::rules {
namespace {

// The variable's value by its grammar; a value it does not understand prints the option warning
// and counts as unset.
template <class Parse>
auto from_env(std::string_view name, const Env& env, Parse parse, std::string_view hint)
    -> decltype(parse(std::string_view())) {
  // An unset variable is silent; only a value that is present and fails to parse warns.
  if (!env) return std::nullopt;
  if (auto v = parse(opts::trim(*env))) return v;
  // The warning quotes the value as it was set, before trimming.
  warn_not_understood(name, *env, hint);
  return std::nullopt;
}

// The settings text by the same grammar, when the key is set and understood.
template <class Parse>
auto from_key(const std::optional<std::string>& text, Parse parse) -> decltype(parse(std::string_view())) {
  // Nothing is printed here for a bad key; the caller just moves on to its fallback.
  if (!text) return std::nullopt;
  return parse(*text);
}

// A variable that fails to parse falls through to the key, not straight to the fallback: a bad
// KELO_FILTER with the key at n64 still gives n64. The fallback's type fixes the return type, so
// the parser's value must convert to it.
template <class Parse, class T>
T resolve(std::string_view name, const Env& env, std::string_view hint, const std::optional<std::string>& key,
          Parse parse, T fallback) {
  if (auto v = from_env(name, env, parse, hint)) return *v;
  if (auto v = from_key(key, parse)) return *v;
  return fallback;
}

}  // namespace

TextureFilter texture_filter(const Env& env, const settings::Settings& s) {
  return resolve("KELO_FILTER", env, "use bilinear or n64", s.filter, parse_texture_filter, TextureFilter::Bilinear);
}

ScaleFilter scale_filter(const Env& env, const settings::Settings& s) {
  return resolve("KELO_SCALE_FILTER", env, "use linear or nearest", s.scale_filter, parse_scale_filter,
                 ScaleFilter::Linear);
}

DisplayMode display_mode(const Env& env, const settings::Settings& s) {
  return resolve("KELO_DISPLAY_MODE", env, "use windowed, borderless or exclusive", s.display_mode, parse_display_mode,
                 DisplayMode::Windowed);
}

std::optional<FullscreenResolution> fullscreen_resolution(const Env& env, const settings::Settings& s) {
  // Returns the optional itself rather than going through resolve, since this option has no
  // default: none is a valid answer.
  if (auto v = from_env("KELO_FULLSCREEN_RES", env, parse_resolution, "use WxH or WxH@Hz (no zeros)")) return v;
  return from_key(s.fullscreen_resolution, parse_resolution);
}

namespace {

// A render scale as KELO_SCALE gives it: a finite f32 of at least 0.5.
std::optional<float> parse_scale(std::string_view t) {
  std::optional<float> f = parse_f32(t);
  // The finite test is what keeps infinity out, which would pass the lower bound. 0.5 is accepted,
  // 0.25 is not.
  if (f && std::isfinite(*f) && *f >= 0.5f) return f;
  return std::nullopt;
}

}  // namespace

float render_scale(const Env& env, const settings::Settings& s, bool software_gpu) {
  if (auto v = from_env("KELO_SCALE", env, parse_scale, "a float \u2265 0.5")) return *v;
  // The key is already a number here, so it is taken as stored and not passed through parse_scale.
  if (s.scale) return *s.scale;
  return software_gpu ? 0.75f : 1.0f;
}

bool render_scale_is_own(const Env& env, const settings::Settings& s) {
  // Calls the parser directly because from_env would print. It has to accept just what
  // render_scale accepts, so a change to one belongs in the other.
  return (env && parse_scale(opts::trim(*env))) || s.scale.has_value();
}

WidescreenSetting widescreen(const Env& env, const settings::Settings& s, WidescreenSetting runtime) {
  return resolve("KELO_WIDESCREEN", env, "use 0, 1, 16:9, 21:9, \u2026 (wider than 4:3, \u2264 8)", s.widescreen,
                 parse_widescreen, runtime);
}

FpsSetting fps(const Env& env, const settings::Settings& s, bool windowed, bool software_gpu) {
  // The monitor's rate is the default only in a window on a hardware GPU; fullscreen or a software
  // GPU gives 60.
  const FpsSetting fallback = (!windowed || software_gpu) ? FpsSetting::rate(60) : FpsSetting::monitor();
  return resolve("KELO_FPS", env, "use monitor, 0 (uncapped) or 30..1000", s.fps, parse_fps, fallback);
}

bool fps_is_own(const Env& env, const settings::Settings& s) {
  // Unlike the scale, this key is text, so it counts only if it parses; a bad one leaves the
  // default in use.
  return (env && parse_fps(opts::trim(*env))) || from_key(s.fps, parse_fps).has_value();
}

std::uint32_t msaa(const Env& env, const settings::Settings& s) {
  auto parse = [](std::string_view t) -> std::optional<std::uint32_t> {
    std::optional<std::uint32_t> n = parse_u32(t);
    // Other counts, such as 2, are refused with the warning and the key is tried next.
    if (n && (*n == 1 || *n == 4 || *n == 8)) return n;
    return std::nullopt;
  };
  if (auto v = from_env("KELO_MSAA", env, parse, "use 1, 4 or 8")) return *v;
  return s.msaa.value_or(1);
}

OledOptions oled(std::optional<bool> env, const settings::Settings& s) {
  OledOptions o{s.drift, s.brightness};
  if (env && *env) {
    o.drift = true;
    // The cap only lowers: a brightness of 1.0 becomes 0.8, while 0.5 stays 0.5.
    o.brightness = std::min(o.brightness, OLED_BRIGHTNESS_CAP);
  } else if (env) {
    // An explicit off stops the drift but keeps the brightness from the settings.
    o.drift = false;
  }
  return o;
}

WidescreenSetting runtime_widescreen_for(std::uint32_t width, std::uint32_t height) {
  // Keeps the division below from a zero divisor.
  if (height == 0) return WidescreenSetting::off();
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  // Strictly wider than 4:3 is needed: 1600x1200 gives off, as does a portrait monitor.
  if (!(aspect > 4.0f / 3.0f)) return WidescreenSetting::off();
  // Capped at 7:3: 1920x1080 keeps its 1.78, while 3440x1440 (2.39) becomes 2.33.
  return WidescreenSetting::on(std::min(aspect, 7.0f / 3.0f));
}

PerfOverlayConfig perf_overlay_config(const settings::Settings& s) {
  // Filled by position, so the order must follow the fields of PerfOverlayConfig; two swapped
  // flags would still compile.
  return PerfOverlayConfig{s.pos, s.show_fps, s.frametime, s.graph, s.lows, s.cpu, s.gpu, s.corner};
}

}  // namespace zephlyn::opts::rules
