// The kelo.toml model: `Settings`, the value of the settings file, and the loader that builds it
// from a parsed TOML document, checking and defaulting every key.
//
// The loader never fails. A key of the wrong kind or outside its grammar is reported as one line
// "[config] kelo.toml: <full key> = <value> (<hint>); ignored", counts as not set, and its full key
// is appended to `ignored_keys`. Tables and keys the loader does not know pass without a message.
// Text settings are stored as written (after the check); their users parse them again.
//
// This header is pure: it reads and writes no file. The process-wide `SETTINGS` loaded from the
// data folder lives in zephlyn/settings/store.h.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zephlyn {

// Corner of the performance overlay.
enum class PerfCorner : std::uint8_t { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };

}  // namespace zephlyn

namespace zephlyn::settings {

// One entry of the [touch] or [hud] tables: the entry's key as written and its two offsets.
struct NamedOffset {
  std::string name;
  float dx = 0.0f;
  float dy = 0.0f;
  bool operator==(const NamedOffset&) const = default;
};

// The booleans, the non-optional numbers and the corner start at their defaults in the key table
// (keys.h); every optional starts absent and every list empty.
struct Settings {
  Settings();

  // [graphics]
  std::optional<std::uint32_t> msaa;        // 1, 4 or 8
  std::optional<float> scale;               // render resolution factor, >= 0.5
  std::optional<std::string> scale_filter;  // as written; "linear" or "nearest" when parsed
  std::optional<std::string> filter;        // as written; "bilinear" or "n64" when parsed
  std::optional<std::string> widescreen;    // the number text of the key
  std::optional<std::string> fps;           // the number text of the key
  bool vsync{};
  std::optional<bool> fill_screen;
  std::optional<std::string> texture_pack;  // trimmed folder name in the packs folder
  bool infinite_lod{};
  bool infinite_view_distance{};
  std::optional<std::string> display_mode;           // as written
  std::optional<std::string> fullscreen_resolution;  // as written
  std::optional<std::string> linux_window;           // as written; validated and stored only
  bool no_audio{};
  bool show_fps{};
  float volume{};  // 0.0 to 1.0

  // [input]
  std::optional<std::string> settings_key;
  std::optional<std::string> settings_pad_button;
  std::unordered_map<std::string, std::string> keyboard;  // input.keyboard: slot -> key name
  std::unordered_map<std::string, std::string> gamepad;   // input.gamepad: slot -> button name
  std::optional<bool> ble_enabled;                        // input.ble.enabled

  // [perf]
  bool frametime{};
  bool graph{};
  bool lows{};
  bool cpu{};
  bool gpu{};
  PerfCorner corner{};
  std::optional<std::pair<float, float>> pos;  // fractions of the window

  // [splitscreen]
  std::optional<bool> split_enabled;  // splitscreen.enabled
  std::optional<std::string> p2_input;
  std::optional<bool> collisions;
  std::optional<bool> share_scores;
  std::optional<std::string> layout;  // as written

  // [oled]
  bool drift{};
  float brightness{};  // one of 1.0, 0.85, 0.8, 0.75, 0.7

  // [rom]
  std::optional<std::string> rom_path;  // rom.path, else rom.path_bytes decoded: the path's bytes

  // [ui]
  bool settings_hint_shown{};
  bool pause_in_background{};

  // [touch]
  bool touch_hidden{};                     // touch.hidden; stored only on this platform
  std::vector<NamedOffset> touch_offsets;  // the other [touch] entries, in key order

  // [hud]
  std::vector<NamedOffset> hud_offsets;  // HUD element offsets in N64 pixels, in key order

  // The full key of every warning of the load, in the order printed.
  std::vector<std::string> ignored_keys;

  bool operator==(const Settings&) const = default;
};

// Where the loader's lines go. The default writes each line and a line feed to stderr.
using LineSink = std::function<void(const std::string&)>;
void stderr_line(const std::string& line);

// Builds the value from a parsed root table, printing the warnings. Never fails.
Settings from_table(const toml::table& root, const LineSink& out = stderr_line);

// The loader's steps after the file was read: `text` is the file's whole content. Text that is not
// UTF-8 gives "[config] can't read kelo.toml (...); using defaults", a TOML error
// "[config] kelo.toml: ...; using defaults"; both give the defaults.
Settings from_text(std::string_view text, const LineSink& out = stderr_line);

// The error text for file content that is not UTF-8 (the platform's wording for such a read).
inline constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";
bool valid_utf8(std::string_view s);

// The TOML reader's error text of a parse failure: its description and the position.
std::string parse_error_text(const toml::parse_error& e);

// Prints "[config] kelo.toml: {key} = {value} ({hint}); ignored" with the value in TOML notation
// and appends the key to `ignored`.
void warn_ignored(std::vector<std::string>& ignored, std::string_view full_key, const toml::node& value,
                  std::string_view hint, const LineSink& out = stderr_line);
// The same line with the value text shown as it is (no quotes added).
void warn_ignored_text(std::vector<std::string>& ignored, std::string_view full_key, std::string_view text,
                       std::string_view hint, const LineSink& out = stderr_line);

// A value in TOML notation: texts in double quotes as kelo::dbg shows them (a double quote as \", the
// rest as kelo::printable shows it), integers in decimal, floats in their shortest round-trip form,
// arrays as [a, b], tables as { k = v }.
std::string toml_notation(const toml::node& value);

// Value readers. The ones that take the ignored list print their own warnings.
std::optional<std::string> text_value(const toml::table& table, std::string_view key, std::string_view full_key,
                                      std::vector<std::string>& ignored, const LineSink& out = stderr_line);
using Checker = bool (*)(std::string_view);
std::optional<std::string> checked_text(const toml::table& table, std::string_view key, std::string_view full_key,
                                        std::vector<std::string>& ignored, std::string_view hint, Checker checker,
                                        const LineSink& out = stderr_line);
// false, true, or none (invalid). Booleans, the integers 0 and 1, and the trimmed texts "0", "1",
// "false", "true" (lower case only).
std::optional<bool> toml_bool(const toml::node& value);
// The text of a number setting: a text as written, an integer in decimal, a float in its shortest
// round-trip decimal form without exponent and without a trailing ".0". Other kinds: none.
std::optional<std::string> number_text(const toml::node& value);
// An array of exactly two numbers (texts are trimmed and read as decimal floats), each as f32 in
// [low, high]; NaN fails.
std::optional<std::pair<float, float>> float_pair(const toml::node& value, float low, float high);
bool perf_flag(const toml::table& perf, std::string_view key, std::vector<std::string>& ignored,
               const LineSink& out = stderr_line);
std::optional<PerfCorner> parse_perf_corner(std::string_view text);
std::string_view perf_corner_name(PerfCorner c);

// Checkers of the text keys.
bool check_scale_filter(std::string_view text);
bool check_texture_filter(std::string_view text);
bool check_display_mode(std::string_view text);
bool check_resolution(std::string_view text);
bool check_linux_window(std::string_view text);
bool check_perf_corner(std::string_view text);
bool check_split_layout(std::string_view text);

// The remembered ROM path in [rom]. A path whose bytes are UTF-8 is the text `path`. A TOML text is
// UTF-8, so any other path is `path_bytes`: its bytes with "%" and each byte of an ill-formed
// sequence written as "%" and two upper-case hex digits ("/games/caf%E9.z64"). put_rom_path sets the
// one form and removes the other; the loader reads `path`, else `path_bytes` back to the same bytes.
void put_rom_path(toml::table& rom, std::string_view path);
std::string escape_path_bytes(std::string_view path);
// The bytes of an escaped path; none when a "%" is not followed by two hex digits or the bytes hold a
// NUL (which no path holds).
std::optional<std::string> unescape_path_bytes(std::string_view text);

// Whether a [hud] entry's key names a HUD element (exact and case-sensitive).
bool is_hud_element(std::string_view name);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);
// A decimal floating-point text (optional sign, fraction, exponent; inf and nan words read as such).
std::optional<float> parse_f32(std::string_view text);

// Resolution of the key and the pad button that open the settings menu, from their settings
// texts. `parse` is the input side's name parser; an unknown name prints the line given for it
// and falls back. The input side holds the once-per-process results.
template <class Code, class Parse>
Code resolve_settings_key(const std::optional<std::string>& name, Parse parse, Code f10,
                          const LineSink& out = stderr_line);
template <class Code, class Parse>
Code resolve_settings_pad_button(const std::optional<std::string>& name, Parse parse, Code select,
                                 const LineSink& out = stderr_line);

std::string settings_key_unknown_line(std::string_view name);
std::string settings_pad_button_unknown_line(std::string_view name);

template <class Code, class Parse>
Code resolve_settings_key(const std::optional<std::string>& name, Parse parse, Code f10, const LineSink& out) {
  if (!name) return f10;
  if (std::optional<Code> code = parse(std::string_view(*name))) return *code;
  out(settings_key_unknown_line(*name));
  return f10;
}

template <class Code, class Parse>
Code resolve_settings_pad_button(const std::optional<std::string>& name, Parse parse, Code select,
                                 const LineSink& out) {
  if (!name) return select;
  if (std::optional<Code> code = parse(std::string_view(*name))) return *code;
  out(settings_pad_button_unknown_line(*name));
  return select;
}

}  // namespace zephlyn::settings
