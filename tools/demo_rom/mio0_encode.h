// MIO0 compression for build-time tools: the inverse of kelo_rom::mio0::decompress.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelo_tools {

// Compresses `data` into MIO0 data: the 16-byte header, the layout words, the back-reference
// stream and the literal stream, each stream starting on a 4-byte boundary. Greedy longest match
// over the 4,096-byte window (matches of 3 to 18 bytes); deterministic.
std::vector<std::uint8_t> mio0_compress(std::span<const std::uint8_t> data);

}  // namespace kelo_tools
