// Applying a SettingsEdit to the kelo.toml table, and the text the file gets.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include <fmt/format.h>

#include "zephlyn/settings/edit.h"
#include "zephlyn/settings/internal.h"
#include "zephlyn/settings/sort.h"

namespace zephlyn::settings {
namespace {

// The first default key or button of each binding slot, in slot-table order; "" for none.
constexpr std::pair<std::string_view, std::string_view> KEYBOARD_DEFAULTS[] = {
    {"A", "Space"},         {"B", "ShiftLeft"},    {"Z", "KeyZ"},        {"L", "KeyQ"},
    {"R", "KeyE"},          {"START", "Enter"},    {"C_UP", "KeyI"},     {"C_DOWN", "KeyK"},
    {"C_LEFT", "KeyJ"},     {"C_RIGHT", "KeyL"},   {"UP", "KeyT"},       {"DOWN", "KeyG"},
    {"LEFT", "KeyF"},       {"RIGHT", "KeyH"},     {"STICK_UP", "KeyW"}, {"STICK_DOWN", "KeyS"},
    {"STICK_LEFT", "KeyA"}, {"STICK_RIGHT", "KeyD"}};
constexpr std::pair<std::string_view, std::string_view> GAMEPAD_DEFAULTS[] = {
    {"A", "South"},        {"B", "West"},          {"Z", "LeftTrigger2"}, {"L", "LeftTrigger"},
    {"R", "RightTrigger"}, {"START", "Start"},     {"C_UP", "North"},     {"UP", ""},
    {"DOWN", ""},          {"LEFT", ""},           {"RIGHT", ""},         {"STICK_UP", "DPadUp"},
    {"STICK_DOWN", "DPadDown"}, {"STICK_LEFT", "DPadLeft"}, {"STICK_RIGHT", "DPadRight"}};

template <size_t N>
std::vector<std::pair<std::string, std::string>> first_defaults(
    const std::pair<std::string_view, std::string_view> (&slots)[N]) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [slot, name] : slots)
    if (!name.empty()) out.emplace_back(slot, name);
  return out;
}

BindingMap to_map(std::vector<std::pair<std::string, std::string>> pairs) {
  sort_binding_entries(pairs);
  BindingMap m;
  for (auto& [k, v] : pairs) m.insert_or_assign(std::move(k), std::move(v));
  return m;
}

void insert_scalar(toml::table& t, std::string_view key, const Scalar& v) {
  std::visit([&](const auto& x) { t.insert_or_assign(key, x); }, v);
}

// Sets a key against its default: equal to the default removes the key, else it is written.
void set_key(toml::table& t, std::string_view table, std::string_view key, const Scalar& v, bool sw) {
  if (std::optional<Scalar> d = default_value(table, key, sw); d && *d == v) {
    t.erase(key);
    return;
  }
  insert_scalar(t, key, v);
}

// The table under `key` of `parent`, inserted empty when missing; another kind is the save's error.
kelo::Result<toml::table*> table_in(toml::table& parent, std::string_view key, std::string_view name) {
  if (toml::node* n = parent.get(key)) {
    if (toml::table* t = n->as_table()) return t;
    return kelo::unexpected(fmt::format("[{}] is not a table in kelo.toml; not saved", name));
  }
  return parent.insert_or_assign(key, toml::table{}).first->second.as_table();
}

Scalar f3(float v) { return round_decimals(v, 3); }

kelo::Status graphics(toml::table& doc, const SettingsEdit& e, bool sw) {
  auto g = table_in(doc, "graphics", "graphics");
  if (!g) return kelo::unexpected(g.error());
  toml::table& t = **g;
  auto set = [&](std::string_view key, const Scalar& v) { set_key(t, "graphics", key, v, sw); };
  if (e.msaa) set("msaa", std::int64_t(*e.msaa));
  if (e.scale) set("scale", f3(*e.scale));
  if (e.scale_filter) set("scale_filter", *e.scale_filter);
  if (e.filter) set("filter", *e.filter);
  if (e.widescreen && !e.widescreen->empty()) set("widescreen", *e.widescreen);
  if (e.fps) set("fps", fps_value(*e.fps));
  if (e.volume) set("volume", f3(*e.volume));
  if (e.vsync) set("vsync", *e.vsync);
  if (e.infinite_lod) set("infinite_lod", *e.infinite_lod);
  if (e.infinite_view_distance) set("infinite_view_distance", *e.infinite_view_distance);
  if (e.display_mode) set("display_mode", *e.display_mode);
  if (e.fill_screen.is_set()) set("fill_screen", e.fill_screen.value());
  if (e.texture_pack.is_set()) set("texture_pack", e.texture_pack.value());
  if (e.fullscreen_resolution.is_set()) set("fullscreen_resolution", e.fullscreen_resolution.value());
  if (e.show_fps) set("show_fps", *e.show_fps);
  if (e.fill_screen.is_remove()) t.erase("fill_screen");
  if (e.texture_pack.is_remove()) t.erase("texture_pack");
  if (e.widescreen && e.widescreen->empty()) t.erase("widescreen");
  if (e.fullscreen_resolution.is_remove()) t.erase("fullscreen_resolution");
  return {};
}

kelo::Status ui(toml::table& doc, const SettingsEdit& e) {
  if (!e.pause_in_background) return {};
  auto u = table_in(doc, "ui", "ui");
  if (!u) return kelo::unexpected(u.error());
  // The default (true) is held here: it is not in the default table.
  if (*e.pause_in_background) (*u)->erase("pause_in_background");
  else (*u)->insert_or_assign("pause_in_background", false);
  return {};
}

kelo::Status oled(toml::table& doc, const SettingsEdit& e, bool sw) {
  if (!e.drift && !e.brightness) return {};
  auto o = table_in(doc, "oled", "oled");
  if (!o) return kelo::unexpected(o.error());
  if (e.drift) set_key(**o, "oled", "drift", *e.drift, sw);
  if (e.brightness) set_key(**o, "oled", "brightness", f3(*e.brightness), sw);
  return {};
}

kelo::Status splitscreen(toml::table& doc, const SettingsEdit& e, bool sw) {
  if (!e.split_enabled && !e.p2_input && !e.collisions && !e.share_scores && !e.layout) return {};
  auto s = table_in(doc, "splitscreen", "splitscreen");
  if (!s) return kelo::unexpected(s.error());
  toml::table& t = **s;
  if (e.split_enabled) set_key(t, "splitscreen", "enabled", *e.split_enabled, sw);
  if (e.p2_input) set_key(t, "splitscreen", "p2_input", *e.p2_input, sw);
  if (e.collisions) set_key(t, "splitscreen", "collisions", *e.collisions, sw);
  if (e.share_scores) set_key(t, "splitscreen", "share_scores", *e.share_scores, sw);
  if (e.layout) set_key(t, "splitscreen", "layout", *e.layout, sw);
  return {};
}

kelo::Status perf(toml::table& doc, const SettingsEdit& e, bool sw) {
  if (!e.perf) return {};
  auto p = table_in(doc, "perf", "perf");
  if (!p) return kelo::unexpected(p.error());
  toml::table& t = **p;
  const PerfEdit& r = *e.perf;
  set_key(t, "perf", "frametime", r.frametime, sw);
  set_key(t, "perf", "graph", r.graph, sw);
  set_key(t, "perf", "lows", r.lows, sw);
  set_key(t, "perf", "cpu", r.cpu, sw);
  set_key(t, "perf", "gpu", r.gpu, sw);
  set_key(t, "perf", "corner", std::string(perf_corner_name(r.corner)), sw);
  if (r.pos) {
    toml::array xy;
    xy.push_back(round_decimals(r.pos->first, 4));
    xy.push_back(round_decimals(r.pos->second, 4));
    t.insert_or_assign("pos", std::move(xy));
  } else {
    t.erase("pos");
  }
  if (t.empty()) doc.erase("perf");
  return {};
}

void bindings(toml::table& input, std::string_view key, const BindingMap& map, const BindingMap& defaults) {
  if (map.empty() || map == defaults) {
    input.erase(key);
    return;
  }
  std::vector<std::pair<std::string, std::string>> entries(map.begin(), map.end());
  sort_named_entries(entries);
  toml::table t;
  for (auto& [slot, text] : entries) t.insert_or_assign(slot, std::move(text));
  input.insert_or_assign(key, std::move(t));
}

kelo::Status input(toml::table& doc, const SettingsEdit& e) {
  if (!e.keyboard && !e.gamepad) return {};
  auto in = table_in(doc, "input", "input");
  if (!in) return kelo::unexpected(in.error());
  if (e.keyboard) bindings(**in, "keyboard", *e.keyboard, default_keyboard_map());
  if (e.gamepad) bindings(**in, "gamepad", *e.gamepad, default_gamepad_map());
  return {};
}

kelo::Status ble(toml::table& doc, const SettingsEdit& e) {
  if (!e.ble_enabled) return {};
  toml::table* in = nullptr;
  toml::table* b = nullptr;
  if (!*e.ble_enabled) {
    // Removing the default: no table is created for it.
    toml::node* n = doc.get("input");
    if (!n) return {};
    in = n->as_table();
    if (!in) return kelo::unexpected("[input] is not a table in kelo.toml; not saved");
    toml::node* bn = in->get("ble");
    if (!bn) return {};
    b = bn->as_table();
    if (!b) return kelo::unexpected("[input.ble] is not a table in kelo.toml; not saved");
    b->erase("enabled");
  } else {
    auto i = table_in(doc, "input", "input");
    if (!i) return kelo::unexpected(i.error());
    in = *i;
    auto bt = table_in(*in, "ble", "input.ble");
    if (!bt) return kelo::unexpected(bt.error());
    b = *bt;
    b->insert_or_assign("enabled", true);
  }
  if (b->empty()) in->erase("ble");
  return {};
}

}  // namespace

std::optional<Scalar> default_value(std::string_view table, std::string_view key, bool sw) {
  using S = std::optional<Scalar>;
  if (table == "graphics") {
    // The text of fps_text for "monitor", or for 60 Hz on a software GPU, converted like a written fps.
    if (key == "fps") return sw ? fps_value("60") : Scalar(std::string("monitor"));
    if (key == "msaa") return Scalar(std::int64_t(1));
    if (key == "scale") return Scalar(sw ? 0.75 : 1.0);
    if (key == "filter") return Scalar(std::string("bilinear"));
    if (key == "scale_filter") return Scalar(std::string("linear"));
    if (key == "display_mode") return Scalar(std::string("windowed"));
    if (key == "volume") return Scalar(1.0);
    if (key == "vsync" || key == "show_fps" || key == "infinite_lod" || key == "infinite_view_distance")
      return Scalar(false);
    return S();
  }
  if (table == "perf") return key == "corner" ? Scalar(std::string("top_right")) : Scalar(false);
  if (table == "oled") {
    if (key == "drift") return Scalar(false);
    if (key == "brightness") return Scalar(1.0);
    return S();
  }
  if (table == "splitscreen") {
    if (key == "layout") return Scalar(std::string("top_bottom"));
    if (key == "p2_input") return Scalar(std::string("gamepad"));
    if (key == "enabled" || key == "collisions" || key == "share_scores") return Scalar(false);
    return S();
  }
  if (table == "input.ble" && key == "enabled") return Scalar(false);
  return S();
}

std::vector<std::pair<std::string, std::string>> default_keyboard_bindings() {
  return first_defaults(KEYBOARD_DEFAULTS);
}
std::vector<std::pair<std::string, std::string>> default_gamepad_bindings() { return first_defaults(GAMEPAD_DEFAULTS); }
BindingMap default_keyboard_map() { return to_map(default_keyboard_bindings()); }
BindingMap default_gamepad_map() { return to_map(default_gamepad_bindings()); }

Scalar fps_value(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool ok = !digits.empty();
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  if (ok) {
    std::int64_t v = 0;
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    auto r = std::from_chars(begin, text.data() + text.size(), v);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return v;
  }
  return std::string(text);
}

double round_decimals(float v, int decimals) {
  const double p = std::pow(10.0, decimals);
  return std::round(static_cast<double>(v) * p) / p;
}

kelo::Status update_document(toml::table& doc, const SettingsEdit& edit, bool software_gpu) {
  if (auto s = graphics(doc, edit, software_gpu); !s) return s;
  if (auto s = ui(doc, edit); !s) return s;
  if (auto s = oled(doc, edit, software_gpu); !s) return s;
  if (auto s = splitscreen(doc, edit, software_gpu); !s) return s;
  if (auto s = perf(doc, edit, software_gpu); !s) return s;
  if (auto s = input(doc, edit); !s) return s;
  if (auto s = ble(doc, edit); !s) return s;
  return {};
}

kelo::Result<std::string> serialize(const toml::table& doc) {
  std::ostringstream out;
  out << toml::toml_formatter(doc, toml::format_flags::allow_unicode_strings);
  std::string text = std::move(out).str();
  if (!text.empty() && text.back() != '\n') text += '\n';
  // The file must read back as the same table, or it would be lost at the next start.
  if (!valid_utf8(text)) return kelo::unexpected("the settings hold text that is not valid UTF-8");
  try {
    if (!same_value(toml::parse(text), doc)) return kelo::unexpected("the serialised settings do not read back the same");
  } catch (const toml::parse_error& e) {
    return kelo::unexpected(fmt::format("the serialised settings do not read back ({})", parse_error_text(e)));
  }
  return text;
}

KeyEdit<std::string> text_eq(const KeyEdit<std::string>& now, const KeyEdit<std::string>& before) {
  return now == before ? KeyEdit<std::string>::leave() : now;
}

std::optional<BindingMap> map_eq(const std::optional<BindingMap>& now, const std::optional<BindingMap>& before) {
  if (now.has_value() == before.has_value() && (!now || *now == *before)) return std::nullopt;
  return now;
}

}  // namespace zephlyn::settings

namespace zephlyn {
namespace {

struct LowerRow {
  char32_t cp;
  char32_t to[3];
};
constexpr LowerRow LOWER[] = {
#include "zephlyn/settings/lowercase_table.inc"
};

void append_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string lowercase_first(std::string_view text) {
  if (text.empty()) return {};
  const auto b0 = static_cast<unsigned char>(text[0]);
  size_t n = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || n > text.size()) return std::string(text);
  char32_t cp = n == 1 ? b0 : (b0 & (0x7F >> n));
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if ((b & 0xC0) != 0x80) return std::string(text);
    cp = (cp << 6) | (b & 0x3F);
  }
  const LowerRow* row = std::lower_bound(std::begin(LOWER), std::end(LOWER), cp,
                                         [](const LowerRow& r, char32_t c) { return r.cp < c; });
  if (row == std::end(LOWER) || row->cp != cp) return std::string(text);
  std::string out;
  for (char32_t c : row->to)
    if (c) append_utf8(out, c);
  out.append(text.substr(n));
  return out;
}

}  // namespace zephlyn
