// The EEPROM save in a temporary data folder. Every case runs in its own process, so the image, the
// save flags and the notices start fresh in each.
#include "kelo_platform/eeprom.h"
#include "kelo_base/panic.h"
#include "kelo_sys/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/socket_file.h"
#include "zephlyn_sys/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace hl = kelo_platform::headless;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// Names of the files in dir that hold ".tmp" (temporary files left behind).
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().native().find(".tmp") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

class EepromSave : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir / "kelo.eep";
    ::setenv("KELO_EEP", path.c_str(), 1);
    ::unsetenv("KELO_NO_EEPROM");
  }
  fs::path sibling(std::string_view suffix) const { return fs::path(path.native() + std::string(suffix)); }
  // This thread's temporary file for a replace of target.
  static std::string temp_of(const fs::path& target) { return kelo_sys::files::temp_path(target, ".tmp").native(); }

  const zephlyn_test::TempDir scratch;
  const fs::path& dir = scratch.path();
  fs::path path;
};

// Writes 8 bytes of `value` into block `block` through the game's entry.
int32_t game_write(uint8_t block, uint8_t value) {
  uint8_t b[8];
  std::memset(b, value, sizeof b);
  return osEepromLongWrite(nullptr, block, b, 8);
}

TEST_F(EepromSave, FirstUseCreatesAZeroFileAndTheGameReadsZeros) {
  ::testing::internal::CaptureStderr();
  uint8_t back[16];
  std::memset(back, 0xAA, sizeof back);
  EXPECT_EQ(osEepromLongRead(nullptr, 3, back, 16), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[platform] first call: osEepromLongRead (headless placeholder)\n"
            "[platform] created EEPROM file " +
                path.native() + "\n");
  EXPECT_EQ(read_file(path), std::vector<uint8_t>(2048, 0));
  EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(16, 0));
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
}

// The save files of the load cases: of a chosen size (a pattern of bytes), or blank.
struct SaveKind {
  const char* name;
  std::vector<uint8_t> bytes;
};
const SaveKind SAVE_KINDS[] = {
    {"Bytes0", {}},
    {"Bytes100", pattern(100, 1)},
    {"Bytes2047", pattern(2047, 1)},
    {"Bytes2048", pattern(2048, 1)},
    {"Bytes2049", pattern(2049, 1)},
    {"Bytes4096", pattern(4096, 1)},
    {"Zeros4096", std::vector<uint8_t>(4096, 0x00)},
    {"Blank00", std::vector<uint8_t>(2048, 0x00)},
    {"BlankFF", std::vector<uint8_t>(2048, 0xFF)},
};

// What lies beside the save file: no backup, a whole one, one that is damaged too (short, long or
// blank), or one that cannot be read (a folder).
enum class Beside { NoBackup, WholeBackup, ShortBackup, LongBackup, BlankBackup, UnreadableBackup };

std::string load_case_name(const ::testing::TestParamInfo<std::tuple<int, Beside>>& info) {
  static const char* const beside[] = {"NoBackup",   "WholeBackup", "ShortBackup",
                                       "LongBackup", "BlankBackup", "UnreadableBackup"};
  return fmt::format("{}{}", SAVE_KINDS[std::get<0>(info.param)].name,
                     beside[static_cast<int>(std::get<1>(info.param))]);
}

class EepromLoadSize : public EepromSave, public ::testing::WithParamInterface<std::tuple<int, Beside>> {};

TEST_P(EepromLoadSize, ADamagedFileIsKeptAsideBeforeTheFirstSaveAndAWholeBackupIsPlayed) {
  const auto [kind, beside] = GetParam();
  const std::vector<uint8_t>& file = SAVE_KINDS[kind].bytes;
  const size_t n = file.size();
  const bool blank = std::string_view(SAVE_KINDS[kind].name).starts_with("Blank");
  const std::vector<uint8_t> whole = pattern(2048, 90);
  std::vector<uint8_t> backup;  // what the backup holds, when it is a file
  switch (beside) {
    case Beside::NoBackup:
    case Beside::UnreadableBackup: break;
    case Beside::WholeBackup: backup = whole; break;
    case Beside::ShortBackup: backup = pattern(10, 50); break;
    case Beside::LongBackup: backup = pattern(4096, 50); break;
    case Beside::BlankBackup: backup = std::vector<uint8_t>(2048, 0); break;
  }
  write_file(path, file);
  if (beside == Beside::UnreadableBackup) fs::create_directory(sibling(".bak"));
  else if (beside != Beside::NoBackup) write_file(sibling(".bak"), backup);
  std::vector<uint8_t> back(2048, 0xEE);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(osEepromLongRead(nullptr, 0, back.data(), 2048), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const bool damaged = n != 2048 || (blank && beside == Beside::WholeBackup);
  std::vector<uint8_t> played(2048, 0);
  if (damaged && beside == Beside::WholeBackup) played = whole;
  else std::copy_n(file.begin(), std::min<size_t>(n, 2048), played.begin());
  EXPECT_EQ(back, played);

  ASSERT_EQ(game_write(200, 0x5A), 0);
  std::fill_n(played.begin() + 1600, 8, 0x5A);
  EXPECT_EQ(read_file(path), played);
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
  const std::string first_call = "[platform] first call: osEepromLongRead (headless placeholder)\n";
  if (n == 2048 && !blank) {
    EXPECT_EQ(read_file(sibling(".bak")), file);  // the backup is the file as it was
    EXPECT_FALSE(fs::exists(sibling(".damaged")));
    EXPECT_THAT(hl::take_notices(), ::testing::IsEmpty());
    return;
  }
  if (!damaged) {
    // A blank save with no whole backup is a fresh one: nothing kept, nothing said, and the backup,
    // whatever it is, stays as it was.
    EXPECT_EQ(err, first_call);
    EXPECT_FALSE(fs::exists(sibling(".damaged")));
    EXPECT_FALSE(fs::exists(sibling(".bak.damaged")));
    if (beside == Beside::NoBackup) {
      EXPECT_FALSE(fs::exists(sibling(".bak")));
    }
    if (beside == Beside::UnreadableBackup) {
      EXPECT_TRUE(fs::is_directory(sibling(".bak")));
    }
    if (!backup.empty()) {
      EXPECT_EQ(read_file(sibling(".bak")), backup);
    }
    EXPECT_THAT(hl::take_notices(), ::testing::IsEmpty());
    return;
  }
  // The damaged file is kept whole under a name of its own, and the backup stays as it was.
  EXPECT_EQ(read_file(sibling(".damaged")), file);
  if (!backup.empty()) {
    EXPECT_EQ(read_file(sibling(".bak")), backup);
  }
  const bool backup_damaged = !backup.empty() && beside != Beside::WholeBackup;
  if (backup_damaged) {
    EXPECT_EQ(read_file(sibling(".bak.damaged")), backup);
  }
  EXPECT_FALSE(fs::exists(sibling(".bak.damaged")) && !backup_damaged);

  const std::string fault = blank ? fmt::format("is blank (all 2048 bytes are 0x{:02X}), not a save", file[0])
                                  : fmt::format("is {} bytes, not a 2048-byte save", n);
  std::string lines = first_call + fmt::format("[platform] {} {}: the save file is damaged; kept as {}\n",
                                               path.native(), fault, sibling(".damaged").native());
  const std::string backup_brief = beside == Beside::BlankBackup ? "blank" : fmt::format("{} bytes", backup.size());
  if (beside == Beside::ShortBackup || beside == Beside::LongBackup)
    lines += fmt::format("[platform] {} is {} bytes, not a 2048-byte save: the backup is damaged too; kept as {}\n",
                         sibling(".bak").native(), backup.size(), sibling(".bak.damaged").native());
  if (beside == Beside::BlankBackup)
    lines += fmt::format(
        "[platform] {} is blank (all 2048 bytes are 0x00), not a save: the backup is damaged too; kept as {}\n",
        sibling(".bak").native(), sibling(".bak.damaged").native());
  if (beside == Beside::UnreadableBackup)
    lines += fmt::format("[platform] the backup {} could not be read: not a regular file (a folder)\n",
                         sibling(".bak").native());
  if (beside == Beside::WholeBackup)
    lines += fmt::format("[platform] playing the backup {}\n", sibling(".bak").native());
  else
    lines += fmt::format("[platform] no whole backup: playing {} as it is, {} to 2048 bytes\n", path.native(),
                         n < 2048 ? "padded with zeros" : "cut");
  EXPECT_EQ(err, lines);

  const std::string damaged_save =
      blank ? fmt::format("Your save file (kelo.eep) was damaged (blank: all its bytes were 0x{:02X})", file[0])
            : fmt::format("Your save file (kelo.eep) was damaged ({} bytes instead of 2048)", n);
  const std::string cut = n == 0     ? "an empty save"
                          : n < 2048 ? fmt::format("the {} bytes your save file held, the rest empty", n)
                                     : "the first 2048 bytes of your save file";
  std::string notice;
  switch (beside) {
    case Beside::WholeBackup:
      notice = damaged_save + ". Zephlyn kept it as kelo.eep.damaged and plays your backup (kelo.eep.bak) instead.";
      break;
    case Beside::NoBackup:
      notice = damaged_save + " and there is no backup (kelo.eep.bak). Zephlyn kept it as kelo.eep.damaged and plays " +
               cut + ".";
      break;
    case Beside::UnreadableBackup:
      notice = damaged_save +
               " and its backup (kelo.eep.bak) couldn't be read. Zephlyn kept it as kelo.eep.damaged "
               "and plays " +
               cut + ".";
      break;
    case Beside::ShortBackup:
    case Beside::LongBackup:
    case Beside::BlankBackup:
      notice = damaged_save + " and so was its backup (kelo.eep.bak, " + backup_brief +
               "). Zephlyn kept them as kelo.eep.damaged and kelo.eep.bak.damaged and plays " + cut + ".";
      break;
  }
  EXPECT_THAT(hl::take_notices(), ElementsAre(notice));
}

// Every kind of save beside every kind of backup, but a whole save beside one that cannot be read,
// whose first save cannot back it up (a case of its own).
std::vector<std::tuple<int, Beside>> load_cases() {
  std::vector<std::tuple<int, Beside>> out;
  for (int kind = 0; kind < static_cast<int>(std::size(SAVE_KINDS)); ++kind)
    for (Beside b : {Beside::NoBackup, Beside::WholeBackup, Beside::ShortBackup, Beside::LongBackup,
                     Beside::BlankBackup, Beside::UnreadableBackup})
      if (SAVE_KINDS[kind].name != std::string_view("Bytes2048") || b != Beside::UnreadableBackup)
        out.emplace_back(kind, b);
  return out;
}
INSTANTIATE_TEST_SUITE_P(Sizes, EepromLoadSize, ::testing::ValuesIn(load_cases()), load_case_name);

// Every start that finds the same damaged file takes the copy an earlier one kept; another damaged
// file, or a copy cut short by a start that was killed while it wrote, gets the next name. The names
// are the save file's own (here not kelo.eep).
TEST_F(EepromSave, ADamagedFileIsKeptOnceUnderTheSaveFilesOwnName) {
  path = dir / "mine.eep";
  ::setenv("KELO_EEP", path.c_str(), 1);
  const std::vector<uint8_t> first = pattern(100, 1), second = pattern(3000, 2);
  write_file(path, first);
  hl::EepromImage image;
  ::testing::internal::CaptureStderr();
  hl::load_eeprom(image);
  hl::load_eeprom(image);
  write_file(path, second);
  write_file(sibling(".damaged-2"), {second.begin(), second.begin() + 40});  // a copy cut short
  hl::load_eeprom(image);
  hl::load_eeprom(image);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(sibling(".damaged")), first);
  EXPECT_EQ(read_file(sibling(".damaged-3")), second);
  EXPECT_FALSE(fs::exists(sibling(".damaged-4")));
  EXPECT_THAT(err, HasSubstr(fmt::format("[platform] {} is 3000 bytes, not a 2048-byte save: the save file is "
                                         "damaged; kept as {}\n",
                                         path.native(), sibling(".damaged-3").native())));
  const std::vector<std::string> notices = hl::take_notices();
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_EQ(notices[0],
            "Your save file (mine.eep) was damaged (100 bytes instead of 2048) and there is no backup (mine.eep.bak). "
            "Zephlyn kept it as mine.eep.damaged and plays the 100 bytes your save file held, the rest empty.");
  EXPECT_EQ(notices[1], notices[0]);
  EXPECT_EQ(notices[3], notices[2]);
  EXPECT_EQ(notices[2],
            "Your save file (mine.eep) was damaged (3000 bytes instead of 2048) and there is no backup (mine.eep.bak). "
            "Zephlyn kept it as mine.eep.damaged-3 and plays the first 2048 bytes of your save file.");
}

// File operations that note the steps of every write by file name ("write kelo.eep.damaged.tmp.123",
// "rename_noreplace <from> <to>", "fsync <folder>" for the data folder), and end the process with
// SIGKILL at the first step that begins with kill_at, as a kill at that moment would.
struct StepOps : kelo_sys::FileOps {
  fs::path folder;
  std::string kill_at;
  std::vector<std::string> steps;
  std::map<int, std::string> open_names;

  std::string shown(const fs::path& p) const { return p == folder ? "<folder>" : p.filename().native(); }
  void step(std::string text) {
    if (!kill_at.empty() && text.starts_with(kill_at)) ::raise(SIGKILL);
    steps.push_back(std::move(text));
  }
  int open(const char* p, int flags, mode_t mode) override {
    const int fd = FileOps::open(p, flags, mode);
    if (fd >= 0) open_names[fd] = shown(p);
    return fd;
  }
  int close(int fd) override {
    open_names.erase(fd);
    return FileOps::close(fd);
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    step("write " + open_names[fd]);
    return FileOps::write(fd, buf, n);
  }
  int fsync(int fd) override {
    step("fsync " + open_names[fd]);
    return FileOps::fsync(fd);
  }
  int rename(const char* from, const char* to) override {
    step("rename " + shown(from) + " " + shown(to));
    return FileOps::rename(from, to);
  }
  int rename_noreplace(const char* from, const char* to) override {
    step("rename_noreplace " + shown(from) + " " + shown(to));
    return FileOps::rename_noreplace(from, to);
  }
};

// The copy of a damaged file is whole and on the disk, its name and all, before the first save
// replaces the file.
TEST_F(EepromSave, AKeptCopyIsOnTheDiskBeforeTheSaveIsReplaced) {
  write_file(path, pattern(100, 1));
  write_file(sibling(".bak"), pattern(2048, 90));
  StepOps ops;
  ops.folder = dir;
  {
    kelo_sys::ScopedFileOps scoped(ops);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(game_write(0, 0x5A), 0);
    ::testing::internal::GetCapturedStderr();
  }
  const std::string copy_tmp = fs::path(temp_of(sibling(".damaged"))).filename();
  const std::string save_tmp = fs::path(temp_of(path)).filename();
  EXPECT_EQ(ops.steps, (std::vector<std::string>{
                           "write " + copy_tmp,
                           "fsync " + copy_tmp,
                           "rename_noreplace " + copy_tmp + " kelo.eep.damaged",
                           "fsync <folder>",
                           "write " + save_tmp,
                           "fsync " + save_tmp,
                           "rename " + save_tmp + " kelo.eep",
                           "fsync <folder>",
                       }));
  EXPECT_EQ(read_file(sibling(".damaged")), pattern(100, 1));
}

// A start killed at any step of keeping the copy leaves no copy that holds less than the file: the
// next start keeps the file whole under the first name (or takes the copy the killed one finished).
TEST_F(EepromSave, AStartKilledWhileItKeepsACopyLeavesItWholeOrAbsent) {
  const std::vector<uint8_t> file = pattern(100, 1);
  for (const char* kill_at :
       {"write kelo.eep.damaged", "fsync kelo.eep.damaged", "rename_noreplace kelo.eep.damaged", "fsync <folder>"}) {
    SCOPED_TRACE(kill_at);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    write_file(path, file);
    EXPECT_EXIT(
        {
          StepOps ops;
          ops.folder = dir;
          ops.kill_at = kill_at;
          kelo_sys::ScopedFileOps scoped(ops);
          hl::EepromImage image;
          hl::load_eeprom(image);
          std::exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_FALSE(fs::exists(sibling(".damaged")) && read_file(sibling(".damaged")) != file)
        << "the killed start left a copy that holds less than the file";
    hl::EepromImage image;
    ::testing::internal::CaptureStderr();
    hl::load_eeprom(image);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(sibling(".damaged")), file);
    EXPECT_FALSE(fs::exists(sibling(".damaged-2")));
    EXPECT_THAT(temporaries(dir), ::testing::IsEmpty()) << "the killed start's temporary file is removed";
  }
}

// What counts as a copy already kept is a whole file of the folder's own: not one an earlier program
// left empty or short, nor a link to a file elsewhere that holds the same bytes (which may go, or
// change, with the file it leads to).
TEST_F(EepromSave, OnlyAWholeFileOfTheFolderCountsAsAKeptCopy) {
  const std::vector<uint8_t> file = pattern(100, 1);
  const zephlyn_test::TempDir elsewhere;
  write_file(elsewhere.path() / "same", file);
  struct Leftover {
    const char* what;
    std::function<void(const fs::path&)> make;
  } leftovers[] = {
      {"empty", [](const fs::path& at) { write_file(at, {}); }},
      {"short",
       [&](const fs::path& at) {
         write_file(at, {file.begin(), file.begin() + 40});
       }},
      {"a link", [&](const fs::path& at) { fs::create_symlink(elsewhere.path() / "same", at); }},
  };
  for (const Leftover& l : leftovers) {
    SCOPED_TRACE(l.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    write_file(path, file);
    l.make(sibling(".damaged"));
    hl::EepromImage image;
    ::testing::internal::CaptureStderr();
    hl::load_eeprom(image);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("; kept as " + sibling(".damaged-2").native()));
    EXPECT_EQ(read_file(sibling(".damaged-2")), file);
  }
  EXPECT_EQ(read_file(elsewhere.path() / "same"), file);
}

// File operations that note the names looked at that are not there, and each listing of a folder.
struct LookupOps : kelo_sys::FileOps {
  std::vector<std::string> missing;
  int listings = 0;
  int note(const char* p, int r) {
    if (r == -ENOENT) missing.push_back(fs::path(p).filename());
    return r;
  }
  int open(const char* p, int flags, mode_t mode) override { return note(p, FileOps::open(p, flags, mode)); }
  int stat(const char* p, struct stat* st) override { return note(p, FileOps::stat(p, st)); }
  int lstat(const char* p, struct stat* st) override { return note(p, FileOps::lstat(p, st)); }
  int is_non_dir(const char* p) override { return note(p, FileOps::is_non_dir(p)); }
  int is_dir(const char* p) override { return note(p, FileOps::is_dir(p)); }
  int list_dir(const char* p, std::vector<kelo_sys::DirEntry>& out) override {
    ++listings;
    return FileOps::list_dir(p, out);
  }
};

// A damaged save costs a start one listing of the folder, not a look for each of the 999 names a copy
// may have.
TEST_F(EepromSave, TheCopiesKeptAreLookedUpFromOneListing) {
  write_file(path, pattern(100, 1));
  write_file(sibling(".bak"), pattern(2048, 90));
  write_file(sibling(".damaged-7"), pattern(30, 2));
  LookupOps ops;
  {
    kelo_sys::ScopedFileOps scoped(ops);
    hl::EepromImage image;
    ::testing::internal::CaptureStderr();
    hl::load_eeprom(image);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("; kept as " + sibling(".damaged-8").native()));
  }
  EXPECT_THAT(ops.missing, ::testing::IsEmpty());
  EXPECT_EQ(ops.listings, 1);
}

// The first of an unlock's backups is the lowest number there that leads to a file, however the folder
// lists them: not a folder, nor a link that leads nowhere, but a link to a file.
TEST_F(EepromSave, TheFirstBackupIsTheLowestNumberThatLeadsToAFile) {
  // The folder's entries, last name first.
  struct ReversedListing : kelo_sys::FileOps {
    int list_dir(const char* p, std::vector<kelo_sys::DirEntry>& out) override {
      const int r = FileOps::list_dir(p, out);
      std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name > b.name; });
      return r;
    }
  };
  fs::create_symlink(dir / "nowhere", sibling(".before-unlock"));
  fs::create_directory(sibling(".before-unlock-2"));
  write_file(dir / "elsewhere", pattern(2048, 1));
  fs::create_symlink(dir / "elsewhere", sibling(".before-unlock-3"));
  for (const char* n : {"-4", "-10"}) write_file(sibling(std::string(".before-unlock") + n), pattern(2048, 2));
  ReversedListing ops;
  kelo_sys::ScopedFileOps scoped(ops);
  EXPECT_EQ(hl::first_backup(path, ".before-unlock"), sibling(".before-unlock-3"));
  fs::remove(sibling(".before-unlock-3"));
  EXPECT_EQ(hl::first_backup(path, ".before-unlock"), sibling(".before-unlock-4"));
}

TEST_F(EepromSave, ReadsAndWritesStopAtTheEndOfTheImage) {
  write_file(path, pattern(2048, 3));
  uint8_t block[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  uint8_t back[9] = {};
  EXPECT_EQ(osEepromLongWrite(nullptr, 255, block, 8), 0);  // 2040 + 8 = 2048
  EXPECT_EQ(osEepromLongWrite(nullptr, 255, block, 9), -1);
  EXPECT_EQ(osEepromLongRead(nullptr, 255, back, 9), -1);
  EXPECT_EQ(osEepromLongRead(nullptr, 255, back, 8), 0);
  EXPECT_EQ(std::memcmp(back, block, 8), 0);
  EXPECT_EQ(osEepromLongRead(nullptr, 0, back, -3), 0);  // reads nothing
  EXPECT_EQ(osEepromLongWrite(nullptr, 0, block, -3), 0);
  std::vector<uint8_t> saved = read_file(path);
  EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 2040, saved.end()), std::vector<uint8_t>(block, block + 8));
}

TEST_F(EepromSave, ProbeAnswersOneUnlessNoEepromIsSet) {
  EXPECT_EQ(osEepromProbe(nullptr), 1);
  ::setenv("KELO_NO_EEPROM", "", 1);
  EXPECT_EQ(osEepromProbe(nullptr), 0);
  EXPECT_FALSE(fs::exists(path));  // the probe does not load the image
}

TEST_F(EepromSave, TheFirstWriteBacksUpTheOldFileAndTheSecondLeavesTheBackup) {
  const std::vector<uint8_t> old = pattern(2048, 11);
  write_file(path, old);
  ASSERT_EQ(game_write(0, 0x11), 0);
  EXPECT_EQ(read_file(sibling(".bak")), old);
  std::vector<uint8_t> after_first = read_file(path);
  EXPECT_EQ(after_first[0], 0x11);
  EXPECT_EQ(after_first[8], old[8]);

  ASSERT_EQ(game_write(1, 0x22), 0);
  EXPECT_EQ(read_file(sibling(".bak")), old);  // not the first save's file
  std::vector<uint8_t> after_second = read_file(path);
  EXPECT_EQ(after_second[0], 0x11);
  EXPECT_EQ(after_second[8], 0x22);
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
  EXPECT_TRUE(hl::RUN_BACKUP_DONE.load());
}

TEST_F(EepromSave, PlantedLinksAreNotWrittenThroughAndThePrivateModeStays) {
  const std::vector<uint8_t> old = pattern(2048, 12);
  write_file(path, old);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path victim = dir / "victim";
  write_file(victim, {1, 2, 3});
  // Links under the names of the save's and the backup's temporary files.
  fs::create_symlink(victim, temp_of(path));
  fs::create_symlink(victim, temp_of(sibling(".bak")));
  ASSERT_EQ(game_write(0, 0x66), 0);
  EXPECT_EQ(read_file(victim), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_FALSE(fs::is_symlink(sibling(".bak")));
  EXPECT_EQ(read_file(sibling(".bak")), old);
  EXPECT_EQ(read_file(path)[0], 0x66);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
}

TEST_F(EepromSave, ASaveThatIsALinkIsWrittenThroughAndStaysALink) {
  const fs::path saves = dir / "saves";
  fs::create_directories(saves);
  const fs::path target = saves / "mine.eep";
  const std::vector<uint8_t> old = pattern(2048, 13);
  write_file(target, old);
  fs::create_symlink(target, path);
  ASSERT_EQ(game_write(0, 0x77), 0);
  EXPECT_TRUE(fs::is_symlink(path));
  std::vector<uint8_t> now = read_file(target);
  ASSERT_EQ(now.size(), 2048u);
  EXPECT_EQ(now[0], 0x77);
  EXPECT_EQ(now[8], old[8]);
  EXPECT_EQ(read_file(sibling(".bak")), old);
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
  EXPECT_THAT(temporaries(saves), ::testing::IsEmpty());
}

TEST_F(EepromSave, AMissingSaveFileDoesNotOverwriteTheOldBackup) {
  // The save file is gone but last run's backup is still there: it may be the only copy left.
  const std::vector<uint8_t> only_copy = pattern(2048, 42);
  write_file(sibling(".bak"), only_copy);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(game_write(4, 0x44), 0);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[platform] created EEPROM file "));
  EXPECT_EQ(read_file(sibling(".bak")), only_copy);
  std::vector<uint8_t> saved = read_file(path);
  ASSERT_EQ(saved.size(), 2048u);
  EXPECT_EQ(saved[32], 0x44);
  ASSERT_EQ(game_write(5, 0x55), 0);
  EXPECT_EQ(read_file(sibling(".bak")), only_copy);
}

// With no whole backup to play, a missing save is made blank, and no save of the run copies that over
// the backup, which may hold what is left of the player's save.
TEST_F(EepromSave, AMissingSaveBesideADamagedBackupLeavesTheBackupAsItWas) {
  const std::vector<uint8_t> left = pattern(100, 3);
  write_file(sibling(".bak"), left);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(game_write(4, 0x44), 0);
  ASSERT_EQ(game_write(5, 0x55), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[platform] first call: osEepromLongWrite (headless placeholder)\n[platform] created EEPROM file " +
                path.native() + "\n");
  EXPECT_EQ(read_file(sibling(".bak")), left);
  EXPECT_EQ(read_file(path)[40], 0x55);
  EXPECT_THAT(hl::take_notices(), ::testing::IsEmpty());
}

// One start of the program in a child process of its own (so that it begins with nothing loaded, as a
// new process does): it reads the whole save as the game does, then makes `saves` saves of block 0
// (0x61, 0x62, ..), and leaves what it read and its notices (one a line) in files beside the save.
void start_in_child(const fs::path& dir, int saves) {
  EXPECT_EXIT(
      {
        std::vector<uint8_t> read(2048);
        if (osEepromLongRead(nullptr, 0, read.data(), 2048) != 0) std::exit(1);
        for (int i = 0; i < saves; ++i)
          if (game_write(0, static_cast<uint8_t>(0x61 + i)) != 0) std::exit(2);
        write_file(dir / "read", read);
        std::string notices;
        for (const std::string& n : hl::take_notices()) notices += n + "\n";
        write_file(dir / "notices", {notices.begin(), notices.end()});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A missing save beside a whole backup: the backup is played and the save made again from it, so that
// no start after it, however many, loses the backup's bytes; the notice names the player's own files.
TEST_F(EepromSave, AMissingSaveBesideAWholeBackupPlaysTheBackupAtEveryStart) {
  for (const char* name : {"kelo.eep", "mine.eep"}) {
    SCOPED_TRACE(name);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    const zephlyn_test::TempDir out;
    path = dir / name;
    ::setenv("KELO_EEP", path.c_str(), 1);
    const std::vector<uint8_t> good = pattern(2048, 42);
    write_file(sibling(".bak"), good);

    start_in_child(out.path(), 0);
    const std::string said =
        fmt::format("Your save file ({0}) was missing. Zephlyn plays your backup ({0}.bak) instead.\n", name);
    EXPECT_EQ(read_file(out / "read"), good);
    EXPECT_EQ(read_file(out / "notices"), std::vector<uint8_t>(said.begin(), said.end()));
    EXPECT_EQ(read_file(path), good);
    EXPECT_EQ(read_file(sibling(".bak")), good);

    // The next starts find a whole save again: they play it, say nothing, and back it up as usual.
    start_in_child(out.path(), 1);
    EXPECT_EQ(read_file(out / "read"), good);
    EXPECT_EQ(read_file(out / "notices"), std::vector<uint8_t>{});
    EXPECT_EQ(read_file(sibling(".bak")), good);
    std::vector<uint8_t> saved = good;
    std::fill_n(saved.begin(), 8, 0x61);
    EXPECT_EQ(read_file(path), saved);
    start_in_child(out.path(), 2);
    EXPECT_EQ(read_file(sibling(".bak")), saved);
    EXPECT_FALSE(fs::exists(sibling(".damaged")));
  }
}

// The issue's own case: a good save backed up, then the save file replaced by zeros (what a file system
// leaves after a crash). Every start plays the backup until a save is made of it; the backup stays.
TEST_F(EepromSave, AZeroFilledSaveNeverTakesItsWholeBackupWithIt) {
  const std::vector<uint8_t> good = pattern(2048, 42);
  const zephlyn_test::TempDir out;
  write_file(sibling(".bak"), good);
  write_file(path, std::vector<uint8_t>(2048, 0));
  const std::string said =
      "Your save file (kelo.eep) was damaged (blank: all its bytes were 0x00). Zephlyn kept it as kelo.eep.damaged "
      "and plays your backup (kelo.eep.bak) instead.\n";
  for (int start = 0; start < 2; ++start) {
    start_in_child(out.path(), 0);
    EXPECT_EQ(read_file(out / "read"), good);
    EXPECT_EQ(read_file(out / "notices"), std::vector<uint8_t>(said.begin(), said.end()));
  }
  start_in_child(out.path(), 1);
  EXPECT_EQ(read_file(sibling(".bak")), good);
  std::vector<uint8_t> saved = good;
  std::fill_n(saved.begin(), 8, 0x61);
  EXPECT_EQ(read_file(path), saved);
  EXPECT_EQ(read_file(sibling(".damaged")), std::vector<uint8_t>(2048, 0));
  EXPECT_FALSE(fs::exists(sibling(".damaged-2"))) << "one copy of the same blank file";
}

// A new player's save is blank and stays so until the game saves: no start tells of damage or keeps
// a copy of it.
TEST_F(EepromSave, ANewPlayersBlankSaveIsNeverTakenForADamagedOne) {
  const zephlyn_test::TempDir out;
  for (int start = 0; start < 3; ++start) {
    start_in_child(out.path(), 0);
    EXPECT_EQ(read_file(out / "read"), std::vector<uint8_t>(2048, 0));
    EXPECT_EQ(read_file(out / "notices"), std::vector<uint8_t>{});
  }
  EXPECT_EQ(zephlyn_test::listing(dir), "kelo.eep\n");
}

TEST_F(EepromSave, AnImportOf512BytesIsPaddedAndLaterGameWritesChangeNothing) {
  const std::vector<uint8_t> old = pattern(2048, 5);
  write_file(path, old);
  uint8_t probe[8];
  ASSERT_EQ(osEepromLongRead(nullptr, 0, probe, 8), 0);  // the game has read its save

  const std::vector<uint8_t> small = pattern(512, 77);
  ASSERT_TRUE(hl::import_save(small));
  std::vector<uint8_t> expected = small;
  expected.resize(2048, 0);
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(read_file(sibling(".before-import")), old);
  EXPECT_TRUE(hl::WRITES_SUSPENDED.load());
  auto exported = hl::export_save();
  ASSERT_TRUE(exported);
  EXPECT_EQ(std::vector<uint8_t>(exported->begin(), exported->end()), expected);

  EXPECT_EQ(game_write(0, 0x99), 0);
  EXPECT_EQ(game_write(100, 0x98), 0);
  EXPECT_EQ(read_file(path), expected);
  EXPECT_FALSE(fs::exists(sibling(".bak")));  // suspended writes do not even back up
}

TEST_F(EepromSave, EachImportKeepsTheSaveItReplaces) {
  const std::vector<uint8_t> first = pattern(2048, 5), second = pattern(2048, 6), third = pattern(2048, 7);
  write_file(path, first);
  ASSERT_TRUE(hl::import_save(second));
  ASSERT_TRUE(hl::import_save(third));
  EXPECT_EQ(read_file(path), third);
  EXPECT_EQ(read_file(sibling(".before-import")), first);
  EXPECT_EQ(read_file(sibling(".before-import-2")), second);
}

TEST_F(EepromSave, ImportRefusesWrongSizesAndEmptySaves) {
  write_file(path, pattern(2048, 9));
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {pattern(1000, 1), "That file is 1000 bytes; a Helvane 64 save (.eep) is 2048 bytes."},
      {{}, "That file is 0 bytes; a Helvane 64 save (.eep) is 2048 bytes."},
      {std::vector<uint8_t>(2048, 0), "That save file is empty."},
      {std::vector<uint8_t>(512, 0), "That save file is empty."},
  };
  for (const Case& c : cases) {
    auto r = hl::import_save(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(hl::WRITES_SUSPENDED.load());
  EXPECT_EQ(read_file(path), pattern(2048, 9));
  EXPECT_FALSE(fs::exists(sibling(".before-import")));
}

// File operations whose rename (or open of one path) fails with a chosen errno.
struct FailingOps : kelo_sys::FileOps {
  int rename_errno = 0;
  std::string rename_from;  // when set, only a rename of this file fails
  int renames = 0;
  std::string fail_open_path;
  int open_errno = 0;
  int write_errno = 0;
  bool read_only = false;  // every change of a folder fails, as on a read-only file system
  int rename(const char* from, const char* to) override {
    ++renames;
    if (read_only) return -EROFS;
    if (rename_errno && (rename_from.empty() || rename_from == from)) return -rename_errno;
    return FileOps::rename(from, to);
  }
  int open(const char* p, int flags, mode_t mode) override {
    if (read_only && (flags & (O_WRONLY | O_RDWR | O_CREAT))) return -EROFS;
    if (open_errno && fail_open_path == p) return -open_errno;
    return FileOps::open(p, flags, mode);
  }
  int unlink(const char* p) override { return read_only ? -EROFS : FileOps::unlink(p); }
  ssize_t write(int fd, const void* buf, size_t n) override {
    if (write_errno) return -write_errno;
    return FileOps::write(fd, buf, n);
  }
};

std::vector<std::chrono::milliseconds> g_sleeps;
void record_sleep(std::chrono::milliseconds ms) { g_sleeps.push_back(ms); }

TEST_F(EepromSave, ARenameThatStaysDeniedIsTriedTenTimesThenReportedOnce) {
  write_file(path, pattern(2048, 1));
  std::vector<uint8_t> before;
  FailingOps ops;
  ops.rename_errno = EACCES;
  ops.rename_from = temp_of(path);
  hl::set_retry_sleep(&record_sleep);
  {
    kelo_sys::ScopedFileOps scoped(ops);
    before = read_file(path);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(game_write(0, 0x31), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The .bak copy's one rename, then the save's ten.
    EXPECT_EQ(ops.renames, 11);
    EXPECT_EQ(read_file(sibling(".bak")), before);
    EXPECT_EQ(g_sleeps, std::vector<std::chrono::milliseconds>(9, std::chrono::milliseconds(220)));
    EXPECT_THAT(err, HasSubstr("[platform] EEPROM write to " + path.native() + " failed: renaming " + temp_of(path) +
                               " to " + path.native() + ": Permission denied (os error 13)\n"));
    EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
    EXPECT_EQ(read_file(path), before);  // the old file stands

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(game_write(1, 0x32), -1);  // reported on stderr again, but not to the user
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(": Permission denied (os error 13)"));
  }
  EXPECT_THAT(hl::take_notices(),
              ElementsAre("Couldn't save your progress to kelo.eep: Permission denied (os error 13)"));
  EXPECT_TRUE(hl::take_notices().empty());

  // The image kept the failed writes' bytes: the next save that goes through stores them.
  EXPECT_EQ(game_write(2, 0x33), 0);
  std::vector<uint8_t> saved = read_file(path);
  EXPECT_EQ(saved[0], 0x31);
  EXPECT_EQ(saved[8], 0x32);
  EXPECT_EQ(saved[16], 0x33);
}

TEST_F(EepromSave, OtherRenameErrorsAreNotRetried) {
  FailingOps ops;
  ops.rename_errno = EXDEV;
  hl::set_retry_sleep(&record_sleep);
  kelo_sys::ScopedFileOps scoped(ops);
  const std::vector<uint8_t> bytes = pattern(2048, 2);
  auto r = hl::write_atomic(path, bytes);
  ASSERT_FALSE(r);
  // The player's words: their file and the cause, never the temporary file.
  EXPECT_EQ(r.error(), "kelo.eep: Invalid cross-device link (os error 18)");
  EXPECT_EQ(ops.renames, 1);
  EXPECT_TRUE(g_sleeps.empty());
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
}

// A data folder on a read-only file system: every text names the folder that cannot be written, not
// a temporary file that was never made.
TEST_F(EepromSave, AReadOnlyFolderIsNamedInTheSaveErrors) {
  write_file(path, pattern(2048, 2));
  ASSERT_EQ(game_write(0, 0x03), 0);  // the run's backup is made; the folder then becomes read-only
  FailingOps ops;
  ops.read_only = true;
  {
    kelo_sys::ScopedFileOps scoped(ops);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(game_write(0, 0x31), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        err, "[platform] EEPROM write to " + path.native() + " failed: the folder " + dir.native() + " is read-only\n");
    auto imported = hl::import_save(pattern(2048, 4));
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "Couldn't back up your current save: the folder " + dir.native() + " is read-only");
    auto backup = hl::write_backup(path, pattern(2048, 4), ".before-unlock");
    ASSERT_FALSE(backup);
    EXPECT_EQ(backup.error(), "the folder " + dir.native() + " is read-only");
    auto replaced = hl::write_atomic(path, pattern(2048, 4));
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "the folder " + dir.native() + " is read-only");
  }
  EXPECT_THAT(hl::take_notices(),
              ElementsAre("Couldn't save your progress to kelo.eep: the folder " + dir.native() + " is read-only"));
  std::vector<uint8_t> first_save = pattern(2048, 2);
  std::fill_n(first_save.begin(), 8, 0x03);
  EXPECT_EQ(read_file(path), first_save);
}

TEST_F(EepromSave, AFailedTemporaryWriteLeavesTheFileAndNoTemporary) {
  write_file(path, pattern(2048, 6));
  FailingOps ops;
  ops.write_errno = ENOSPC;
  kelo_sys::ScopedFileOps scoped(ops);
  auto r = hl::write_atomic(path, pattern(2048, 7));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "kelo.eep: No space left on device (os error 28)");
  EXPECT_EQ(read_file(path), pattern(2048, 6));
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
}

TEST_F(EepromSave, AnUnreadableSaveFileDisablesSavingForTheRun) {
  const std::vector<uint8_t> precious = pattern(2048, 8);
  write_file(path, precious);
  FailingOps ops;
  ops.fail_open_path = path.native();
  ops.open_errno = EACCES;
  kelo_sys::ScopedFileOps scoped(ops);
  ::testing::internal::CaptureStderr();
  uint8_t back[8];
  std::memset(back, 0xCC, sizeof back);
  EXPECT_EQ(osEepromLongRead(nullptr, 0, back, 8), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[platform] first call: osEepromLongRead (headless placeholder)\n"
            "[platform] " +
                path.native() + ": Permission denied (os error 13)\n");
  EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(8, 0));
  EXPECT_TRUE(hl::SAVING_DISABLED.load());

  EXPECT_EQ(game_write(0, 0x77), 0);  // kept in memory only
  EXPECT_EQ(osEepromLongRead(nullptr, 0, back, 8), 0);
  EXPECT_EQ(back[0], 0x77);
  EXPECT_EQ(read_file(path), precious);
  EXPECT_FALSE(fs::exists(sibling(".bak")));
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());

  auto exported = hl::export_save();
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Zephlyn couldn't read your save file this session.");
  EXPECT_THAT(hl::take_notices(),
              ElementsAre("Zephlyn couldn't read your save file (kelo.eep), so it won't save this session to protect "
                          "it. You may not read it (Permission denied (os error 13)): make it readable for your user, "
                          "then restart."));
}

// The run's first save when the backup of the file it found cannot be made: the file is not written
// over (its bytes would be in no file), saving is off, and the notice names the file in the way or the
// cause. Each case in a process of its own, as the flags it sets are the run's.
struct BackupFailure {
  const char* name;
  std::function<void(const fs::path& bak)> arrange;  // puts something in the backup's way
  int open_errno;                                    // or fails the creation of its temporary file
  std::string technical;  // the stderr line's cause ({b}: the backup, {t}: its temporary file)
  std::string cause;      // the notice's ({d}: the folder)
  bool in_the_way;
};
const BackupFailure BACKUP_FAILURES[] = {
    {"AFolder", [](const fs::path& b) { fs::create_directory(b); }, 0, "{b}: not a regular file (a folder)",
     "kelo.eep.bak is a folder, not a file", true},
    {"AFifo", [](const fs::path& b) { ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0); }, 0, "{b}: not a regular file (a FIFO)",
     "kelo.eep.bak is a FIFO, not a file", true},
    {"AFullDrive",
     {},
     ENOSPC,
     "creating {t}: No space left on device (os error 28)",
     "No space left on device (os error 28)",
     false},
    {"AFolderKeptFromChanges",
     {},
     EPERM,
     "creating {t}: Operation not permitted (os error 1)",
     "the system doesn't let the folder {d} be changed (it may be marked immutable or append-only, as chattr +i or +a "
     "does)",
     false},
};

class EepromBackupFails : public EepromSave, public ::testing::WithParamInterface<int> {};

TEST_P(EepromBackupFails, TheSaveIsNotWrittenOverTheFileAndSavingIsOff) {
  const BackupFailure& f = BACKUP_FAILURES[GetParam()];
  auto fill = [&](std::string text) {
    for (auto [mark, value] :
         {std::pair{"{b}", sibling(".bak").native()}, {"{t}", temp_of(sibling(".bak"))}, {"{d}", dir.native()}})
      if (auto at = text.find(mark); at != std::string::npos) text.replace(at, 3, value);
    return text;
  };
  const std::vector<uint8_t> found = pattern(2048, 7);
  write_file(path, found);
  if (f.arrange) f.arrange(sibling(".bak"));
  FailingOps ops;
  ops.fail_open_path = temp_of(sibling(".bak"));
  ops.open_errno = f.open_errno;
  {
    kelo_sys::ScopedFileOps scoped(ops);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(game_write(0, 0x31), 0);  // kept in memory only
    EXPECT_EQ(game_write(1, 0x32), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              fmt::format("[platform] first call: osEepromLongWrite (headless placeholder)\n"
                          "[platform] could not back up {} to {}: {}\n"
                          "[platform] saving is off for this run, so that {} stays as it is\n",
                          path.native(), sibling(".bak").native(), fill(f.technical), path.native()));
  }
  EXPECT_EQ(read_file(path), found);
  EXPECT_TRUE(hl::SAVING_DISABLED.load());
  EXPECT_EQ(hl::saving_off(), hl::SavingOff::NotBackedUp);
  auto exported = hl::export_save();
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Zephlyn isn't saving this session, as your save file couldn't be backed up.");
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
  uint8_t back[16];
  ASSERT_EQ(osEepromLongRead(nullptr, 0, back, 16), 0);
  EXPECT_EQ(back[0], 0x31);
  EXPECT_EQ(back[8], 0x32);
  EXPECT_THAT(hl::take_notices(),
              ElementsAre("Zephlyn couldn't back up your save file (kelo.eep) to kelo.eep.bak: " + fill(f.cause) +
                          ". So that the save it found isn't lost, it won't save this session" +
                          (f.in_the_way ? ": move or rename kelo.eep.bak, then restart." : ".")));
}
INSTANTIATE_TEST_SUITE_P(Causes, EepromBackupFails, ::testing::Range(0, static_cast<int>(std::size(BACKUP_FAILURES))),
                         [](const ::testing::TestParamInfo<int>& i) { return BACKUP_FAILURES[i.param].name; });

// A save file that cannot be read, by what is in its place or why: the stderr line has the system's
// cause and the notice says it in the player's words, with what to do.
TEST_F(EepromSave, AnUnreadableSaveFileIsToldByItsCause) {
  const std::string start =
      "Zephlyn couldn't read your save file (kelo.eep), so it won't save this session to "
      "protect it. ";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // what is put at the save's path
    int open_errno;                             // or the error its open fails with
    std::string reason;                         // of the stderr line
    std::string advice;                         // of the notice
  } cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, 0, "not a regular file (a folder)",
       "It is a folder, not a file: move or rename it, then restart."},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 0, "not a regular file (a FIFO)",
       "It is a FIFO, not a file: move or rename it, then restart."},
      {"a socket", [](const fs::path& p) { ASSERT_TRUE(kelo_test::make_socket_file(p)); }, 0,
       "not a regular file (a socket)", "It is a socket, not a file: move or rename it, then restart."},
      {"over 1 MiB", [](const fs::path& p) { write_file(p, std::vector<uint8_t>((1 << 20) + 1, 7)); }, 0,
       "too large (1048577 bytes; the limit is 1048576)",
       "It is 1048577 bytes, far more than a save (2048 bytes): move or rename it, then restart."},
      {"sparse",
       [](const fs::path& p) {
         write_file(p, {});
         fs::resize_file(p, uint64_t{1} << 40);
       },
       0, "too large (1099511627776 bytes; the limit is 1048576)",
       "It is 1099511627776 bytes, far more than a save (2048 bytes): move or rename it, then restart."},
      {"unreadable by its mode", [](const fs::path& p) { write_file(p, pattern(2048, 1)); }, EACCES,
       "Permission denied (os error 13)",
       "You may not read it (Permission denied (os error 13)): make it readable for your user, then restart."},
      {"locked", [](const fs::path& p) { write_file(p, pattern(2048, 1)); }, EBUSY,
       "Device or resource busy (os error 16)", "Close programs that may lock it (backup or antivirus) and restart."},
      {"a failing drive", [](const fs::path& p) { write_file(p, pattern(2048, 1)); }, EIO,
       "Input/output error (os error 5)",
       "Reading it failed (Input/output error (os error 5)): check the drive it is on, then restart."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    c.make(path);
    FailingOps ops;
    ops.fail_open_path = path.native();
    ops.open_errno = c.open_errno;
    kelo_sys::ScopedFileOps scoped(ops);
    hl::EepromImage image;
    ::testing::internal::CaptureStderr();
    hl::load_eeprom(image);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[platform] " + path.native() + ": " + c.reason + "\n");
    EXPECT_THAT(hl::take_notices(), ElementsAre(start + c.advice));
    EXPECT_EQ(zephlyn_test::listing(dir), "kelo.eep\n") << "nothing is written beside it";
  }
}

// A save path that ends in a separator names a folder: the notice shows the path, not an empty name.
TEST_F(EepromSave, ASavePathThatNamesAFolderIsShownWhole) {
  const fs::path folder = dir / "saves";
  fs::create_directory(folder);
  ::setenv("KELO_EEP", (folder.native() + "/").c_str(), 1);
  hl::EepromImage image;
  ::testing::internal::CaptureStderr();
  hl::load_eeprom(image);
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(hl::take_notices(),
              ElementsAre("Zephlyn couldn't read your save file (" + folder.native() +
                          "/), so it won't save this session to protect it. It is a folder, not a file: move or "
                          "rename it, then restart."));
}

// A save that cannot be written: the notice names the player's file and the cause, never the
// temporary file the write went through. Each case in a process of its own (the notice comes once a
// run).
struct SaveFailure {
  const char* name;
  int rename_errno, write_errno;
  bool folder_in_its_place;  // the save file was replaced by a folder during the run
  std::string cause;         // {d}: the data folder
};
const SaveFailure SAVE_FAILURES[] = {
    {"AFolderKeptFromChanges", EPERM, 0, false,
     "the system doesn't let the folder {d} be changed (it may be marked immutable or append-only, as chattr +i or +a "
     "does)"},
    {"AFullDrive", 0, ENOSPC, false, "No space left on device (os error 28)"},
    {"AFolderInItsPlace", 0, 0, true, "kelo.eep is a folder, not a file"},
};

class EepromSaveFails : public EepromSave, public ::testing::WithParamInterface<int> {};

TEST_P(EepromSaveFails, TheNoticeNamesThePlayersFileAndTheCause) {
  const SaveFailure& f = SAVE_FAILURES[GetParam()];
  write_file(path, pattern(2048, 1));
  ASSERT_EQ(game_write(0, 0x11), 0);  // the run's backup is made
  if (f.folder_in_its_place) {
    fs::remove(path);
    fs::create_directory(path);
  }
  FailingOps ops;
  ops.rename_errno = f.rename_errno;
  ops.write_errno = f.write_errno;
  hl::set_retry_sleep(&record_sleep);
  {
    kelo_sys::ScopedFileOps scoped(ops);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(game_write(1, 0x22), -1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::StartsWith("[platform] EEPROM write to " + path.native() + " failed: "));
  }
  std::string cause = f.cause;
  if (auto at = cause.find("{d}"); at != std::string::npos) cause.replace(at, 3, dir.native());
  EXPECT_THAT(hl::take_notices(), ElementsAre("Couldn't save your progress to kelo.eep: " + cause));
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
}
INSTANTIATE_TEST_SUITE_P(Causes, EepromSaveFails, ::testing::Range(0, static_cast<int>(std::size(SAVE_FAILURES))),
                         [](const ::testing::TestParamInfo<int>& i) { return SAVE_FAILURES[i.param].name; });

// A damaged file that cannot be kept aside is not written over by the run: saving is off, and the
// user is told why and what is played.
TEST_F(EepromSave, ADamagedFileThatCannotBeKeptAsideTurnsSavingOff) {
  const std::vector<uint8_t> file = pattern(100, 1), whole = pattern(2048, 90);
  write_file(path, file);
  write_file(sibling(".bak"), whole);
  FailingOps ops;
  ops.fail_open_path = temp_of(sibling(".damaged"));  // the copy is written under a temporary name first
  ops.open_errno = ENOSPC;
  kelo_sys::ScopedFileOps scoped(ops);
  std::vector<uint8_t> back(2048);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(osEepromLongRead(nullptr, 0, back.data(), 2048), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[platform] first call: osEepromLongRead (headless placeholder)\n"
            "[platform] " +
                path.native() +
                " is 100 bytes, not a 2048-byte save: the save file is damaged and could not be kept aside: No space "
                "left on device (os error 28)\n"
                "[platform] playing the backup " +
                sibling(".bak").native() + "\n[platform] saving is off for this run, so that " + path.native() +
                " stays as it is\n");
  EXPECT_EQ(back, whole);
  EXPECT_TRUE(hl::SAVING_DISABLED.load());
  EXPECT_EQ(hl::saving_off(), hl::SavingOff::NotKeptAside);
  auto exported = hl::export_save();  // the file was read: the refusal says what is true
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Zephlyn isn't saving this session, as your damaged save file couldn't be kept aside.");
  EXPECT_EQ(game_write(0, 0x77), 0);  // kept in memory only
  EXPECT_EQ(read_file(path), file);
  EXPECT_EQ(read_file(sibling(".bak")), whole);
  EXPECT_FALSE(fs::exists(sibling(".damaged")));
  EXPECT_THAT(hl::take_notices(),
              ElementsAre("Your save file (kelo.eep) was damaged (100 bytes instead of 2048). Zephlyn couldn't keep a "
                          "copy of it (No space left on device (os error 28)), so it won't save this session to "
                          "protect your files, and plays your backup (kelo.eep.bak) instead."));
}

// A damaged save beside a damaged backup, when the copy of one, the other or both cannot be kept: the
// run does not save, and the notice says which copy failed first and why.
TEST_F(EepromSave, CopiesOfADamagedSaveAndBackupThatCannotBeKeptAreSaidAndTurnSavingOff) {
  const std::vector<uint8_t> file = pattern(100, 1), backup = pattern(10, 50);
  struct Case {
    bool save_copy_fails, backup_copy_fails;
    std::string notice;
  } cases[] = {
      {true, false,
       "Your save file (kelo.eep) was damaged (100 bytes instead of 2048) and so was its backup (kelo.eep.bak, 10 "
       "bytes). Zephlyn couldn't keep a copy of it (No space left on device (os error 28)), so it won't save this "
       "session to protect your files, and plays the 100 bytes your save file held, the rest empty."},
      {false, true,
       "Your save file (kelo.eep) was damaged (100 bytes instead of 2048) and so was its backup (kelo.eep.bak, 10 "
       "bytes). Zephlyn couldn't keep a copy of the backup (Input/output error (os error 5)), so it won't save this "
       "session to protect your files, and plays the 100 bytes your save file held, the rest empty."},
      {true, true,
       "Your save file (kelo.eep) was damaged (100 bytes instead of 2048) and so was its backup (kelo.eep.bak, 10 "
       "bytes). Zephlyn couldn't keep a copy of it (No space left on device (os error 28)), so it won't save this "
       "session to protect your files, and plays the 100 bytes your save file held, the rest empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    write_file(path, file);
    write_file(sibling(".bak"), backup);
    struct CopyOps : kelo_sys::FileOps {
      std::string save_temp, backup_temp;
      bool save_fails = false, backup_fails = false;
      int open(const char* p, int flags, mode_t mode) override {
        if (save_fails && p == save_temp) return -ENOSPC;
        if (backup_fails && p == backup_temp) return -EIO;
        return FileOps::open(p, flags, mode);
      }
    } ops;
    ops.save_temp = temp_of(sibling(".damaged"));
    ops.backup_temp = temp_of(sibling(".bak.damaged"));
    ops.save_fails = c.save_copy_fails;
    ops.backup_fails = c.backup_copy_fails;
    hl::SAVING_DISABLED.store(false);
    {
      kelo_sys::ScopedFileOps scoped(ops);
      hl::EepromImage image;
      ::testing::internal::CaptureStderr();
      hl::load_eeprom(image);
      EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                  HasSubstr("[platform] saving is off for this run, so that " + path.native() + " stays as it is\n"));
    }
    EXPECT_TRUE(hl::SAVING_DISABLED.load());
    EXPECT_EQ(fs::exists(sibling(".damaged")), !c.save_copy_fails);
    EXPECT_EQ(fs::exists(sibling(".bak.damaged")), !c.backup_copy_fails);
    EXPECT_THAT(hl::take_notices(), ElementsAre(c.notice));
  }
}

// A new backup takes the number after the highest one there, so the numbers keep the order the
// backups were made in; the free names below are taken only once the last name, -999, is.
TEST_F(EepromSave, NumberedBackupsFollowTheHighestNameUpTo999) {
  const std::vector<uint8_t> bytes = pattern(2048, 4);
  auto first = hl::write_backup(path, bytes, ".before-unlock");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, sibling(".before-unlock"));
  auto second = hl::write_backup(path, bytes, ".before-unlock");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, sibling(".before-unlock-2"));
  EXPECT_EQ(read_file(*second), bytes);

  // Gaps below the highest name, and a plain name that is gone, stay free.
  write_file(sibling(".before-restore"), {1});
  write_file(sibling(".before-restore-2"), {1});
  write_file(sibling(".before-restore-5"), {1});
  auto after_gaps = hl::write_backup(path, bytes, ".before-restore");
  ASSERT_TRUE(after_gaps);
  EXPECT_EQ(*after_gaps, sibling(".before-restore-6"));
  // A folder by a backup's name is a name in use like a file: the next number comes after it.
  fs::create_directory(sibling(".before-restore-8"));
  auto after_folder = hl::write_backup(path, bytes, ".before-restore");
  ASSERT_TRUE(after_folder);
  EXPECT_EQ(*after_folder, sibling(".before-restore-9"));
  // Past -99 too: the next number after -150 is -151, not a free one below it.
  write_file(sibling(".before-import-150"), {1});
  auto after_150 = hl::write_backup(path, bytes, ".before-import");
  ASSERT_TRUE(after_150);
  EXPECT_EQ(*after_150, sibling(".before-import-151"));
  fs::remove(sibling(".before-unlock"));
  auto after_removed = hl::write_backup(path, bytes, ".before-unlock");
  ASSERT_TRUE(after_removed);
  EXPECT_EQ(*after_removed, sibling(".before-unlock-3"));
  write_file(sibling(".before-unlock"), {1});

  for (int i = 3; i <= 999; ++i) write_file(sibling(".before-unlock-" + std::to_string(i)), {1});
  auto full = hl::write_backup(path, bytes, ".before-unlock");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "too many backups");

  fs::remove(sibling(".before-unlock-500"));
  auto gap = hl::write_backup(path, bytes, ".before-unlock");
  ASSERT_TRUE(gap);
  EXPECT_EQ(*gap, sibling(".before-unlock-500"));
}

TEST_F(EepromSave, AFailedBackupWriteRemovesTheNewFile) {
  FailingOps ops;
  ops.write_errno = EIO;
  kelo_sys::ScopedFileOps scoped(ops);
  auto r = hl::write_backup(path, pattern(2048, 1), ".before-restore");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Input/output error (os error 5)");
  EXPECT_FALSE(fs::exists(sibling(".before-restore")));
}

TEST_F(EepromSave, ReadBackupWantsA2048ByteFile) {
  write_file(sibling(".bak"), pattern(2048, 3));
  auto ok = hl::read_backup(sibling(".bak"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::vector<uint8_t>(ok->begin(), ok->end()), pattern(2048, 3));

  write_file(sibling(".short"), pattern(512, 3));
  auto short_one = hl::read_backup(sibling(".short"));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "the backup is 512 bytes, not a 2048-byte save");

  auto missing = hl::read_backup(sibling(".none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "couldn't read the backup: No such file or directory (os error 2)");
}

TEST_F(EepromSave, TheSavePathPrefersTheEnvironmentThenStartUpThenTheCurrentFolder) {
  ::unsetenv("KELO_EEP");
  EXPECT_EQ(hl::eeprom_path(), fs::path("kelo.eep"));
  hl::set_eeprom_path(dir / "data" / "kelo.eep");
  hl::set_eeprom_path(dir / "other" / "kelo.eep");  // ignored
  EXPECT_EQ(hl::eeprom_path(), dir / "data" / "kelo.eep");
  ::setenv("KELO_EEP", "", 1);  // empty counts as unset
  EXPECT_EQ(hl::eeprom_path(), dir / "data" / "kelo.eep");
  ::setenv("KELO_EEP", "/somewhere/save.eep", 1);
  EXPECT_EQ(hl::eeprom_path(), fs::path("/somewhere/save.eep"));
}

TEST(EepromNotices, AreTakenOldestFirstAndOnce) {
  hl::push_notice("one");
  hl::push_notice("two");
  EXPECT_THAT(hl::take_notices(), ElementsAre("one", "two"));
  EXPECT_TRUE(hl::take_notices().empty());
  hl::push_notice("three");
  EXPECT_THAT(hl::take_notices(), ElementsAre("three"));
}

TEST_F(EepromSave, AFaultWhileTheImageIsLockedMakesTheNextLockFatal) {
  kelo::install_terminate_handler();
  std::thread([] {
    try {
      hl::EepromGuard g;
      g.image()[0] = 1;
      kelo::panic("fault with the image locked");
    } catch (const kelo::PanicException&) {
    }
  }).join();
  EXPECT_EXIT([]() noexcept { hl::EepromGuard g; }(), ::testing::ExitedWithCode(kelo::EXIT_PANIC),
              HasSubstr("the EEPROM image lock is poisoned"));
}

}  // namespace
