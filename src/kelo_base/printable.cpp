#include "kelo_base/printable.h"

#include "kelo_base/utf8.h"

#include <string>

namespace kelo {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void escape_byte(std::string& out, unsigned char b) {
  out += "\\x";
  out += HEX[b >> 4];
  out += HEX[b & 0xF];
}

// The one walk of both forms: `keep_lines` keeps line feeds and tabs, `double_backslash` writes a
// backslash as two.
std::string escaped(std::string_view bytes, bool keep_lines, bool double_backslash) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\\') {
      out += double_backslash ? "\\\\" : "\\";
      ++i;
      continue;
    }
    if ((b >= 0x20 && b < 0x7F) || (keep_lines && (b == '\n' || b == '\t'))) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = b < 0x80 ? 0 : utf8_decode(bytes, i, cp);
    if (n > 0 && !shown_escaped(cp)) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // A control character, a bidirectional control (every byte of either) or one byte that is not
    // UTF-8; the bytes after it are looked at again.
    for (const size_t end = i + (n ? n : 1); i < end; ++i) escape_byte(out, static_cast<unsigned char>(bytes[i]));
  }
  return out;
}

}  // namespace

std::size_t shown_bytes(std::string_view text) {
  if (text.size() <= SHOWN_BYTES) return text.size();
  // Not within a character: back to the lead byte of the one that the limit cuts, if any.
  std::size_t n = SHOWN_BYTES;
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
  return n;
}

std::string cut_length(std::size_t bytes) { return " (" + std::to_string(bytes) + " bytes)"; }

bool shown_escaped(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string printable(std::string_view text) {
  const std::size_t shown = shown_bytes(text);
  if (shown == text.size()) return escaped(text, false, true);
  return escaped(text.substr(0, shown), false, true) + "…" + cut_length(text.size());
}

std::string printable(const std::filesystem::path& path) { return printable(std::string_view(path.native())); }

std::string printable_output(std::string_view bytes) { return escaped(bytes, true, false); }

}  // namespace kelo
