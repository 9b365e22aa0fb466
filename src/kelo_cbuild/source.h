// Checking the game's source against the manifest: an existing tree (verify_tree), and a zip of the
// repository checked and unpacked into a working folder (extract_verified).
#pragma once

#include "kelo_cbuild/error.h"
#include "kelo_cbuild/file_io.h"
#include "kelo_cbuild/manifest.h"
#include "kelo_cbuild/progress.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace kelo_cbuild::fetch {

// The most bytes one zip entry may hold once decompressed.
inline constexpr std::uint64_t MAX_ENTRY_BYTES = 16 * 1024 * 1024;

// Success when every manifest file below root has its digest; else the first failure, in manifest order:
// FetchError::Io "reading {}: {}" (FetchError::unreadable) or FetchError::Mismatch with the joined path.
// A tree is checked as an archive would be extracted: a listed file, or a folder on its way, that is a
// symbolic link is refused ("reading {}: {} is a symbolic link ..." naming the link), and a file of
// more than MAX_ENTRY_BYTES is refused as too large. Files are read with `read` (plain_read when empty).
FetchStatus verify_tree(const std::filesystem::path& root, const Manifest& manifest, const FileReader& read = {});

// Writes exactly the manifest's files from the zip into dest, each checked against its digest and
// written without CR bytes, then the marker ".complete" ("verified\n"). The first component of every
// entry's name (the repository's top folder) is dropped. An archive with any unsafe entry name, or a
// listed entry stored as a symbolic link, is refused before anything is written. Reports 0.20
// VerifyExtract first. On a later failure what was written stays and the marker is absent.
FetchStatus extract_verified(std::span<const std::uint8_t> zip, const Manifest& manifest,
                             const std::filesystem::path& dest, const Progress& progress);

}  // namespace kelo_cbuild::fetch
