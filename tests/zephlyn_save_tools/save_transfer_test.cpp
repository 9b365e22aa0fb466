// Save export and import through a scripted file dialog, and the dialog's zenity arguments.
#include "zephlyn/save_transfer.h"

#include "kelo_platform/eeprom.h"
#include "zephlyn_sys/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string outcome(const std::optional<SaveTransferResult>& r) {
  if (!r) return "none";
  if (std::holds_alternative<Cancelled>(*r)) return "cancelled";
  if (std::holds_alternative<Exported>(*r)) return "exported";
  if (std::holds_alternative<Imported>(*r)) return "imported";
  return "failed: " + std::get<Failed>(*r).text;
}

class Transfer : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KELO_EEP", save.c_str(), 1);
    std::ofstream(save, std::ios::binary) << std::string(2048, 'S');
  }
  std::string run_once(Direction d) {
    run(d, dialogs);
    return outcome(take_result());
  }
  zephlyn_test::TempDir dir;
  fs::path save = dir / "kelo.eep";
  ScriptedDialogs dialogs;
};

TEST_F(Transfer, ExportWritesTheImageAndKeepsAFileWhoseWriteFails) {
  dialogs.answers = {{dialog::Answer::Kind::Cancelled, {}, {}}, chosen(dir / "out.eep"), chosen(dir / "kept.eep")};
  EXPECT_EQ(run_once(Direction::Export), "cancelled");
  std::ofstream(dir / "out.eep") << "an older, longer file that is replaced whole" << std::string(5000, 'x');
  EXPECT_EQ(run_once(Direction::Export), "exported");
  EXPECT_EQ(read_all(dir / "out.eep"), std::string(2048, 'S'));

  // The temporary name is taken by a folder, so the write fails: the chosen file stays whole.
  std::ofstream(dir / "kept.eep") << "keep me";
  fs::create_directory(dir / "kept.eep.tmp");
  const std::string r = run_once(Direction::Export);
  EXPECT_THAT(r, testing::StartsWith("failed: Couldn't write " + (dir / "kept.eep").string() + ": "));
  EXPECT_EQ(read_all(dir / "kept.eep"), "keep me");

  ASSERT_EQ(dialogs.asked.size(), 3u);
  EXPECT_TRUE(dialogs.asked[0].first);
  EXPECT_EQ(dialogs.asked[0].second.title, "Export save");
  EXPECT_EQ(dialogs.asked[0].second.suggested_name, "kelo.eep");
}

TEST_F(Transfer, ExportWhileSavingIsOffWritesNoFile) {
  hl::SAVING_DISABLED.store(true);
  dialogs.answers = {chosen(dir / "out.eep")};
  EXPECT_EQ(run_once(Direction::Export), "failed: Zephlyn couldn't read your save file this session.");
  EXPECT_FALSE(fs::exists(dir / "out.eep"));
}

TEST_F(Transfer, ImportSizes) {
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

TEST(TransferState, OneTransferAtATimeAndTheSlotKeepsTheNewest) {
  EXPECT_EQ(running(), Running::Idle);
  EXPECT_TRUE(try_start(Direction::Export));
  EXPECT_FALSE(try_start(Direction::Import));
  EXPECT_EQ(running(), Running::Export);
  set_idle();
  EXPECT_TRUE(try_start(Direction::Import));
  EXPECT_EQ(running(), Running::Import);

  put_result(Failed{"old"});
  put_result(Exported{});
  EXPECT_EQ(outcome(take_result()), "exported");
  EXPECT_EQ(outcome(take_result()), "none");
}

TEST(Zenity, ArgumentsOfBothDialogs) {
  EXPECT_THAT(dialog::zenity_arguments(export_request(), true),
              testing::ElementsAre("zenity", "--file-selection", "--title=Export save", "--save", "--confirm-overwrite",
                                   "--filename=kelo.eep", "--file-filter=Helvane 64 save | *.eep"));
  EXPECT_THAT(dialog::zenity_arguments(import_request(), false),
              testing::ElementsAre("zenity", "--file-selection", "--title=Import save",
                                   "--file-filter=Helvane 64 save | *.eep", "--file-filter=All files | *"));
}

}  // namespace
