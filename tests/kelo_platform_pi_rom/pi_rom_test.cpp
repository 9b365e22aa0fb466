/*
 * Checks how a ROM is found, loaded and held as the one image of the process. Candidate paths come
 * from an explicit path, from KELO_ROM or from a search of folders; loading tries them in order,
 * collects the reason for each refusal and installs the first good one. A second install panics,
 * so tests that install an image, or expect none, rely on a process where no earlier test has
 * installed one. The current folder and the environment are process-wide as well, and some tests
 * change them.
 */
#include "kelo_platform/pi_rom.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "kelo_base/panic.h"
#include "kelo_rom/rom.h"
#include "support/rom_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace pi = kelo_platform::pi;
using kelo_test::Bytes;
using kelo_test::TempDir;

// Compares the hash of the demo ROM with the one this build accepts. Tests that need a successful
// load skip themselves when the two differ, since no candidate would then be accepted.
bool demo_accepted() {
  return kelo_rom::sha1_hex(kelo_test::read_file(kelo_test::demo_rom("demo.z64"))) == kelo_rom::US_ROM_SHA1;
}

// Runs the body with the current folder set to `dir` and KELO_ROM unset.
class InFolder {
 public:
  // The old folder is saved in the initialiser, before the body changes it. Declare the object
  // after its TempDir: locals are destroyed in reverse order, so the process leaves the folder
  // before the TempDir goes.
  explicit InFolder(const fs::path& dir) : old_(fs::current_path()) {
    fs::current_path(dir);
    unsetenv("KELO_ROM");
  }
  // Only the folder is put back; KELO_ROM stays unset, so a test that needs it has to set it
  // itself.
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(RomImage, EmptyUntilInstalledThenSame) {
  EXPECT_FALSE(pi::rom_image().has_value());
  std::vector<std::uint8_t> image(4096, 7);
  image[0] = 0x80;
  pi::install_rom(image);
  auto view = pi::rom_image();
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(std::equal(view->begin(), view->end(), image.begin(), image.end()));
}

TEST(RomImageDeath, SecondInstallIsFatal) {
  kelo::install_terminate_handler();
  EXPECT_EXIT(
      []() noexcept {
        // The first install must succeed for the second to be the fatal one. Both happen in the
        // child process of the death test, so the parent's image stays empty.
        pi::install_rom(std::vector<std::uint8_t>(4096));
        pi::install_rom(std::vector<std::uint8_t>(4096));
      }(),
      testing::ExitedWithCode(kelo::EXIT_PANIC), "ROM already loaded");
}

TEST(ListRoms, ExtensionsAndSizes) {
  TempDir dir;
  dir.write("a.ZIP", {1});
  dir.write("b.v64", {1});
  dir.write("c.Z64", {1});
  dir.write("d.n64", {1});
  dir.write(".z64", {1});
  dir.write("notes.txt", {1});
  dir.write("noext", {1});
  dir.write("e.z64.bak", {1});
  fs::create_directories(dir / "folder.z64");
  // Sparse files have the size without filling the disk. Plain ROMs are listed up to and including
  // 64 MiB, so 65 MiB is left out; the limit doesn't apply to archives, and the 100 MiB zip is
  // listed.
  kelo_test::write_sparse(dir / "huge.z64", 65ull << 20, {});
  kelo_test::write_sparse(dir / "limit.n64", 64ull << 20, {});
  kelo_test::write_sparse(dir / "huge.zip", 100ull << 20, {});
  // Links are judged by their target: the one to a real file is listed, the dangling one is
  // dropped.
  fs::create_symlink(dir / "b.v64", dir / "link.v64");
  fs::create_symlink(dir / "missing", dir / "dangling.z64");
  const fs::path& d = dir.path();
  EXPECT_EQ(pi::list_roms(d), (std::vector<fs::path>{d / "a.ZIP", d / "b.v64", d / "c.Z64", d / "d.n64", d / "huge.zip",
                                                     d / "limit.n64", d / "link.v64"}));
  // A missing folder, or a path that is a file, gives an empty list rather than an error.
  EXPECT_TRUE(pi::list_roms(d / "absent").empty());
  EXPECT_TRUE(pi::list_roms(d / "a.ZIP").empty());
}

TEST(ListRoms, AnEntryThatCannotBeReadIsSkipped) {
  TempDir dir;
  dir.write("a.z64", {1});
  dir.write("b.zip", {1});
  const fs::path& d = dir.path();
  // The listing is built by hand to place a read error between two good entries. The error neither
  // ends the search nor reaches the caller, and the result is sorted although b.zip comes first
  // here.
  const std::vector<kelo_sys::files::ListedEntry> listing = {
      std::string("b.zip"), kelo::unexpected(kelo_sys::io_error(EIO, d.native())), std::string("a.z64")};
  EXPECT_EQ(pi::rom_paths(d, listing), (std::vector<fs::path>{d / "a.z64", d / "b.zip"}));
}

TEST(RomCandidates, ExplicitPathThenKeloRom) {
  setenv("KELO_ROM", "/from/env.z64", 1);
  // An explicit path wins although KELO_ROM is set, and it is the only candidate: no fallback is
  // added behind it. KELO_ROM in turn replaces the folder search.
  EXPECT_EQ(pi::rom_candidates(fs::path("given.z64")), std::vector<fs::path>{"given.z64"});
  EXPECT_EQ(pi::rom_candidates(std::nullopt), std::vector<fs::path>{"/from/env.z64"});
  setenv("KELO_ROM", "", 1);
  EXPECT_EQ(pi::rom_candidates(std::nullopt), std::vector<fs::path>{""});
  unsetenv("KELO_ROM");
}

TEST(RomCandidates, DefaultSearchOrder) {
  TempDir dir;
  dir.write("rom/b.z64", {1});
  dir.write("rom/a.zip", {1});
  dir.write("here.v64", {1});
  dir.write("decomp/baserom.us.z64", {1});
  InFolder in(dir.path());
  const std::vector<fs::path> c = pi::rom_candidates(std::nullopt);
  // Only a lower bound, because the folder of the executable may add candidates of its own.
  ASSERT_GE(c.size(), 4u);
  // Within the current folder the order is rom/ sorted by name, then the folder itself, then the
  // decomp baserom. The files are written in another order, so the result can't come from creation
  // order.
  EXPECT_EQ(c[0], fs::path("./rom/a.zip"));
  EXPECT_EQ(c[1], fs::path("./rom/b.z64"));
  EXPECT_EQ(c[2], fs::path("./here.v64"));
  // The executable's folder may add its own; the first base ends with its baserom.
  auto baserom = std::find(c.begin(), c.end(), fs::path("./decomp/baserom.us.z64"));
  ASSERT_NE(baserom, c.end());
  EXPECT_GT(baserom - c.begin(), 2);
}

TEST(LoadRom, NoCandidate) {
  auto r = pi::load_rom_from({});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "no ROM found: pass a path, set KELO_ROM, or put it in rom/");
  EXPECT_FALSE(pi::rom_image().has_value());
}

TEST(LoadRom, OneExplicitPath) {
  TempDir dir;
  const fs::path p = dir.write("bad.z64", {1, 2, 3});
  auto r = pi::load_rom(p);
  ASSERT_FALSE(r.has_value());
  // With a single candidate the error has no "tried" entries, only the path being loaded and the
  // cause.
  EXPECT_EQ(r.error().text(),
            "loading " + p.string() + ": file is too small to be an N64 ROM (3 bytes): " + p.string());
  EXPECT_FALSE(pi::rom_image().has_value());
}

TEST(LoadRom, AFifoOrADeviceIsRefusedWithoutWaiting) {
  TempDir dir;
  const fs::path fifo = dir / "rom.z64";
  // Opening a FIFO for reading normally waits for a writer, and there is none here, while
  // /dev/zero has no end to read up to. Both must be refused by their file type before any such
  // wait; otherwise the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path path;
    std::string kind;
  } cases[] = {{fifo, "a FIFO"}, {"/dev/zero", "a character device"}};
  for (const auto& c : cases) {
    auto r = pi::load_rom(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().text(), "loading " + c.path.string() + ": reading ROM " + c.path.string() +
                                    ": not a regular file (" + c.kind + ")");
  }
  EXPECT_FALSE(pi::rom_image().has_value());
}

TEST(LoadRom, EveryFailedCandidateIsNamedInOrder) {
  TempDir dir;
  const fs::path a = dir / "missing.z64";
  const fs::path b = dir.write("small.z64", Bytes(100, 0));
  // 4095 bytes is one short of 4096 and not a multiple of four either, in line with the message,
  // which names both causes.
  const fs::path c = dir.write("c.n64", Bytes(4095, 0));
  std::vector<pi::RefusedRom> refused;
  auto r = pi::load_rom_from({a, b, c}, refused);
  ASSERT_FALSE(r.has_value());
  // The chain names the earlier candidates as tried and gives only the last one's cause. The list
  // filled through the second argument keeps the cause of each, so the missing file is still
  // marked as an I/O error there although the returned error isn't.
  EXPECT_EQ(r.error().chain,
            (std::vector<std::string>{"tried " + a.string(), "tried " + b.string(), "loading " + c.string(),
                                      "file is too small or misaligned to be an N64 ROM (4095 bytes)"}));
  EXPECT_FALSE(r.error().io) << "the last candidate's cause decides";
  // Each candidate with its own cause, which the error keeps only for the last.
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0].path, a);
  EXPECT_EQ(refused[0].error.chain,
            (std::vector<std::string>{"reading ROM " + a.string(), "No such file or directory (os error 2)"}));
  EXPECT_TRUE(refused[0].error.io);
  EXPECT_EQ(refused[1].path, b);
  EXPECT_EQ(refused[1].error.chain,
            std::vector<std::string>{"file is too small or misaligned to be an N64 ROM (100 bytes)"});
  EXPECT_EQ(refused[2].path, c);
  EXPECT_EQ(refused[2].error.text(), "file is too small or misaligned to be an N64 ROM (4095 bytes)");
}

TEST(LoadRom, FirstGoodCandidateIsInstalled) {
  if (!demo_accepted()) GTEST_SKIP() << "this build does not accept the demo ROM";
  TempDir dir;
  const fs::path bad = dir.write("bad.z64", Bytes(8, 0));
  // The 8-byte file is refused, then demo.v64 is accepted, and demo.z64 behind it isn't needed.
  // The returned path tells which candidate won.
  auto r = pi::load_rom_from({bad, kelo_test::demo_rom("demo.v64"), kelo_test::demo_rom("demo.z64")});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, kelo_test::demo_rom("demo.v64"));
  auto image = pi::rom_image();
  ASSERT_TRUE(image.has_value());
  // The .v64 file stores its bytes in swapped order, so equality with demo.z64 shows that the
  // image was converted to big-endian before it was installed.
  const Bytes be = kelo_test::read_file(kelo_test::demo_rom("demo.z64"));
  EXPECT_TRUE(std::equal(image->begin(), image->end(), be.begin(), be.end()));
}

TEST(LoadRom, DefaultSearchFindsTheRomFolder) {
  if (!demo_accepted()) GTEST_SKIP() << "this build does not accept the demo ROM";
  TempDir dir;
  // Sorts before demo.zip, because a digit comes before a letter, and is large enough to pass the
  // size check. The search must therefore refuse it and carry on to the archive.
  dir.write("rom/0-broken.z64", Bytes(4096, 1));
  fs::copy_file(kelo_test::demo_rom("demo.zip"), dir / "rom" / "demo.zip");
  InFolder in(dir.path());
  auto r = pi::load_rom();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, fs::path("./rom/demo.zip"));
  ASSERT_TRUE(pi::rom_image().has_value());
  // The size is that of the unpacked ROM, 1 MiB, so the image is the content of the archive and
  // not the archive itself.
  EXPECT_EQ(pi::rom_image()->size(), 0x100000u);
}

}  // namespace
