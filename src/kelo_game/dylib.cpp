#include "kelo_game/dylib.h"

#include <fmt/format.h>

#include <elf.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_build/abi.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/host_functions.h"
#include "kelo_platform/os/crash.h"
#include "kelo_platform/services.h"
#include "kelo_platform/vaddr.h"
#include "kelo_sys/files.h"
#include "kelo_sys/module.h"
#include "kelo_sys/vm.h"

namespace kelo_game::dylib {

namespace {

std::mutex g_load_lock;
GameModule g_module;
std::filesystem::path g_map_path;
std::atomic<const GameModule*> g_loaded{nullptr};

template <class T>
T* as(void* p) {
  return static_cast<T*>(p);
}

// Whether [offset, offset + size) lies inside a file of file_size bytes, without overflow.
bool inside(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

}  // namespace

std::uint64_t program_headers_end(std::span<const std::byte> head) {
  Elf64_Ehdr eh;
  if (head.size() < sizeof eh) return 0;
  std::memcpy(&eh, head.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return 0;
  return eh.e_phoff + std::uint64_t{eh.e_phnum} * eh.e_phentsize;
}

kelo::Status check_image_file(std::span<const std::byte> head, std::uint64_t file_size) {
  const std::uint64_t n = file_size;
  Elf64_Ehdr eh;
  if (head.size() < sizeof eh) return {};
  std::memcpy(&eh, head.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB)
    return {};
  if (eh.e_phentsize != sizeof(Elf64_Phdr))
    return kelo::unexpected(fmt::format("damaged ELF image (program header size {})", eh.e_phentsize));
  const std::uint64_t table = std::uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr);
  if (!inside(eh.e_phoff, table, n))
    return kelo::unexpected(
        fmt::format("the file is cut short (program headers end at byte {}, the file has {})", eh.e_phoff + table, n));
  if (!inside(eh.e_phoff, table, head.size())) return kelo::unexpected("the program headers were not read");
  for (std::uint16_t i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, head.data() + eh.e_phoff + std::uint64_t{i} * sizeof ph, sizeof ph);
    if (ph.p_type == PT_NULL) continue;
    if (!inside(ph.p_offset, ph.p_filesz, n)) {
      const std::uint64_t end = ph.p_offset + ph.p_filesz;
      return kelo::unexpected(
          ph.p_offset > end
              ? fmt::format("damaged ELF image (segment {} has an impossible range)", i)
              : fmt::format("the file is cut short (segment {} ends at byte {}, the file has {})", i, end, n));
    }
    if (ph.p_type == PT_LOAD && ph.p_filesz > ph.p_memsz)
      return kelo::unexpected(fmt::format("damaged ELF image (segment {} holds more than it maps)", i));
  }
  return {};
}

std::optional<FileRange> dynamic_section(std::span<const std::byte> head) {
  const std::uint64_t table_end = program_headers_end(head);
  if (table_end == 0 || table_end > head.size()) return std::nullopt;
  Elf64_Ehdr eh;
  std::memcpy(&eh, head.data(), sizeof eh);
  if (eh.e_phentsize != sizeof(Elf64_Phdr)) return std::nullopt;
  for (std::uint16_t i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, head.data() + eh.e_phoff + std::uint64_t{i} * sizeof ph, sizeof ph);
    if (ph.p_type == PT_DYNAMIC) return FileRange{ph.p_offset, ph.p_filesz};
  }
  return std::nullopt;
}

kelo::Status check_unloadable(std::span<const std::byte> dynamic) {
  for (std::size_t at = 0; dynamic.size() - at >= sizeof(Elf64_Dyn); at += sizeof(Elf64_Dyn)) {
    Elf64_Dyn d;
    std::memcpy(&d, dynamic.data() + at, sizeof d);
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_FLAGS_1 && (d.d_un.d_val & DF_1_NODELETE) != 0) {
      return kelo::unexpected(
          "the module is linked never to be unloaded (-z nodelete), so a load that fails could not unload it");
    }
  }
  return {};
}

namespace {

// The checks of a module file before anything of it is mapped, reading only the parts they look at: its
// header and program header table (which follow each other at the start of every module the build
// makes, so the first read mostly holds both), then its dynamic section at its own offset. A module of
// tens of MiB is read by the system's loader, not here. What is no regular file (a FIFO, a device, a
// socket, a folder) is refused by its kind: the system's loader would wait for good for a FIFO's
// writer. A file that cannot be opened or read otherwise is left to the loader, whose text says why.
kelo::Status check_file(const std::filesystem::path& file, const std::string& path) {
  constexpr std::size_t HEAD_BYTES = 4096;
  constexpr std::uint64_t MAX_TABLE_BYTES = std::uint64_t{1} << 20;
  // A few hundred bytes in every module: far more is no module's.
  constexpr std::uint64_t MAX_DYNAMIC_BYTES = std::uint64_t{1} << 20;
  auto opened = kelo_sys::files::FileReader::open(file);
  if (!opened) {
    if (opened.error().code == EISDIR || opened.error().code == EINVAL)
      return kelo::unexpected(fmt::format("could not load {}: {}", path, opened.error().reason));
    return {};
  }
  auto head = opened->read_at(0, HEAD_BYTES);
  if (!head) return {};
  if (const std::uint64_t need = program_headers_end(*head);
      need > head->size() && need <= opened->size() && need <= MAX_TABLE_BYTES)
    head = opened->read_at(0, static_cast<std::size_t>(need));
  if (!head) return {};
  if (kelo::Status whole = check_image_file(*head, opened->size()); !whole)
    return kelo::unexpected(fmt::format("could not load {}: {}; delete it to rebuild", path, whole.error()));
  // A module that fails a check once mapped is unloaded again, which one that asks never to be unloaded
  // would not be: it would keep the module window, and a later load of its path (the module rebuilt
  // there) would be handed it again. Its dynamic section follows the code; the image check above found
  // it inside the file.
  const std::optional<FileRange> dynamic = dynamic_section(*head);
  if (!dynamic) return {};
  if (dynamic->size > MAX_DYNAMIC_BYTES)
    return kelo::unexpected(
        fmt::format("could not load {}: damaged ELF image (a dynamic section of {} bytes); delete it to rebuild", path,
                    dynamic->size));
  auto bytes = opened->read_at(dynamic->offset, static_cast<std::size_t>(dynamic->size));
  if (!bytes) return {};
  if (kelo::Status unloadable = check_unloadable(*bytes); !unloadable)
    return kelo::unexpected(fmt::format("could not load {}: {}; delete it to rebuild", path, unloadable.error()));
  return {};
}

}  // namespace

const GameModule* game_module() { return g_loaded.load(std::memory_order_acquire); }

const std::filesystem::path& map_path() {
  static const std::filesystem::path none;
  return game_module() ? g_map_path : none;
}

void* host_lookup(const char* name) {
  const std::uint64_t n = std::strlen(name) + 1;
  for (const kelo_platform::HostFn& row : kelo_platform::HOST_FUNCTIONS) {
    if (row.name_len == n && std::memcmp(row.name, name, n) == 0) {
      return reinterpret_cast<void*>(row.function);
    }
  }
  return nullptr;
}

kelo::Result<void*> symbol(const kelo_sys::module::Library& module, const std::string& path, const char* name) {
  if (void* p = module.symbol(name)) return p;
  return kelo::unexpected(fmt::format("{}: missing symbol {}; delete it to rebuild the game", path, name));
}

kelo::Status load(const std::filesystem::path& path) { return load(path, &host_lookup); }

kelo::Status load(const std::filesystem::path& file, Lookup lookup) {
  std::lock_guard guard(g_load_lock);
  if (game_module()) return {};
  const std::string path = kelo::printable(file);  // as the messages show it

  if (kelo::Status checked = check_file(file, path); !checked) return checked;

  // The module goes into the window kept free for it.
  const std::uint64_t window = std::atomic_ref(memmap::MODULE_WINDOW).exchange(0);
  if (window != 0) {
    if (auto released = kelo_sys::vm::release(window, memmap::MODULE_SIZE); !released) {
      return kelo::unexpected(
          fmt::format("could not load {}: releasing the module window: {}", path, released.error()));
    }
  }

  // A name without a slash would be searched for on the system's library path, as a library's name
  // is: the module is the file that its path names, relative to the working folder as every path is.
  const std::string& given = file.native();
  auto opened = kelo_sys::module::Library::open(given.find('/') == std::string::npos ? "./" + given : given);
  if (!opened) return kelo::unexpected(fmt::format("could not load {}: {}", path, opened.error()));
  kelo_sys::module::Library lib = std::move(*opened);

  auto abi_fn = symbol(lib, path, "kelo_dll_abi");
  if (!abi_fn) return kelo::unexpected(std::move(abi_fn).error());
  const char* abi_raw = reinterpret_cast<const char* (*)()>(*abi_fn)();
  const std::string abi = kelo::printable(abi_raw ? abi_raw : "");
  if (abi != KELO_ABI_STRING) {
    return kelo::unexpected(fmt::format("{} was built for another version ({}, need {}); delete it to rebuild", path,
                                        abi, KELO_ABI_STRING));
  }

  // A module whose range was taken is placed elsewhere by the system without a word: it must not
  // run there, since its addresses are the C code's 32-bit pointers.
  auto range_fn = symbol(lib, path, "kelo_dll_range");
  if (!range_fn) return kelo::unexpected(std::move(range_fn).error());
  const void* start = nullptr;
  const void* end = nullptr;
  reinterpret_cast<void (*)(const void**, const void**)> (*range_fn)(&start, &end);
  auto bias = lib.load_bias();
  if (!bias) return kelo::unexpected(fmt::format("could not load {}: {}", path, bias.error()));
  const auto image_start = reinterpret_cast<std::uint64_t>(start);
  if (image_start != MODULE_BASE || *bias != 0) {
    return kelo::unexpected(
        fmt::format("{} loaded at {:#x}, not {:#x} (address range taken)", path, image_start, MODULE_BASE));
  }

  auto bind_fn = symbol(lib, path, "kelo_dll_bind");
  if (!bind_fn) return kelo::unexpected(std::move(bind_fn).error());
  const int bound = reinterpret_cast<int (*)(Lookup)>(*bind_fn)(lookup);
  if (bound != 0) {
    return kelo::unexpected(fmt::format("{}: import #{} unknown to this exe; delete it to rebuild", path, bound));
  }

  static constexpr const char* EXPORTS[] = {
      "kelo_vmap",      "bootproc",           "kelo_widescreen_aspect", "kelo_fill_screen",
      "kelo_split",     "kelo_split_collide", "kelo_split_layout",      "kelo_split_share",
      "kelo_split_req", "kelo_split_hint",    "kelo_infinite_lod",      "kelo_infinite_view_distance",
      "D_802B892C",
  };
  void* found[std::size(EXPORTS)];
  for (std::size_t i = 0; i < std::size(EXPORTS); ++i) {
    auto s = symbol(lib, path, EXPORTS[i]);
    if (!s) return kelo::unexpected(std::move(s).error());
    found[i] = *s;
  }

  g_module = GameModule{
      reinterpret_cast<void (*)(void*)>(found[1]),
      as<float>(found[2]),
      as<std::int32_t>(found[3]),
      as<std::int32_t>(found[4]),
      as<std::int32_t>(found[5]),
      as<std::int32_t>(found[6]),
      as<std::int32_t>(found[7]),
      as<std::int32_t>(found[8]),
      as<std::int32_t>(found[9]),
      as<std::int32_t>(found[10]),
      as<std::int32_t>(found[11]),
      found[12],
      image_start,
      reinterpret_cast<std::uint64_t>(end),
  };
  g_map_path = file.parent_path() / "kelogame.map";
  memmap::set_module_range(g_module.image_start, g_module.image_end);
  kelo_platform::os::crash::set_module_image(g_module.image_start, g_module.image_end, g_map_path);
  g_loaded.store(&g_module, std::memory_order_release);
  kelo_platform::vaddr::set_module_vmap(found[0]);
  lib.release();  // the module is never unloaded
  return {};
}

void call_bootproc(void* arg) {
  const GameModule* m = game_module();
  if (!m) kelo::panic("game module not loaded (kelo_game::dylib::load)");
  m->bootproc(arg);
}

}  // namespace kelo_game::dylib
