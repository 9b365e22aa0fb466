// Diagnosis of a file that failed the ROM check: why it is not the supported ROM.
//
// Reads only the first 64 bytes (in the file's own byte layout): the layout word, the image name
// at 0x20 (20 bytes, padded with spaces or NUL bytes) and the country code at 0x3E.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelo_rom::header {

struct HeaderVerdict {
  enum class Kind {
    NotN64,       // shorter than 64 bytes, or none of the three layout words
    OtherGame,    // text: the image name as messages show it (kelo::printable)
    OtherRegion,  // text: "Japanese", "European" or "non-US"
    UsRom,        // this game's US version (modified or a bad dump, since the check failed)
  };
  Kind kind = Kind::NotN64;
  std::string text;

  bool operator==(const HeaderVerdict&) const = default;
};

HeaderVerdict parse(std::span<const std::uint8_t> bytes);

}  // namespace kelo_rom::header
