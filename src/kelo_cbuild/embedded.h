// The build inputs compiled into the program: the build kit container and the source manifest text.
// Both are chosen when the program is built (KELO_KIT_DIR, KELO_SOURCE_MANIFEST); the defaults are the
// demo game's.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kelo_cbuild {

std::span<const std::uint8_t> embedded_kit();
std::string_view embedded_manifest();

}  // namespace kelo_cbuild
