#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <span>
#include <string>
#include <thread>

#include "kelo_base/panic.h"
#include "kelo_build/abi.h"
#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/vaddr.h"
#include "kelo_sys/files.h"
#include "kelo_sys/vm.h"
#include "support/fault.h"
#include "support/socket_file.h"
#include "test_lookup.h"

namespace {

using kelo_game::dylib::game_module;
using kelo_game::dylib::load;

std::string fixture(const char* name) { return fmt::format("{}/{}/kelogame.so", KELO_FIXTURES, name); }

bool still_loaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

using kelo_test::fault_of;

TEST(DylibLoad, LoadsIntoTheModuleWindowAndRecordsTheModule) {
  const std::string summary = kelo_game::memmap::init();
  ASSERT_NE(summary.find("module true"), std::string::npos) << summary;
  ASSERT_EQ(kelo_game::memmap::MODULE_WINDOW, 0xB0000000u);
  const std::string path = fixture("ok");

  ASSERT_TRUE(load(path, &kelo_test::test_lookup).has_value());
  EXPECT_EQ(kelo_game::memmap::MODULE_WINDOW, 0u);
  const kelo_game::dylib::GameModule* m = game_module();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->image_start, 0xB0000000u);
  EXPECT_GT(m->image_end, m->image_start);
  EXPECT_LE(m->image_end, 0xC0000000u);
  EXPECT_EQ(kelo_game::dylib::map_path(), std::filesystem::path(KELO_FIXTURES "/ok/kelogame.map"));
  EXPECT_EQ(kelo_game::memmap::module_range(), std::make_pair(m->image_start, m->image_end));

  // The records point at the module's own exports.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(m->bootproc), dlsym(h, "bootproc"));
  EXPECT_EQ(m->c_global, dlsym(h, "D_802B892C"));
  EXPECT_EQ(*static_cast<int*>(m->c_global), 7);
  EXPECT_EQ(static_cast<void*>(m->widescreen_aspect), dlsym(h, "kelo_widescreen_aspect"));
  EXPECT_EQ(static_cast<void*>(m->fill_screen), dlsym(h, "kelo_fill_screen"));
  EXPECT_EQ(static_cast<void*>(m->split), dlsym(h, "kelo_split"));
  EXPECT_EQ(static_cast<void*>(m->split_collide), dlsym(h, "kelo_split_collide"));
  EXPECT_EQ(static_cast<void*>(m->split_layout), dlsym(h, "kelo_split_layout"));
  EXPECT_EQ(static_cast<void*>(m->split_share), dlsym(h, "kelo_split_share"));
  EXPECT_EQ(static_cast<void*>(m->split_req), dlsym(h, "kelo_split_req"));
  EXPECT_EQ(static_cast<void*>(m->split_hint), dlsym(h, "kelo_split_hint"));
  EXPECT_EQ(static_cast<void*>(m->infinite_lod), dlsym(h, "kelo_infinite_lod"));
  EXPECT_EQ(static_cast<void*>(m->infinite_view_distance), dlsym(h, "kelo_infinite_view_distance"));
  // The module's address map is the host's (the identity until regions are registered).
  const auto* vmap = static_cast<const kelo_platform::vaddr::VMap*>(dlsym(h, "kelo_vmap"));
  ASSERT_NE(vmap, nullptr);
  EXPECT_EQ(vmap->host, 0u);
  EXPECT_EQ(vmap->size, 0x100000000u);
  EXPECT_EQ(vmap->vbase, 0u);
  dlclose(h);

  // A second load does nothing, whatever it is given.
  EXPECT_TRUE(load("/nonexistent/kelogame.so").has_value());
  EXPECT_EQ(game_module(), m);
}

TEST(DylibLoad, ImageLineAfterLoad) {
  kelo_game::memmap::init();
  ASSERT_TRUE(load(fixture("ok"), &kelo_test::test_lookup).has_value());
  const std::string line = kelo_game::memmap::check_image();
  fmt::print(stderr, "{}\n", line);
  const auto* m = game_module();
  const auto exe = kelo_game::memmap::exe_image();
  EXPECT_EQ(exe.start, 0xC0000000u);
  const std::regex form(fmt::format(
      R"(memmap: image 0xb0000000\.\.{:#x} \(C global {:#x}, fn {:#x}\), RDRAM 0x80000000\.\.0x80800000, heap 0x[0-9a-f]+, stack 0x[0-9a-f]+)",
      exe.end, reinterpret_cast<std::uintptr_t>(m->c_global), reinterpret_cast<std::uintptr_t>(m->bootproc)));
  EXPECT_TRUE(std::regex_match(line, form)) << line;
}

TEST(DylibLoad, RefusedModulesGiveTheirTextAndAreUnloaded) {
  kelo_game::memmap::init();
  const std::string abi = KELO_ABI_STRING;
  const std::string missing = std::string(KELO_FIXTURES) + "/none/kelogame.so";
  const std::string not_elf = std::string(KELO_FIXTURES) + "/not_elf.so";
  std::ofstream(not_elf) << std::string(256, 'x');  // long enough to be read as a header
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {fixture("abi_stamp"),
       fmt::format("{} was built for another version (1.5.1-0000000000000000, need {}); delete it to rebuild",
                   fixture("abi_stamp"), abi)},
      {fixture("abi_short"), fmt::format("{} was built for another version ({}, need {}); delete it to rebuild",
                                         fixture("abi_short"), abi.substr(0, 21), abi)},
      {fixture("abi_long"), fmt::format("{} was built for another version ({}0, need {}); delete it to rebuild",
                                        fixture("abi_long"), abi, abi)},
      // The module's own string, shown as every value from outside is.
      {fixture("abi_odd"),
       fmt::format("{} was built for another version (1.5.1-\\x1bc\\xe2\\x80\\xae, need {}); delete it to rebuild",
                   fixture("abi_odd"), abi)},
      {fixture("unknown_import"),
       fmt::format("{}: import #21 unknown to this exe; delete it to rebuild", fixture("unknown_import"))},
      {fixture("no_abi"),
       fmt::format("{}: missing symbol kelo_dll_abi; delete it to rebuild the game", fixture("no_abi"))},
      {fixture("no_bootproc"),
       fmt::format("{}: missing symbol bootproc; delete it to rebuild the game", fixture("no_bootproc"))},
      {fixture("no_c_global"),
       fmt::format("{}: missing symbol D_802B892C; delete it to rebuild the game", fixture("no_c_global"))},
      // Refused before it is mapped: once mapped, it could not be unloaded again after its checks.
      {fixture("nodelete"), fmt::format("could not load {}: the module is linked never to be unloaded (-z nodelete), "
                                        "so a load that fails could not unload it; delete it to rebuild",
                                        fixture("nodelete"))},
      // The same, its dynamic section a megabyte into the file.
      {fixture("large_nodelete"),
       fmt::format("could not load {}: the module is linked never to be unloaded (-z nodelete), so a load that fails "
                   "could not unload it; delete it to rebuild",
                   fixture("large_nodelete"))},
      {missing, fmt::format("could not load {}: cannot open shared object file: No such file or directory", missing)},
      {not_elf, fmt::format("could not load {}: invalid ELF header", not_elf)},
  };
  for (const auto& c : cases) {
    auto r = load(c.path, &kelo_test::test_lookup);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(game_module(), nullptr);
    EXPECT_FALSE(still_loaded(c.path)) << c.path;
  }
  // The window is free again for a good module.
  EXPECT_TRUE(load(fixture("ok"), &kelo_test::test_lookup).has_value());
}

TEST(DylibLoad, AModuleFileCutShortIsRefusedBeforeItIsMapped) {
  kelo_game::memmap::init();
  std::ifstream in(fixture("ok"), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 4096u);
  // Cut inside the segments, inside the program header table, and right after the ELF header.
  for (const size_t cut : {size_t{1000}, size_t{100}, size_t{64}}) {
    const std::string path = fmt::format("{}/cut_{}.so", KELO_FIXTURES, cut);
    std::ofstream(path, std::ios::binary) << whole.substr(0, cut);
    auto r = load(path, &kelo_test::test_lookup);
    ASSERT_FALSE(r.has_value()) << cut;
    const std::regex form(fmt::format(
        R"(could not load {}: the file is cut short \((segment \d+|program headers) ends? at byte \d+, the file has {}\); )"
        R"(delete it to rebuild)",
        path, cut));
    EXPECT_TRUE(std::regex_match(r.error(), form)) << r.error();
    EXPECT_EQ(game_module(), nullptr);
    EXPECT_FALSE(still_loaded(path));
  }
  EXPECT_TRUE(load(fixture("ok"), &kelo_test::test_lookup).has_value());
}

// A FIFO, a device, a socket or a folder is refused by its kind before the system loader opens it:
// opening a FIFO would wait for a writer for good, and a socket cannot be opened at all. Should the load
// open the FIFO anyway, a writer that comes after a while (bounded) lets that open end, so the case fails
// instead of hanging.
TEST(DylibLoad, AFileThatIsNoRegularFileIsRefusedByItsKindWithoutWaiting) {
  kelo_game::memmap::init();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("kelo_dylib_kinds_{}", ::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder.so");
  const std::string fifo = (dir / "fifo.so").string(), socket = (dir / "socket.so").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(kelo_test::make_socket_file(socket));
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {fifo, fmt::format("could not load {}: not a regular file (a FIFO)", fifo)},
      {(dir / "folder.so").string(),
       fmt::format("could not load {}: not a regular file (a folder)", (dir / "folder.so").string())},
      {"/dev/null", "could not load /dev/null: not a regular file (a character device)"},
      {socket, fmt::format("could not load {}: not a regular file (a socket)", socket)},
  };
  for (const auto& c : cases) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done) return;
      // A reader is waiting in the open: this writer's open ends it (the read then sees the end).
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    });
    auto r = load(c.path, &kelo_test::test_lookup);
    done = true;
    writer.join();
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(game_module(), nullptr);
  }
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(load(fixture("ok"), &kelo_test::test_lookup).has_value());
}

// The checks before the mapping read the module's headers and its dynamic section, not the code between
// them: a module of tens of MiB would otherwise be read twice at every start (here and by the system's
// loader). Counted through the file operations that the checks use.
TEST(DylibLoad, TheChecksReadTheHeadersAndTheDynamicSectionOnly) {
  kelo_game::memmap::init();
  struct Counting : kelo_sys::FileOps {
    std::uint64_t bytes = 0;
    ssize_t read(int fd, void* buf, size_t n) override { return counted(kelo_sys::FileOps::read(fd, buf, n)); }
    ssize_t pread(int fd, void* buf, size_t n, off_t offset) override {
      return counted(kelo_sys::FileOps::pread(fd, buf, n, offset));
    }
    ssize_t counted(ssize_t n) {
      if (n > 0) bytes += static_cast<std::uint64_t>(n);
      return n;
    }
  } counting;
  kelo_sys::ScopedFileOps scoped(counting);
  const std::string path = fixture("large");
  std::ifstream in(path, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), std::size_t{1} << 20);

  // A dynamic section far larger than any module's (here from the file's start on) is refused unread.
  std::string huge = whole;
  Elf64_Ehdr eh;
  std::memcpy(&eh, huge.data(), sizeof eh);
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, huge.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_DYNAMIC) continue;
    ph.p_offset = 0;
    ph.p_filesz = (std::uint64_t{1} << 20) + 16;
    std::memcpy(huge.data() + eh.e_phoff + i * sizeof ph, &ph, sizeof ph);
  }
  const std::string huge_path = fmt::format("{}/huge_dynamic.so", KELO_FIXTURES);
  std::ofstream(huge_path, std::ios::binary) << huge;
  auto refused = load(huge_path, &kelo_test::test_lookup);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), fmt::format("could not load {}: damaged ELF image (a dynamic section of 1048592 bytes); "
                                         "delete it to rebuild",
                                         huge_path));
  EXPECT_LE(counting.bytes, 4096u);

  counting.bytes = 0;
  auto r = load(path, &kelo_test::test_lookup);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The first 4 KiB (the ELF header and the program header table) and the dynamic section.
  EXPECT_GT(counting.bytes, 4096u);
  EXPECT_LE(counting.bytes, 4096u + 4096u);
  EXPECT_NE(game_module(), nullptr);
}

TEST(DylibLoad, TheImageCheckReadsTheProgramHeaders) {
  std::ifstream in(fixture("ok"), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr eh;
  std::memcpy(&eh, whole.data(), sizeof eh);
  ASSERT_GT(eh.e_phnum, 0);
  // The first loaded segment's header, changed one way per case.
  size_t load_at = 0;
  for (size_t i = 0; i < eh.e_phnum && load_at == 0; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, whole.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type == PT_LOAD) load_at = eh.e_phoff + i * sizeof ph;
  }
  ASSERT_NE(load_at, 0u);
  const auto with = [&](const std::function<void(Elf64_Ehdr&, Elf64_Phdr&)>& change) {
    std::string bytes = whole;
    Elf64_Ehdr h;
    Elf64_Phdr ph;
    std::memcpy(&h, bytes.data(), sizeof h);
    std::memcpy(&ph, bytes.data() + load_at, sizeof ph);
    change(h, ph);
    std::memcpy(bytes.data(), &h, sizeof h);
    std::memcpy(bytes.data() + load_at, &ph, sizeof ph);
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes;
    std::string text;  // empty: passes
  } cases[] = {
      {"the module as built", whole, ""},
      {"no ELF image (left to the loader)", std::string(4096, 'x'), ""},
      {"shorter than an ELF header (left to the loader)", whole.substr(0, 40), ""},
      {"a segment past the end", with([](Elf64_Ehdr&, Elf64_Phdr& ph) { ph.p_filesz = 1u << 30; }),
       fmt::format("the file is cut short (segment {} ends at byte ", (load_at - eh.e_phoff) / sizeof(Elf64_Phdr))},
      {"a range that wraps around", with([](Elf64_Ehdr&, Elf64_Phdr& ph) {
         ph.p_offset = ~uint64_t{0} - 8;
         ph.p_filesz = 64;
       }),
       "damaged ELF image (segment "},
      {"a segment holding more than it maps", with([](Elf64_Ehdr&, Elf64_Phdr& ph) { ph.p_memsz = ph.p_filesz - 1; }),
       "damaged ELF image (segment "},
      {"program headers of another size", with([](Elf64_Ehdr& h, Elf64_Phdr&) { h.e_phentsize = 32; }),
       "damaged ELF image (program header size 32)"},
      {"a program header table past the end", with([](Elf64_Ehdr& h, Elf64_Phdr&) { h.e_phoff = 1u << 30; }),
       "the file is cut short (program headers end at byte "},
  };
  for (const auto& c : cases) {
    const kelo::Status r = kelo_game::dylib::check_image_file(std::as_bytes(std::span(c.bytes)), c.bytes.size());
    if (c.text.empty()) {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error().rfind(c.text, 0), 0u) << c.what << ": " << r.error();
    }
  }
}

TEST(DylibLoad, AModuleWhoseRangeIsTakenIsRefusedBeforeBinding) {
  // Something else holds 0xB0000000 and the module window is not reserved: the system would place
  // the module elsewhere.
  ASSERT_EQ(kelo_game::memmap::MODULE_WINDOW, 0u);
  ASSERT_TRUE(kelo_sys::vm::reserve(0xB0000000, 0x100000).ok());
  const std::string path = fixture("ok");
  const int calls = kelo_test::lookup_calls();
  auto r = load(path, &kelo_test::test_lookup);
  ASSERT_FALSE(r.has_value());
  const std::regex form(path + R"( loaded at (0x[0-9a-f]+), not 0xb0000000 \(address range taken\))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.error(), m, form)) << r.error();
  EXPECT_NE(m[1], "0xb0000000");
  EXPECT_EQ(kelo_test::lookup_calls(), calls) << "the module was bound";
  EXPECT_EQ(game_module(), nullptr);
  EXPECT_FALSE(still_loaded(path));
}

TEST(DylibLoad, BootAndImageCheckNeedAModule) {
  EXPECT_EQ(fault_of([] { kelo_game::dylib::call_bootproc(nullptr); }),
            "game module not loaded (kelo_game::dylib::load)");
  EXPECT_EQ(fault_of([] { (void)kelo_game::memmap::check_image(); }),
            "game module not loaded (kelo_game::dylib::load)");
}

TEST(DylibLoad, PlainLoadBindsThroughTheHostTable) {
  kelo_game::memmap::init();
  // Without a lookup of its own the load binds through host_lookup: it succeeds once the table holds
  // every name of the import list, and until then names the first one it lacks.
  const std::vector<std::string> names = kelo_test::kit_import_names();
  ASSERT_EQ(names.size(), 60u);
  std::size_t first_missing = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (kelo_game::dylib::host_lookup(names[i].c_str()) == nullptr) {
      first_missing = i;
      break;
    }
  }
  auto r = load(fixture("ok"));
  if (first_missing == names.size()) {
    EXPECT_TRUE(r.has_value()) << r.error();
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fmt::format("{}: import #{} unknown to this exe; delete it to rebuild", fixture("ok"),
                                     first_missing + 1));
  }
}

}  // namespace
