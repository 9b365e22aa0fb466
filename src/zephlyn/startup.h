// The process entry's start-up order and its helpers: the zip check, the headless present pacing and
// the game module a headless run loads.
#pragma once

#include "zephlyn/hle.h"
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
std::optional<window::PresentPacing> headless_pacing(const opts::FpsSetting& fps);

// Where a headless run without KELO_GAME_DLL looks for the game module, in order: kelogame.so next to
// the program, then demo/kelogame.so in each of the program folder's three nearest ancestors (the
// build tree puts the program in <build>/src/zephlyn and the demo module in <build>/demo).
std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& exe);

// The game module of a headless run: KELO_GAME_DLL's value when present, else the first existing
// candidate; loaded, or an error naming what to set.
kelo::Result<std::filesystem::path> load_headless_module();

// The start-up order; arg is the first command-line argument, if any. Returns only for the version
// line; every other way ends the process.
void main(const std::optional<std::string>& arg);

}  // namespace zephlyn::sys
