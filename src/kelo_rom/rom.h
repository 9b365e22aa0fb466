// Reading and verifying ROM files.
//
// A ROM is accepted in any of the three byte layouts, told apart by the first word (80 37 12 40
// big-endian ".z64", 37 80 40 12 halfwords swapped ".v64", 40 12 37 80 words reversed ".n64"),
// raw or as the single ROM member of a zip archive (recognised by the "PK\3\4" signature whatever
// the file's name), from 4,096 bytes to 64 MiB, and only when the SHA-1 of its big-endian image is
// US_ROM_SHA1. Nothing here prints or installs anything: see kelo_platform/pi_rom.h for that.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelo_rom/error.h"

namespace kelo_rom {

// The SHA-1 of the accepted ROM in big-endian order, as 40 lower-case hexadecimal digits. A build
// setting (KELO_US_ROM_SHA1); by default the digest of the demo ROM.
extern const char* const US_ROM_SHA1;

// The largest ROM accepted: 64 MiB.
inline constexpr std::uint64_t MAX_ROM_SIZE = 67108864;
// The smallest ROM accepted.
inline constexpr std::uint64_t MIN_ROM_SIZE = 4096;

// An allocator whose value-initialisation leaves the bytes unset: a buffer that a reader fills at
// once is not zero-filled first.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A ROM image as it is read: a byte vector whose growth leaves the new bytes unset.
using RomBytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

// Reads and verifies one file the caller has opened (raw or zip; path names it in the texts) and
// returns the normalised big-endian image; takes the file over. A raw ROM is read into its buffer
// on a helper thread while this one hashes what has arrived.
Result<RomBytes> read_rom_image(const std::filesystem::path& path, std::FILE* opened);

// The same for a path, as a plain vector (one copy of the image more).
Result<std::vector<std::uint8_t>> read_rom(const std::filesystem::path& path);

// The zip branch of read_rom: takes the open file over (it is closed on every path).
Result<std::vector<std::uint8_t>> read_zip(const std::filesystem::path& path, std::FILE* file);

// The same on an archive held in memory; `name` stands for the path in the texts.
Result<std::vector<std::uint8_t>> read_zip_bytes(std::string_view name, std::span<const std::uint8_t> bytes);

// Whether a zip member name is taken for a ROM: not under "__MACOSX/", a last path component that
// does not begin with "._", and a name ending (ASCII case-insensitively) in .z64, .n64 or .v64.
bool is_rom_member(std::string_view name);

// The size rule, byte-order normalisation in place and the digest check; returns the buffer.
Result<std::vector<std::uint8_t>> check_rom(std::vector<std::uint8_t> bytes);

// Brings a buffer whose first word is one of the three layout words into big-endian order in
// place (a buffer with any other first word, or shorter than 4 bytes, is left alone). Returns false
// for an unknown first word.
bool normalise_byte_order(std::span<std::uint8_t> bytes);

// SHA-1 of the bytes as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::span<const std::uint8_t> bytes);

}  // namespace kelo_rom
