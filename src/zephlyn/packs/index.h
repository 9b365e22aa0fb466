// Texture packs, the text side: the index file (rt64.json / texture.json), the bridge table
// (kelo_keys.csv), the names of key-named PNG files and the index path rules. Pure logic over texts;
// the folder walk and the PNG decoding are in zephlyn/packs.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "kelo_base/ascii.h"

#include "kelo_base/expected.h"
#include "kelo_base/utf8.h"

namespace zephlyn::packs {

// Unicode white space removed at both ends (UTF-8 text).
inline std::string_view trim(std::string_view s) { return kelo::trim_white_space(s); }
// A-Z to a-z; every other byte unchanged.
using kelo::ascii_lower;
inline bool valid_utf8(std::string_view s) { return kelo::is_utf8(s); }
// The text with each maximal invalid part of its UTF-8 replaced by one U+FFFD.
using kelo::utf8_lossy;

// The stem of a file name that ends in "." and three characters equal to "png" ignoring ASCII
// case; none for any other name.
std::optional<std::string_view> png_stem(std::string_view name);
// The texture key of a stem of exactly 16 hexadecimal digits (either case).
std::optional<std::uint64_t> key_of_stem(std::string_view stem);
// A hexadecimal u64: an optional "+", at least one digit of either case, below 2^64.
std::optional<std::uint64_t> parse_hex_u64(std::string_view s);
// True for the accepted pack-hash forms: 16 hexadecimal digits, or 8 hexadecimal digits "#" digits
// "#" digits (lower-cased text).
bool is_pack_hash(std::string_view s);

// One element of the index file with a usable path: the "path" text as written, and its hashes.
struct IndexEntry {
  std::string path;
  std::optional<std::string> rt64;
  std::optional<std::string> rice;
};

// Parses the index file's whole text. The error is the JSON reader's message, what it quotes of the
// file shown escaped (kelo::printable), ending with " at line {} column {}" when the position is known.
kelo::Result<std::vector<IndexEntry>> parse_index(std::string_view text);

// The relative path an index "path" names, with "/" separators and the extension rule applied
// ("png" added or put in place of "dds"); none when it is refused (a drive or UNC prefix, a root or
// a ".." component).
std::optional<std::string> index_relative_path(std::string_view path);

// One accepted row of the bridge table.
struct BridgeRow {
  std::uint64_t key = 0;
  std::string hash;  // lower-cased pack hash
};

// The accepted rows of kelo_keys.csv in file order; for each key only the first row is kept.
std::vector<BridgeRow> parse_bridge(std::string_view text);

}  // namespace zephlyn::packs
