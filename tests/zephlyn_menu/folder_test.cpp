// The folder rows when the opener starts and fails afterwards: the failure is said under the row
// that started that opener once it has ended, with a stand-in xdg-open on PATH as well as with the
// host's own failures; an opener that succeeds, or one its row replaced since, leaves the row alone.
#include "menu_fixture.h"
#include "support/stand_in_opener.h"
#include "support/wait.h"
#include "zephlyn/menu/page.h"

#include <chrono>

namespace zephlyn::menu::test {
namespace {

using namespace std::chrono_literals;
using Kind = MenuRow::Kind;
using Item = PageItem;

// The label right under the row with this text, if there is one.
std::optional<std::string> line_under(Menu& m, MenuHost& host, const std::string& row_text) {
  const std::vector<Item> items = page_contents(m, host);
  const auto row = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.text == row_text; });
  if (row == items.end() || row + 1 == items.end() || row[1].kind != Item::Kind::Label) return std::nullopt;
  return row[1].text;
}

struct FolderRow {
  MenuPage page;
  Kind row;
  std::string text;
};

TEST_F(MenuTest, AnOpenerThatFailsAfterItsStartIsSaidUnderItsRowOnceItHasEnded) {
  Menu& m = open();
  const fs::path packs = host.dir / "packs";
  const struct {
    FolderRow row;
    fs::path folder;
  } rows[] = {
      {{MenuPage::Paused, Kind::OpenSaveFolder, "Open save folder"}, host.dir},
      {{MenuPage::Display, Kind::OpenPacksFolder, "Open texture packs folder"}, packs},
  };
  for (const int code : {3, 0}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(r.row.text + " exit " + std::to_string(code));
      const fs::path tools = host.dir / ("tools-" + std::to_string(code) + "-" + std::to_string(int(r.row.row)));
      kelo_test::StandInOpener stand_in(tools, code);
      stand_in.put_on_path();
      sys::FolderOpener opener;
      host.opener = &opener;
      go(r.row.page);
      testing::internal::CaptureStderr();
      activate(MenuRow::of(r.row.row));
      // Nothing to say while it runs; then each pass takes what ended.
      EXPECT_EQ(line_under(m, host, r.row.text), std::nullopt);
      const bool ended = kelo_test::wait_until([&] { return opener.watching() == 0; }, 30s);
      const std::string err = testing::internal::GetCapturedStderr();
      ASSERT_TRUE(ended) << "the opener's end was not seen within 30 s";
      m.take_folder_failures(host);
      if (code != 0) {
        EXPECT_EQ(line_under(m, host, r.row.text), "No file manager could show the folder. Open it yourself at " +
                                                       r.folder.native() + " (xdg-open: exit status 3)");
        EXPECT_EQ(err, kelo_test::StandInOpener::message(r.folder) + "error: could not open " + r.folder.native() +
                           ": xdg-open: exit status 3\n");
      } else {
        EXPECT_EQ(line_under(m, host, r.row.text), std::nullopt);
        EXPECT_EQ(err, "");
      }
      host.opener = nullptr;
    }
  }
}

TEST_F(MenuTest, ALateFailureGoesToTheRowThatStartedItsOpener) {
  Menu& m = open();
  const std::string save_line =
      "No file manager could show the folder. Open it yourself at " + host.dir.native() + " (xdg-open: exit status 4)";
  const std::vector<Menu::FolderStatus> said = {{Kind::OpenSaveFolder, save_line}};
  // The packs row shows its folder (opener 2); the save folder's opener (1, started earlier) fails:
  // the save row says it, also when it is on another page than the row last used.
  go(MenuPage::Paused);
  activate(MenuRow::of(Kind::OpenSaveFolder));
  go(MenuPage::Display);
  activate(MenuRow::of(Kind::OpenPacksFolder));
  host.late_failures = {{1, host.dir, "xdg-open: exit status 4"}};
  EXPECT_EQ(m.take_folder_failures(host), said);
  EXPECT_EQ(line_under(m, host, "Open texture packs folder"), std::nullopt);
  go(MenuPage::Paused);
  EXPECT_EQ(line_under(m, host, "Open save folder"), save_line);
  // Using the row again (opener 3), and again before that opener ended (opener 4), clears the line;
  // the failures of the openers it replaced, of the same folder, are not said, nor one of an opener
  // that is no row's.
  activate(MenuRow::of(Kind::OpenSaveFolder));
  activate(MenuRow::of(Kind::OpenSaveFolder));
  EXPECT_EQ(line_under(m, host, "Open save folder"), std::nullopt);
  host.late_failures = {{1, host.dir, "xdg-open: exit status 4"},
                        {3, host.dir, "xdg-open: exit status 4"},
                        {7, host.dir, "xdg-open: exit status 4"}};
  EXPECT_TRUE(m.take_folder_failures(host).empty());
  EXPECT_EQ(line_under(m, host, "Open save folder"), std::nullopt);
  // A failure of the row's newest opener is said as the first was.
  host.late_failures = {{4, host.dir, "xdg-open: exit status 4"}};
  EXPECT_EQ(m.take_folder_failures(host), said);
  EXPECT_EQ(line_under(m, host, "Open save folder"), save_line);
}

}  // namespace
}  // namespace zephlyn::menu::test
