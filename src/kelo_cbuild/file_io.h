// Whole-file reads and writes of the game build, with the system's error code on failure.
#pragma once

#include "kelo_base/expected.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kelo_cbuild {

// Reads the whole file; on failure ec is set and the result is empty.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path, std::error_code& ec);
// Reads one whole file of at most `limit` bytes: its bytes, or the reason it cannot be read (the
// system's error text, or a refusal such as "not a regular file (a FIFO)" or "too large (...)"). The
// program reads the game's source through the platform layer's regular-file guard; this library's own
// reader (plain_read) serves the pure tests and the fuzz targets.
using ReadOutcome = kelo::Expected<std::vector<std::uint8_t>, std::string>;
using FileReader = std::function<ReadOutcome(const std::filesystem::path& path, std::uint64_t limit)>;
ReadOutcome plain_read(const std::filesystem::path& path, std::uint64_t limit);

// The first component of rel below root (root itself not counted) that is a symbolic link, as a path
// below root; none when there is none or a component cannot be looked at (the read reports that).
std::optional<std::filesystem::path> link_below(const std::filesystem::path& root, std::string_view rel);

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
