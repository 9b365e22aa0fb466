// The menu's setting rows and the generic flag and number rules.
#include "zephlyn/menu/setting_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <variant>
#include <vector>

#include "kelo_base/panic.h"
#include "kelo_game/dylib.h"
#include "zephlyn/audio/audio.h"
#include "zephlyn/input/splitscreen.h"
#include "zephlyn/menu/host.h"
#include "zephlyn/menu/lists.h"
#include "zephlyn/menu/save.h"
#include "zephlyn/settings/edit.h"

namespace zephlyn::menu {
namespace {

// Gives the address of the key's row rather than a copy, so the constexpr ROWS table can hold it
// as a constant and rules can look up a range or default through the same row.
constexpr const settings::Key* key(std::string_view table, std::string_view name) {
  return &settings::key_row(table, name);
}

// ---- steps ----

constexpr float SCALES[] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f};

// Moves an index by `step` in a list of `count` entries. The sum is signed 64-bit, so a step left
// from 0 becomes -1 instead of a huge unsigned number. With 3 entries, 0 and step -1 give 2 when
// wrapping and 0 when not. `count` must be at least 1: zero would divide by zero in the wrap and
// give the clamp an upper bound below its lower one.
std::size_t step_index(std::size_t index, std::size_t count, int step, bool wrap) {
  const auto n = static_cast<std::int64_t>(count);
  std::int64_t i = static_cast<std::int64_t>(index) + step;
  if (wrap) {
    i %= n;
    // The C++ remainder takes the sign of the dividend, so -1 % 3 is -1 and needs one more `n` to
    // land on the last entry.
    if (i < 0) i += n;
  } else {
    i = std::clamp<std::int64_t>(i, 0, n - 1);
  }
  return static_cast<std::size_t>(i);
}

// The next of 1, 4 and 8 that the GPU offers above (right) or below (left) the count; at the end it
// stays, or wraps to the other end.
std::uint32_t step_msaa(std::uint32_t v, std::uint32_t offered, int step, bool wrap) {
  // `offered` is a bit mask in which bit c stands for count c: 4 is offered by the value 16 and 8
  // by 256. Count 1 is in the list whatever the mask says, so front() and back() below have an
  // entry to return.
  std::vector<std::uint32_t> counts;
  for (std::uint32_t c : {1u, 4u, 8u})
    if (c == 1 || (offered & (1u << c)) != 0) counts.push_back(c);
  // Only the sign of `step` counts, and zero goes left. The current count need not be in the list:
  // with 1 and 4 offered, 8 steps left to 4, and right it stays at 8 or wraps to 1.
  if (step > 0) {
    for (std::uint32_t c : counts)
      if (c > v) return c;
    return wrap ? counts.front() : v;
  }
  // Walking from the largest down makes the first smaller count found also the nearest one; this
  // relies on the list being in ascending order.
  for (auto it = counts.rbegin(); it != counts.rend(); ++it)
    if (*it < v) return *it;
  return wrap ? counts.back() : v;
}

// Finds the neighbouring preset by comparing values, not by index, so a scale between two presets
// still steps sensibly: 1.2 goes right to 1.5 and left to 1.0. SCALES must stay in ascending
// order. A value beyond the last preset, such as 5.0, stays as it is on a step right unless it
// wraps.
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

// To the next multiple of `unit` (counted from `lo`) above or below, within lo..hi; at an end it
// stays, or wraps to the other end. A value above the range steps down to `hi`.
std::uint32_t step_grid(std::uint32_t v, std::uint32_t lo, std::uint32_t hi, std::uint32_t unit, int step, bool wrap) {
  if (step > 0) {
    // A value above `hi` is left alone here rather than pulled down, so a caller that needs the
    // limit must apply it itself.
    if (v >= hi) return wrap ? lo : v;
    // Also keeps `v - lo` below from going under zero, which in unsigned arithmetic would be a
    // huge number.
    if (v < lo) return lo;
    // With lo 0 and unit 100, 250 gives (2 + 1) * 100 = 300, and 300 itself gives 400. The min
    // matters when the range is not a whole number of units: with hi 1050, 1000 steps to 1050, not
    // 1100.
    return std::min(hi, lo + ((v - lo) / unit + 1) * unit);
  }
  // Without wrapping, a value below the range is raised to `lo` even though the step goes left.
  if (v <= lo) return wrap ? hi : lo;
  if (v > hi) return hi;
  // Subtracting 1 first makes a value already on a multiple move a whole unit: 300 gives 299 / 100
  // = 2, so 200, while 250 also gives 200. The check above guarantees v > lo, so the subtraction
  // cannot go below zero.
  return lo + (v - lo - 1) / unit * unit;
}

// The corner's place in the clockwise cycle top left, top right, bottom right, bottom left.
constexpr std::uint8_t CORNER_PLACE[4] = {0, 1, 3, 2};

// Turns the corner into its place in the cycle, moves the place, then searches the table for the
// corner that has the new place. Adding 4 keeps a step of -1 from place 0 positive: (0 - 1 + 4) %
// 4 is 3, the place of corner value 2. The cycle closes on itself, so there is no wrap flag.
PerfCorner step_corner(PerfCorner c, int step) {
  const int place = (CORNER_PLACE[static_cast<std::uint8_t>(c)] + step + 4) % 4;
  for (std::uint8_t corner = 0; corner < 4; ++corner)
    if (CORNER_PLACE[corner] == place) return static_cast<PerfCorner>(corner);
  // Reached when no corner has the computed place, which a step below -4 can cause by leaving a
  // negative remainder; the corner then stays as it was.
  return c;
}

// A split-screen switch acts at once: the menu's override, and the game module's global when one is
// loaded.
void split_override(MenuHost& host, std::size_t entry, bool value,
                    std::int32_t* kelo_game::dylib::GameModule::*global) {
  // The override holds 1 for off and 2 for on, so neither choice stores 0. Relaxed order makes the
  // store atomic but orders no other memory around it.
  SPLIT_OVERRIDES[entry].store(static_cast<std::uint8_t>(1 + (value ? 1 : 0)), std::memory_order_relaxed);
  // `global` selects which pointer of the module to use, so one function serves all the
  // split-screen switches. Both the module and that pointer can be null, and then only the
  // override is set. The module's global takes plain 0 or 1, unlike the override's 1 or 2.
  const kelo_game::dylib::GameModule* module = host.game_module();
  if (module != nullptr && module->*global != nullptr)
    std::atomic_ref<std::int32_t>(*(module->*global)).store(value ? 1 : 0);
}

// ---- texts ----

// A factor as a whole percentage, halves away from zero, limited to 0..4294967295.
std::uint32_t percent(float factor) {
  // 0.125 becomes 12.5 and rounds to 13.
  const double p = std::round(static_cast<double>(factor * 100.0f));
  // Written as a negated comparison so that NaN, for which every comparison is false, also ends up
  // as 0 along with negative values.
  if (!(p > 0)) return 0;
  // Converting a double that does not fit the unsigned type is undefined behaviour, so large
  // values and infinity are caught before the cast.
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
  // The last case breaks to this line instead of returning, so the function has a result on every
  // path, also for a value that matches no case. The frame-rate and display-mode texts below are
  // built the same way.
  return "Bottom right";
}

std::string fps_value(const Menu& m) {
  // V-Sync takes precedence over the chosen rate in the text only. The frame-rate index is not
  // touched, so the earlier choice shows again once V-Sync is off.
  if (m.vsync) return "Set by V-Sync";
  const opts::FpsSetting& f = m.frame_rate();
  switch (f.kind) {
    case opts::FpsSetting::Kind::Monitor:
      // The rate is added only when the monitor's refresh rate is known.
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
  // The value rules call this before they read the selected entry, so a bad index stops with the
  // list's name and size instead of reading outside the list. An empty list fails even for index
  // 0.
  if (index >= list.size())
    kelo::panic(fmt::format("menu: {} index {} outside its list of {}", what, index, list.size()));
}

// ---- the key rows ----

// The key's default, the software GPU's where the key has one.
const settings::Const& key_default(const settings::Key& k, bool software_gpu) {
  // Returns a reference into the key's row. A key without a software default falls back to its
  // ordinary one, so callers can pass the GPU state without testing the key first.
  return software_gpu && k.dflt_sw.has_value() ? k.dflt_sw : k.dflt;
}

// Sets the key's field of a settings value (a plain or optional field of the value's type).
template <class T>
void set_field(const settings::Key& k, settings::Settings& s, const T& value) {
  // The key holds a pointer to one of several field types, and the visitor is compiled for each of
  // them. Which one applies is known only at run time, so a type mismatch is a panic here and not
  // a compile error.
  std::visit(
      [&](auto field) {
        // A key whose field is empty (monostate) has nowhere to store the value and is skipped
        // silently.
        if constexpr (!std::is_same_v<decltype(field), std::monostate>) {
          using F = std::remove_cvref_t<decltype(s.*field)>;
          // The type must match exactly, apart from the optional: a string_view or double would
          // not be converted for a std::string or float field but would reach the panic. Callers
          // therefore build the exact type first.
          if constexpr (std::is_same_v<F, T> || std::is_same_v<F, std::optional<T>>) s.*field = value;
          else kelo::panic(fmt::format("menu: {}.{} does not hold this value", k.table, k.key));
        }
      },
      k.field);
}

// ---- the generic rules ----

bool& flag_of(Menu& m, const SettingRow& r) { return r.flag ? m.*r.flag : m.perf.*r.perf_flag; }
// If `flag` is null the row must have `perf_flag`, as nothing here tests it. Callers handle number
// rows and rows with their own rule before they come here.
bool flag_of(const Menu& m, const SettingRow& r) { return r.flag ? m.*r.flag : m.perf.*r.perf_flag; }

// A number row's bounds in thousandths, from its key's range.
std::pair<std::uint32_t, std::uint32_t> bounds(const SettingRow& r) {
  // Rounding, not truncating, keeps a product that lands just under a whole thousandth from losing
  // one. The bounds become unsigned, so a number row's range must not be negative.
  const settings::Range range = r.key->range;
  return {static_cast<std::uint32_t>(std::lround(range.lo * 1000.0f)),
          static_cast<std::uint32_t>(std::lround(range.hi * 1000.0f))};
}

// ---- the rows ----

using Kind = MenuRow::Kind;

// clang-format off
constexpr SettingRow ROWS[] = {
    {.id = SettingId::FrameTime, .label = "Frame time",
     .help = "Adds how long the last frame took, in milliseconds.",
     .key = key("perf", "frametime"), .perf_flag = &opts::PerfOverlayConfig::frame_time},
    {.id = SettingId::FrameTimeGraph, .label = "Frame-time graph",
     .help = "A tiny graph of recent frame times. Spikes are stutters; green is smooth.",
     .key = key("perf", "graph"), .perf_flag = &opts::PerfOverlayConfig::frame_time_graph},
    {.id = SettingId::Lows, .label = "1% lows",
     .help = "Adds the 1% low: the frame rate of the slowest frames. Low numbers mean stutter even when the average "
             "looks fine.",
     .key = key("perf", "lows"), .perf_flag = &opts::PerfOverlayConfig::lows},
    {.id = SettingId::CpuLoad, .label = "CPU core load",
     .help = "How busy the game's busiest thread keeps one processor core. Near 100% means the processor is the "
             "limit, however many cores you have.",
     .key = key("perf", "cpu"), .perf_flag = &opts::PerfOverlayConfig::cpu},
    {.id = SettingId::GpuLoad, .label = "GPU load",
     .help = "An estimate of how busy your graphics card is. At 100% the graphics card is the limit.",
     .key = key("perf", "gpu"), .perf_flag = &opts::PerfOverlayConfig::gpu},
    {.id = SettingId::OverlayPosition, .label = "Position",
     .help = "Which corner of the screen the overlay sits in. To put it anywhere, drag it in Move HUD on the main "
             "page.",
     .key = key("perf", "corner"),
     .value = [](const Menu& m) { return m.perf.position ? "Moved (Move HUD)" : std::string(corner_text(m.perf.corner)); },
     .step = [](Menu& m, MenuHost&, int step, bool) {
       // The first step after the overlay was dragged only drops the dragged position and shows
       // the stored corner again; the next step moves on to another corner.
       if (m.perf.position) m.perf.position.reset();
       else m.perf.corner = step_corner(m.perf.corner, step);
     },
     .save = [](const Menu& m, settings::Settings& s) {
       // Both are saved, so the corner is kept while a dragged position is in force, and an empty
       // position clears the saved one.
       s.corner = m.perf.corner;
       s.pos = m.perf.position;
     }},
    {.id = SettingId::AntiAliasing, .label = "Anti-aliasing",
     .help = "Smooths jagged edges. 4× is a good choice; 8× needs a strong graphics card. Needs a restart.",
     .key = key("graphics", "msaa"),
     .value = [](const Menu& m) { return m.msaa == 1 ? std::string("Off") : fmt::format("{}×", m.msaa); },
     .step = [](Menu& m, MenuHost&, int step, bool wrap) { m.msaa = step_msaa(m.msaa, m.msaa_counts, step, wrap); },
     .save = [](const Menu& m, settings::Settings& s) { s.msaa = m.msaa; },
     .reset = [](Menu& m, MenuHost&) {
       // Reads the key's ordinary default directly, so this reset does not depend on the GPU being
       // a software one.
       m.msaa = static_cast<std::uint32_t>(key("graphics", "msaa")->dflt.i);
     },
     .pending = [](const Menu& m) { return m.msaa != m.started.msaa; },
     .restart = true, .resets = true},
    {.id = SettingId::RenderResolution, .label = "Render resolution",
     .help = "Higher is sharper but slower. Below 100% helps slow PCs.",
     .key = key("graphics", "scale"),
     .value = [](const Menu& m) {
       // A scale of 0.75 shows as 75%, followed by the render size the menu holds. Both the step
       // and the reset change the scale through set_render_scale and do not assign `render_scale`
       // themselves.
       return fmt::format("{}% ({}×{})", percent(m.render_scale), m.render_size.first, m.render_size.second);
     },
     .step = [](Menu& m, MenuHost&, int step, bool wrap) { m.set_render_scale(step_scale(m.render_scale, step, wrap)); },
     .save = [](const Menu& m, settings::Settings& s) { s.scale = m.render_scale; },
     .reset = [](Menu& m, MenuHost& host) {
       m.set_render_scale(static_cast<float>(key_default(*key("graphics", "scale"), host.software_gpu()).f));
     },
     .resets = true},
    {.id = SettingId::ScalingFilter, .label = "Scaling filter",
     .help = "How the rendered image is fitted to your screen when it isn't 100%.",
     .key = key("graphics", "scale_filter"), .flag = &Menu::scale_linear, .on = "Smooth", .off = "Sharp pixels",
     .word_on = "linear", .word_off = "nearest", .resets = true},
    {.id = SettingId::TextureFilter, .label = "Texture filter",
     .help = "Smooth is the modern look; N64 original copies the console's texture filtering.",
     .key = key("graphics", "filter"), .flag = &Menu::texture_n64, .on = "N64 original", .off = "Smooth",
     .word_on = "n64", .word_off = "bilinear", .resets = true},
    {.id = SettingId::TexturePack, .label = "Texture pack",
     .help = "Replaces the game's textures with a pack you put in the texture packs folder. Needs a restart.",
     .key = key("graphics", "texture_pack"),
     .value = [](const Menu& m) {
       // The environment setting hides the menu's choice before the index is even checked. The
       // same test locks the row below, while the save still writes the menu's own choice.
       if (opts::tex_packs_env()) return std::string("Set by KELO_TEX_PACKS");
       check_index(m.texture_packs, m.texture_pack_index, "texture pack");
       return m.texture_pack().value_or(std::string(LABEL_OFF));
     },
     .step = [](Menu& m, MenuHost&, int step, bool) {
       // Wraps whatever the caller asked for, so the list can be cycled in either direction.
       m.texture_pack_index = step_index(m.texture_pack_index, m.texture_packs.size(), step, true);
     },
     .save = [](const Menu& m, settings::Settings& s) { s.texture_pack = m.texture_pack(); },
     .reset = [](Menu& m, MenuHost&) { m.texture_pack_index = 0; },
     .locked = [](const Menu&, MenuHost&) { return opts::tex_packs_env(); },
     .pending = [](const Menu& m) { return m.texture_pack() != m.started.texture_pack; },
     .restart = true, .resets = true},
    {.id = SettingId::Widescreen, .label = "Widescreen",
     .help = "Shows more of the world on wide screens. Menus stay 4:3. Off = original 4:3 look. Needs a restart.",
     .key = key("graphics", "widescreen"),
     .value = [](const Menu& m) {
       check_index(m.widescreen_choices, m.widescreen_index, "widescreen");
       return m.widescreen_choice().value_or(std::string(LABEL_OFF_4_3));
     },
     .step = [](Menu& m, MenuHost&, int step, bool) {
       // Must be read before the index moves, because the fill-screen rule below compares against
       // the old choice.
       const bool was_on = choice_is_on(m.widescreen_choice());
       m.widescreen_index = step_index(m.widescreen_index, m.widescreen_choices.size(), step, true);
       // From here on the choice is the player's, so the save writes it instead of leaving the
       // decision to the program.
       m.widescreen_automatic = false;
       // Fill screen follows widescreen only while it still matches it. With both on, switching
       // widescreen off also switches fill screen off; if the player had turned fill screen off
       // while widescreen was on, it stays off through any change.
       if (m.fill_screen == was_on) m.fill_screen = choice_is_on(m.widescreen_choice());
     },
     .save = [](const Menu& m, settings::Settings& s) {
       // Off is saved as an explicit "0", which keeps a deliberate off distinct from the automatic
       // state.
       s.widescreen = m.widescreen_automatic ? std::string() : m.widescreen_choice().value_or("0");
     },
     // Back to the window's own decision, which the save then leaves to the program (no key).
     .reset = [](Menu& m, MenuHost&) {
       // The fill-screen reset reads this same runtime setting, so after a reset both rows start
       // from one decision.
       const opts::WidescreenSetting runtime = opts::runtime_widescreen();
       m.widescreen_index = select_widescreen(m.widescreen_choices, runtime.is_on(), runtime.aspect);
       m.widescreen_automatic = true;
     },
     .pending = [](const Menu& m) {
       // No choice, a text that does not parse and a parsed off all count as off, and then the row
       // waits only if the program started with widescreen on. When both are on, the aspect
       // decides; when both are off, a differing aspect is ignored.
       const std::optional<opts::WidescreenSetting> w =
           m.widescreen_choice() ? opts::parse_widescreen(*m.widescreen_choice()) : std::nullopt;
       if (!w || !w->is_on()) return m.started.widescreen.is_on();
       return !m.started.widescreen.is_on() || w->aspect != m.started.widescreen.aspect;
     },
     .restart = true, .resets = true},
    {.id = SettingId::FillScreen, .label = "Fill screen",
     .help = "Draws flights to the screen edges instead of with the original black bars. Needs a restart.",
     .key = key("graphics", "fill_screen"), .flag = &Menu::fill_screen,
     // Saved only where it differs from its automatic value: on exactly with a widescreen choice that is on.
     .save = [](const Menu& m, settings::Settings& s) {
       // Fill screen on with widescreen off saves true, and off with widescreen on saves false.
       // When the two agree, the field is not written.
       if (m.fill_screen != choice_is_on(m.widescreen_choice())) s.fill_screen = m.fill_screen;
     },
     .reset = [](Menu& m, MenuHost&) { m.fill_screen = opts::runtime_widescreen().is_on(); },
     .pending = [](const Menu& m) { return m.fill_screen != m.started.fill_screen; },
     .restart = true, .resets = true},
    {.id = SettingId::InfiniteLod, .label = "Infinite LOD",
     .help = "Draws every model at full detail, however far away. Off = original look. Needs a restart.",
     .key = key("graphics", "infinite_lod"), .flag = &Menu::infinite_lod,
     .pending = [](const Menu& m) { return m.infinite_lod != m.started.infinite_lod; },
     .restart = true, .resets = true},
    {.id = SettingId::InfiniteViewDistance, .label = "Infinite view distance",
     .help = "Lets you see the whole island instead of the haze about 2 km out. Can lower the frame rate, more so "
             "with split-screen. Needs a restart.",
     .key = key("graphics", "infinite_view_distance"), .flag = &Menu::infinite_view_distance,
     .pending = [](const Menu& m) { return m.infinite_view_distance != m.started.infinite_view_distance; },
     .restart = true, .resets = true},
    {.id = SettingId::FrameRate, .label = "Frame rate",
     .help = "How smoothly the game runs. Match display is best; pick 60 if the game stutters.",
     .key = key("graphics", "fps"),
     .value = [](const Menu& m) {
       // Checked even when V-Sync supplies the text, and before fps_value asks the menu for the
       // selected rate.
       check_index(m.frame_rates, m.frame_rate_index, "frame rate");
       return fps_value(m);
     },
     .step = [](Menu& m, MenuHost&, int step, bool wrap) {
       m.frame_rate_index = step_index(m.frame_rate_index, m.frame_rates.size(), step, wrap);
     },
     .save = [](const Menu& m, settings::Settings& s) { s.fps = settings::fps_text(m.frame_rate()); },
     // The key's default when the list has it (Monitor, or 60 fps on a software GPU).
     .reset = [](Menu& m, MenuHost& host) {
       // The default can be a whole number, taken as a rate in Hz, or a text to parse; a text that
       // does not parse counts as matching the monitor.
       const settings::Const& d = key_default(*key("graphics", "fps"), host.software_gpu());
       const opts::FpsSetting fps = d.kind == settings::Const::Kind::Int
                                        ? opts::FpsSetting::rate(static_cast<std::uint32_t>(d.i))
                                        : opts::parse_fps(d.text).value_or(opts::FpsSetting::monitor());
       // When the list lacks the default rate, the current selection stays.
       if (auto at = std::find(m.frame_rates.begin(), m.frame_rates.end(), fps); at != m.frame_rates.end())
         m.frame_rate_index = static_cast<std::size_t>(at - m.frame_rates.begin());
     },
     .locked = [](const Menu& m, MenuHost&) { return m.vsync; },
     .resets = true},
    {.id = SettingId::VSync, .label = "V-Sync",
     .help = "Paces frames to your display: removes stutter and tearing, adds a little input delay.",
     .key = key("graphics", "vsync"), .flag = &Menu::vsync, .resets = true},
    {.id = SettingId::DisplayMode, .label = "Display mode",
     .help = "Window or fullscreen. F11 or Alt+Enter also switches.",
     .key = key("graphics", "display_mode"),
     .value = [](const Menu& m) {
       check_index(m.display_modes, m.display_mode_index, "display mode");
       return std::string(display_mode_text(m.display_mode()));
     },
     .step = [](Menu& m, MenuHost&, int step, bool wrap) {
       m.display_mode_index = step_index(m.display_mode_index, m.display_modes.size(), step, wrap);
       // Set even when the step stopped at an end and the index did not move. Unlike the reset, a
       // step does not ask for the mode to be applied.
       m.display_mode_chosen = true;
     },
     .save = [](const Menu& m, settings::Settings& s) { s.display_mode = std::string(opts::text(m.display_mode())); },
     // The first entry, a window, applied at once.
     .reset = [](Menu& m, MenuHost&) {
       m.display_mode_index = 0;
       m.display_mode_chosen = true;
       m.apply_display_mode = true;
     },
     .pending = [](const Menu& m) { return m.display_mode() != m.applied_display_mode; },
     .resets = true},
    {.id = SettingId::Resolution, .label = "Resolution",
     .help = "Screen resolution in exclusive fullscreen. Confirm to try it: it switches back after 10 s unless you "
             "keep it.",
     .key = key("graphics", "fullscreen_resolution"),
     .value = [](const Menu& m) {
       check_index(m.display_modes, m.display_mode_index, "display mode");
       check_index(m.resolutions, m.resolution_index, "resolution");
       // Outside exclusive fullscreen the text explains why the row is locked; the selected
       // resolution stays in the index.
       return m.display_mode() == opts::DisplayMode::Exclusive ? resolution_label(m.resolution(), m.desktop_label)
                                                               : "Only for exclusive fullscreen";
     },
     .step = [](Menu& m, MenuHost&, int step, bool wrap) {
       m.resolution_index = step_index(m.resolution_index, m.resolutions.size(), step, wrap);
       m.resolution_chosen = true;
     },
     // Left alone, the row keeps the window's resolution, also one the monitor does not list.
     .save = [](const Menu& m, settings::Settings& s) {
       const ResolutionChoice& r = m.resolution_to_save();
       // A width of 1920, height of 1080 and refresh rate of 60 are written as 1920x1080@60, or
       // 1920x1080 when the choice has no rate. Desktop writes nothing and leaves the field as it
       // was.
       switch (r.tag) {
         case ResolutionChoice::Tag::SizeAt:
           s.fullscreen_resolution = fmt::format("{}x{}@{}", r.width, r.height, r.refresh_hz);
           break;
         case ResolutionChoice::Tag::Size: s.fullscreen_resolution = fmt::format("{}x{}", r.width, r.height); break;
         case ResolutionChoice::Tag::Desktop: break;
       }
     },
     // The first entry: the desktop's own mode.
     .reset = [](Menu& m, MenuHost&) {
       m.resolution_index = 0;
       // Counts as a choice, so `pending` can report the return to the desktop mode as waiting.
       m.resolution_chosen = true;
     },
     .locked = [](const Menu& m, MenuHost&) { return m.display_mode() != opts::DisplayMode::Exclusive; },
     // Only a choice waits: a resolution the monitor does not list is shown as Desktop, which the
     // player did not choose.
     .pending = [](const Menu& m) { return m.resolution_chosen && m.resolution_waits(m.resolution()); },
     .resets = true},
    {.id = SettingId::Volume, .label = "Volume", .help = "Music and sound effects.",
     .key = key("graphics", "volume"), .number = &Menu::volume, .unit = 100,
     .value = [](const Menu& m) { return m.volume == 0 ? std::string("Muted") : fmt::format("{}%", m.volume / 10); },
     .then = [](Menu& m, MenuHost&) {
       // A step right leaves a working value above the range unchanged, so the limit of 1000
       // thousandths is applied here, where the volume goes to the audio side.
       audio::VOLUME.store(std::min<std::uint32_t>(m.volume, 1000), std::memory_order_relaxed);
     }},
    {.id = SettingId::HudDrift, .label = "HUD drift",
     .help = "Slowly moves the flight HUD a few pixels so an OLED screen wears evenly. Leave off on other screens.",
     .key = key("oled", "drift"), .flag = &Menu::hud_drift, .resets = true},
    {.id = SettingId::HudBrightness, .label = "HUD brightness",
     .help = "Dims the flight HUD so an OLED screen wears less. Full brightness is the original look.",
     .key = key("oled", "brightness"),
     .value = [](const Menu& m) { return fmt::format("{}%", percent(m.hud_brightness)); },
     // Right: full brightness; left: the dimmest (the ends of the key's range).
     .step = [](Menu& m, MenuHost&, int step, bool) {
       const settings::Range r = key("oled", "brightness")->range;
       // The max and min keep a value already beyond the range: if `hi` is 1.0, a brightness of
       // 1.2 stays at 1.2 on a step right instead of dropping. Stepping left from there goes
       // straight to `lo`.
       m.hud_brightness = step > 0 ? std::max(r.hi, m.hud_brightness) : std::min(r.lo, m.hud_brightness);
     },
     .save = [](const Menu& m, settings::Settings& s) { s.brightness = m.hud_brightness; },
     .reset = [](Menu& m, MenuHost&) { m.hud_brightness = static_cast<float>(key("oled", "brightness")->dflt.f); },
     .resets = true},
    {.id = SettingId::FpsCounter, .label = "FPS counter",
     .help = "A small frame-rate counter in the corner of the screen.",
     .key = key("graphics", "show_fps"), .perf_flag = &opts::PerfOverlayConfig::shown},
    {.id = SettingId::PauseInBackground, .label = "Pause when in the background",
     .help = "Pauses the game when you switch to another window or your last controller disconnects.",
     .key = key("ui", "pause_in_background"), .flag = &Menu::pause_in_background},
    {.id = SettingId::Switch2, .label = "Switch 2 controllers (Bluetooth)",
     .help = "Play with Switch 2 Joy-Con or a Pro Controller 2 over Bluetooth. Experimental: may not work with every "
             "PC.",
     .key = key("input.ble", "enabled"), .flag = &Menu::switch2,
     .then = [](Menu& m, MenuHost& host) { host.set_ble_enabled(m.switch2); },
     .locked = [](const Menu&, MenuHost& host) { return host.ble_forced_by().has_value(); },
     .suffix = "(experimental)"},
    {.id = SettingId::SplitScreen, .label = "Split-screen (2 players)",
     .help = "Two players on one screen (also on the main menu). Switched during a test, it applies after the test.",
     .key = key("splitscreen", "enabled"), .flag = &Menu::split_screen,
     .then = [](Menu& m, MenuHost& host) {
       // `then` runs after the flag has been toggled, so this passes the new value on.
       split_override(host, SPLIT_ENABLED, m.split_screen, &kelo_game::dylib::GameModule::split_req);
     }},
    {.id = SettingId::PlayerTwo, .label = "Player 2 controller",
     .help = "Which controller player 2 uses. Everything else is player 1.",
     .key = key("splitscreen", "p2_input"),
     .value = [](const Menu& m) {
       check_index(m.p2_sources, m.p2_index, "player 2 source");
       return m.p2_sources[m.p2_index].name;
     },
     .step = [](Menu& m, MenuHost&, int step, bool wrap) {
       // The entry's position is only a working value: the save and `then` both go through the
       // selected entry's input, not the index.
       m.p2_index = step_index(m.p2_index, m.p2_sources.size(), step, wrap);
     },
     .save = [](const Menu& m, settings::Settings& s) { s.p2_input = p2_input_text(m.p2_sources.at(m.p2_index).input); },
     .then = [](Menu& m, MenuHost&) { input::set_configured_p2_input(m.p2_sources[m.p2_index].input); },
     .locked = [](const Menu& m, MenuHost&) { return !m.split_screen; }},
    {.id = SettingId::PilotsCollide, .label = "Pilots collide",
     .help = "On: the two pilots can crash into each other. Applies from the next test.",
     .key = key("splitscreen", "collisions"), .flag = &Menu::pilots_collide,
     .then = [](Menu& m, MenuHost& host) {
       split_override(host, SPLIT_COLLIDE, m.pilots_collide, &kelo_game::dylib::GameModule::split_collide);
     },
     .locked = [](const Menu& m, MenuHost&) { return !m.split_screen; }},
    {.id = SettingId::ShareBestScore, .label = "Share best score",
     .help = "On: when player 2 scores more, player 2's run is saved to player 1's file (only player 1's file is "
             "saved).",
     .key = key("splitscreen", "share_scores"), .flag = &Menu::share_best_score,
     .then = [](Menu& m, MenuHost& host) {
       split_override(host, SPLIT_SHARE, m.share_best_score, &kelo_game::dylib::GameModule::split_share);
     },
     .locked = [](const Menu& m, MenuHost&) { return !m.split_screen; }},
    {.id = SettingId::SplitLayout, .label = "Split layout",
     .help = "Player 1 on top or on the left. Side by side suits a wide screen. Applies from the next test.",
     .key = key("splitscreen", "layout"), .flag = &Menu::split_left_right, .on = "Side by side", .off = "Top / bottom",
     .word_on = "left_right", .word_off = "top_bottom",
     .then = [](Menu& m, MenuHost& host) {
       // Side by side is the set state, so it stores 2 in the override and 1 in the module's
       // global; top / bottom stores 1 and 0.
       split_override(host, SPLIT_LAYOUT, m.split_left_right, &kelo_game::dylib::GameModule::split_layout);
     },
     .locked = [](const Menu& m, MenuHost&) { return !m.split_screen; }},
};
// clang-format on

// The table has one row per setting, in number order, and every row has a value, a step and a
// save: a generic flag or number (with its key), or rules of its own.
constexpr bool rows_complete() {
  // Runs at compile time through the static_assert below, so the functions that use the table can
  // rely on these rules without testing them again.
  if (std::size(ROWS) != SETTING_COUNT) return false;
  for (std::size_t i = 0; i < std::size(ROWS); ++i) {
    const SettingRow& r = ROWS[i];
    // The three tests add up as 0 or 1 each, so a generic row has exactly one of the three fields.
    // A row with two of them is not generic and must bring its own value, step and save.
    const bool generic = (r.flag != nullptr) + (r.perf_flag != nullptr) + (r.number != nullptr) == 1;
    // Each id must equal its position, which is what lets setting_row index the table directly.
    if (static_cast<std::size_t>(r.id) != i || r.label.empty() || r.help.empty() || r.key == nullptr) return false;
    if (!generic && (!r.value || !r.step || !r.save)) return false;
    // step_grid divides by the unit, so zero is ruled out, and the bounds come from the key's
    // range, so the key must be a number.
    if (r.number && (r.unit == 0 || r.key->type != settings::Type::Number)) return false;
    // Without the second word, a cleared flag would be saved as an empty text.
    if (!r.word_on.empty() && r.word_off.empty()) return false;
    // restart_row_changed calls `pending` on restart rows without a null test.
    if (r.restart && !r.pending) return false;
  }
  return true;
}
static_assert(rows_complete(), "every SettingId needs its row, in number order, with a value, a step and a save");

// This order is the order in which restart_changes returns the labels. Each id listed needs a
// `pending` rule, because that function calls it untested. Display mode and resolution belong here
// too, although they are not marked as restart rows.
constexpr SettingId PENDING_ORDER[] = {
    SettingId::AntiAliasing, SettingId::Widescreen,           SettingId::FillScreen,  SettingId::TexturePack,
    SettingId::InfiniteLod,  SettingId::InfiniteViewDistance, SettingId::DisplayMode, SettingId::Resolution,
};

constexpr bool pending_listed() {
  // Checks one direction only: a row with `pending` must be listed. That a listed row has
  // `pending` is left to whoever edits the list.
  for (const SettingRow& r : ROWS)
    if (r.pending && std::find(std::begin(PENDING_ORDER), std::end(PENDING_ORDER), r.id) == std::end(PENDING_ORDER))
      return false;
  return true;
}
static_assert(pending_listed(), "a row that waits for a restart needs its place in the restart list");

std::string value_text(const Menu& m, const SettingRow& r) {
  // The row's own rule comes first, then number, then flag. The flag branch must stay last, since
  // flag_of expects one of its two pointers to be set.
  if (r.value) return r.value(m);
  // Thousandths to whole percent by integer division, so 255 shows as 25%.
  if (r.number) return fmt::format("{}%", m.*r.number / 10);
  return std::string(flag_of(m, r) ? r.on : r.off);
}

}  // namespace

const SettingRow& setting_row(SettingId id) {
  const auto i = static_cast<std::size_t>(id);
  // Guards against an id cast from an out-of-range number; valid ids match their table position.
  if (i >= std::size(ROWS)) kelo::panic(fmt::format("menu: no setting row {}", i));
  return ROWS[i];
}

std::span<const SettingId> pending_order() { return PENDING_ORDER; }

void save_rows(const Menu& m, settings::Settings& s) {
  for (const SettingRow& r : ROWS) {
    // Locked rows are saved like the others. The generic branches turn the working value into the
    // exact type set_field looks for: 700 thousandths become the float 0.7, and the words become a
    // std::string.
    if (r.save) r.save(m, s);
    else if (r.number) set_field(*r.key, s, static_cast<float>(m.*r.number) / 1000.0f);
    else if (!r.word_on.empty()) set_field(*r.key, s, std::string(flag_of(m, r) ? r.word_on : r.word_off));
    else set_field(*r.key, s, flag_of(m, r));
  }
}

// Changes working values only and does not run a row's `then`, nor does it ask whether the row is
// locked. A row that acts at once would have to apply its default in its own `reset`.
void reset_rows(Menu& m, MenuHost& host) {
  for (const SettingRow& r : ROWS) {
    // A row marked `resets` that has neither a flag nor a number must bring its own `reset`, or
    // the generic code below would reach flag_of with no flag to return.
    if (!r.resets) continue;
    if (r.reset) {
      r.reset(m, host);
      continue;
    }
    const settings::Const& d = key_default(*r.key, host.software_gpu());
    // A default of 0.7 becomes 700. For a flag saved as words, the default text is compared with
    // `word_on`, and any other text clears the flag.
    if (r.number) m.*r.number = static_cast<std::uint32_t>(std::lround(d.f * 1000.0));
    else if (!r.word_on.empty()) flag_of(m, r) = d.text == r.word_on;
    else flag_of(m, r) = d.b;
  }
}

// ---- the Menu's operations on its setting rows ----

bool Menu::locked(MenuHost& host, SettingId id) const {
  // A row without a rule is never locked. The host is passed along because some locks depend on
  // its state and not on the menu's.
  const SettingRow& r = setting_row(id);
  return r.locked && r.locked(*this, host);
}

bool Menu::restart_row_changed(SettingId id) const {
  const SettingRow& r = setting_row(id);
  // Testing `restart` first keeps rows without a `pending` rule from being called through a null
  // pointer. It also leaves out display mode and resolution, which can be pending without being
  // restart rows.
  return r.restart && r.pending(*this);
}

std::vector<std::string_view> Menu::restart_changes() const {
  std::vector<std::string_view> out;
  // The labels are views of the string literals in the static table, so they stay valid after the
  // menu is gone.
  for (SettingId id : PENDING_ORDER)
    if (const SettingRow& r = setting_row(id); r.pending(*this)) out.push_back(r.label);
  return out;
}

RowText Menu::row_text(SettingId id) const {
  const SettingRow& r = setting_row(id);
  return {value_text(*this, r), r.label, r.suffix};
}

void Menu::change_value(MenuHost& host, int step, bool wrap) {
  // The selection is checked against a freshly built list; an index past its end, or a row that is
  // not a setting, makes the call do nothing.
  const std::vector<MenuRow> list = rows();
  if (selected >= list.size() || list[selected].kind != Kind::Setting) return;
  const SettingRow& r = setting_row(list[selected].setting_id());
  // Tested before anything changes, so a locked row neither steps nor runs its `then`.
  if (locked(host, r.id)) return;
  const MenuRow row = list[selected];
  if (r.step) {
    r.step(*this, host, step, wrap);
  } else if (r.number) {
    const auto [lo, hi] = bounds(r);
    // `step_grid` works in thousandths here, the unit in which both the working value and the
    // converted bounds are held.
    this->*r.number = step_grid(this->*r.number, lo, hi, r.unit, step, wrap);
  } else {
    // A flag has two states, so either direction toggles it and neither the size of the step nor
    // `wrap` matters.
    flag_of(*this, r) = !flag_of(*this, r);
  }
  // Must follow the change, as the rules read the new value from the menu. It also runs when the
  // step stopped at an end and changed nothing.
  if (r.then) r.then(*this, host);
  // Passes on the row as it was before the step, once the step and `then` have both finished with
  // the menu's state.
  keep_selected(row);
}

}  // namespace zephlyn::menu
