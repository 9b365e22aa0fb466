/*
 * Reads two text tables about replacement textures: a JSON index that pairs image paths with
 * optional hashes, and a comma-separated table that pairs a hash with a 64-bit key. parse_index
 * fails only when the JSON reader throws; entries of the wrong shape are dropped without a
 * message, as parse_bridge drops bad rows. Paths come out of the index as written, and
 * index_relative_path is the separate step that gives them their relative form. The helpers judge
 * file names, hashes and hex keys, and nothing is remembered between calls.
 */
#include "zephlyn/packs/index.h"

#include "kelo_base/printable.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <unordered_set>

namespace zephlyn::packs {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The reader's message with what it quotes of the file ("...; last read: '<text>'", where it writes
// each C0 control as <U+XXXX> and everything else as it is) shown as any text from outside is: the
// controls turned back into themselves, then every one of them, every bidirectional control and every
// backslash escaped the one way kelo::printable escapes them.
std::string shown_message(std::string message) {
  static constexpr std::string_view QUOTED = "; last read: '";
  const std::size_t from = message.find(QUOTED);
  // The last quote is the closing one, since the quoted text may hold quotes itself. If there is
  // no closing quote, this finds the opening one and the length test below returns the message
  // unchanged.
  const std::size_t to = message.rfind('\'');
  if (from == std::string::npos || to < from + QUOTED.size()) return message;
  const std::string_view read = std::string_view(message).substr(from + QUOTED.size(), to - from - QUOTED.size());
  std::string bytes;
  for (std::size_t i = 0; i < read.size(); ++i) {
    unsigned code = 0;
    // Needs all eight characters, with four hex digits at offsets 3 to 6: "<U+001B>" turns back
    // into the byte 0x1B.
    const bool escaped = i + 8 <= read.size() && read.substr(i, 3) == "<U+" && read[i + 7] == '>' &&
                         std::from_chars(read.data() + i + 3, read.data() + i + 7, code, 16).ptr == read.data() + i + 7;
    // The reader writes only controls this way, so "<U+0041>" must have stood in the file and
    // stays as it is.
    if (escaped && code < 0x20) {
      bytes += static_cast<char>(code);
      // Seven here and one from the loop step over the eight characters.
      i += 7;
    } else {
      bytes += read[i];
    }
  }
  return message.substr(0, from + QUOTED.size()) + kelo::printable(bytes) + message.substr(to);
}

}  // namespace

std::optional<std::string_view> png_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot and three letters make 4: "wall.PNG" has its dot at 4 of 8 and gives "wall". The result
  // is a view into name.
  if (dot == std::string_view::npos || name.size() - dot != 4) return std::nullopt;
  if (ascii_lower(name.substr(dot + 1)) != "png") return std::nullopt;
  return name.substr(0, dot);
}

std::optional<std::uint64_t> key_of_stem(std::string_view stem) {
  // The length and digit tests come first because parse_hex_u64 alone would also take a "+" or
  // fewer digits.
  if (stem.size() != 16) return std::nullopt;
  for (char c : stem)
    if (!is_hex(c)) return std::nullopt;
  return parse_hex_u64(stem);
}

std::optional<std::uint64_t> parse_hex_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_hex(c)) return std::nullopt;
    const unsigned d = is_digit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    // If the top four bits are in use, the next shift would lose them. This tests the value, not
    // the length, so leading zeros don't count against it.
    if (v >> 60) return std::nullopt;
    v = v << 4 | d;
  }
  return v;
}

// Accepts 16 hex digits, or 8 hex digits and two decimal numbers set apart by "#", as in
// "0a1b2c3d#2#1".
bool is_pack_hash(std::string_view s) {
  auto all = [](std::string_view t, bool (*f)(char)) {
    for (char c : t)
      if (!f(c)) return false;
    return true;
  };
  if (s.find('#') == std::string_view::npos) return s.size() == 16 && all(s, is_hex);
  // The shortest such form is 8 + 1 + 1 + 1 + 1 = 12 characters.
  if (s.size() < 12 || s[8] != '#' || !all(s.substr(0, 8), is_hex)) return false;
  const std::string_view rest = s.substr(9);
  const std::size_t hash = rest.find('#');
  if (hash == std::string_view::npos) return false;
  const std::string_view a = rest.substr(0, hash), b = rest.substr(hash + 1);
  // A third "#" ends up in b and fails the digit test.
  return !a.empty() && !b.empty() && all(a, is_digit) && all(b, is_digit);
}

kelo::Result<std::vector<IndexEntry>> parse_index(std::string_view text) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // The reader's text is "[json.exception...] parse error at line L, column C: <message>"; the
    // message is kept and the position given in this program's form.
    std::string message = e.what();
    if (const std::size_t colon = message.find(": "); colon != std::string::npos) message = message.substr(colon + 2);
    message = shown_message(std::move(message));
    if (e.byte == 0) return kelo::unexpected(message);
    // e.byte counts from 1 and can point past the end when the text stops early, hence the
    // subtraction and the limit. Columns count bytes.
    const std::size_t at = std::min<std::size_t>(e.byte - 1, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return kelo::unexpected(fmt::format("{} at line {} column {}", message, line, column));
  } catch (const nlohmann::json::exception& e) {
    return kelo::unexpected(std::string(e.what()));
  }
  std::vector<IndexEntry> out;
  // Valid JSON of another shape is an empty index, not an error.
  if (!root.is_object()) return out;
  const auto textures = root.find("textures");
  if (textures == root.end() || !textures->is_array()) return out;
  for (const auto& element : *textures) {
    if (!element.is_object()) continue;
    const auto path = element.find("path");
    if (path == element.end() || !path->is_string()) continue;
    IndexEntry entry;
    entry.path = path->get<std::string>();
    // The trimmed text only decides whether the path is blank; the entry keeps the path as
    // written.
    if (trim(entry.path).empty()) continue;
    if (const auto hashes = element.find("hashes"); hashes != element.end() && hashes->is_object()) {
      if (const auto h = hashes->find("rt64"); h != hashes->end() && h->is_string()) entry.rt64 = h->get<std::string>();
      if (const auto h = hashes->find("rice"); h != hashes->end() && h->is_string()) entry.rice = h->get<std::string>();
    }
    // An entry with neither hash is kept too.
    out.push_back(std::move(entry));
  }
  return out;
}

// Turns "walls\a.dds" into "walls/a.png" and "./a//b" into "a/b.png".
std::optional<std::string> index_relative_path(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.empty() || p.front() == '/') return std::nullopt;  // a root, or a UNC prefix ("//server")
  // The parts are views into p, so p must not change from here on.
  std::vector<std::string_view> parts;
  std::string_view rest = p;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Refused wherever it stands, not resolved: "a/../b" gives none.
    if (part == "..") return std::nullopt;
    // a drive prefix: a letter and ":" as the first component ("C:" or "C:wall.png")
    if (parts.empty() && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
      return std::nullopt;
    // Because "." isn't stored, parts is still empty after "./", and the drive test also sees the
    // component that follows.
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // The extension rule on the file name: none (a leading dot alone does not make one) or "dds"
  // becomes "png".
  const std::string_view name = parts.back();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    out += ".png";
  } else if (ascii_lower(name.substr(dot + 1)) == "dds") {
    // The file name was appended last, so cutting three characters removes just its extension, in
    // whatever case.
    out.resize(out.size() - 3);
    out += "png";
  }
  return out;
}

// A row "0A1B2C3D#2#1, 1F, note" gives the hash "0a1b2c3d#2#1" and the key 0x1F; columns after the
// second are ignored.
std::vector<BridgeRow> parse_bridge(std::string_view text) {
  std::vector<BridgeRow> rows;
  std::unordered_set<std::uint64_t> seen;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    // Only a leading "#" marks a comment, as hashes may contain one. Blank lines fall out at the
    // comma test.
    if (!line.empty() && line.front() == '#') continue;
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    const std::string hash = ascii_lower(trim(line.substr(0, comma)));
    std::string_view second = line.substr(comma + 1);
    second = second.substr(0, second.find(','));
    const std::string key_text = ascii_lower(trim(second));
    if (!is_pack_hash(hash)) continue;
    const auto key = parse_hex_u64(key_text);
    if (!key) continue;
    // The first valid row for a key wins. Bad rows have been skipped by now, so they can't claim a
    // key.
    if (!seen.insert(*key).second) continue;
    rows.push_back({*key, hash});
  }
  return rows;
}

}  // namespace zephlyn::packs
