// The key table of kelo.toml: one row per key with its table, name, type, default, check and hint,
// and the fields that hold it in `Settings` and in `SettingsEdit`. The loader, the writer's
// remove-when-default rule and edit records, `Settings`' own defaults and the menu's defaults all
// read these rows, so a new setting is one row here (and its field in each of the two records).
//
// The rules that run the rows are templates over the two records (`run_keys.h`), so a test can run
// them over its own copy of the table with records that hold one field more.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zephlyn/settings/edit.h"
#include "zephlyn/settings/settings.h"

namespace zephlyn::settings {

// A default of the table: a constant TOML value, or none.
struct Const {
  enum class Kind : std::uint8_t { None, Bool, Int, Float, Text };
  Kind kind = Kind::None;
  bool b = false;
  std::int64_t i = 0;
  double f = 0.0;
  std::string_view text{};

  constexpr bool has_value() const { return kind != Kind::None; }
  Scalar scalar() const {
    switch (kind) {
      case Kind::Bool: return b;
      case Kind::Int: return i;
      case Kind::Float: return f;
      case Kind::Text: break;
      case Kind::None: break;
    }
    return std::string(text);
  }
};
constexpr Const flag(bool b) { return {Const::Kind::Bool, b}; }
constexpr Const integer(std::int64_t i) { return {Const::Kind::Int, false, i}; }
constexpr Const real(double f) { return {Const::Kind::Float, false, 0, f}; }
constexpr Const word(std::string_view s) { return {Const::Kind::Text, false, 0, 0.0, s}; }

// How the loader reads a key, and what a refused key gives.
enum class Type : std::uint8_t {
  Flag,        // toml_bool into a bool; missing or refused gives the default
  Tri,         // toml_bool into an optional bool; missing or refused gives unset
  Text,        // text_value: any text, as written
  Checked,     // checked_text with the row's checker: the text as written
  Number,      // a number as f32 that the row's range accepts; refused gives the default (absent when none)
  NumberText,  // number_text that the row's checker accepts
  Corner,      // checked_text with check_perf_corner, then parse_perf_corner; refused gives the default
  Custom,      // the row's own reader
};

// How the writer writes a text field.
enum class Form : std::uint8_t {
  Plain,
  FpsValue,      // fps_value of the text: an integer when it is one
  EmptyRemoves,  // the empty text removes the key
};

// The warnings of one load, for the readers of the Custom rows.
struct KeyReader {
  std::vector<std::string>& ignored;
  const LineSink& out;
  void warn(std::string_view full_key, const toml::node& value, std::string_view hint) const {
    warn_ignored(ignored, full_key, value, hint, out);
  }
  void warn_text(std::string_view full_key, std::string_view text, std::string_view hint) const {
    warn_ignored_text(ignored, full_key, text, hint, out);
  }
};
using CustomReader = void (*)(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint);

// The numbers a Number key accepts: lo..hi (never NaN) and, where `only` is set, only those it
// accepts. The menu steps a number within lo..hi.
struct Range {
  float lo = 0.0f;
  float hi = 0.0f;
  bool (*only)(float) = nullptr;
  bool holds(float f) const { return f >= lo && f <= hi && (only == nullptr || only(f)); }
};

template <class M>
using Field = std::variant<std::monostate, bool M::*, std::optional<bool> M::*, float M::*, std::optional<float> M::*,
                           std::optional<std::uint32_t> M::*, std::optional<std::string> M::*, PerfCorner M::*>;
template <class E>
using EditField =
    std::variant<std::monostate, std::optional<bool> E::*, std::optional<float> E::*, std::optional<std::uint32_t> E::*,
                 std::optional<std::string> E::*, KeyEdit<bool> E::*, KeyEdit<std::string> E::*>;

// One key. `edit` is empty where the writer does not manage the key or writes it by its table's own
// record ([perf] and the binding tables). A row with both fields is one the menu's save patches; the
// writer's generic rule writes the rows of WRITTEN_TABLES ([input.ble] has a rule of its own).
template <class M, class E>
struct BasicKey {
  std::string_view table;  // the full table name: "graphics", "input.ble"
  std::string_view key;
  Type type = Type::Flag;
  Field<M> field{};
  EditField<E> edit{};
  Const dflt{};     // what a missing key means; the writer removes a key equal to it
  Const dflt_sw{};  // the default while the GPU is a software device, where it differs
  std::string_view hint{};
  Checker check = nullptr;      // Checked, NumberText
  Range range{};                // Number
  CustomReader read = nullptr;  // Custom
  Form form = Form::Plain;

  // The same row over records derived from these.
  template <class M2, class E2>
  BasicKey<M2, E2> over() const {
    BasicKey<M2, E2> k{table, key, type, {}, {}, dflt, dflt_sw, hint, check, range, read, form};
    std::visit([&](auto p) { k.field = to<M2>(p); }, field);
    std::visit([&](auto p) { k.edit = to<E2>(p); }, edit);
    return k;
  }

 private:
  template <class D, class B, class T>
  static T D::*to(T B::*p) {
    return static_cast<T D::*>(p);
  }
  template <class D>
  static std::monostate to(std::monostate) {
    return {};
  }
};
using Key = BasicKey<Settings, SettingsEdit>;

// A table of the file, in the loader's order. `parent` names the table it sits in ("input" for
// "input.ble"); `other` is the default of any key of the table without a row.
struct TableInfo {
  std::string_view name;
  std::string_view hint;
  std::string_view parent{};
  Const other{};
};
inline constexpr TableInfo TABLES[] = {
    {"graphics", "must be a [graphics] table"},
    {"input", "must be an [input] table"},
    {"input.ble", "must be an [input.ble] table", "input"},
    {"perf", "must be a [perf] table", {}, flag(false)},
    {"splitscreen", "must be a [splitscreen] table"},
    {"oled", "must be an [oled] table"},
    {"rom", "must be a [rom] table"},
    {"ui", "must be a [ui] table"},
    {"touch", "must be a [touch] table"},
    {"hud", "must be a [hud] table"},
};
// The tables the writer's generic rule writes, in the writer's order. [perf], [input] and [input.ble]
// follow them with rules of their own.
inline constexpr std::string_view WRITTEN_TABLES[] = {"graphics", "ui", "oled", "splitscreen"};

// The readers of the Custom rows (loader.cpp).
void read_msaa(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint);
void read_texture_pack(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint);
void read_keyboard(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint);
void read_gamepad(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint);
void read_perf_pos(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint);
void read_touch_offsets(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint);
void read_hud_offsets(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint);
// (rom_path.cpp)
void read_rom_path(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint);
void read_rom_path_bytes(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint);
// The checkers of the number texts (grammar.cpp).
bool widescreen_text_ok(std::string_view text);
bool fps_text_ok(std::string_view text);

namespace keys_detail {
constexpr std::string_view TRUE_OR_FALSE = "use true or false";
inline bool brightness_ok(float f) { return f == 1.0f || f == 0.85f || f == 0.8f || f == 0.75f || f == 0.7f; }
}  // namespace keys_detail

// Every key, tables in the loader's order, each table's keys in the order they are read.
// clang-format off
inline constexpr Key KEYS[] = {
    // [graphics]
    {"graphics", "msaa", Type::Custom, &Settings::msaa, &SettingsEdit::msaa, integer(1), {}, "use 1, 4 or 8", nullptr,
     {}, read_msaa},
    {"graphics", "scale", Type::Number, &Settings::scale, &SettingsEdit::scale, real(1.0), real(0.75),
     "use a finite value >= 0.5", nullptr, {0.5f, std::numeric_limits<float>::max()}},
    {"graphics", "scale_filter", Type::Checked, &Settings::scale_filter, &SettingsEdit::scale_filter, word("linear"), {},
     "use linear or nearest", check_scale_filter},
    {"graphics", "filter", Type::Checked, &Settings::filter, &SettingsEdit::filter, word("bilinear"), {},
     "use bilinear or n64", check_texture_filter},
    {"graphics", "widescreen", Type::NumberText, &Settings::widescreen, &SettingsEdit::widescreen, {}, {},
     "use 0, 1, \"16:9\", \u2026", widescreen_text_ok, {}, nullptr, Form::EmptyRemoves},
    // The default is fps_text of "monitor", or of 60 Hz on a software GPU, written like any fps.
    {"graphics", "fps", Type::NumberText, &Settings::fps, &SettingsEdit::fps, word("monitor"), integer(60),
     "use \"monitor\", 30..1000 or 0 = uncapped", fps_text_ok, {}, nullptr, Form::FpsValue},
    {"graphics", "vsync", Type::Flag, &Settings::vsync, &SettingsEdit::vsync, flag(false), {},
     keys_detail::TRUE_OR_FALSE},
    {"graphics", "fill_screen", Type::Tri, &Settings::fill_screen, &SettingsEdit::fill_screen, {}, {},
     keys_detail::TRUE_OR_FALSE},
    {"graphics", "texture_pack", Type::Custom, &Settings::texture_pack, &SettingsEdit::texture_pack, {}, {},
     "use a folder name from the packs folder", nullptr, {}, read_texture_pack},
    {"graphics", "infinite_lod", Type::Flag, &Settings::infinite_lod, &SettingsEdit::infinite_lod, flag(false), {},
     keys_detail::TRUE_OR_FALSE},
    {"graphics", "infinite_view_distance", Type::Flag, &Settings::infinite_view_distance,
     &SettingsEdit::infinite_view_distance, flag(false), {}, keys_detail::TRUE_OR_FALSE},
    {"graphics", "display_mode", Type::Checked, &Settings::display_mode, &SettingsEdit::display_mode, word("windowed"),
     {}, "use windowed, borderless or exclusive", check_display_mode},
    {"graphics", "fullscreen_resolution", Type::Checked, &Settings::fullscreen_resolution,
     &SettingsEdit::fullscreen_resolution, {}, {}, "use WxH or WxH@Hz, no zeros", check_resolution},
    {"graphics", "linux_window", Type::Checked, &Settings::linux_window, {}, {}, {}, "use auto, wayland or x11",
     check_linux_window},
    {"graphics", "no_audio", Type::Flag, &Settings::no_audio, {}, flag(false), {}, keys_detail::TRUE_OR_FALSE},
    {"graphics", "show_fps", Type::Flag, &Settings::show_fps, &SettingsEdit::show_fps, flag(false), {},
     keys_detail::TRUE_OR_FALSE},
    {"graphics", "volume", Type::Number, &Settings::volume, &SettingsEdit::volume, real(1.0), {}, "use 0.0..1.0",
     nullptr, {0.0f, 1.0f}},
    // [input]
    {"input", "settings_key", Type::Text, &Settings::settings_key},
    {"input", "settings_pad_button", Type::Text, &Settings::settings_pad_button},
    {"input", "keyboard", Type::Custom, {}, {}, {}, {}, "must be a table of slot = name", nullptr, {},
     read_keyboard},
    {"input", "gamepad", Type::Custom, {}, {}, {}, {}, "must be a table of slot = name", nullptr, {},
     read_gamepad},
    {"input.ble", "enabled", Type::Tri, &Settings::ble_enabled, &SettingsEdit::ble_enabled, flag(false), {},
     keys_detail::TRUE_OR_FALSE},
    // [perf]: a save with the perf record writes every key of the table
    {"perf", "frametime", Type::Flag, &Settings::frametime, {}, flag(false), {}, keys_detail::TRUE_OR_FALSE},
    {"perf", "graph", Type::Flag, &Settings::graph, {}, flag(false), {}, keys_detail::TRUE_OR_FALSE},
    {"perf", "lows", Type::Flag, &Settings::lows, {}, flag(false), {}, keys_detail::TRUE_OR_FALSE},
    {"perf", "cpu", Type::Flag, &Settings::cpu, {}, flag(false), {}, keys_detail::TRUE_OR_FALSE},
    {"perf", "gpu", Type::Flag, &Settings::gpu, {}, flag(false), {}, keys_detail::TRUE_OR_FALSE},
    {"perf", "corner", Type::Corner, &Settings::corner, {}, word("top_right"), {},
     "use top_left, top_right, bottom_left or bottom_right", check_perf_corner},
    {"perf", "pos", Type::Custom, {}, {}, {}, {}, "use [x, y], fractions of the window between 0 and 1", nullptr,
     {}, read_perf_pos},
    // [splitscreen]
    {"splitscreen", "enabled", Type::Tri, &Settings::split_enabled, &SettingsEdit::split_enabled, flag(false), {},
     keys_detail::TRUE_OR_FALSE},
    {"splitscreen", "p2_input", Type::Text, &Settings::p2_input, &SettingsEdit::p2_input, word("gamepad")},
    {"splitscreen", "collisions", Type::Tri, &Settings::collisions, &SettingsEdit::collisions, flag(false), {},
     keys_detail::TRUE_OR_FALSE},
    {"splitscreen", "share_scores", Type::Tri, &Settings::share_scores, &SettingsEdit::share_scores, flag(false), {},
     keys_detail::TRUE_OR_FALSE},
    {"splitscreen", "layout", Type::Checked, &Settings::layout, &SettingsEdit::layout, word("top_bottom"), {},
     "use top_bottom or left_right", check_split_layout},
    // [oled]
    {"oled", "drift", Type::Flag, &Settings::drift, &SettingsEdit::drift, flag(false), {}, keys_detail::TRUE_OR_FALSE},
    {"oled", "brightness", Type::Number, &Settings::brightness, &SettingsEdit::brightness, real(1.0), {},
     "use 1.0, 0.85, 0.8, 0.75 or 0.7", nullptr, {0.7f, 1.0f, keys_detail::brightness_ok}},
    // [rom]
    {"rom", "path", Type::Custom, &Settings::rom_path, {}, {}, {}, "use a path without NUL characters", nullptr, {},
     read_rom_path},
    {"rom", "path_bytes", Type::Custom, {}, {}, {}, {}, "use the path with % and each byte that is not UTF-8 as %XX",
     nullptr, {}, read_rom_path_bytes},
    // [ui]
    {"ui", "settings_hint_shown", Type::Flag, &Settings::settings_hint_shown, {}, flag(false), {},
     keys_detail::TRUE_OR_FALSE},
    {"ui", "pause_in_background", Type::Flag, &Settings::pause_in_background, &SettingsEdit::pause_in_background,
     flag(true), {}, keys_detail::TRUE_OR_FALSE},
    // [touch]: `hidden`, then every other entry
    {"touch", "hidden", Type::Flag, &Settings::touch_hidden, {}, flag(false), {}, keys_detail::TRUE_OR_FALSE},
    {"touch", "*", Type::Custom, {}, {}, {}, {}, "use [dx, dy], fractions of the screen between -1 and 1", nullptr,
     {}, read_touch_offsets},
    // [hud]: every entry
    {"hud", "*", Type::Custom, {}, {}, {}, {}, "use [dx, dy] in N64 pixels between -320 and 320", nullptr, {},
     read_hud_offsets},
};
// clang-format on

// The row of a key; a compile-time error where a constant expression names a key without one.
constexpr const Key& key_row(std::string_view table, std::string_view key) {
  for (const Key& k : KEYS)
    if (k.table == table && k.key == key) return k;
  throw "no such key in kelo.toml";
}
// The defaults of the boolean and number keys, for the readers that repeat them (the menu's model).
constexpr bool default_flag(std::string_view table, std::string_view key) { return key_row(table, key).dflt.b; }
constexpr float default_f32(std::string_view table, std::string_view key) {
  return static_cast<float>(key_row(table, key).dflt.f);
}

}  // namespace zephlyn::settings
