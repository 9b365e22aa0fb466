// Building `Settings` from a parsed kelo.toml: the rows of the key table (keys.h) in order, and the
// readers of the keys that need their own.
#include <fmt/format.h>

#include "zephlyn/settings/internal.h"
#include "zephlyn/settings/run_keys.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/settings/toml_text.h"

namespace zephlyn::settings {
namespace {

std::string full(std::string_view table, std::string_view key) { return fmt::format("{}.{}", table, key); }

// Copies the text entries of one binding table into `map`. An entry of another type is warned
// about and skipped alone, so the other bindings still load. The warning names the full path, such
// as "input.keyboard.slot".
void read_bindings(const KeyReader& r, const toml::table& input, std::string_view key, std::string_view hint,
                   std::unordered_map<std::string, std::string>& map) {
  const toml::node* v = input.get(key);
  if (!v) return;
  const std::string table_key = full("input", key);
  const toml::table* t = v->as_table();
  if (!t) {
    r.warn(table_key, *v, hint);
    return;
  }
  for (auto&& [slot, name] : *t) {
    if (auto s = name.as_string()) map.emplace(std::string(slot.str()), s->get());
    else r.warn(full(table_key, slot.str()), name, "must be a name in quotes");
  }
}

}  // namespace

// Fills the fields from the default column of KEYS, so a reader below can simply return on a
// missing key and leave the default standing.
Settings::Settings() { apply_defaults<Settings, SettingsEdit>(KEYS, *this); }

// Takes the number as an integer, a float or a text, so 4, 4.0 and " 4 " all give 4. Any other
// type leaves `n` empty and ends in the warning, with the default kept.
void read_msaa(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint) {
  const toml::node* v = t.get("msaa");
  if (!v) return;
  std::optional<std::uint64_t> n;
  if (auto i = v->as_integer()) {
    if (i->get() >= 0) n = static_cast<std::uint64_t>(i->get());
  } else if (auto f = v->as_floating_point()) {
    const double d = f->get();
    // Compared before the cast, which would turn 4.5 into 4 and is undefined for NaN or values out
    // of range.
    if (d == 1.0 || d == 4.0 || d == 8.0) n = static_cast<std::uint64_t>(d);
  } else if (auto text = v->as_string()) {
    n = parse_unsigned(trim(text->get()));
  }
  if (n && (*n == 1 || *n == 4 || *n == 8)) s.msaa = static_cast<std::uint32_t>(*n);
  else r.warn("graphics.msaa", *v, hint);
}

// Stores the trimmed name, so " hd " becomes "hd". A blank text counts as unset and gives no
// warning.
void read_texture_pack(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint) {
  std::optional<std::string> written = text_value(t, "texture_pack", "graphics.texture_pack", r.ignored, r.out);
  if (!written) return;
  const std::string_view name = trim(*written);
  if (name.empty()) return;
  // A NUL would end the name early for the system, which would open another folder.
  const bool nul = name.find('\0') != std::string_view::npos;
  // Keeps the name to a single folder: separators, a drive colon, and the names for the current
  // and parent folder are refused.
  const bool ok = !nul && name.find_first_of("/\\:") == std::string_view::npos && name != "." && name != "..";
  if (ok) s.texture_pack = std::string(name);
  // A NUL is shown in the file's notation ("\u0000"), never raw.
  else if (nul) r.warn("graphics.texture_pack", *t.get("texture_pack"), hint);
  else r.warn_text("graphics.texture_pack", *written, hint);
}

void read_keyboard(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint) {
  read_bindings(r, t, "keyboard", hint, s.keyboard);
}
void read_gamepad(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint) {
  read_bindings(r, t, "gamepad", hint, s.gamepad);
}

void read_perf_pos(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint) {
  if (const toml::node* v = t.get("pos")) {
    // Assigned before the test, so a refused value leaves the position unset.
    s.pos = float_pair(*v, 0.0f, 1.0f);
    if (!s.pos) r.warn("perf.pos", *v, hint);
  }
}

void read_touch_offsets(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint) {
  for (auto&& [key, v] : t) {
    // `hidden` has a row of its own as a flag; read as an offset pair it would draw a false
    // warning.
    if (key.str() == "hidden") continue;
    if (std::optional<std::pair<float, float>> p = float_pair(v, -1.0f, 1.0f))
      s.touch_offsets.push_back({std::string(key.str()), p->first, p->second});
    else r.warn(full("touch", key.str()), v, hint);
  }
}

// The value is checked before the name, so an entry wrong in both gets one warning, about its
// value.
void read_hud_offsets(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint) {
  for (auto&& [key, v] : t) {
    std::optional<std::pair<float, float>> p = float_pair(v, -320.0f, 320.0f);
    if (!p) {
      r.warn(full("hud", key.str()), v, hint);
      continue;
    }
    if (!is_hud_element(key.str())) {
      r.warn(full("hud", key.str()), v, "unknown element");
      continue;
    }
    s.hud_offsets.push_back({std::string(key.str()), p->first, p->second});
  }
}

Settings from_table(const toml::table& root, const LineSink& out) {
  Settings s;
  load_keys<Settings, SettingsEdit>(root, KEYS, s, out);
  return s;
}

// Text that is not UTF-8 or not valid TOML gives up the whole file and returns plain defaults
// after one line to `out`. Once the text parses, a refused value costs only its own key or entry.
Settings from_text(std::string_view text, const LineSink& out) {
  if (!valid_utf8(text)) {
    out(fmt::format("[config] can't read kelo.toml ({}); using defaults", NOT_UTF8));
    return Settings{};
  }
  try {
    toml::table root = parse_toml(text);
    return from_table(root, out);
  } catch (const toml::parse_error& e) {
    out(fmt::format("[config] kelo.toml: {}; using defaults", parse_error_text(e)));
    return Settings{};
  }
}

}  // namespace zephlyn::settings
