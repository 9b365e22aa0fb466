// The remembered ROM path's forms in [rom]: the text `path`, or the escaped bytes `path_bytes`.
#include <fmt/format.h>

#include "kelo_base/utf8.h"
#include "zephlyn/settings/keys.h"
#include "zephlyn/settings/settings.h"

namespace zephlyn::settings {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string escape_path_bytes(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    if (path[i] != '%') {
      if (const std::size_t n = kelo::utf8_decode(path, i, cp, bad)) {
        out.append(path.substr(i, n));
        i += n;
        continue;
      }
    }
    // '%' and every byte of an ill-formed sequence, one by one.
    out += fmt::format("%{:02X}", static_cast<unsigned char>(path[i]));
    ++i;
  }
  return out;
}

std::optional<std::string> unescape_path_bytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit(text[i + 2]) : -1;
    if (lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // A path ends at its first NUL for the system, so one holding a NUL would name another file.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

void put_rom_path(toml::table& rom, std::string_view path) {
  if (kelo::is_utf8(path)) {
    rom.insert_or_assign("path", std::string(path));
    rom.erase("path_bytes");
  } else {
    rom.insert_or_assign("path_bytes", escape_path_bytes(path));
    rom.erase("path");
  }
}

void read_rom_path(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint) {
  std::optional<std::string> text = text_value(t, "path", "rom.path", r.ignored, r.out);
  if (!text) return;
  // As in `path_bytes`: a NUL would end the path early for the system, which would open another file.
  if (text->find('\0') != std::string::npos) r.warn("rom.path", *t.get("path"), hint);
  else s.rom_path = std::move(*text);
}

void read_rom_path_bytes(const KeyReader& r, const toml::table& t, Settings& s, std::string_view hint) {
  // `path`, where there is one, is the path, even when it was refused.
  if (t.contains("path")) return;
  std::optional<std::string> text = text_value(t, "path_bytes", "rom.path_bytes", r.ignored, r.out);
  if (!text) return;
  if (std::optional<std::string> bytes = unescape_path_bytes(*text)) s.rom_path = std::move(*bytes);
  // A NUL as it stands (written "\u0000" in the file) is shown in that notation, never raw.
  else if (text->find('\0') != std::string::npos) r.warn("rom.path_bytes", *t.get("path_bytes"), hint);
  else r.warn_text("rom.path_bytes", *text, hint);
}

}  // namespace zephlyn::settings
