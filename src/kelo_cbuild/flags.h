// The compiler flags and linker arguments of the game module, per build target, with the placeholders
// "<native>" (the unpacked kit's native folder) and "<tree>" (the patched source tree); the text form in
// which paths reach the tools; the response-file format; and the flags hash that enters the cache key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelo_cbuild::build {

enum class BuildTarget : std::uint8_t {
  WindowsX64,
  LinuxX64,
  LinuxArm64,
  AndroidArm64,
  MacArm64,
  IosArm64,
  IosSimulatorArm64,
};
inline constexpr BuildTarget ALL_TARGETS[] = {
    BuildTarget::WindowsX64, BuildTarget::LinuxX64, BuildTarget::LinuxArm64,       BuildTarget::AndroidArm64,
    BuildTarget::MacArm64,   BuildTarget::IosArm64, BuildTarget::IosSimulatorArm64};
// The target this program builds its game module for.
inline constexpr BuildTarget HOST_TARGET = BuildTarget::LinuxX64;

// The version script of the ELF targets: the module's exports global, everything else local.
extern const std::string_view ELF_VERSION_SCRIPT;

// "--target=<triple>" and the target's own flags, then the flags every target shares.
std::vector<std::string> base_flags(BuildTarget target);
// The base flags, the warning flags, the forced native header, the definitions and the include folders.
std::vector<std::string> game_flags(BuildTarget target);
// The linker's name, then its fixed arguments.
std::vector<std::string> link_args(BuildTarget target);
// The linker subcommand of the toolchain ("ld.lld", "lld-link", "ld64.lld").
std::string_view linker_name(BuildTarget target);

// A path's text for a tool argument: on Linux the path's bytes as they are.
std::string slash_path(const std::filesystem::path& path);
// Every "<native>" replaced by the native folder's text, then every "<tree>" by the tree's.
std::vector<std::string> expand_placeholders(const std::vector<std::string>& flags, const std::filesystem::path& native,
                                             const std::filesystem::path& tree);
// text with every occurrence of byte replaced by the two bytes of replacement.
std::string escape_byte(std::string_view text, char byte, std::string_view replacement);
// One argument a line, in double quotes, each backslash and double quote preceded by a backslash.
std::string write_rsp(const std::vector<std::string>& args);
// Backslashes doubled, then double quotes preceded by a backslash.
std::string json_escape(std::string_view text);

// SHA-256 over the unexpanded game flags, the link arguments and (ELF targets) the version script, one
// line each, as 64 lower-case hex digits.
std::string flags_hash(BuildTarget target);

}  // namespace kelo_cbuild::build
