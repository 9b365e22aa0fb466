// The small value readers of the settings loader, the warning line and the TOML notation of values.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include "kelo_base/ascii.h"

#include <fmt/format.h>

#include "kelo_base/debug_fmt.h"
#include "kelo_base/printable.h"
#include "kelo_base/utf8.h"
#include "zephlyn/settings/hud.h"
#include "zephlyn/settings/internal.h"
#include "zephlyn/settings/settings.h"

namespace zephlyn::settings {
namespace {

// The empty key counts as not bare, so key_notation quotes it and a warning never shows a key as
// nothing at all.
bool bare_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// A key as the TOML notation of the warnings writes it: bare, or quoted as a text is.
std::string key_notation(std::string_view k) { return bare_key(k) ? std::string(k) : kelo::debug_string(k); }

// std::to_chars gives the shortest digits that read back as the same double. NaN and infinity are
// handled first because their text has no '.', 'e' or 'E' and would otherwise end up as "inf.0".
std::string float_notation(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, static_cast<size_t>(r.ptr - buf));
  // Keeps a whole number recognisable as a TOML float: 2.0 comes out of to_chars as "2" and
  // becomes "2.0", while "1e+20" already has an exponent and stays.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

bool digits_only(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Takes decimal digits with at most one leading '+': "+5" gives 5, while "", "+", "++5", "-5" and
// " 5" give nothing. Blanks are not trimmed here. A number past 64 bits, such as
// 18446744073709551616, passes digits_only and is refused by the from_chars error.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!digits_only(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

namespace {

// Strips one sign, then reads the rest in fixed or scientific form. std::from_chars also accepts
// "inf" and "nan", so a caller that needs a finite number has to check the range itself, as
// float_pair does.
template <class F>
std::optional<F> parse_float(std::string_view t) {
  if (t.empty()) return std::nullopt;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, so "+-1" and "--1" are refused.
  if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  F v{};
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // Tested before the range error, because from_chars moves its pointer past the whole number even
  // when the value doesn't fit. "1e999x" is therefore refused for its tail and never reaches the
  // strtod branch.
  if (r.ptr != t.data() + t.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for the type: read it as strtod rounds it, to infinity or towards
    // zero. The text already passed the grammar above.
    v = static_cast<F>(std::strtod(std::string(t).c_str(), nullptr));
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace

// Accepts an integer, a float, or text holding a number with white space around it; a boolean,
// date, array or table gives nothing. Narrowing to float can round: the integer 16777217 becomes
// 16777216. The result may be NaN or infinite.
std::optional<float> number_f32(const toml::node& v) {
  if (auto i = v.as_integer()) return static_cast<float>(i->get());
  if (auto f = v.as_floating_point()) return static_cast<float>(f->get());
  if (auto s = v.as_string()) return parse_f32(trim(s->get()));
  return std::nullopt;
}

// Decides whether the in-place editor leaves a value's text alone, so it compares what would be
// written, not numeric equality: the integer 1 and the float 1.0 differ by type. How a number was
// spelled is not compared, so 0x10 and 16 are the same and the old spelling survives a save.
bool same_value(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::floating_point: {
      const double x = a.as_floating_point()->get(), y = b.as_floating_point()->get();
      // NaN is unequal to itself under ==, so without this an untouched nan would look changed at
      // every comparison.
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
      // 0.0 == -0.0 holds although the two are written differently, hence the sign test.
      return x == y && std::signbit(x) == std::signbit(y);
    }
    case toml::node_type::array: {
      const toml::array &x = *a.as_array(), &y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!same_value(*x.get(i), *y.get(i))) return false;
      return true;
    }
    case toml::node_type::table: {
      const toml::table &x = *a.as_table(), &y = *b.as_table();
      // With equal sizes and unique keys, finding every key of x in y proves that the key sets
      // match, so y needs no loop of its own. Key order plays no part, unlike the order of array
      // elements.
      if (x.size() != y.size()) return false;
      for (auto&& [k, v] : x) {
        const toml::node* w = y.get(k.str());
        if (!w || !same_value(v, *w)) return false;
      }
      return true;
    }
    case toml::node_type::string: return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer: return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::boolean: return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date: return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time: return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time: return a.as_date_time()->get() == b.as_date_time()->get();
    case toml::node_type::none: return true;
  }
  return false;
}

void stderr_line(const std::string& line) {
  std::string l = line;
  // Joining the line break first lets the line go out in one fwrite, so output from another thread
  // doesn't land between the text and its end.
  l += '\n';
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

bool valid_utf8(std::string_view s) { return kelo::is_utf8(s); }

std::string_view trim(std::string_view s) { return kelo::trim_white_space(s); }

std::optional<float> parse_f32(std::string_view text) { return parse_float<float>(text); }

namespace {

// The reader's words, which quote what it met in the file in a notation of its own: the C0 controls as
// \b, \t, \n, \f, \r or \uXXXX, other characters as \uXXXX or \UXXXXXXXX in some places and as they
// are in others. Its escapes are turned back into the characters, so that every character is shown the
// one way any text from outside is, and no line break, control or bidirectional control of the file
// reaches the line as it is.
std::string reader_words(std::string_view words) {
  // The two strings are paired by index: 'b' at 0 stands for \b, 't' at 1 for a tab, and so on. A
  // change to one needs the same change in the other.
  static constexpr std::string_view NAMED = "btnfr", NAMED_AS = "\b\t\n\f\r";
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == '\\' && i + 1 < words.size()) {
      const char kind = words[i + 1];
      // A backslash of the file's own text that its next one escapes, as the reader quotes it.
      if (kind == '\\') {
        // Both backslashes are copied and skipped together. Otherwise the second would be taken as
        // the start of an escape, and the file's own \\n would turn into a line break.
        out += "\\\\";
        ++i;
        continue;
      }
      if (const size_t named = NAMED.find(kind); named != std::string_view::npos) {
        out += NAMED_AS[named];
        ++i;
        continue;
      }
      // Zero means the character after the backslash starts no numeric escape; the backslash is
      // then copied as it is and the loop goes on with the next character.
      const size_t digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
      std::uint32_t cp = 0;
      if (digits != 0 && i + 2 + digits <= words.size()) {
        const char* first = words.data() + i + 2;
        const auto [end, ec] = std::from_chars(first, first + digits, cp, 16);
        // All 4 or 8 digits must be hexadecimal and name a code point that UTF-8 can encode, which
        // leaves out surrogates and values above 10FFFF. Anything else stays in the text as
        // written.
        if (ec == std::errc() && end == first + digits && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
          kelo::append_utf8(out, static_cast<char32_t>(cp));
          i += 1 + digits;
          continue;
        }
      }
    }
    out += words[i];
  }
  // This has to come after the decoding, since the loop may just have put real control characters
  // into `out`.
  return kelo::printable(out);
}

}  // namespace

std::string parse_error_text(const toml::parse_error& e) {
  return fmt::format("{} at line {}, column {}", reader_words(e.description()), e.source().begin.line,
                     e.source().begin.column);
}

// Builds a one-line form by recursion, whatever layout the value had in the file: an array section
// table with a = 1 comes out as { a = 1 }.
std::string toml_notation(const toml::node& v) {
  switch (v.type()) {
    case toml::node_type::string: return kelo::debug_string(v.as_string()->get());
    case toml::node_type::integer: return fmt::format("{}", v.as_integer()->get());
    case toml::node_type::floating_point: return float_notation(v.as_floating_point()->get());
    case toml::node_type::boolean: return v.as_boolean()->get() ? "true" : "false";
    case toml::node_type::array: {
      std::string out = "[";
      bool first = true;
      for (const toml::node& e : *v.as_array()) {
        if (!first) out += ", ";
        first = false;
        out += toml_notation(e);
      }
      return out + "]";
    }
    case toml::node_type::table: {
      const toml::table& t = *v.as_table();
      // Without this case an empty table would be shown with two blanks between its braces.
      if (t.empty()) return "{}";
      std::string out = "{ ";
      bool first = true;
      for (auto&& [k, e] : t) {
        if (!first) out += ", ";
        first = false;
        out += key_notation(k.str()) + " = " + toml_notation(e);
      }
      return out + " }";
    }
    case toml::node_type::date: {
      const toml::date d = v.as_date()->get();
      return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
    }
    case toml::node_type::time: {
      const toml::time t = v.as_time()->get();
      std::string s = fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
      // The fraction is padded to nine digits because its leading zeros count: 5000000 ns is
      // .005000000, and unpadded it would read as half a second. A zero fraction is left out.
      if (t.nanosecond) s += fmt::format(".{:09}", t.nanosecond);
      return s;
    }
    case toml::node_type::date_time: {
      const toml::date_time dt = v.as_date_time()->get();
      std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", dt.date.year, dt.date.month, dt.date.day,
                                  dt.time.hour, dt.time.minute, dt.time.second);
      if (dt.time.nanosecond) s += fmt::format(".{:09}", dt.time.nanosecond);
      // A date-time without an offset is a local one and gets no suffix, which keeps it distinct
      // from UTC with its "Z".
      if (dt.offset) {
        const int m = dt.offset->minutes;
        // The sign comes from the total and the parts from its absolute value: -330 gives
        // "-05:30", and -30 gives "-00:30", where a signed hour part would have lost the minus.
        if (m == 0) s += "Z";
        else s += fmt::format("{}{:02}:{:02}", m < 0 ? '-' : '+', std::abs(m) / 60, std::abs(m) % 60);
      }
      return s;
    }
    case toml::node_type::none: break;
  }
  return "";
}

namespace {
// The key (its parts are the file's own) and the value, each shown as text from outside is.
void warn_line(std::vector<std::string>& ignored, std::string_view full_key, std::string_view value,
               std::string_view hint, const LineSink& out) {
  // `value` and `hint` go into the line as passed, so the callers make the value printable first.
  // The key is cleaned for the line only; `ignored` receives it unaltered.
  out(fmt::format("[config] kelo.toml: {} = {} ({}); ignored", kelo::printable(full_key), value, hint));
  ignored.emplace_back(full_key);
}
}  // namespace

// Shows the text without the quotes and escapes of TOML notation; warn_ignored is the variant for
// a node of any type.
void warn_ignored_text(std::vector<std::string>& ignored, std::string_view full_key, std::string_view text,
                       std::string_view hint, const LineSink& out) {
  warn_line(ignored, full_key, kelo::printable(text), hint, out);
}

void warn_ignored(std::vector<std::string>& ignored, std::string_view full_key, const toml::node& value,
                  std::string_view hint, const LineSink& out) {
  // The TOML notation escapes what a printed line must not hold itself.
  warn_line(ignored, full_key, toml_notation(value), hint, out);
}

// A missing key is silent, a value of another type is warned about and recorded in `ignored`. Both
// give nullopt, so the result alone doesn't tell them apart.
std::optional<std::string> text_value(const toml::table& table, std::string_view key, std::string_view full_key,
                                      std::vector<std::string>& ignored, const LineSink& out) {
  const toml::node* v = table.get(key);
  if (!v) return std::nullopt;
  if (auto s = v->as_string()) return s->get();
  warn_ignored(ignored, full_key, *v, "must be text", out);
  return std::nullopt;
}

std::optional<std::string> checked_text(const toml::table& table, std::string_view key, std::string_view full_key,
                                        std::vector<std::string>& ignored, std::string_view hint, Checker checker,
                                        const LineSink& out) {
  std::optional<std::string> text = text_value(table, key, full_key, ignored, out);
  // A wrong type has already been reported by text_value, so returning here avoids a second
  // warning for the same key.
  if (!text) return std::nullopt;
  // The text is returned as the file has it, even when the checker ignores blanks and case. " X11
  // " passes check_linux_window and comes back with its blanks, so the user of the result must
  // trim and compare the same way.
  if (checker(*text)) return text;
  warn_ignored_text(ignored, full_key, *text, hint, out);
  return std::nullopt;
}

// Accepts true and false, the integers 0 and 1, and the texts "0", "1", "true" and "false" with
// white space around them. Case matters in the texts, so "True" gives nothing, as do 2 and 1.0.
std::optional<bool> toml_bool(const toml::node& v) {
  if (auto b = v.as_boolean()) return b->get();
  if (auto i = v.as_integer()) {
    if (i->get() == 0) return false;
    if (i->get() == 1) return true;
    return std::nullopt;
  }
  if (auto s = v.as_string()) {
    const std::string_view t = trim(s->get());
    if (t == "1" || t == "true") return true;
    if (t == "0" || t == "false") return false;
  }
  return std::nullopt;
}

// Text is passed through without trimming or a check that it holds a number; the caller still has
// to parse it.
std::optional<std::string> number_text(const toml::node& v) {
  if (auto s = v.as_string()) return s->get();
  if (auto i = v.as_integer()) return fmt::format("{}", i->get());
  if (auto f = v.as_floating_point()) return kelo::display_float(f->get());
  return std::nullopt;
}

// Both bounds are inclusive and one bad element refuses the whole pair. With bounds 0 and 1, [0.5,
// "1"] gives 0.5 and 1.0, while [0.5, 1.5] gives nothing.
std::optional<std::pair<float, float>> float_pair(const toml::node& v, float low, float high) {
  const toml::array* a = v.as_array();
  if (!a || a->size() != 2) return std::nullopt;
  float xy[2];
  for (size_t k = 0; k < 2; ++k) {
    const toml::node& e = *a->get(k);
    std::optional<float> f = number_f32(e);
    // The range test is negated as a whole so that NaN is refused: each comparison with NaN is
    // false, and testing for below or above the range instead would let it in.
    if (!f || !(low <= *f && *f <= high)) return std::nullopt;
    xy[k] = *f;
  }
  return std::pair{xy[0], xy[1]};
}

// An absent key and an unusable value both read as off, but only the unusable one is warned about.
bool perf_flag(const toml::table& perf, std::string_view key, std::vector<std::string>& ignored, const LineSink& out) {
  const toml::node* v = perf.get(key);
  if (!v) return false;
  if (std::optional<bool> b = toml_bool(*v)) return *b;
  warn_ignored(ignored, fmt::format("perf.{}", key), *v, "use true or false", out);
  return false;
}

// Matches against perf_corner_name, so reading and writing share one set of names. A new corner
// must be added to `corners` as well, or its name would be written but not read back. Case and
// outer white space are ignored: " Top_Left " is TopLeft.
std::optional<PerfCorner> parse_perf_corner(std::string_view text) {
  const std::string_view t = trim(text);
  static constexpr PerfCorner corners[] = {PerfCorner::TopLeft, PerfCorner::TopRight, PerfCorner::BottomLeft,
                                           PerfCorner::BottomRight};
  for (PerfCorner c : corners)
    if (kelo::ascii_iequals(t, perf_corner_name(c))) return c;
  return std::nullopt;
}

std::string_view perf_corner_name(PerfCorner c) {
  switch (c) {
    case PerfCorner::TopLeft: return "top_left";
    case PerfCorner::TopRight: return "top_right";
    case PerfCorner::BottomLeft: return "bottom_left";
    case PerfCorner::BottomRight: return "bottom_right";
  }
  // Reached only by a value that is none of the enumerators.
  return "top_right";
}

bool check_linux_window(std::string_view text) {
  const std::string_view t = trim(text);
  return kelo::ascii_iequals(t, "auto") || kelo::ascii_iequals(t, "wayland") || kelo::ascii_iequals(t, "x11");
}

bool check_perf_corner(std::string_view text) { return parse_perf_corner(text).has_value(); }

bool is_hud_element(std::string_view name) { return settings::element_slot(name).has_value(); }

// Only builds the line. The fallback key is fixed text here and has to be kept in step with the
// key that is really used.
std::string settings_key_unknown_line(std::string_view name) {
  return fmt::format("[config] input.settings_key = {}: unknown key; using F10", kelo::dbg(name));
}

std::string settings_pad_button_unknown_line(std::string_view name) {
  return fmt::format("[config] input.settings_pad_button = {}: unknown; using Select", kelo::dbg(name));
}

}  // namespace zephlyn::settings
