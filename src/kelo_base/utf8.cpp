/*
 * Decodes, checks, repairs, trims and lower-cases UTF-8 text. Everything that reads characters
 * goes through utf8_decode, which judges one sequence at a given position; walk repeats it over a
 * whole text and hands good and bad stretches to the callbacks of is_utf8, utf8_lossy and
 * lowercase. Code points go back to bytes through append_utf8. No state is kept between calls.
 */
#include "kelo_base/utf8.h"

#include <algorithm>
#include <iterator>

namespace kelo {

size_t utf8_decode(std::string_view s, size_t i, char32_t& cp, size_t& bad) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  bad = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The lead byte gives the length and the range of the second byte (no overlong forms, no
  // surrogates, nothing above U+10FFFF); the later bytes are 80..BF.
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    // The narrowed ranges follow from the values: E0 9F BF would be U+07FF, which fits two bytes,
    // ED A0 80 the surrogate U+D800, F0 8F BF BF only U+FFFF, and F4 90 80 80 U+110000.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    // Each later byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. After a failure cp may hold
    // such a partial value, so callers must test the returned length first.
    cp = (cp << 6) | (b & 0x3F);
    // Counts the bytes accepted so far: for E2 82 41 it is 2 when 41 fails, and walk resumes at
    // 41.
    bad = k + 1;
  }
  return n;
}

size_t utf8_decode(std::string_view s, size_t i, char32_t& cp) {
  size_t bad;
  return utf8_decode(s, i, cp, bad);
}

namespace {

// Walks the text: `good(i, n, cp)` for each well-formed sequence, `bad(i, n)` for each maximal
// subpart of ill-formed bytes. Either may return false to stop the walk, which then returns false.
template <class Good, class Bad>
bool walk(std::string_view s, Good good, Bad bad) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n;
    if (const size_t len = utf8_decode(s, i, cp, n)) {
      if (!good(i, len, cp)) return false;
      i += len;
    } else {
      if (!bad(i, n)) return false;
      // At least 1, so the walk always advances.
      i += n;
    }
  }
  return true;
}

}  // namespace

bool is_utf8(std::string_view s) {
  return walk(
      s, [](size_t, size_t, char32_t) { return true; }, [](size_t, size_t) { return false; });
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto keep = [&](size_t i, size_t n, char32_t) {
    out.append(s.substr(i, n));
    return true;
  };
  const auto replace = [&](size_t, size_t) {
    out.append("\xEF\xBF\xBD");
    return true;
  };
  walk(s, keep, replace);
  return out;
}

void append_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC gives E2 82 AC. The value itself is not checked here: keeping to valid code points is
    // the caller's part.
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

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into the caller's bytes and must not outlive them.
std::string_view trim_white_space(std::string_view s) {
  char32_t cp;
  while (!s.empty()) {
    const size_t n = utf8_decode(s, 0, cp);
    if (n == 0 || !is_white_space(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;  // the start of the last sequence
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    const size_t n = utf8_decode(s, start, cp);
    // The sequence must end exactly at the end of the text: in C2 A0 80 the no-break space takes
    // two bytes of three, so the stray 80 stops the trimming.
    if (n == 0 || start + n != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

namespace {

struct LowerRow {
  char32_t cp;
  // Unused places hold 0, which append_lower skips.
  char32_t to[3];
};
// Rows must be in ascending order of cp, or the binary search misses them.
constexpr LowerRow LOWER[] = {
#include "kelo_base/lowercase_table.inc"
};

// Appends the lower-case mapping of cp.
void append_lower(std::string& out, char32_t cp) {
  const LowerRow* row =
      std::lower_bound(std::begin(LOWER), std::end(LOWER), cp, [](const LowerRow& r, char32_t c) { return r.cp < c; });
  // The search yields the first row not below cp; without an exact match the character stays as it
  // is.
  if (row == std::end(LOWER) || row->cp != cp) {
    append_utf8(out, cp);
    return;
  }
  for (char32_t c : row->to)
    if (c) append_utf8(out, c);
}

}  // namespace

std::string lowercase_first(std::string_view text) {
  char32_t cp;
  // utf8_decode reads its first byte unconditionally, hence the test for an empty text.
  const size_t n = text.empty() ? 0 : utf8_decode(text, 0, cp);
  if (n == 0) return std::string(text);
  std::string out;
  append_lower(out, cp);
  out.append(text.substr(n));
  return out;
}

std::string lowercase(std::string_view text) {
  std::string out;
  // Only a first guess, since a mapping may change the length.
  out.reserve(text.size());
  const auto lower = [&](size_t, size_t, char32_t cp) {
    append_lower(out, cp);
    return true;
  };
  const auto keep = [&](size_t i, size_t n) {
    out.append(text.substr(i, n));
    return true;
  };
  walk(text, lower, keep);
  return out;
}

}  // namespace kelo
