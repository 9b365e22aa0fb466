// Whole-file reads and writes of the game build, with the system's error code on failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kelo_cbuild {

// Reads the whole file; on failure ec is set and the result is empty.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path, std::error_code& ec);
// Creates or truncates path and writes bytes (with every 0x0D left out when drop_cr is set).
std::error_code write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           bool drop_cr = false);
std::error_code write_file(const std::filesystem::path& path, std::string_view text);

// One file of a folder read whole: its path relative to the folder ('/' between folders) and its bytes.
struct TreeFile {
  std::string path;
  std::vector<std::uint8_t> data;
};
// Every regular file below dir, sorted by path in byte order. A symbolic link is skipped, or with
// refuse_links an error (ELOOP, its path in bad_path); bad_path also names a file or folder that failed.
std::vector<TreeFile> read_tree(const std::filesystem::path& dir, bool refuse_links, std::error_code& ec,
                                std::filesystem::path& bad_path);

}  // namespace kelo_cbuild
