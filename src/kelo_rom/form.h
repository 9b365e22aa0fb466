// FORM containers: the files of the game's file system inside the ROM image.
//
//   "FORM", length L (bytes after this field, type included), type tag, then blocks up to 8 + L:
//   each block is a tag, a payload length n and n payload bytes, with no padding between blocks.
// A "GZIP" block stands for a compressed block: inner tag, decompressed length, then MIO0 data.
// The walk gives it under its inner tag with the decompressed bytes, as if it had been stored plain.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelo_rom/error.h"

namespace kelo_rom::form {

// Four bytes in file order, compared as bytes.
struct Tag {
  std::array<std::uint8_t, 4> bytes{};

  static constexpr Tag of(const char (&s)[5]) {
    return Tag{{std::uint8_t(s[0]), std::uint8_t(s[1]), std::uint8_t(s[2]), std::uint8_t(s[3])}};
  }
  // Four characters: bytes 32..126 as themselves, every other byte as "?".
  std::string str() const;
  bool operator==(const Tag&) const = default;
};

struct Block {
  Tag tag;                         // for a "GZIP" block, the tag of the block it stands for
  std::vector<std::uint8_t> data;  // the payload; for a "GZIP" block the decompressed bytes
  std::uint64_t size = 0;          // number of data bytes (the declared length of a "GZIP" block)
  bool compressed = false;         // whether it came from a "GZIP" wrapper
};

struct Form {
  Tag type;
  std::vector<Block> blocks;  // in file order

  // The first block with this tag, or nullptr.
  const Block* find(Tag tag) const;
};

// Reads the FORM container at `offset` of `data`. Errors: "read past end at {:#x}",
// "expected FORM at {:#x}, found {}", "block {} at {:#x} runs past end",
// "decompressing {} block at {:#x}" over the MIO0 error, "GZIP size mismatch at {:#x}".
Result<Form> walk(std::span<const std::uint8_t> data, std::uint64_t offset);

}  // namespace kelo_rom::form
