#include "kelo_rom/header.h"
#include "kelo_base/ascii.h"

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

  std::string name = display_lossy(std::string_view(reinterpret_cast<const char*>(h.data() + 0x20), 20));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();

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
