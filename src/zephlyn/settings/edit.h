// The settings writer's pure half: the change set `SettingsEdit`, the defaults a save compares
// against, and `update_document`, which applies an edit to the parsed kelo.toml table.
//
// Keys equal to their default are removed where a default is known, and a table the edit leaves empty
// goes with its last key ([input] too when its last sub-table goes), so that a save that only removes
// keys leaves no empty header behind in the file. A save writes only what the edit changed into the
// file's text (zephlyn/settings/toml_text.h), so the keys, comments and layout it does not touch stay
// as they were. Reading and replacing the file is zephlyn/settings/store.h.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelo_base/expected.h"
#include "kelo_base/utf8.h"
#include "zephlyn/settings/settings.h"

namespace zephlyn::opts {
struct FpsSetting;
}

namespace zephlyn::settings {

// A key edit with three states: leave the file's key alone, remove it, or set it to a value.
template <class T>
class KeyEdit {
 public:
  KeyEdit() = default;  // leave
  static KeyEdit leave() { return KeyEdit(); }
  static KeyEdit remove() {
    KeyEdit e;
    e.kind_ = Kind::Remove;
    return e;
  }
  static KeyEdit set(T v) {
    KeyEdit e;
    e.kind_ = Kind::Set;
    e.value_ = std::move(v);
    return e;
  }
  bool is_leave() const { return kind_ == Kind::Leave; }
  bool is_remove() const { return kind_ == Kind::Remove; }
  bool is_set() const { return kind_ == Kind::Set; }
  const T& value() const { return *value_; }
  bool operator==(const KeyEdit&) const = default;

 private:
  enum class Kind : std::uint8_t { Leave, Remove, Set };
  Kind kind_ = Kind::Leave;
  std::optional<T> value_;
};

// A binding map: slot name to binding text, ordered by slot name.
using BindingMap = std::map<std::string, std::string>;

// The [perf] record of an edit: a save that holds one writes every key of the [perf] rows from it
// (the other fields are not read).
using PerfEdit = Settings;

// The change set of one save. An absent optional leaves the key alone; tri-states are
// optional<bool>.
struct SettingsEdit {
  // [graphics]
  std::optional<std::uint32_t> msaa;
  std::optional<float> scale;
  std::optional<std::string> scale_filter;
  std::optional<std::string> filter;
  std::optional<std::string> widescreen;  // the empty text removes the key
  std::optional<std::string> fps;         // fps_text of the choice
  std::optional<float> volume;
  std::optional<bool> vsync;
  std::optional<bool> infinite_lod;
  std::optional<bool> infinite_view_distance;
  std::optional<bool> show_fps;
  std::optional<std::string> display_mode;
  KeyEdit<bool> fill_screen;
  KeyEdit<std::string> texture_pack;  // an empty text is a text
  KeyEdit<std::string> fullscreen_resolution;
  // [ui]
  std::optional<bool> pause_in_background;
  // [oled]
  std::optional<bool> drift;
  std::optional<float> brightness;
  // [splitscreen]
  std::optional<bool> split_enabled;
  std::optional<std::string> p2_input;
  std::optional<bool> collisions;
  std::optional<bool> share_scores;
  std::optional<std::string> layout;
  // [perf]
  std::optional<PerfEdit> perf;
  // input.keyboard, input.gamepad: an empty map removes the table (the defaults are in force)
  std::optional<BindingMap> keyboard;
  std::optional<BindingMap> gamepad;
  // [input.ble]
  std::optional<bool> ble_enabled;
};

// A scalar TOML value as the writer writes and compares it (floats compare exactly).
using Scalar = std::variant<bool, std::int64_t, double, std::string>;

// The default of a managed key, or none when the key has no default and is always written.
std::optional<Scalar> default_value(std::string_view table, std::string_view key, bool software_gpu);

// The text of a frame-rate choice: "monitor", the rate in decimal, or "0" for uncapped.
std::string fps_text(const opts::FpsSetting& fps);
// The value written for an fps text: an integer when the text is a decimal signed 64-bit integer,
// else the text as a string.
Scalar fps_value(std::string_view text);
// A float rounded to `decimals` decimals, halves away from zero (the f32 widened first).
double round_decimals(float v, int decimals);

// Applies an edit to the document. The first managed table that exists but is not a table ends the
// update with "[graphics] is not a table in kelo.toml; not saved" (or the same for that table), and
// the document must then not be written.
kelo::Status update_document(toml::table& doc, const SettingsEdit& edit, bool software_gpu);

// The whole document's text, for a new file or one that cannot be edited in place: the TOML library's
// serialisation, keys in byte order, empty tables as bare headers. Fails when the text would not read
// back as `doc`.
kelo::Result<std::string> serialize(const toml::table& doc);

// The new three-state text when it differs from the old, else leave.
KeyEdit<std::string> text_eq(const KeyEdit<std::string>& now, const KeyEdit<std::string>& before);
// The new map, except none when both are present and equal or both are absent.
std::optional<BindingMap> map_eq(const std::optional<BindingMap>& now, const std::optional<BindingMap>& before);

}  // namespace zephlyn::settings

namespace zephlyn {

// A copy of the text whose first character is replaced by its full lower-case mapping.
using kelo::lowercase_first;

}  // namespace zephlyn
