// Fixtures shared by the ROM tests: temporary files, hand-made zip archives (stored, deflate, zip64,
// with sizes and checksums that may lie) and the built demo ROM.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelo_test {

using Bytes = std::vector<std::uint8_t>;

// A fresh empty folder under the test temp folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const Bytes& bytes) const;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
// A file of `size` bytes beginning with `head` (the rest a hole of zeros).
void write_sparse(const std::filesystem::path& path, std::uint64_t size, const Bytes& head);

struct ZipMember {
  std::string name;
  Bytes data;
  bool deflate = false;
  bool zip64 = false;                      // sizes and offset in zip64 extra fields
  std::optional<std::uint64_t> usize;      // declared uncompressed size (default: the real one)
  std::optional<std::uint32_t> crc;        // declared CRC-32 (default: the real one)
  std::uint16_t method_override = 0xFFFF;  // a compression method number to declare instead
  bool encrypted = false;                  // general purpose flag bit 0
  Bytes extra;                             // extra fields, in the local and the directory entry alike
  std::string comment;                     // the directory entry's comment
};

// The extra fields that an archiver of Unix files writes with each entry: an extended timestamp (its
// modification time) and the owner's user and group ids.
Bytes archiver_extra_fields();

// A zip archive of the members in order; zip64 end records when any member is zip64 or `zip64`.
Bytes make_zip(const std::vector<ZipMember>& members, bool zip64 = false);

// The built demo ROM in each layout, and its zip.
std::filesystem::path demo_rom(const std::string& name);  // "demo.z64", "demo.v64", "demo.n64", "demo.zip"

}  // namespace kelo_test
