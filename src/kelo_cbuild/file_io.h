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
std::error_code write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool drop_cr = false);
std::error_code write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace kelo_cbuild
