/*
 * Sorts the start of a file into a verdict. It works on a copy brought into big-endian order, so
 * the name and country offsets hold for all three layouts, and the name is judged before the
 * country.
 */
#include "kelo_rom/header.h"
#include "kelo_base/ascii.h"
#include "kelo_base/printable.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kelo_rom/error.h"
#include "kelo_rom/rom.h"

namespace kelo_rom::header {

HeaderVerdict parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 64) return {HeaderVerdict::Kind::NotN64, {}};
  std::array<std::uint8_t, 64> h;
  std::memcpy(h.data(), bytes.data(), 64);
  if (!normalise_byte_order(h)) return {HeaderVerdict::Kind::NotN64, {}};

  std::string_view raw(reinterpret_cast<const char*>(h.data() + 0x20), 20);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0')) raw.remove_suffix(1);
  // The name is shown in messages: as every text from outside is.
  std::string name = kelo::printable(raw);

  // Case, spaces and underscores do not count: "HELVANE 64" and "Helvane_64" both become
  // "helvane64", which may stand anywhere in the name.
  std::string key;
  for (char c : name) {
    if (c == ' ' || c == '_') continue;
    key += kelo::ascii_lower(c);
  }
  if (key.find("helvane64") == std::string::npos) return {HeaderVerdict::Kind::OtherGame, name};

  switch (h[0x3E]) {
    case 'E': return {HeaderVerdict::Kind::UsRom, {}};
    case 'J': return {HeaderVerdict::Kind::OtherRegion, "Japanese"};
    case 'P': return {HeaderVerdict::Kind::OtherRegion, "European"};
    default: return {HeaderVerdict::Kind::OtherRegion, "non-US"};
  }
}

}  // namespace kelo_rom::header
