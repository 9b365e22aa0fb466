// Helpers of the game build's tests: a scratch folder per test, whole-file reads and writes, and zips
// made in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelo_cbuild_test {

// A fresh folder for the running test, removed when the object goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);  // parents created
std::vector<std::uint8_t> bytes_of(std::string_view text);

struct ZipEntry {
  std::string name;
  std::string data;
  std::uint32_t unix_mode = 0100644;  // 0120777 makes a symbolic link entry
};
// A zip archive of the entries, in order, deflated.
std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries);

}  // namespace kelo_cbuild_test
