/*
 * Builds the command lines for compiling and linking the game for each target, and a hash that
 * stands for them. The target's row and the common flags form base_flags, which game_flags extends
 * with warnings, defines and include folders. These lists hold the placeholders <native> and
 * <tree>; expand_placeholders puts real paths in, and write_rsp turns arguments into response file
 * text. flags_hash works on the unexpanded lists, so the same flags give the same hash wherever
 * the folders lie.
 */
#include "kelo_cbuild/flags.h"

#include <openssl/evp.h>

#include <memory>

namespace kelo_cbuild::build {

namespace {

struct TargetRow {
  std::string_view triple;
  std::vector<std::string_view> flags;
  std::string_view linker;
};

// The enum's number is used directly as the index, so the rows must stand in the order of
// BuildTarget's values, and a new target needs its row at the matching place. With seven rows, the
// value must lie between 0 and 6.
const TargetRow& row(BuildTarget target) {
  static const TargetRow rows[] = {
      {"x86_64-pc-windows-msvc",
       {"-D_MT", "-D_DLL", "-fstack-protector-strong", "-ffunction-sections", "-fomit-frame-pointer"},
       "lld-link"},
      {"x86_64-unknown-linux-gnu", {"-fPIE"}, "ld.lld"},
      {"aarch64-unknown-linux-gnu", {"-fPIE"}, "ld.lld"},
      {"aarch64-linux-android26", {"-fPIE", "-mno-outline-atomics"}, "ld.lld"},
      {"aarch64-apple-macos11", {"-fPIE", "-mno-outline-atomics"}, "ld64.lld"},
      {"aarch64-apple-ios15", {"-fPIE", "-mno-outline-atomics"}, "ld64.lld"},
      {"aarch64-apple-ios15-simulator", {"-fPIE", "-mno-outline-atomics"}, "ld64.lld"},
  };
  return rows[static_cast<std::uint8_t>(target)];
}

// clang-format off
constexpr std::string_view COMMON_FLAGS[] = {
    "-nostdinc", "-std=gnu11", "-funsigned-char", "-fwrapv", "-fno-strict-aliasing", "-ffp-contract=off",
    "-ftrivial-auto-var-init=zero", "-fgnuc-version=4.2.1", "-O3"};
// clang-format on

constexpr std::string_view GAME_WARNINGS[] = {"-Wno-multichar",
                                              "-Wno-incompatible-library-redeclaration",
                                              "-Werror=int-conversion",
                                              "-Werror=pointer-to-int-cast",
                                              "-Werror=int-to-pointer-cast",
                                              "-Werror=void-pointer-to-int-cast",
                                              "-Werror=int-to-void-pointer-cast",
                                              "-Werror=shorten-64-to-32",
                                              "-Wno-error=incompatible-function-pointer-types",
                                              "-Wno-error=incompatible-pointer-types",
                                              "-Wno-error=implicit-function-declaration",
                                              "-Wno-error=implicit-int",
                                              "-Wno-error=return-type"};

// Written without -D, which game_flags puts in front: BUILD_VERSION=VERSION_D becomes
// -DBUILD_VERSION=VERSION_D.
constexpr std::string_view GAME_DEFINES[] = {"_LANGUAGE_C",  "VERSION_US", "BUILD_VERSION=VERSION_D",
                                             "_FINALROM",    "NDEBUG",     "TARGET_N64",
                                             "NON_MATCHING", "AVOID_UB",   "RECOMP_BUILD"};

// Relative to the source tree, and the order matters: the compiler searches -I folders from first
// to last, so a header present in two of them comes from the earlier one.
constexpr std::string_view TREE_INCLUDE_DIRS[] = {
    ".", "src", "include", "include/kernel", "include/libultra", "include/libultra/PR", "include/libultra/compiler"};

// clang-format off
constexpr std::string_view WINDOWS_EXPORTED_DATA[] = {
    "kelo_widescreen_aspect", "kelo_fill_screen", "kelo_split",       "kelo_split_collide",
    "kelo_split_layout",      "kelo_split_share", "kelo_split_req",   "kelo_split_hint",
    "kelo_infinite_lod",      "kelo_infinite_view_distance", "D_802B892C", "kelo_vmap"};
// clang-format on

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a path that itself contains the placeholder is
  // not expanded again and the loop ends.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

// The names under global stay visible in the shared library, and local: * hides the others. The
// variables in WINDOWS_EXPORTED_DATA are listed here too, so a new exported variable must be added
// in both places.
const std::string_view ELF_VERSION_SCRIPT =
    "{ global: kelo_dll_bind; kelo_dll_abi; kelo_dll_range;\n"
    "  bootproc; kelo_widescreen_aspect; kelo_fill_screen;\n"
    "  kelo_split; kelo_split_collide; kelo_split_layout; kelo_split_share; kelo_split_req;\n"
    "  kelo_split_hint; kelo_infinite_lod; kelo_infinite_view_distance; D_802B892C;\n"
    "  kelo_vmap;\n"
    "  local: *; };";

std::vector<std::string> base_flags(BuildTarget target) {
  const TargetRow& r = row(target);
  std::vector<std::string> out;
  out.push_back("--target=" + std::string(r.triple));
  for (std::string_view f : r.flags) out.emplace_back(f);
  for (std::string_view f : COMMON_FLAGS) out.emplace_back(f);
  return out;
}

// Paths stay as placeholders here; the result must go through expand_placeholders before a
// compiler can use it. -include and its file are two separate arguments, so their order and
// adjacency must be kept.
std::vector<std::string> game_flags(BuildTarget target) {
  std::vector<std::string> out = base_flags(target);
  for (std::string_view f : GAME_WARNINGS) out.emplace_back(f);
  out.emplace_back("-include");
  out.emplace_back("<native>/kelo_native.h");
  for (std::string_view d : GAME_DEFINES) out.push_back("-D" + std::string(d));
  out.emplace_back("-I<native>/include");
  for (std::string_view d : TREE_INCLUDE_DIRS) out.push_back("-I<tree>/" + std::string(d));
  return out;
}

std::string_view linker_name(BuildTarget target) { return row(target).linker; }

// The first element is the linker's own name, the later ones its options. Input files, the output
// name and the ELF version script are not part of the list, and for the Apple targets it holds the
// name alone.
std::vector<std::string> link_args(BuildTarget target) {
  switch (target) {
    case BuildTarget::WindowsX64: {
      // -fixed and -dynamicbase:no tie the DLL to the base 0xB0000000, so it cannot be moved if
      // that range is taken. -Brepro keeps the build time out of the output, so equal inputs can
      // give equal files.
      std::vector<std::string> out = {
          "lld-link", "-nologo",          "-dll",   "-noentry",        "-nodefaultlib",     "-machine:x64",
          "-Brepro",  "-base:0xB0000000", "-fixed", "-dynamicbase:no", "-highentropyva:no", "-opt:ref",
          "-opt:icf", "-export:bootproc"};
      // DATA marks the symbol as a variable and not a function, as in -export:kelo_split,DATA.
      for (std::string_view name : WINDOWS_EXPORTED_DATA) out.push_back("-export:" + std::string(name) + ",DATA");
      return out;
    }
    case BuildTarget::LinuxX64:
      // -Bsymbolic binds the library's references to its own global symbols inside the library, so
      // a symbol of the same name in the host program does not replace them.
      return {"ld.lld", "-shared", "-Bsymbolic", "--eh-frame-hdr", "--image-base=0xB0000000", "-z", "noexecstack"};
    case BuildTarget::LinuxArm64: return {"ld.lld", "-shared", "-Bsymbolic", "--eh-frame-hdr", "-z", "noexecstack"};
    case BuildTarget::AndroidArm64:
      // The same as for Linux on ARM64, but with segments aligned for memory pages of up to 16
      // KiB.
      return {"ld.lld", "-shared", "-Bsymbolic", "--eh-frame-hdr", "-z", "noexecstack", "-z", "max-page-size=16384"};
    case BuildTarget::MacArm64:
    case BuildTarget::IosArm64:
    case BuildTarget::IosSimulatorArm64: return {"ld64.lld"};
  }
  // Reached only with a value that is no enumerator; the switch returns for the seven targets.
  return {};
}

std::string slash_path(const std::filesystem::path& path) {
  // A Linux path is bytes with '/' between folders; a backslash is a character of a file name, and so
  // is any byte that is not UTF-8. The tools get it exactly as it is.
  return path.native();
}

std::vector<std::string> expand_placeholders(const std::vector<std::string>& flags, const std::filesystem::path& native,
                                             const std::filesystem::path& tree) {
  const std::string native_text = slash_path(native);
  const std::string tree_text = slash_path(tree);
  std::vector<std::string> out;
  out.reserve(flags.size());
  // Each flag is copied because it is edited in place while the caller's list stays as it is. With
  // the tree at /c/t, -I<tree>/src becomes -I/c/t/src.
  for (std::string f : flags) {
    replace_all(f, "<native>", native_text);
    replace_all(f, "<tree>", tree_text);
    out.push_back(std::move(f));
  }
  return out;
}

// Goes over the input once, so the replacement may contain the byte itself, as when one backslash
// becomes two.
std::string escape_byte(std::string_view text, char byte, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == byte) out += replacement;
    else out += c;
  }
  return out;
}

std::string write_rsp(const std::vector<std::string>& args) {
  // clang reads response files on Linux by the GNU rules: inside double quotes a backslash escapes the
  // next character, so backslashes and quotes are both escaped.
  std::string out;
  for (const std::string& a : args) {
    out += '"';
    // Backslashes must be doubled first; the other way round, the backslash put before a quote
    // would be doubled too and the quote would end the argument. So a\b"c becomes a\\b\"c.
    out += escape_byte(escape_byte(a, '\\', "\\\\"), '"', "\\\"");
    out += "\"\n";
  }
  return out;
}

// Uses the same order as write_rsp for the same reason. Only backslashes and quotes are changed,
// and the surrounding quotes are left to the caller.
std::string json_escape(std::string_view text) { return escape_byte(escape_byte(text, '\\', "\\\\"), '"', "\\\""); }

// SHA-256 over the compile flags, then the link arguments, as 64 lower-case hex digits. Order
// counts, so moving a flag changes the hash as much as adding one.
std::string flags_hash(BuildTarget target) {
  std::vector<std::string> items = game_flags(target);
  for (std::string& a : link_args(target)) items.push_back(std::move(a));
  // The version script is not in link_args, so it is added for the ELF targets; otherwise a change
  // to the exported names would leave the hash as it was.
  if (target == BuildTarget::LinuxX64 || target == BuildTarget::LinuxArm64 || target == BuildTarget::AndroidArm64)
    items.emplace_back(ELF_VERSION_SCRIPT);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (const std::string& item : items) {
    EVP_DigestUpdate(ctx.get(), item.data(), item.size());
    // The line end separates the items: without it, "ab" followed by "c" would hash like "a"
    // followed by "bc".
    EVP_DigestUpdate(ctx.get(), "\n", 1);
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of the byte comes first, so 0x3C gives "3c".
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

}  // namespace kelo_cbuild::build
