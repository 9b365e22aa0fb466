// The process entry's start-up order and its helpers: the zip check, the headless present pacing and
// the game module a headless run loads.
#pragma once

#include "zephlyn/hle/hle.h"
#include "zephlyn/opts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zephlyn::sys {

// The components of a path, in order, as lower-cased (ASCII only) text: the root as "\", "." and
// ".." as written, names as they are; repeated and trailing separators give no empty component.
// Nothing is resolved. Bytes that are not UTF-8 become U+FFFD.
std::vector<std::string> path_components(const std::filesystem::path& path);

// True when exe lies inside a folder that an archive tool extracted into temp (an archive opened in
// place), or in a folder named like a zip file there.
bool running_from_zip(const std::filesystem::path& exe, const std::filesystem::path& temp);

// The present pacing of a headless run for the fps setting.
std::optional<link::PresentPacing> headless_pacing(const opts::FpsSetting& fps);

// The start-up order; arg is the first command-line argument, if any. Returns only for the version
// line; every other way ends the process.
void main(const std::optional<std::string>& arg);

}  // namespace zephlyn::sys
