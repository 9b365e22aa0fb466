// MIO0 decompression.
//
// MIO0 data: "MIO0", the decompressed length D, the offset of the back-reference stream and the
// offset of the literal stream (both from the start of the data, all big-endian 32-bit), then the
// layout bits as 32-bit words used from the most significant bit down. A 1 bit appends the next
// literal byte; a 0 bit takes the next 16-bit back-reference v and copies (v >> 12) + 3 bytes from
// (v & 0xFFF) + 1 bytes behind the end of the output (a copy may repeat what it just produced).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kelo_rom/error.h"

namespace kelo_rom::mio0 {

// Decompresses the MIO0 data at the start of `data` into its D bytes. The slice may run on past the
// MIO0 data; the streams are bounded only by the end of the slice. Decoding stops exactly at D.
// Errors: "missing MIO0 header", "read past end at {:#x}" (a layout word),
// "MIO0 literal read out of range", "MIO0 backref read out of range",
// "MIO0 backref before start of output".
Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> data);

}  // namespace kelo_rom::mio0
