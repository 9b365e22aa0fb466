// Building `Settings` from a parsed kelo.toml: the tables in a fixed order, the keys of each table in
// the order of the model, one warning per refused key or table.
#include <cmath>

#include <fmt/format.h>

#include "zephlyn/settings/internal.h"
#include "zephlyn/settings/settings.h"

namespace zephlyn::settings {
namespace {

constexpr std::string_view TRUE_OR_FALSE = "use true or false";

bool accepts_widescreen(std::string_view text);
bool accepts_fps(std::string_view text);

class Loader {
 public:
  Loader(const toml::table& root, const LineSink& out) : root_(root), out_(out) {}

  Settings run() {
    if (const toml::table* t = table("graphics", "must be a [graphics] table")) graphics(*t);
    if (const toml::table* t = table("input", "must be an [input] table")) input(*t);
    if (const toml::table* t = table("perf", "must be a [perf] table")) perf(*t);
    if (const toml::table* t = table("splitscreen", "must be a [splitscreen] table")) splitscreen(*t);
    if (const toml::table* t = table("oled", "must be an [oled] table")) oled(*t);
    if (const toml::table* t = table("rom", "must be a [rom] table")) s_.rom_path = text(*t, "rom", "path");
    if (const toml::table* t = table("ui", "must be a [ui] table")) ui(*t);
    if (const toml::table* t = table("touch", "must be a [touch] table")) touch(*t);
    if (const toml::table* t = table("hud", "must be a [hud] table")) hud(*t);
    return std::move(s_);
  }

 private:
  // A table of the root: missing gives none silently, another kind warns with the table's hint.
  const toml::table* table(std::string_view name, std::string_view hint) {
    const toml::node* v = root_.get(name);
    if (!v) return nullptr;
    if (const toml::table* t = v->as_table()) return t;
    warn(name, *v, hint);
    return nullptr;
  }

  void warn(std::string_view full_key, const toml::node& v, std::string_view hint) {
    warn_ignored(s_.ignored_keys, full_key, v, hint, out_);
  }

  static std::string full(std::string_view table, std::string_view key) { return fmt::format("{}.{}", table, key); }

  std::optional<std::string> text(const toml::table& t, std::string_view table, std::string_view key) {
    return text_value(t, key, full(table, key), s_.ignored_keys, out_);
  }

  std::optional<std::string> checked(const toml::table& t, std::string_view table, std::string_view key,
                                     std::string_view hint, Checker checker) {
    return checked_text(t, key, full(table, key), s_.ignored_keys, hint, checker, out_);
  }

  // A boolean key: `refused` is the value of a refused key, `missing` the value of a missing one.
  template <class B>
  B flag(const toml::table& t, std::string_view table, std::string_view key, B missing, B refused) {
    const toml::node* v = t.get(key);
    if (!v) return missing;
    if (std::optional<bool> b = toml_bool(*v)) return B(*b);
    warn(full(table, key), *v, TRUE_OR_FALSE);
    return refused;
  }
  bool flag(const toml::table& t, std::string_view table, std::string_view key, bool dflt = false) {
    return flag<bool>(t, table, key, dflt, dflt);
  }
  std::optional<bool> tri(const toml::table& t, std::string_view table, std::string_view key) {
    return flag<std::optional<bool>>(t, table, key, std::nullopt, std::nullopt);
  }

  // A number key read as f32 and accepted by `ok`; `refused` is the value of a refused key.
  template <class Ok>
  std::optional<float> number(const toml::table& t, std::string_view table, std::string_view key, Ok ok,
                              std::string_view hint) {
    const toml::node* v = t.get(key);
    if (!v) return std::nullopt;
    if (std::optional<float> f = number_f32(*v); f && ok(*f)) return f;
    warn(full(table, key), *v, hint);
    return std::nullopt;
  }

  // A key read with number_text whose text the grammar must accept.
  std::optional<std::string> number_key(const toml::table& t, std::string_view key, bool (*accepts)(std::string_view),
                                        std::string_view hint) {
    const toml::node* v = t.get(key);
    if (!v) return std::nullopt;
    if (std::optional<std::string> s = number_text(*v); s && accepts(*s)) return s;
    warn(full("graphics", key), *v, hint);
    return std::nullopt;
  }

  std::optional<std::uint32_t> msaa(const toml::table& t) {
    const toml::node* v = t.get("msaa");
    if (!v) return std::nullopt;
    std::optional<std::uint64_t> n;
    if (auto i = v->as_integer()) {
      if (i->get() >= 0) n = static_cast<std::uint64_t>(i->get());
    } else if (auto f = v->as_floating_point()) {
      const double d = f->get();
      if (d == 1.0 || d == 4.0 || d == 8.0) n = static_cast<std::uint64_t>(d);
    } else if (auto s = v->as_string()) {
      n = parse_unsigned(trim(s->get()));
    }
    if (n && (*n == 1 || *n == 4 || *n == 8)) return static_cast<std::uint32_t>(*n);
    warn("graphics.msaa", *v, "use 1, 4 or 8");
    return std::nullopt;
  }

  std::optional<std::string> texture_pack(const toml::table& t) {
    std::optional<std::string> written = text(t, "graphics", "texture_pack");
    if (!written) return std::nullopt;
    const std::string_view name = trim(*written);
    if (name.empty()) return std::nullopt;
    const bool ok = name.find_first_of("/\\:") == std::string_view::npos && name != "." && name != "..";
    if (ok) return std::string(name);
    warn_ignored_text(s_.ignored_keys, "graphics.texture_pack", *written, "use a folder name from the packs folder",
                      out_);
    return std::nullopt;
  }

  void graphics(const toml::table& t) {
    s_.msaa = msaa(t);
    s_.scale = number(
        t, "graphics", "scale", [](float f) { return std::isfinite(f) && f >= 0.5f; }, "use a finite value >= 0.5");
    s_.scale_filter = checked(t, "graphics", "scale_filter", "use linear or nearest", check_scale_filter);
    s_.filter = checked(t, "graphics", "filter", "use bilinear or n64", check_texture_filter);
    s_.widescreen = number_key(t, "widescreen", accepts_widescreen, "use 0, 1, \"16:9\", \u2026");
    s_.fps = number_key(t, "fps", accepts_fps, "use \"monitor\", 30..1000 or 0 = uncapped");
    s_.vsync = flag(t, "graphics", "vsync");
    s_.fill_screen = tri(t, "graphics", "fill_screen");
    s_.texture_pack = texture_pack(t);
    s_.infinite_lod = flag(t, "graphics", "infinite_lod");
    s_.infinite_view_distance = flag(t, "graphics", "infinite_view_distance");
    s_.display_mode =
        checked(t, "graphics", "display_mode", "use windowed, borderless or exclusive", check_display_mode);
    s_.fullscreen_resolution =
        checked(t, "graphics", "fullscreen_resolution", "use WxH or WxH@Hz, no zeros", check_resolution);
    s_.linux_window = checked(t, "graphics", "linux_window", "use auto, wayland or x11", check_linux_window);
    s_.no_audio = flag(t, "graphics", "no_audio");
    s_.show_fps = flag(t, "graphics", "show_fps");
    s_.volume = number(
                    t, "graphics", "volume", [](float f) { return f >= 0.0f && f <= 1.0f; }, "use 0.0..1.0")
                    .value_or(1.0f);
  }

  void bindings(const toml::table& input, std::string_view key, std::unordered_map<std::string, std::string>& map) {
    const toml::node* v = input.get(key);
    if (!v) return;
    const std::string table_key = full("input", key);
    const toml::table* t = v->as_table();
    if (!t) {
      warn(table_key, *v, "must be a table of slot = name");
      return;
    }
    for (auto&& [slot, name] : *t) {
      if (auto s = name.as_string()) map.emplace(std::string(slot.str()), s->get());
      else warn(full(table_key, slot.str()), name, "must be a name in quotes");
    }
  }

  void input(const toml::table& t) {
    s_.settings_key = text(t, "input", "settings_key");
    s_.settings_pad_button = text(t, "input", "settings_pad_button");
    bindings(t, "keyboard", s_.keyboard);
    bindings(t, "gamepad", s_.gamepad);
    if (const toml::node* v = t.get("ble")) {
      if (const toml::table* ble = v->as_table()) s_.ble_enabled = tri(*ble, "input.ble", "enabled");
      else warn("input.ble", *v, "must be an [input.ble] table");
    }
  }

  void perf(const toml::table& t) {
    s_.frametime = perf_flag(t, "frametime", s_.ignored_keys, out_);
    s_.graph = perf_flag(t, "graph", s_.ignored_keys, out_);
    s_.lows = perf_flag(t, "lows", s_.ignored_keys, out_);
    s_.cpu = perf_flag(t, "cpu", s_.ignored_keys, out_);
    s_.gpu = perf_flag(t, "gpu", s_.ignored_keys, out_);
    if (std::optional<std::string> c =
            checked(t, "perf", "corner", "use top_left, top_right, bottom_left or bottom_right", check_perf_corner))
      s_.corner = *parse_perf_corner(*c);
    if (const toml::node* v = t.get("pos")) {
      s_.pos = float_pair(*v, 0.0f, 1.0f);
      if (!s_.pos) warn("perf.pos", *v, "use [x, y], fractions of the window between 0 and 1");
    }
  }

  void splitscreen(const toml::table& t) {
    s_.split_enabled = tri(t, "splitscreen", "enabled");
    s_.p2_input = text(t, "splitscreen", "p2_input");
    s_.collisions = tri(t, "splitscreen", "collisions");
    s_.share_scores = tri(t, "splitscreen", "share_scores");
    s_.layout = checked(t, "splitscreen", "layout", "use top_bottom or left_right", check_split_layout);
  }

  void oled(const toml::table& t) {
    s_.drift = flag(t, "oled", "drift");
    s_.brightness = number(
                        t, "oled", "brightness",
                        [](float f) { return f == 1.0f || f == 0.85f || f == 0.8f || f == 0.75f || f == 0.7f; },
                        "use 1.0, 0.85, 0.8, 0.75 or 0.7")
                        .value_or(1.0f);
  }

  void ui(const toml::table& t) {
    s_.settings_hint_shown = flag(t, "ui", "settings_hint_shown");
    s_.pause_in_background = flag(t, "ui", "pause_in_background", true);
  }

  void touch(const toml::table& t) {
    s_.touch_hidden = flag(t, "touch", "hidden");
    for (auto&& [key, v] : t) {
      if (key.str() == "hidden") continue;
      if (std::optional<std::pair<float, float>> p = float_pair(v, -1.0f, 1.0f))
        s_.touch_offsets.push_back({std::string(key.str()), p->first, p->second});
      else
        warn(full("touch", key.str()), v, "use [dx, dy], fractions of the screen between -1 and 1");
    }
  }

  void hud(const toml::table& t) {
    for (auto&& [key, v] : t) {
      std::optional<std::pair<float, float>> p = float_pair(v, -320.0f, 320.0f);
      if (!p) {
        warn(full("hud", key.str()), v, "use [dx, dy] in N64 pixels between -320 and 320");
        continue;
      }
      if (!is_hud_element(key.str())) {
        warn(full("hud", key.str()), v, "unknown element");
        continue;
      }
      s_.hud_offsets.push_back({std::string(key.str()), p->first, p->second});
    }
  }

  const toml::table& root_;
  const LineSink& out_;
  Settings s_;
};

bool accepts_widescreen(std::string_view text) { return widescreen_text_ok(text); }
bool accepts_fps(std::string_view text) { return fps_text_ok(text); }

}  // namespace

Settings from_table(const toml::table& root, const LineSink& out) { return Loader(root, out).run(); }

Settings from_text(std::string_view text, const LineSink& out) {
  if (!valid_utf8(text)) {
    out(fmt::format("[config] can't read kelo.toml ({}); using defaults", NOT_UTF8));
    return Settings{};
  }
  try {
    toml::table root = toml::parse(text);
    return from_table(root, out);
  } catch (const toml::parse_error& e) {
    out(fmt::format("[config] kelo.toml: {}; using defaults", parse_error_text(e)));
    return Settings{};
  }
}

}  // namespace zephlyn::settings
