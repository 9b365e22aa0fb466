// The save block's fields, the unlock rule and the Unlock and Restore actions over a real save file.
#include "zephlyn/unlock/unlock.h"

#include "kelo_base/panic.h"
#include "kelo_platform/eeprom.h"
#include "kelo_sys/files.h"
#include "support/program.h"
#include "zephlyn_sys/failing_ops.h"
#include "zephlyn_sys/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
namespace hl = kelo_platform::headless;
using namespace zephlyn::unlock;

// Builds a 256-byte block that passes as readable: the signature in bytes 0 and 1, the fields in
// bytes 2 to 51, game data in bytes 52 to 254 and the checksum in byte 255. The checksum comes
// last, as a later change would make it wrong. The filler shifts the data pattern, so two blocks
// can have the same fields and differ elsewhere: filler 3 puts 55 in byte 52.
SaveBlock valid_block(const Fields& fields, uint8_t filler = 0) {
  SaveBlock b{};
  b[0] = 'H';
  b[1] = 'V';
  for (size_t i = 52; i < 255; ++i) b[i] = uint8_t(filler + i);
  pack_fields(b, fields);
  b[255] = block_checksum(b);
  return b;
}

Fields all(uint8_t v) {
  Fields f;
  f.fill(v);
  return f;
}

TEST(SaveBlock, UnlockRuleOfOneField) {
  // Values up to 100 are raised to 100, and 101 to 126 are kept. 127, the largest a 7-bit field
  // can hold, goes back to 100. The pairs stand on both sides of each border.
  const std::pair<uint8_t, uint8_t> cases[] = {{0, 100}, {57, 100}, {100, 100}, {101, 101}, {126, 126}, {127, 100}};
  for (auto [in, out] : cases) EXPECT_EQ(unlock_value(in), out) << int(in);
}

TEST(SaveBlock, FieldsSitAtTheirBitsAndPackingKeepsEveryOtherBit) {
  SaveBlock b{};
  b[2] = 0x80;  // bit 7 of byte 2: bit 0 of field 1
  b[3] = 0x3F;  // bits 0-5 of byte 3: bits 1-6 of field 1
  // All eight bits are set, yet field 56 must read 127: the top bit does not belong to it. Fields
  // are 7 bits wide and follow each other from byte 2, so field 56 starts at bit 56 * 7 = 392,
  // which is 49 bytes further on, in byte 51.
  b[51] = 0xFF;
  const Fields f = unpack_fields(b);
  EXPECT_EQ(f[0], 0);
  EXPECT_EQ(f[1], 127);
  EXPECT_EQ(f[56], 127);  // bits 0-6 of byte 51

  SaveBlock noisy;
  // A pattern that changes from byte to byte, so that a stray write outside the fields shows up.
  // The 57 fields take 399 of the 400 bits in bytes 2 to 51, which leaves one bit to preserve.
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = uint8_t(i * 37 + 11);
  const SaveBlock before = noisy;
  Fields values;
  // The remainder keeps the values within 7 bits, as a larger one could not come back unchanged.
  // Field 56 gets 280 % 128 = 24.
  for (size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(i * 5 % 128);
  pack_fields(noisy, values);
  EXPECT_EQ(unpack_fields(noisy), values);
  EXPECT_EQ(noisy[51] & 0x80, before[51] & 0x80) << "bit 7 of byte 51 is no field's";
  EXPECT_TRUE(std::equal(noisy.begin(), noisy.begin() + 2, before.begin()));
  EXPECT_TRUE(std::equal(noisy.begin() + 52, noisy.end(), before.begin() + 52));
}

TEST(SaveBlockDeathTest, PackingAnotherCountIsAnInternalFault) {
  SaveBlock b{};
  std::vector<uint8_t> short_list(56, 1);
  // The call runs in a child process. noexcept turns an exception that leaves the lambda into a
  // call of terminate, where the handler installed just before can print the text and exit with
  // the panic code; otherwise the test framework could catch the exception first.
  EXPECT_EXIT(
      [&]() noexcept {
        kelo::install_terminate_handler();
        pack_fields(b, short_list);
      }(),
      testing::ExitedWithCode(kelo::EXIT_PANIC), "pack_fields: 56 values, expected 57");
}

TEST(SaveBlock, UnlockBlockCases) {
  // One field for each branch of the rule: 127 and 57 become 100, 101 is kept, and the remaining
  // zeros become 100.
  Fields mixed = all(0);
  mixed[0] = 127;
  mixed[1] = 101;
  mixed[2] = 57;
  const SaveBlock valid = valid_block(mixed, 3);
  const UnlockedBlock u = unlock_block(valid);
  ASSERT_EQ(u.result, BlockResult::Changed);
  Fields want = all(100);
  want[1] = 101;
  EXPECT_EQ(unpack_fields(u.block), want);
  // The last byte is left out of the comparison, as the checksum has to change with the fields.
  EXPECT_TRUE(std::equal(u.block.begin() + 52, u.block.end() - 1, valid.begin() + 52)) << "the game's data stays";
  EXPECT_EQ(u.block[255], block_checksum(u.block));

  EXPECT_EQ(unlock_block(u.block).result, BlockResult::Unchanged) << "unlocked twice";

  // The signature and the fields are still good here, so the checksum alone makes the block
  // unreadable. The next block fails on its signature.
  SaveBlock off_by_one = valid;
  off_by_one[255] = uint8_t(off_by_one[255] + 1);
  EXPECT_EQ(unlock_block(off_by_one).result, BlockResult::Unreadable);
  SaveBlock other{};
  other[0] = 'X';
  other[1] = 'V';
  EXPECT_EQ(unlock_block(other).result, BlockResult::Unreadable);

  SaveBlock empty;
  // A block signed 'h' 'v' counts as an empty file and needs no valid checksum. The 0xAA bytes
  // stand for leftovers: unlocking has to clear them to zero, write the 'H' 'V' signature and
  // leave a block that reads as valid.
  empty.fill(0xAA);
  empty[0] = 'h';
  empty[1] = 'v';
  const UnlockedBlock filled = unlock_block(empty);
  ASSERT_EQ(filled.result, BlockResult::Changed);
  EXPECT_EQ(filled.block[0], 'H');
  EXPECT_EQ(filled.block[1], 'V');
  EXPECT_EQ(unpack_fields(filled.block), all(100));
  EXPECT_TRUE(std::all_of(filled.block.begin() + 52, filled.block.end() - 1, [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(block_readable(filled.block));
}

// The pause menu's side of the two tools, recording what they did.
struct FakeMenu : SaveToolsMenu {
  std::vector<std::string> calls;
  // Both texts start with a value the tools do not produce, so a test can tell a text that was
  // cleared from one that was not set at all.
  std::optional<std::string> unlock_text = "stale", restore_text = "stale";
  struct Restart {
    Tool tool;
    std::string notice, done, kept;
  };
  std::vector<Restart> restarts;  // the restarts asked for
  bool started() const { return !restarts.empty(); }
  void clear_unlock_confirmation() override { calls.push_back("clear unlock"); }
  void clear_restore_confirmation() override { calls.push_back("clear restore"); }
  void set_unlock_result(std::optional<std::string> text) override { unlock_text = std::move(text); }
  void set_restore_result(std::optional<std::string> text) override { restore_text = std::move(text); }
  // Records the request and returns, where a real restart would replace the program. The tests can
  // then look at the state the tool left behind, and failed_with can work out the row's text for a
  // restart that fails.
  void restart_on_the_new_save(Tool tool, std::string notice, std::string done, std::string kept) override {
    calls.push_back(tool == Tool::Unlock ? "restart after the unlock" : "restart after the restore");
    restarts.push_back({tool, std::move(notice), std::move(done), std::move(kept)});
  }
  // What the tool's row says when the last restart asked for fails with this why; none without one.
  std::optional<std::string> failed_with(std::string_view why) const {
    if (restarts.empty()) return std::nullopt;
    // The done and kept texts come from the tool and the reason comes from the restart. For an
    // unlock they join into "Unlocked, but couldn't restart: No such file ...", followed by what
    // happened to the save.
    return restart_failed_text(restarts.back().done, why, restarts.back().kept);
  }
};

// The restart error of a program file that is not there, as the restart words it.
constexpr std::string_view NOT_THERE = "Couldn't restart: No such file or directory (os error 2)";

// A missing file reads as an empty vector, so a comparison with expected bytes fails instead of
// stopping the test.
std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
// Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
// the bytes are there for the next call to read.
void write_bytes(const fs::path& p, std::span<const uint8_t> bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class Tools : public testing::Test {
 protected:
  void SetUp() override {
    // Both paths point into the test's own folder, so the tools work on a throwaway save and put
    // their backups next to it.
    setenv("KELO_DATA_DIR", dir.path().c_str(), 1);
    setenv("KELO_EEP", save.c_str(), 1);
  }
  // Lays out a save image: file 1 at byte 0, file 2 at byte 256, and a pattern from byte 512 on.
  // The pattern lets a test see whether a tool touched what lies behind the two files.
  hl::EepromImage image_with(const SaveBlock& file1, const SaveBlock& file2) {
    hl::EepromImage img{};
    for (size_t i = 512; i < img.size(); ++i) img[i] = uint8_t(i * 3);
    std::copy(file1.begin(), file1.end(), img.begin());
    std::copy(file2.begin(), file2.end(), img.begin() + 256);
    return img;
  }
  zephlyn_test::TempDir dir;
  fs::path save = dir / "kelo.eep";
};

TEST_F(Tools, UnlockBacksUpWritesSuspendsAndRestarts) {
  // File 2 is an empty one, so the test also covers filling it: both files must end with every
  // field at 100.
  SaveBlock empty{};
  empty[0] = 'h';
  empty[1] = 'v';
  const hl::EepromImage before = image_with(valid_block(all(3)), empty);
  write_bytes(save, before);
  write_bytes(dir / "kelo.eep.before-unlock", std::vector<uint8_t>(2048, 9));  // an older backup stays
  FakeMenu menu;
  testing::internal::CaptureStderr();
  unlock_everything(menu);
  const std::string err = testing::internal::GetCapturedStderr();

  // The plain backup name is taken, so the new backup has to go to -2 and leave the older one
  // alone.
  const fs::path backup = dir / "kelo.eep.before-unlock-2";
  EXPECT_EQ(err, "[unlock] save unlocked; previous save kept as " + backup.string() + "\n");
  EXPECT_EQ(read_bytes(backup), std::vector<uint8_t>(before.begin(), before.end()));
  EXPECT_EQ(read_bytes(dir / "kelo.eep.before-unlock"), std::vector<uint8_t>(2048, 9));
  const auto after = read_bytes(save);
  ASSERT_EQ(after.size(), 2048u);
  for (int file = 0; file < 2; ++file)
    EXPECT_EQ(unpack_fields(std::span<const uint8_t, 256>(after.data() + 256 * file, 256)), all(100)) << file;
  EXPECT_TRUE(std::equal(after.begin() + 512, after.end(), before.begin() + 512)) << "bytes past the two files";
  // The game's own writes stay off after the unlock, so that the running game cannot put its old
  // progress over the new save before the restart.
  EXPECT_TRUE(hl::WRITES_SUSPENDED.load());
  EXPECT_TRUE(menu.started());
  EXPECT_EQ(menu.unlock_text, std::nullopt);
  // The order matters: the confirmation is cleared before the restart is asked for, as a restart
  // that works does not come back to this run.
  EXPECT_THAT(menu.calls, testing::ElementsAre("clear unlock", "restart after the unlock"));
  hl::EepromGuard g;
  EXPECT_TRUE(std::equal(g.image().begin(), g.image().end(), after.begin())) << "the image holds the new save";
}

TEST_F(Tools, UnlockTexts) {
  Fields done = all(100);
  struct Case {
    const char* what;
    hl::EepromImage image;
    std::string text;
    bool written;
  } cases[] = {
      {"already unlocked", image_with(valid_block(done), valid_block(done, 7)), "Everything is already unlocked.",
       false},
      {"both unreadable", hl::EepromImage{},
       "Couldn't unlock: the save (file 1, file 2) isn't one this game can read, so it was left as it is.", false},
      {"file 1 off by one",
       [&] {
         // File 2 is already unlocked here, so nothing is left to change. The result must name the
         // damaged file 1 instead of claiming that everything is unlocked.
         SaveBlock bad = valid_block(all(4));
         bad[255] = uint8_t(bad[255] + 1);
         return image_with(bad, valid_block(done));
       }(),
       "Couldn't unlock: the save (file 1) isn't one this game can read, so it was left as it is.", false},
      {"file 2 unreadable while file 1 is unlocked", image_with(valid_block(all(4)), SaveBlock{}),
       "Unlocked file 1 (file 2 isn't one this game can read, so it was left as it is), but couldn't restart: No "
       "such file or directory (os error 2). The unlocked save is in place, and the next start loads it: quit and "
       "start Zephlyn again. Until then your progress isn't saved.",
       true},
  };
  for (const Case& c : cases) {
    // A folder for each case, so that a backup made by one does not count for another. KELO_EEP is
    // pointed at it in place of the fixture's path.
    zephlyn_test::TempDir case_dir;
    const fs::path p = case_dir / "kelo.eep";
    setenv("KELO_EEP", p.c_str(), 1);
    write_bytes(p, c.image);
    // Each case starts from a fresh image, as a new run does.
    {
      // The guard gives access to the image shared with the game. It goes out of scope at the
      // closing brace, before the tool runs.
      hl::EepromGuard g;
      g.image() = c.image;
    }
    hl::WRITES_SUSPENDED.store(false);
    FakeMenu menu;
    testing::internal::CaptureStderr();
    unlock_everything(menu);
    testing::internal::GetCapturedStderr();
    // A written save restarts; its row says the rest only when that restart fails.
    EXPECT_EQ(c.written ? menu.failed_with(NOT_THERE) : menu.unlock_text, c.text) << c.what;
    // A backup exists exactly when the save was written; a refusal leaves neither a new file nor a
    // changed byte.
    EXPECT_EQ(fs::exists(case_dir / "kelo.eep.before-unlock"), c.written) << c.what;
    if (!c.written) {
      EXPECT_EQ(read_bytes(p), std::vector<uint8_t>(c.image.begin(), c.image.end())) << c.what;
    }
  }
}

TEST_F(Tools, AFailedRestartLeavesTheNewSaveAndRefusesASecondUnlock) {
  write_bytes(save, image_with(valid_block(all(1)), valid_block(all(2))));
  FakeMenu menu;
  testing::internal::CaptureStderr();
  unlock_everything(menu);
  EXPECT_EQ(menu.failed_with(NOT_THERE),
            "Unlocked, but couldn't restart: No such file or directory (os error 2). The unlocked save is in place, "
            "and the next start loads it: quit and start Zephlyn again. Until then your progress isn't saved.");
  // The first unlock left the game's writes suspended, and the fake menu did not restart. Its new
  // save is therefore not loaded yet, and a second change on top of it has to be refused.
  unlock_everything(menu);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string not_loaded =
      "the game hasn't loaded the save that was put in place earlier yet: quit and start Zephlyn again, then try "
      "once more";
  EXPECT_EQ(menu.unlock_text, "Couldn't unlock: " + not_loaded + ". Your save wasn't changed.");
  EXPECT_THAT(err, testing::EndsWith("[unlock] " + not_loaded + "\n"));
  EXPECT_EQ(menu.restarts.size(), 1u) << "the refused unlock asked for a restart";

  // In the next run, the restore whose restart fails says the same of the save it put back.
  hl::WRITES_SUSPENDED.store(false);
  testing::internal::CaptureStderr();
  restore_save(menu);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(menu.failed_with(NOT_THERE),
            "Restored, but couldn't restart: No such file or directory (os error 2). The save from before the unlock "
            "is back in place, and the next start loads it: quit and start Zephlyn again. Until then your progress "
            "isn't saved.");

  // Saving off for the run (the file was unreadable) is the first refusal.
  hl::SAVING_DISABLED.store(true);
  restore_save(menu);
  EXPECT_EQ(menu.restore_text,
            "Couldn't restore: the save file couldn't be read this session. Your save wasn't changed.");
}

// Saving off for a file that was read, but whose damaged copy could not be kept aside: the refusal
// says so, not that the file could not be read.
TEST_F(Tools, ARefusalWhileSavingIsOffSaysWhyItIs) {
  write_bytes(save, image_with(valid_block(all(5)), valid_block(all(6))));
  // A good backup that differs from the save is there, so the restore would have work to do. The
  // refusal can then come only from saving being off.
  write_bytes(dir / "kelo.eep.before-unlock", image_with(valid_block(all(1)), valid_block(all(1))));
  hl::disable_saving(hl::SavingOff::NotKeptAside);
  FakeMenu menu;
  testing::internal::CaptureStderr();
  unlock_everything(menu);
  restore_save(menu);
  // The lines of a restore carry the extra word "restore:" after the tag, while an unlock's go
  // without. The reason is the same text that the menu shows after "Couldn't unlock" or "Couldn't
  // restore".
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[unlock] saving is off this session, as the damaged save file couldn't be kept aside\n"
            "[unlock] restore: saving is off this session, as the damaged save file couldn't be kept aside\n");
  EXPECT_EQ(menu.unlock_text,
            "Couldn't unlock: saving is off this session, as the damaged save file couldn't be kept aside. Your save "
            "wasn't changed.");
  EXPECT_EQ(menu.restore_text,
            "Couldn't restore: saving is off this session, as the damaged save file couldn't be kept aside. Your save "
            "wasn't changed.");
  EXPECT_FALSE(menu.started());
}

TEST_F(Tools, RestorePutsTheFirstBackupBack) {
  const hl::EepromImage original = image_with(valid_block(all(5)), valid_block(all(6)));
  write_bytes(save, original);
  // The oldest backup has the wrong size. It is refused as it is, without being filled up to 2048
  // bytes.
  write_bytes(dir / "kelo.eep.before-unlock", std::vector<uint8_t>(512, 1));
  FakeMenu menu;
  testing::internal::CaptureStderr();
  restore_save(menu);
  EXPECT_EQ(menu.restore_text,
            "Couldn't restore: the backup is 512 bytes, not a 2048-byte save. Your save wasn't changed.");

  // With the same bytes in the backup and the save there is nothing to put back: the row says so,
  // and no restart is asked for.
  write_bytes(dir / "kelo.eep.before-unlock", original);
  restore_save(menu);
  EXPECT_EQ(menu.restore_text, "Your save already is the one from before the unlock.");
  EXPECT_FALSE(menu.started());

  unlock_everything(menu);            // changes the save; its backup name is taken, so it goes to -2
  hl::WRITES_SUSPENDED.store(false);  // as a new run would start
  restore_save(menu);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_bytes(save), std::vector<uint8_t>(original.begin(), original.end()));
  EXPECT_TRUE(fs::exists(dir / "kelo.eep.before-restore"));
  EXPECT_THAT(err, testing::HasSubstr("[unlock] save restored; previous save kept as " +
                                      (dir / "kelo.eep.before-restore").string() + "\n"));
  EXPECT_TRUE(menu.started());
  // The row still held the text of the attempt before. A restore that goes through has to clear
  // it.
  EXPECT_EQ(menu.restore_text, std::nullopt);
}

// The image a run makes of a save file: its first 2048 bytes, zeros after a short one.
hl::EepromImage loaded_from(const std::vector<uint8_t>& file) {
  // The image starts as zeros, so a file of 2047 bytes gives an image whose last byte is 0, and of
  // a 4096-byte file only the first 2048 bytes are used.
  hl::EepromImage image{};
  std::copy_n(file.begin(), std::min(file.size(), image.size()), image.begin());
  return image;
}

// Starts a case as a new run would: the save path, the image made from the file, the game's writes on.
void start_run(const fs::path& save, const std::vector<uint8_t>& file) {
  // The file and the image are set together, as the tools use both and a mismatch would be a state
  // no new run starts in. Writes are turned on last, since an earlier unlock or restore in the
  // same test may have left them suspended.
  setenv("KELO_EEP", save.c_str(), 1);
  write_bytes(save, file);
  hl::EepromGuard g;
  g.image() = loaded_from(file);
  hl::WRITES_SUSPENDED.store(false);
}

// A started restart hands the new run the text of what was done, which this run can no longer show.
TEST_F(Tools, TheNewRunIsToldWhatWasDone) {
  struct Case {
    const char* what;
    hl::EepromImage image;
    bool restore;
    std::string notice;
  } cases[] = {
      {"unlock", image_with(valid_block(all(3)), valid_block(all(4))), false, "Everything is unlocked."},
      {"unlock with file 2 unreadable", image_with(valid_block(all(3)), SaveBlock{}), false,
       "Unlocked file 1; file 2 isn't one this game can read, so it was left as it is."},
      {"restore", image_with(valid_block(all(100)), valid_block(all(100))), true,
       "Save restored from the backup made before unlocking."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zephlyn_test::TempDir case_dir;
    const fs::path p = case_dir / "kelo.eep";
    start_run(p, std::vector<uint8_t>(c.image.begin(), c.image.end()));
    // A restore needs a backup that differs from the current save, or it would stop with the
    // answer that the save already is the old one.
    if (c.restore)
      write_bytes(case_dir / "kelo.eep.before-unlock", image_with(valid_block(all(3)), valid_block(all(4))));
    FakeMenu menu;
    testing::internal::CaptureStderr();
    if (c.restore) restore_save(menu);
    else unlock_everything(menu);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(menu.restarts.size(), 1u);
    EXPECT_EQ(menu.restarts[0].tool, c.restore ? Tool::Restore : Tool::Unlock);
    EXPECT_EQ(menu.restarts[0].notice, c.notice);
    // The text travels with the restart as its notice, so the row of this run must be empty, not
    // "stale".
    EXPECT_EQ(c.restore ? menu.restore_text : menu.unlock_text, std::nullopt) << "nothing is left for this run";
  }
}

// A backup is the save file as it was on disk, also when the file is longer or shorter than a save.
TEST_F(Tools, ABackupIsTheFileAsItWasOnDiskWhateverItsSize) {
  const hl::EepromImage locked = image_with(valid_block(all(3)), valid_block(all(4)));
  const hl::EepromImage unlocked = image_with(valid_block(all(100)), valid_block(all(100)));
  struct Case {
    bool restore;
    size_t size;
  } cases[] = {{false, 4096}, {false, 2047}, {true, 4096}, {true, 2047}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.restore ? "restore " : "unlock ") << c.size);
    zephlyn_test::TempDir case_dir;
    const fs::path p = case_dir / "kelo.eep";
    const hl::EepromImage& start = c.restore ? unlocked : locked;
    std::vector<uint8_t> file(start.begin(), start.end());
    // 4096 adds a tail that the next loop fills with a pattern, and 2047 cuts off the last byte. A
    // backup made from the 2048-byte image would differ from the file in both cases.
    file.resize(c.size);
    for (size_t i = hl::EEPROM_SIZE; i < file.size(); ++i) file[i] = uint8_t(i * 5 + 1);
    start_run(p, file);
    if (c.restore) write_bytes(case_dir / "kelo.eep.before-unlock", locked);
    FakeMenu menu;
    testing::internal::CaptureStderr();
    if (c.restore) {
      restore_save(menu);
    } else {
      unlock_everything(menu);
    }
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(menu.started());
    EXPECT_EQ(read_bytes(case_dir / (c.restore ? "kelo.eep.before-restore" : "kelo.eep.before-unlock")), file);
    const auto after = read_bytes(p);
    // Whatever the size before, the save that is written is a full image of 2048 bytes.
    ASSERT_EQ(after.size(), hl::EEPROM_SIZE);
    const hl::EepromImage& want = c.restore ? locked : unlocked;
    // The comparison stops after the two files, as the rest need not match. For the 2047-byte
    // unlock the image pattern has 2047 * 3 % 256 = 253 in its last byte, but the file lacked that
    // byte and it was loaded as 0.
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + 512, after.begin())) << "the two save files";
  }
}

TEST_F(Tools, RestorePutsBackTheOldestBackupThatIsThere) {
  const hl::EepromImage current = image_with(valid_block(all(100)), valid_block(all(100)));
  const hl::EepromImage second = image_with(valid_block(all(2)), valid_block(all(2)));
  write_bytes(save, current);
  FakeMenu menu;
  testing::internal::CaptureStderr();
  restore_save(menu);
  EXPECT_EQ(menu.restore_text,
            "Couldn't restore: couldn't read the backup: No such file or directory (os error 2). Your save wasn't "
            "changed.")
      << "no backup at all";
  // The first unlock's backup is gone (a folder has its name); later unlocks left theirs.
  fs::create_directory(dir / "kelo.eep.before-unlock");
  write_bytes(dir / "kelo.eep.before-unlock-2", second);
  write_bytes(dir / "kelo.eep.before-unlock-3", image_with(valid_block(all(3)), valid_block(all(3))));
  EXPECT_EQ(restore_source(save), dir / "kelo.eep.before-unlock-2");
  restore_save(menu);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(menu.started());
  EXPECT_EQ(read_bytes(save), std::vector<uint8_t>(second.begin(), second.end()));
  EXPECT_THAT(
      err, testing::HasSubstr("[unlock] restored the save from " + (dir / "kelo.eep.before-unlock-2").string() + "\n"));
  // The save that was replaced is kept under a name of its own, so a restore can be undone and the
  // unlock backups are left as they were.
  EXPECT_EQ(read_bytes(dir / "kelo.eep.before-restore"), std::vector<uint8_t>(current.begin(), current.end()));
}

// Backups are numbered in the order they were made: once the first unlock's backup is deleted, a
// later unlock does not take its free name, and restore puts back the earliest backup still there.
TEST_F(Tools, RestoreTakesTheEarliestBackupAfterTheFirstWasDeleted) {
  const hl::EepromImage first = image_with(valid_block(all(1)), valid_block(all(1)));
  const hl::EepromImage second = image_with(valid_block(all(2)), valid_block(all(2)));
  const hl::EepromImage third = image_with(valid_block(all(3)), valid_block(all(3)));
  auto bytes = [](const hl::EepromImage& image) { return std::vector<uint8_t>(image.begin(), image.end()); };
  FakeMenu menu;
  testing::internal::CaptureStderr();
  // The runs leave their saves as the plain name, -2 and -3. The plain name is deleted before the
  // third run, which still has to take -3: reusing the free name would make the newest backup look
  // like the oldest.
  for (const hl::EepromImage* run : {&first, &second, &third}) {
    if (run == &third) fs::remove(dir / "kelo.eep.before-unlock");
    start_run(save, bytes(*run));
    unlock_everything(menu);
  }
  // read_bytes returns a complete copy before start_run empties and rewrites the file, so passing
  // the save to itself is fine. It loads the third unlocked save as a new run.
  start_run(save, read_bytes(save));
  restore_save(menu);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(dir / "kelo.eep.before-unlock")) << "the deleted name stays free";
  EXPECT_EQ(read_bytes(dir / "kelo.eep.before-unlock-2"), bytes(second));
  EXPECT_EQ(read_bytes(dir / "kelo.eep.before-unlock-3"), bytes(third));
  EXPECT_EQ(read_bytes(save), bytes(second));
  EXPECT_THAT(
      err, testing::HasSubstr("[unlock] restored the save from " + (dir / "kelo.eep.before-unlock-2").string() + "\n"));
}

// A save whose folder's name holds ESC, a line break, a right-to-left override and a backslash: the
// lines of both tools name every file with them escaped and the backslash doubled, so that the name
// can neither move the terminal's cursor nor start a line of its own.
TEST_F(Tools, TheLinesNameTheSaveAndItsBackupsEscaped) {
  const fs::path odd = dir / "sa\x1b[2J\nv\xe2\x80\xae\\e";
  // Each byte that is a control character or lies outside ASCII is shown as a backslash, an x and
  // two hex digits: the line break becomes \x0a, and the three bytes of the override are written
  // one by one. The printable "[2J" stays as it is.
  const std::string shown = dir.path().string() + "/sa\\x1b[2J\\x0av\\xe2\\x80\\xae\\\\e";
  fs::create_directories(odd);
  const hl::EepromImage locked = image_with(valid_block(all(1)), valid_block(all(2)));
  FakeMenu menu;
  testing::internal::CaptureStderr();
  start_run(odd / "kelo.eep", std::vector<uint8_t>(locked.begin(), locked.end()));
  unlock_everything(menu);
  start_run(odd / "kelo.eep", read_bytes(odd / "kelo.eep"));
  restore_save(menu);
  const std::string err = testing::internal::GetCapturedStderr();
  // The whole output is compared, so a raw line break or an additional line fails the test. A
  // restore writes two lines: where the save came from, and where the replaced one went.
  EXPECT_EQ(err, "[unlock] save unlocked; previous save kept as " + shown + "/kelo.eep.before-unlock\n" +
                     "[unlock] restored the save from " + shown + "/kelo.eep.before-unlock\n" +
                     "[unlock] save restored; previous save kept as " + shown + "/kelo.eep.before-restore\n");
}

// A backup that cannot be written, a save that cannot be replaced and a backup name that is never
// free each leave the save file and the image as they were, and the game's writes on.
TEST_F(Tools, AFailedBackupOrWriteLeavesTheSaveAsItWas) {
  const hl::EepromImage locked = image_with(valid_block(all(3)), valid_block(all(4)));
  // This differs from the current save, so a restore does not end early with nothing to do and
  // reaches the step that is made to fail.
  const hl::EepromImage old = image_with(valid_block(all(9)), valid_block(all(9)));
  enum class Failure { Backup, Write, Full };
  for (bool restore : {false, true}) {
    for (Failure failure : {Failure::Backup, Failure::Write, Failure::Full}) {
      SCOPED_TRACE(testing::Message() << (restore ? "restore " : "unlock ") << int(failure));
      zephlyn_test::TempDir case_dir;
      const fs::path p = case_dir / "kelo.eep";
      const std::vector<uint8_t> file(locked.begin(), locked.end());
      start_run(p, file);
      if (restore) write_bytes(case_dir / "kelo.eep.before-unlock", old);
      // Each tool has its own backup name. In the restore cases the before-unlock file stays
      // readable as the source, while the failure hits before-restore.
      const std::string backup = p.string() + (restore ? ".before-restore" : ".before-unlock");
      const std::string temp = kelo_sys::files::temp_path(p, ".tmp").string();
      // Takes the plain name and -2 to -999, all the names that are tried, so that the tool gives
      // up.
      if (failure == Failure::Full)
        for (int i = 1; i <= 999; ++i)
          write_bytes(i == 1 ? fs::path(backup) : fs::path(backup + "-" + std::to_string(i)), old);
      std::string reason;
      switch (failure) {
        case Failure::Backup: reason = "couldn't back up the save file: Permission denied (os error 13)"; break;
        case Failure::Write: reason = "couldn't write the save file: kelo.eep: Input/output error (os error 5)"; break;
        case Failure::Full: reason = "couldn't back up the save file: too many backups"; break;
      }
      zephlyn_test::FailingOps ops;
      // A backup is written under a temporary name first.
      const std::string backup_temp = kelo_sys::files::temp_path(backup, ".tmp").string();
      // Only the backup's temporary file fails to open, so reading the save and the source still
      // works. Returning 0 lets an operation go ahead.
      ops.fail_open_write = [&](const std::string& path) {
        return failure == Failure::Backup && path == backup_temp ? EACCES : 0;
      };
      ops.fail_rename = [&](const std::string& from) { return failure == Failure::Write && from == temp ? EIO : 0; };
      FakeMenu menu;
      testing::internal::CaptureStderr();
      {
        // The hooks end with this block. The checks after it run on the real file operations, and
        // ops stays alive longer than the scope that uses it.
        kelo_sys::ScopedFileOps scoped(ops);
        if (restore) {
          restore_save(menu);
        } else {
          unlock_everything(menu);
        }
      }
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(restore ? menu.restore_text : menu.unlock_text,
                (restore ? "Couldn't restore: " : "Couldn't unlock: ") + reason + ". Your save wasn't changed.");
      EXPECT_EQ(err, (restore ? "[unlock] restore: " : "[unlock] ") + reason + "\n");
      EXPECT_FALSE(menu.started());
      // The file, the flag and the image are checked together. If one of them had moved on alone,
      // the running game could later write something other than what the file holds.
      EXPECT_EQ(read_bytes(p), file);
      EXPECT_FALSE(hl::WRITES_SUSPENDED.load());
      {
        hl::EepromGuard g;
        EXPECT_EQ(g.image(), locked);
      }
      // The backup comes before the save is replaced, so a failed replacement leaves a complete
      // copy. A backup that could not be written leaves no file under the final name.
      if (failure == Failure::Write) {
        EXPECT_EQ(read_bytes(backup), file) << "the backup that was written stays";
      }
      if (failure == Failure::Backup) {
        EXPECT_FALSE(fs::exists(backup));
      }
    }
  }
}

// The demo started on a save that was unlocked shows its results as gold marks under the HUD's marks.
TEST_F(Tools, TheDemoStartedOnAnUnlockedSaveShowsItsGoldMarks) {
  fs::create_directories(dir / "cwd");
  // The run lasts 60 retraces and dumps frame 60, which is the picture read below.
  const std::map<std::string, std::string> vars = {{"KELO_HEADLESS", "1"},         {"KELO_MAX_RETRACES", "60"},
                                                   {"KELO_NO_THROTTLE", "1"},      {"KELO_NO_AUDIO", "1"},
                                                   {"KELO_GAME_DLL", DEMO_MODULE}, {"KELO_DUMP_FRAMES", "60"}};
  auto gold_at_first_mark = [&](const char* what) {
    kelo_test::Outcome o = kelo_test::run_program(dir.path(), ZEPHLYN_EXE, {DEMO_ROM}, vars);
    EXPECT_EQ(o.code, 0) << what << o.err;
    uint32_t w = 0, h = 0;
    const auto rgba = kelo_test::read_png(dir / "cwd/tmp/frame_00060.png", w, h);
    // A missing picture is recorded as a failure and counts as not gold. ASSERT cannot be used, as
    // it returns without a value and this lambda returns bool.
    if (rgba.empty()) ADD_FAILURE() << what << ": no frame";
    if (rgba.empty()) return false;
    // The first result mark: x 16..22, y 34..38 of the 320 x 240 picture, anchored top left.
    const uint8_t* p = &rgba[(size_t(36 * h / 240) * w + size_t(19 * w / 320)) * 4];
    return p[0] > 200 && p[1] > 150 && p[2] < 80;
  };
  // The first run serves two ends: it shows that the mark is not gold on a fresh save, and it
  // creates the save file that is unlocked next.
  EXPECT_FALSE(gold_at_first_mark("fresh save"));
  const fs::path eep = dir / "data/Zephlyn/kelo.eep";
  ASSERT_EQ(fs::file_size(eep), 2048u);
  // Points the tool at the file the demo wrote instead of the fixture's own path. Between the two
  // runs the unlock is what changes that save, so the gold mark in the second has to come from it.
  setenv("KELO_EEP", eep.c_str(), 1);
  FakeMenu menu;
  testing::internal::CaptureStderr();
  unlock_everything(menu);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(menu.started());
  EXPECT_TRUE(gold_at_first_mark("unlocked save"));
}

}  // namespace
