/*
 * Turns option text, much of it from environment variables, into typed values, and typed values
 * back into words and debug forms. Numbers go through parse_unsigned and parse_f32, which accept
 * no white space, so the grammars trim each part before calling them. Parsers answer none for text
 * outside their grammar and print nothing; env_flag is the one reader here that warns. The only
 * state kept between calls is the set of printed lines in warn_once, guarded by a mutex.
 */
#include "zephlyn/opts.h"
#include "kelo_base/ascii.h"

#include "zephlyn/env.h"

#include "kelo_base/utf8.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>

namespace zephlyn::opts {

// ---- text helpers -------------------------------------------------------------------------------

namespace {

using kelo::ascii_lower;

// The empty text is refused here, so callers need no check of their own for a lone "+" or a
// missing number.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Takes off one "+" at most: "+5" is 5, while "++5" and "-1" fail the digit test.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // With only digits left, this catches overflow: "4294967296" is one too large for uint32_t and
  // gives none instead of a wrapped value.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Only a is lowered, so b must be passed in lower case.
bool equals_ascii_nocase(std::string_view a, std::string_view b) { return ascii_lower(a) == b; }

}  // namespace

bool is_utf8(std::string_view s) { return kelo::is_utf8(s); }

std::string_view trim(std::string_view s) { return kelo::trim_white_space(s); }

std::optional<uint32_t> parse_u32(std::string_view s) { return parse_unsigned<uint32_t>(s); }
std::optional<uint64_t> parse_u64(std::string_view s) { return parse_unsigned<uint64_t>(s); }

// The sign is taken off by hand because std::from_chars refuses a leading "+". The rest is checked
// against the grammar first and converted after, so the library's own idea of a number doesn't
// widen what is accepted.
std::optional<float> parse_f32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  float v;
  if (equals_ascii_nocase(s, "inf") || equals_ascii_nocase(s, "infinity")) {
    v = std::numeric_limits<float>::infinity();
  } else if (equals_ascii_nocase(s, "nan")) {
    v = std::numeric_limits<float>::quiet_NaN();
  } else {
    // digits [. digits] [(e|E) [sign] digits], with at least one digit before the exponent.
    size_t i = 0, mantissa_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
    }
    // Lets ".5" and "5." through and refuses "." and "e5".
    if (mantissa_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      size_t exp_digits = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
      // An exponent mark needs digits after it. Without this test "1e" would pass the grammar.
      if (exp_digits == 0) return std::nullopt;
    }
    // Anything left over, such as the unit in "60hz" or a second sign, refuses the whole text.
    if (i != s.size()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // On this error from_chars leaves v unset and doesn't tell too large from too small, so strtof
    // decides: "1e99" becomes infinity. It needs a terminated string, hence the copy.
    if (ec == std::errc::result_out_of_range) {
      // Beyond the float range: infinity or (a subnormal or) zero, as strtof rounds it.
      std::string copy(s);
      v = std::strtof(copy.c_str(), nullptr);
    } else if (ec != std::errc() || p != s.data() + s.size()) {
      return std::nullopt;
    }
  }
  // Applied last, so "-inf" and "-0" keep their sign as well.
  return negative ? -v : v;
}

// ---- the option warning -------------------------------------------------------------------------

std::string not_understood_line(std::string_view name, std::string_view value, std::string_view hint) {
  return fmt::format("[kelo] {}={} not understood ({}); ignoring", name, kelo::dbg(value), hint);
}

// Takes the line by value because the newline is added to it after the set has stored it without
// one.
void warn_once(std::string line) {
  static std::mutex lock;
  static std::set<std::string> printed;
  {
    // Held for the set alone, not for the output. When two threads bring the same line, the insert
    // succeeds for just one of them, and the other returns.
    std::lock_guard guard(lock);
    if (!printed.insert(line).second) return;
  }
  line += '\n';
  // The newline goes out in the same call as the text, so that output of other threads is less
  // likely to fall between them.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The whole line is the key for repeats, so the same variable with a different bad value is
// reported again.
void warn_not_understood(std::string_view name, std::string_view value, std::string_view hint) {
  warn_once(not_understood_line(name, value, hint));
}

// ---- generic readers ----------------------------------------------------------------------------

Flag env_flag(std::string_view name) {
  auto v = env::text(name);
  if (!v) return Flag::Unset;
  // t is a view into v, which has to stay alive while it is compared. The warning below shows the
  // value untrimmed, as it was set.
  std::string_view t = trim(*v);
  if (t == "1") return Flag::On;
  if (t == "0") return Flag::Off;
  warn_not_understood(name, *v, "use 0 or 1");
  return Flag::Unset;
}

std::optional<bool> env_flag_value(std::string_view name) {
  switch (env_flag(name)) {
    case Flag::On: return true;
    case Flag::Off: return false;
    // Unset leaves the switch and becomes none, so a caller can still tell "not given" from an
    // explicit 0.
    case Flag::Unset: break;
  }
  return std::nullopt;
}

uint32_t env_u32(std::string_view name, uint32_t def) {
  auto v = env::text(name);
  if (!v) return def;
  return parse_u32(*v).value_or(def);
}

std::optional<uint64_t> env_u64(std::string_view name) {
  auto v = env::text(name);
  if (!v) return std::nullopt;
  return parse_u64(*v);
}

std::vector<uint64_t> env_list(std::string_view name) {
  std::vector<uint64_t> out;
  auto v = env::text(name);
  if (!v) return out;
  // The splitter only views the string, so v must outlive the loop.
  for (uint64_t n : split_numbers(*v)) out.push_back(n);
  return out;
}

// Skips bad pieces inside the loop instead of ending at them: "1, x,,7" yields 1, then passes over
// "x" and the empty piece, yields 7, then none.
std::optional<uint64_t> NumberSplitter::next() {
  while (!done_) {
    size_t comma = rest_.find(',');
    std::string_view piece = rest_.substr(0, comma);
    // Set before the piece is parsed: the text after the last comma is still read, and the next
    // call ends.
    if (comma == std::string_view::npos) done_ = true;
    else rest_.remove_prefix(comma + 1);
    if (auto n = parse_u64(trim(piece))) return n;
  }
  return std::nullopt;
}

// ---- option values ------------------------------------------------------------------------------

std::string_view text(TextureFilter f) { return f == TextureFilter::Bilinear ? "bilinear" : "n64"; }
std::string_view text(ScaleFilter f) { return f == ScaleFilter::Nearest ? "nearest" : "linear"; }
std::string_view text(DisplayMode m) {
  switch (m) {
    case DisplayMode::Windowed: return "windowed";
    case DisplayMode::Borderless: return "borderless";
    case DisplayMode::Exclusive: return "exclusive";
  }
  // For a value outside the enum, say from a cast; the listed modes have all returned.
  return "windowed";
}
std::string text(const FullscreenResolution& r) {
  // A size with no rate gets no "@" part. Both forms can be read back by parse_resolution.
  if (r.refresh_hz) return fmt::format("{}x{}@{}", r.width, r.height, *r.refresh_hz);
  return fmt::format("{}x{}", r.width, r.height);
}

kelo::detail::DebugText dbg(TextureFilter f) { return {f == TextureFilter::Bilinear ? "Bilinear" : "N64"}; }
kelo::detail::DebugText dbg(ScaleFilter f) { return {f == ScaleFilter::Nearest ? "Nearest" : "Linear"}; }
kelo::detail::DebugText dbg(DisplayMode m) {
  switch (m) {
    case DisplayMode::Windowed: return {"Windowed"};
    case DisplayMode::Borderless: return {"Borderless"};
    case DisplayMode::Exclusive: return {"Exclusive"};
  }
  return {"Windowed"};
}
kelo::detail::DebugText dbg(const WidescreenSetting& w) {
  // The aspect has a meaning only with On, so it is left out here.
  if (!w.is_on()) return {"Off"};
  return {"On(" + kelo::debug_float(w.aspect) + ")"};
}
kelo::detail::DebugText dbg(const FpsSetting& f) {
  switch (f.kind) {
    case FpsSetting::Kind::Monitor: return {"Monitor"};
    case FpsSetting::Kind::Hz: return {fmt::format("Hz({})", f.hz)};
    case FpsSetting::Kind::Uncapped: return {"Uncapped"};
  }
  return {"Monitor"};
}
kelo::detail::DebugText dbg(const FullscreenResolution& r) {
  return {fmt::format("FullscreenResolution {{ width: {}, height: {}, refresh_hz: {} }}", r.width, r.height,
                      kelo::dbg(r.refresh_hz))};
}

// ---- grammars -----------------------------------------------------------------------------------

std::optional<TextureFilter> parse_texture_filter(std::string_view s) {
  std::string w = ascii_lower(trim(s));
  if (w == "bilinear") return TextureFilter::Bilinear;
  if (w == "n64") return TextureFilter::N64;
  return std::nullopt;
}

std::optional<ScaleFilter> parse_scale_filter(std::string_view s) {
  std::string w = ascii_lower(trim(s));
  if (w == "nearest") return ScaleFilter::Nearest;
  if (w == "linear") return ScaleFilter::Linear;
  return std::nullopt;
}

std::optional<DisplayMode> parse_display_mode(std::string_view s) {
  std::string w = ascii_lower(trim(s));
  if (w == "windowed") return DisplayMode::Windowed;
  if (w == "borderless") return DisplayMode::Borderless;
  if (w == "exclusive") return DisplayMode::Exclusive;
  return std::nullopt;
}

// Splits from the back: " 1920 x 1080 @ 144 " first gives up the rate 144, then "1920 x 1080 " is
// cut at the "x" and both sides are trimmed and parsed.
std::optional<FullscreenResolution> parse_resolution(std::string_view s) {
  std::string_view t = trim(s);
  FullscreenResolution r;
  std::string_view size = t;
  if (size_t at = t.find('@'); at != std::string_view::npos) {
    auto hz = parse_u32(trim(t.substr(at + 1)));
    // An "@" with nothing or a bad rate behind it refuses the whole text; it doesn't fall back to
    // a size without a rate.
    if (!hz || *hz < 1 || *hz > 1000) return std::nullopt;
    r.refresh_hz = *hz;
    size = t.substr(0, at);
  }
  // Cuts at the first "x". A second one stays in the height, which then fails to parse, as in
  // "1x2x3".
  size_t x = size.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto w = parse_u32(trim(size.substr(0, x)));
  auto h = parse_u32(trim(size.substr(x + 1)));
  if (!w || !h || *w < 1 || *h < 1) return std::nullopt;
  r.width = *w;
  r.height = *h;
  return r;
}

// The exact words come before the general number: "0" means off and "1" means 16:9, but "0.0" and
// "1.0" are read as aspects and refused as too narrow. "21:9" gives about 2.333.
std::optional<WidescreenSetting> parse_widescreen(std::string_view s) {
  std::string_view t = trim(s);
  if (t.empty() || t == "0") return WidescreenSetting::off();
  float aspect;
  if (size_t colon = t.find(':'); colon != std::string_view::npos) {
    auto left = parse_f32(trim(t.substr(0, colon)));
    auto right = parse_f32(trim(t.substr(colon + 1)));
    if (!left || !right) return std::nullopt;
    // A zero on the right gives infinity or NaN, which the finite test below refuses.
    aspect = *left / *right;
  } else if (t == "1") {
    aspect = 16.0f / 9.0f;
  } else {
    auto a = parse_f32(t);
    if (!a) return std::nullopt;
    aspect = *a;
  }
  constexpr float MIN = 1.3334334f;  // 4/3 + 0.0001
  // The lower bound lies just above 4/3, so "4:3" is refused and not taken as a widescreen aspect.
  if (!std::isfinite(aspect) || !(aspect > MIN) || !(aspect <= 8.0f)) return std::nullopt;
  return WidescreenSetting::on(aspect);
}

std::optional<FpsSetting> parse_fps(std::string_view s) {
  std::string w = ascii_lower(trim(s));
  if (w == "monitor") return FpsSetting::monitor();
  // Must come before the range test, which would refuse 0 as below 30. Only the exact text counts:
  // "00" reaches the range test and gives none.
  if (w == "0" || w == "uncapped") return FpsSetting::uncapped();
  auto hz = parse_u32(w);
  if (!hz || *hz < 30 || *hz > 1000) return std::nullopt;
  return FpsSetting::rate(*hz);
}

// ---- the split layout ---------------------------------------------------------------------------

std::optional<SplitLayout> parse_split_layout(std::string_view text) {
  std::string w = ascii_lower(trim(text));
  // Folding the dashes first lets one comparison serve both spellings: "Top-Bottom" becomes
  // "top_bottom".
  for (char& c : w)
    if (c == '-') c = '_';
  if (w == "tb" || w == "top_bottom") return SplitLayout::TopBottom;
  if (w == "lr" || w == "left_right") return SplitLayout::LeftRight;
  return std::nullopt;
}

}  // namespace zephlyn::opts
