// In-place byte swapping of ROM-layout records for the game's C code.
//
// A layout is a text of fields, each an optional decimal repeat count and one letter: "b" one byte
// left as it is, "h" 2 bytes, "w" 4 bytes and "d" 8 bytes whose order is reversed; spaces are
// ignored. The fields describe one element from its first byte and must cover exactly its stride.
#pragma once

#include <cstdint>

extern "C" {
// Swaps `count` elements of `stride` bytes at p in place by `layout`. A bad layout, a layout that
// does not cover the stride, or a null pointer with count > 0 is fatal.
void kelo_swap(void* p, std::uint32_t count, std::uint32_t stride, const char* layout);
}
