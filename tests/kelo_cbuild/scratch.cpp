/*
 * Gives the tests throwaway folders, plain file reading and writing, and zip archives built in
 * memory. A Scratch owns its folder from constructor to destructor, so paths under it die with it.
 * make_zip uses the other helpers: it lets libzip write a file in its own Scratch and returns the
 * bytes read back.
 */
#include "scratch.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace kelo_cbuild_test {

namespace fs = std::filesystem;

Scratch::Scratch() {
  static std::atomic<int> n{0};
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // The process id separates parallel test processes and the counter separates several folders in
  // one test.
  path_ =
      fs::temp_directory_path() / ("kelo_cbuild_" + std::to_string(getpid()) + "_" + std::to_string(n++) + "_" + name);
  fs::remove_all(path_);
  fs::create_directories(path_);
}

Scratch::~Scratch() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  Scratch dir;
  const fs::path file = dir / "made.zip";
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  if (!za) return {};
  for (const ZipEntry& e : entries) {
    // The 0 leaves the buffer with the caller. libzip reads it only in zip_close, so entries must
    // live until then.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    const zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    EXPECT_GE(i, 0) << e.name << ": " << zip_strerror(za);
    if (i < 0) {
      // The archive takes over the source only when the add succeeds.
      zip_source_free(src);
      continue;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
    // Unix modes live in the upper 16 bits of the attributes.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
  }
  EXPECT_EQ(zip_close(za), 0);
  const std::string text = read_text(file);
  return bytes_of(text);
}

}  // namespace kelo_cbuild_test
