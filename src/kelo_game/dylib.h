// The game module loader.
//
// The game module (kelogame.so) is a shared library linked at 0xB0000000 that imports nothing by
// linking: the host binds its imports by name through kelo_dll_bind right after loading, after it
// has checked the module's ABI string and its placement. The module stays loaded for the rest of
// the process; GameModule records its boot entry, the option globals the host writes and its image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "kelo_base/expected.h"

namespace kelo_sys::module {
class Library;
}

namespace kelo_game::dylib {

inline constexpr std::uint64_t MODULE_BASE = 0xB0000000;

struct GameModule {
  void (*bootproc)(void*) = nullptr;
  float* widescreen_aspect = nullptr;
  std::int32_t* fill_screen = nullptr;
  std::int32_t* split = nullptr;
  std::int32_t* split_collide = nullptr;
  std::int32_t* split_layout = nullptr;
  std::int32_t* split_share = nullptr;
  std::int32_t* split_req = nullptr;
  std::int32_t* split_hint = nullptr;
  std::int32_t* infinite_lod = nullptr;
  std::int32_t* infinite_view_distance = nullptr;
  void* c_global = nullptr;  // D_802B892C, a sample C global for the image check
  std::uint64_t image_start = 0;
  std::uint64_t image_end = 0;
};

// The loaded module; null until a load succeeded. Set once, read without locks.
const GameModule* game_module();
// kelogame.map in the loaded module's folder (empty until loaded): the linker map for crash reports.
const std::filesystem::path& map_path();

using Lookup = void* (*)(const char* name);

// Loads the module at path and binds it to the host function table. A call after a successful
// load does nothing. On failure the error text names the cause and the module is unloaded again.
kelo::Status load(const std::filesystem::path& path);
// The same, binding the imports through `lookup` instead of host_lookup.
kelo::Status load(const std::filesystem::path& path, Lookup lookup);

// Whether a module file can be mapped, from its first bytes (head) and its size: a 64-bit ELF file
// whose program header table and every segment's file range lie inside the file. A file cut short
// would otherwise be mapped past its end, and the first touch of a missing page kills the process
// while it is being loaded. Files that are no ELF image at all pass here: the loader refuses them with
// its own text. The error says which part lies outside the file. head must hold the program header
// table (program_headers_end tells how far that is).
kelo::Status check_image_file(std::span<const std::byte> head, std::uint64_t file_size);
// Where the program header table of an ELF image ends, from its first bytes; 0 for no 64-bit ELF header.
std::uint64_t program_headers_end(std::span<const std::byte> head);
// Bytes of a file, from offset on.
struct FileRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
// Where the dynamic section of an ELF image lies in the file, from its first bytes (which hold the
// program header table); none without one.
std::optional<FileRange> dynamic_section(std::span<const std::byte> head);
// Whether a module could be unloaded once mapped, from the bytes of its dynamic section: one linked
// never to be unloaded (DF_1_NODELETE) is refused.
kelo::Status check_unloadable(std::span<const std::byte> dynamic);

// The host function of that exact name, or null.
void* host_lookup(const char* name);

// An exported symbol of the module, or "{path}: missing symbol {name}; delete it to rebuild the game".
kelo::Result<void*> symbol(const kelo_sys::module::Library& module, const std::string& path, const char* name);

// The boot thread's entry: calls the module's bootproc with arg. Fatal before a load.
void call_bootproc(void* arg);

}  // namespace kelo_game::dylib
