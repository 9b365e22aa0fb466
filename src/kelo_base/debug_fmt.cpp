#include "kelo_base/debug_fmt.h"

#include "kelo_base/printable.h"
#include "kelo_base/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelo {
namespace {

struct Digits {
  bool negative = false;
  std::string digits;  // significant decimal digits, no leading zeros
  int point = 0;       // value = 0.digits * 10^point
};

template <class F>
Digits shortest_digits(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
  Digits d;
  if (!t.empty() && t[0] == '-') {
    d.negative = true;
    t.remove_prefix(1);
  }
  const size_t e = t.find('e');
  for (char c : t.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  int exp = 0;
  std::from_chars(t.data() + e + 1 + (t[e + 1] == '+' ? 1 : 0), t.data() + t.size(), exp);
  d.point = exp + 1;
  return d;
}

std::string decimal(const Digits& d, bool point_zero) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.digits == "0") {
    out += point_zero ? "0.0" : "0";
  } else if (d.point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-d.point), '0') + d.digits;
  } else if (d.point >= n) {
    out += d.digits + std::string(static_cast<size_t>(d.point - n), '0');
    if (point_zero) out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<size_t>(d.point)) + "." + d.digits.substr(static_cast<size_t>(d.point));
  }
  return out;
}

std::string exponential(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits.substr(0, 1);
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  out += "e" + std::to_string(d.point - 1);
  return out;
}

template <class F>
std::string special(F v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}

template <class F>
std::string debug_impl(F v) {
  if (!std::isfinite(v)) return special(v);
  const Digits d = shortest_digits(v);
  const F a = std::fabs(v);
  if (a != 0 && (a < static_cast<F>(1e-4) || a >= static_cast<F>(1e16))) return exponential(d);
  return decimal(d, true);
}

template <class F>
std::string display_impl(F v) {
  if (!std::isfinite(v)) return special(v);
  return decimal(shortest_digits(v), false);
}

// The characters that show nothing (a soft hyphen, the zero-width ones, the word joiner and the
// invisible operators, the byte order mark): a quoted text shows them escaped, so that two texts that
// look alike can be told apart.
bool invisible(char32_t cp) {
  return cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

}  // namespace

std::string debug_string(std::string_view whole) {
  // A text too long for a line is quoted cut, its length after the quote.
  const std::string_view s = whole.substr(0, shown_bytes(whole));
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const size_t n = std::max<size_t>(utf8_decode(s, i, cp), 1);
    const std::string_view piece = s.substr(i, n);
    if (piece == "\"") {
      out += "\\\"";
    } else if (invisible(cp)) {
      // Shown escaped here, besides what kelo::printable escapes, and the same way: every byte as \xNN.
      for (const char b : piece) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(b));
    } else {
      out += printable(piece);
    }
    i += n;
  }
  if (s.size() < whole.size()) return out + "…\"" + cut_length(whole.size());
  out.push_back('"');
  return out;
}

std::string debug_float(double v) { return debug_impl(v); }
std::string debug_float(float v) { return debug_impl(v); }
std::string display_float(double v) { return display_impl(v); }
std::string display_float(float v) { return display_impl(v); }

}  // namespace kelo
