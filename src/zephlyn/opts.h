// Option readers and value parsers.
//
// Every tunable is taken from its KELO_ variable when that is valid, else from kelo.toml, else from a
// default. This file has the pieces that need neither the settings nor a window: the generic readers
// of the environment (env_flag, env_u32, env_list with split_numbers), the option value types with the
// grammars of the display options, and the one warning printed for a value that is not understood:
//
//   [kelo] KELO_FILL_SCREEN="yes" not understood (use 0 or 1); ignoring
//
// Readers look the environment up at each call, so a bad value is reported each time it is read. A
// value that is not valid UTF-8 counts as unset, silently. Trimming removes Unicode white space.
#pragma once

#include "kelo_base/debug_fmt.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephlyn::opts {

// ---- text helpers -------------------------------------------------------------------------------

// True when s is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view s);
// s without Unicode white space (the White_Space property) at either end. s must be valid UTF-8.
std::string_view trim(std::string_view s);
// Unsigned decimal: one or more digits with an optional leading "+", no white space, fits the type.
std::optional<uint32_t> parse_u32(std::string_view s);
std::optional<uint64_t> parse_u64(std::string_view s);
// A decimal floating-point number: optional sign, digits with an optional fraction, an optional
// exponent; "inf", "infinity" and "nan" in any letter case. Rounded once to the nearest float.
std::optional<float> parse_f32(std::string_view s);

// ---- the option warning -------------------------------------------------------------------------

// The warning line (without the newline): "[kelo] {name}={value:?} not understood ({hint}); ignoring".
std::string not_understood_line(std::string_view name, std::string_view value, std::string_view hint);
// Prints that line on stderr, once per process: the several readers of one variable (the game host,
// the window, the menu) do not repeat it.
void warn_not_understood(std::string_view name, std::string_view value, std::string_view hint);
// Prints a warning line (without its newline) on stderr unless the same line was printed before.
void warn_once(std::string line);

// ---- generic readers ----------------------------------------------------------------------------

enum class Flag { Unset, Off, On };

// A 0/1 flag: trimmed "1" is on, "0" off; anything else prints the option warning ("use 0 or 1") and
// is unset, as is an absent or non-UTF-8 variable. Unset stays apart from off.
Flag env_flag(std::string_view name);
// As env_flag, folded into an optional bool (unset = none).
std::optional<bool> env_flag_value(std::string_view name);

// A number: digits with an optional leading "+", not trimmed, at most 4294967295; anything else (and
// an absent or non-UTF-8 variable) gives def. Never prints.
uint32_t env_u32(std::string_view name, uint32_t def);

// An unsigned 64-bit number in the same form as env_u32 (not trimmed, optional "+"); none when the
// variable is absent, not UTF-8 or not such a number. Never prints.
std::optional<uint64_t> env_u64(std::string_view name);

// Comma-separated numbers (see split_numbers); absent or non-UTF-8 gives an empty list.
std::vector<uint64_t> env_list(std::string_view name);

// The numbers of a comma-separated text, lazily: each piece is trimmed; a piece that is digits with an
// optional leading "+" and fits 64 bits is yielded; empty, malformed and overflowing pieces are
// skipped without a message.
class NumberSplitter {
 public:
  explicit NumberSplitter(std::string_view text) : rest_(text), done_(false) {}
  // The next number, or none at the end.
  std::optional<uint64_t> next();

  class iterator {
   public:
    using value_type = uint64_t;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(NumberSplitter* s) : s_(s) { ++*this; }
    uint64_t operator*() const { return value_; }
    iterator& operator++() {
      auto v = s_->next();
      if (v) value_ = *v;
      else s_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const iterator& o) const { return s_ == o.s_; }

   private:
    NumberSplitter* s_ = nullptr;
    uint64_t value_ = 0;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  std::string_view rest_;
  bool done_;
};
inline NumberSplitter split_numbers(std::string_view text) { return NumberSplitter(text); }

// ---- option values ------------------------------------------------------------------------------

enum class TextureFilter { Bilinear, N64 };
enum class ScaleFilter { Nearest, Linear };
enum class DisplayMode { Windowed, Borderless, Exclusive };

struct WidescreenSetting {
  enum class Kind { Off, On };
  Kind kind = Kind::Off;
  float aspect = 0.0f;  // width / height, with On
  static WidescreenSetting off() { return {}; }
  static WidescreenSetting on(float aspect) { return {Kind::On, aspect}; }
  bool is_on() const { return kind == Kind::On; }
  bool operator==(const WidescreenSetting&) const = default;
};

struct FpsSetting {
  enum class Kind { Monitor, Hz, Uncapped };
  Kind kind = Kind::Monitor;
  uint32_t hz = 0;  // 30..1000, with Hz
  static FpsSetting monitor() { return {}; }
  static FpsSetting rate(uint32_t hz) { return {Kind::Hz, hz}; }
  static FpsSetting uncapped() { return {Kind::Uncapped, 0}; }
  bool operator==(const FpsSetting&) const = default;
};

struct FullscreenResolution {
  uint32_t width = 0;                  // at least 1
  uint32_t height = 0;                 // at least 1
  std::optional<uint32_t> refresh_hz;  // 1..1000
  bool operator==(const FullscreenResolution&) const = default;
};

// The value texts: "bilinear", "n64"; "nearest", "linear"; "windowed", "borderless", "exclusive".
std::string_view text(TextureFilter f);
std::string_view text(ScaleFilter f);
std::string_view text(DisplayMode m);
// "WxH" or "WxH@Hz".
std::string text(const FullscreenResolution& r);

// Debug forms: "Bilinear", "N64", "Nearest", "Linear", "Windowed", "Borderless", "Exclusive";
// "Off", "On(1.7777778)"; "Monitor", "Hz(60)", "Uncapped";
// "FullscreenResolution { width: 1920, height: 1080, refresh_hz: Some(144) }".
kelo::detail::DebugText dbg(TextureFilter f);
kelo::detail::DebugText dbg(ScaleFilter f);
kelo::detail::DebugText dbg(DisplayMode m);
kelo::detail::DebugText dbg(const WidescreenSetting& w);
kelo::detail::DebugText dbg(const FpsSetting& f);
kelo::detail::DebugText dbg(const FullscreenResolution& r);

// ---- grammars -----------------------------------------------------------------------------------

// Words: trimmed, ASCII letters lower-cased, compared with the value texts.
std::optional<TextureFilter> parse_texture_filter(std::string_view s);
std::optional<ScaleFilter> parse_scale_filter(std::string_view s);
std::optional<DisplayMode> parse_display_mode(std::string_view s);
// "WxH" or "WxH@Hz" ("x" or "X"), spaces allowed around every part; sizes at least 1, rate 1..1000.
std::optional<FullscreenResolution> parse_resolution(std::string_view s);
// Empty or "0": Off. "a:b": the aspect a/b. "1": 16/9. Another number: the aspect itself. Accepted
// when finite, above 4/3 + 0.0001 and at most 8.
std::optional<WidescreenSetting> parse_widescreen(std::string_view s);
// "monitor", "0" or "uncapped", or a rate 30..1000 (letters in any case).
std::optional<FpsSetting> parse_fps(std::string_view s);

// ---- the split layout ---------------------------------------------------------------------------

// How the two views share the screen; the value is what the game module's kelo_split_layout holds.
enum class SplitLayout : uint8_t { TopBottom = 0, LeftRight = 1 };

// The split layout's words, trimmed, ASCII case ignored, every "-" read as "_": "tb" or "top_bottom", "lr" or
// "left_right". Anything else is none. No message.
std::optional<SplitLayout> parse_split_layout(std::string_view text);

}  // namespace zephlyn::opts

// So that kelo::dbg(x) also takes the option values, as it takes the other values of the messages.
namespace kelo {
using zephlyn::opts::dbg;
}
