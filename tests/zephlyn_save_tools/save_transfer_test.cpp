// Save export and import through a scripted file dialog, and the dialog's zenity arguments.
#include "zephlyn/save_transfer.h"

#include "kelo_platform/eeprom.h"
#include "zephlyn_sys/failing_ops.h"
#include "zephlyn_sys/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelo_sys/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
namespace hl = kelo_platform::headless;
namespace dialog = kelo_sys::dialog;
using namespace zephlyn::save_transfer;

// Answers the dialogs in order and keeps the requests.
struct ScriptedDialogs : dialog::FileDialogs {
  std::deque<dialog::Answer> answers;
  std::vector<std::pair<bool, dialog::Request>> asked;  // (save dialog, request)
  // The request is recorded before it is answered. The script needs one answer for every dialog
  // that will be shown, as taking the front of an empty deque is undefined.
  dialog::Answer next(bool save, const dialog::Request& r) {
    asked.emplace_back(save, r);
    dialog::Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  dialog::Answer open_file(const dialog::Request& r) override { return next(false, r); }
  dialog::Answer save_file(const dialog::Request& r) override { return next(true, r); }
};

dialog::Answer chosen(const fs::path& p) { return {dialog::Answer::Kind::Chosen, p, {}}; }

// A missing file reads as an empty string, so comparing with the expected bytes also covers a file
// that was not written.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Flattens the result into one string, so that a mismatch prints the kind and its text together.
// The last line is reached with Failed alone, as the other alternatives have returned by then.
std::string outcome(const std::optional<SaveTransferResult>& r) {
  if (!r) return "none";
  if (std::holds_alternative<Cancelled>(*r)) return "cancelled";
  if (const auto* e = std::get_if<Exported>(&*r)) return "exported to " + e->path;
  if (std::holds_alternative<Imported>(*r)) return "imported";
  return "failed: " + std::get<Failed>(*r).text;
}

class Transfer : public testing::Test {
 protected:
  void SetUp() override {
    // The path is set before a test touches the save, and the file holds 2048 bytes of 'S', a
    // value no test imports, so an untouched save is easy to recognise.
    setenv("KELO_EEP", save.c_str(), 1);
    std::ofstream(save, std::ios::binary) << std::string(2048, 'S');
  }
  // The transfer leaves its result in a shared slot. Taking it out empties the slot, so one run
  // cannot pass its outcome on to the next.
  std::string run_once(Direction d) {
    run(d, dialogs);
    return outcome(take_result());
  }
  // The folder is declared before the path built from it, as members are initialised in this
  // order.
  zephlyn_test::TempDir dir;
  fs::path save = dir / "kelo.eep";
  ScriptedDialogs dialogs;
};

TEST_F(Transfer, ExportWritesTheImageAndKeepsAFileWhoseWriteFails) {
  dialogs.answers = {{dialog::Answer::Kind::Cancelled, {}, {}}, chosen(dir / "out.eep"), chosen(dir / "kept.eep")};
  EXPECT_EQ(run_once(Direction::Export), "cancelled");
  // The old file is longer than a save. If the export wrote over its start instead of replacing
  // it, the tail would remain and the comparison with 2048 bytes would fail.
  std::ofstream(dir / "out.eep") << "an older, longer file that is replaced whole" << std::string(5000, 'x');
  EXPECT_EQ(run_once(Direction::Export), "exported to " + (dir / "out.eep").string());
  EXPECT_EQ(read_all(dir / "out.eep"), std::string(2048, 'S'));

  // This thread's temporary name is taken by a folder, so the write fails: the chosen file stays whole.
  std::ofstream(dir / "kept.eep") << "keep me";
  fs::create_directory(kelo_sys::files::temp_path(dir / "kept.eep", ".tmp"));
  const std::string r = run_once(Direction::Export);
  // Only the start is compared, as the rest is the reason for the failed write.
  EXPECT_THAT(r, testing::StartsWith("failed: Couldn't write " + (dir / "kept.eep").string() + ": "));
  EXPECT_EQ(read_all(dir / "kept.eep"), "keep me");

  ASSERT_EQ(dialogs.asked.size(), 3u);
  EXPECT_TRUE(dialogs.asked[0].first);
  EXPECT_EQ(dialogs.asked[0].second.title, "Export save");
  EXPECT_EQ(dialogs.asked[0].second.suggested_name, "kelo.eep");
}

TEST_F(Transfer, ExportWhileSavingIsOffWritesNoFile) {
  // The flag is set directly, without a reason, which gives the general text. The next test goes
  // through disable_saving and gets the text for its reason.
  hl::SAVING_DISABLED.store(true);
  dialogs.answers = {chosen(dir / "out.eep")};
  EXPECT_EQ(run_once(Direction::Export), "failed: Zephlyn couldn't read your save file this session.");
  EXPECT_FALSE(fs::exists(dir / "out.eep"));
}

// Saving off for a run whose first save could not back up the file: the file was read, and the refusal
// says why saving is off.
TEST_F(Transfer, ExportWhileSavingIsOffSaysWhyItIs) {
  hl::disable_saving(hl::SavingOff::NotBackedUp);
  dialogs.answers = {chosen(dir / "out.eep")};
  EXPECT_EQ(run_once(Direction::Export),
            "failed: Zephlyn isn't saving this session, as your save file couldn't be backed up.");
  EXPECT_FALSE(fs::exists(dir / "out.eep"));
}

TEST_F(Transfer, ImportSizes) {
  // One byte is not zero, so the image does not count as empty. A 512-byte file is accepted and
  // filled up with zeros to 2048, which the second backup below shows as 512 + 1536 bytes.
  std::string save512(512, '\0');
  save512[0] = 'H';
  const std::string save2048(2048, 'I');
  struct Case {
    std::string bytes;
    std::string result;
  } cases[] = {
      {std::string(1000, 'a'), "failed: That file is 1000 bytes; a Helvane 64 save (.eep) is 2048 bytes."},
      {std::string(65536, 'a'), "failed: That file is 65536 bytes; a Helvane 64 save (.eep) is 2048 bytes."},
      {std::string(65537, 'a'), "failed: That file is 65537 bytes; a save is 2048 bytes."},
      {std::string(2048, '\0'), "failed: That save file is empty."},
      {save512, "imported"},
      {save2048, "imported"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / "in.eep", std::ios::binary) << c.bytes;
    dialogs.answers.push_back(chosen(dir / "in.eep"));
    EXPECT_EQ(run_once(Direction::Import), c.result) << c.bytes.size();
  }
  // Two of the six imports succeed. The first backup holds the original save and the second holds
  // what the 512-byte import wrote, so the four refused files neither changed the save nor used up
  // a backup name.
  EXPECT_EQ(read_all(save), save2048);
  EXPECT_EQ(read_all(dir / "kelo.eep.before-import"), std::string(2048, 'S'));
  EXPECT_EQ(read_all(dir / "kelo.eep.before-import-2"), save512 + std::string(1536, '\0'))
      << "the second import keeps the first import's save";

  dialogs.answers.push_back(chosen(dir / "missing.eep"));
  EXPECT_THAT(run_once(Direction::Import),
              testing::StartsWith("failed: Couldn't read " + (dir / "missing.eep").string() + ": No such file"));
  const dialog::Request& r = dialogs.asked.back().second;
  EXPECT_FALSE(dialogs.asked.back().first);
  EXPECT_EQ(r.title, "Import save");
  ASSERT_EQ(r.filters.size(), 2u);
  EXPECT_EQ(r.filters[1].name, "All files");
}

// Either no dialog could be shown, or the dialog ran and ended without an answer (its window may
// have been up): each is told as what happened.
TEST_F(Transfer, NoDialogIsSaidUnderTheRowsAndOnStderr) {
  const dialog::Answer none{dialog::Answer::Kind::Unavailable, {}, "zenity isn't installed"};
  // The last field marks a dialog that did run. It picks the other wording, both in the result and
  // on stderr.
  const dialog::Answer stopped{dialog::Answer::Kind::Unavailable, {}, "zenity stopped answering", true};
  // The answers are used up in the order of the runs below: export and import without a dialog,
  // then export and import with one that stopped.
  dialogs.answers = {none, none, stopped, stopped};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_once(Direction::Export),
            "failed: No file dialog could be shown (zenity isn't installed), so the save wasn't exported.");
  EXPECT_EQ(run_once(Direction::Import),
            "failed: No file dialog could be shown (zenity isn't installed), so no save was imported.");
  EXPECT_EQ(run_once(Direction::Export),
            "failed: The file dialog ended without an answer (zenity stopped answering), so the save wasn't exported.");
  EXPECT_EQ(run_once(Direction::Import),
            "failed: The file dialog ended without an answer (zenity stopped answering), so no save was imported.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[kelo] no file dialog (zenity isn't installed); the save wasn't exported\n"
            "[kelo] no file dialog (zenity isn't installed); the save wasn't imported\n"
            "[kelo] the file dialog ended without an answer (zenity stopped answering); the save wasn't exported\n"
            "[kelo] the file dialog ended without an answer (zenity stopped answering); the save wasn't imported\n");
  EXPECT_EQ(read_all(save), std::string(2048, 'S'));
}

// Only a new path or a regular file is written: a FIFO, a device behind a link or a folder stays what
// it is. Importing from one of them says what it is instead of reading it.
TEST_F(Transfer, SpecialFilesAreNeitherReplacedNorRead) {
  // The kind has to be found out before any reading: opening a FIFO for reading normally waits for
  // a writer, and /dev/zero has no end. For a link, the kind reported is that of its target.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "null");
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path target;
    std::string kind;
  } cases[] = {
      {dir / "fifo", "a FIFO"},
      {dir / "null", "a character device"},
      {dir / "zero", "a character device"},
      {dir / "folder", "a folder"},
  };
  for (const Case& c : cases) {
    dialogs.answers = {chosen(c.target), chosen(c.target)};
    EXPECT_EQ(run_once(Direction::Export),
              "failed: Couldn't write " + c.target.string() + ": not a regular file (" + c.kind + ")");
    EXPECT_EQ(run_once(Direction::Import),
              "failed: Couldn't read " + c.target.string() + ": not a regular file (" + c.kind + ")");
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  // A save is put in place by a rename, which would replace the link itself, so the link has to be
  // looked at as well as the device behind it.
  EXPECT_TRUE(fs::is_symlink(dir / "null"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(read_all(save), std::string(2048, 'S'));

  dialogs.answers = {chosen(dir / "new.eep")};
  EXPECT_EQ(run_once(Direction::Export), "exported to " + (dir / "new.eep").string()) << "a new path is written";
  EXPECT_EQ(read_all(dir / "new.eep"), std::string(2048, 'S'));
}

// An import that fails to keep the old save or to replace it leaves the save, the image and the
// game's writes as they were.
TEST_F(Transfer, AFailedImportLeavesTheSaveAsItWas) {
  const std::string incoming(2048, 'N');
  std::ofstream(dir / "in.eep", std::ios::binary) << incoming;
  const fs::path backup = dir / "kelo.eep.before-import";
  // The hook below recognises the save's replacement by this source name. It is computed on the
  // thread that runs the import, as the name depends on the thread.
  const std::string temp = kelo_sys::files::temp_path(save, ".tmp").string();
  struct Case {
    const char* what;
    int open_errno = 0;    // the backup's creation fails
    int rename_errno = 0;  // the save's replace fails
    bool full = false;     // every backup name is taken
    std::string text;
    std::optional<std::string> backup_after;  // what the first backup name holds afterwards
  } cases[] = {
      {"backup not written", EACCES, 0, false,
       "failed: Couldn't back up your current save: Permission denied (os error 13)", std::nullopt},
      {"save not replaced", 0, EIO, false, "failed: Couldn't write the save: kelo.eep: Input/output error (os error 5)",
       std::string(2048, 'S')},
      {"too many backups", 0, 0, true, "failed: Couldn't back up your current save: too many backups", "older"},
  };
  for (const Case& c : cases) {
    // Clears every backup name, so that no case sees the files of the one before. The first name
    // has no number and the others run from -2 to -999; removing a name that is not there is no
    // error.
    for (int i = 1; i <= 999; ++i) fs::remove(i == 1 ? backup : fs::path(backup.string() + "-" + std::to_string(i)));
    if (c.full)
      for (int i = 1; i <= 999; ++i)
        std::ofstream(i == 1 ? backup : fs::path(backup.string() + "-" + std::to_string(i))) << "older";
    zephlyn_test::FailingOps ops;
    // The backup is written under a temporary name first.
    const std::string backup_temp = kelo_sys::files::temp_path(backup, ".tmp").string();
    // A hook returns the errno to fail with, or 0 to let the operation go ahead. Matching one
    // exact path keeps the other writes working, so in the second case the backup succeeds and
    // only the save's replacement fails.
    ops.fail_open_write = [&](const std::string& p) { return p == backup_temp ? c.open_errno : 0; };
    ops.fail_rename = [&](const std::string& from) { return from == temp ? c.rename_errno : 0; };
    dialogs.answers = {chosen(dir / "in.eep")};
    {
      // The hooks apply to the import alone. They are lifted at the end of the block, before the
      // checks, and ops has to outlive them.
      kelo_sys::ScopedFileOps scoped(ops);
      EXPECT_EQ(run_once(Direction::Import), c.text) << c.what;
    }
    EXPECT_EQ(read_all(save), std::string(2048, 'S')) << c.what;
    // The file is not enough: the image in memory must still be the old save too, or the game's
    // next write would bring in the refused one.
    const auto image = hl::export_save();
    ASSERT_TRUE(image) << c.what;
    EXPECT_EQ(std::string(image->begin(), image->end()), std::string(2048, 'S')) << c.what;
    EXPECT_FALSE(hl::WRITES_SUSPENDED.load()) << c.what;
    // A backup made before the failed replacement stays, a failed backup leaves no file under its
    // name, and a taken name keeps its old content.
    if (c.backup_after) {
      EXPECT_EQ(read_all(backup), *c.backup_after) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(backup)) << c.what;
    }
  }
}

TEST(TransferState, OneTransferAtATimeAndTheSlotKeepsTheNewest) {
  EXPECT_EQ(running(), Running::Idle);
  EXPECT_TRUE(try_start(Direction::Export));
  // The refused start must not change the state, which still says Export. An import can start once
  // the first transfer is set idle.
  EXPECT_FALSE(try_start(Direction::Import));
  EXPECT_EQ(running(), Running::Export);
  set_idle();
  EXPECT_TRUE(try_start(Direction::Import));
  EXPECT_EQ(running(), Running::Import);

  // The slot holds a single result: the second put replaces the first, and taking it leaves
  // nothing.
  put_result(Failed{"old"});
  put_result(Exported{"/tmp/x.eep"});
  EXPECT_EQ(outcome(take_result()), "exported to /tmp/x.eep");
  EXPECT_EQ(outcome(take_result()), "none");
}

TEST(Zenity, ArgumentsOfBothDialogs) {
  // The flag selects the save dialog, which adds --save, the overwrite question and the suggested
  // name. ElementsAre compares the whole list in order, so an extra argument fails as well.
  EXPECT_THAT(dialog::zenity_arguments(export_request(), true),
              testing::ElementsAre("zenity", "--file-selection", "--title=Export save", "--save", "--confirm-overwrite",
                                   "--filename=kelo.eep", "--file-filter=Helvane 64 save | *.eep"));
  EXPECT_THAT(dialog::zenity_arguments(import_request(), false),
              testing::ElementsAre("zenity", "--file-selection", "--title=Import save",
                                   "--file-filter=Helvane 64 save | *.eep", "--file-filter=All files | *"));
}

}  // namespace
