// The first-run and ROM-needed screens' GUI passes without a window: the ROM-needed screen's buttons
// stay where they are when a status line comes (a second click at the same place still hits), and
// the progress screen says where the game's source comes from.
#include "zephlyn/firstrun/first_run.h"
#include "zephlyn/firstrun/rom_select.h"

#include "kelo_cbuild/fetch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zephlyn::firstrun::ScreenGui;
using Stage = kelo_cbuild::Stage;
using Kind = kelo_cbuild::SourceFrom::Kind;

struct Requests {
  bool check_again = false, open_folder = false, quit = false;
  zephlyn::firstrun::WelcomeRequests refs() { return {check_again, open_folder, quit}; }
};

// One pass of the ROM-needed screen's content at a window size (1.0 pixels per point).
void welcome_pass(ScreenGui& ui, uint32_t w, uint32_t h, const std::optional<fs::path>& folder,
                  const std::optional<std::string>& status, Requests& requests) {
  ui.set_zoom(zephlyn::firstrun::screen_zoom(h, 1.0f));
  ui.pass(w, h, 1.0f, [&] { zephlyn::firstrun::welcome_screen(ui, folder, status, requests.refs()); });
}

bool same_rects(const std::vector<ImVec4>& a, const std::vector<ImVec4>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ImVec4& p, const ImVec4& q) {
    return p.x == q.x && p.y == q.y && p.z == q.z && p.w == q.w;
  });
}

std::string rects(const std::vector<ImVec4>& r) {
  std::string s;
  for (const ImVec4& v : r) s += fmt::format("({} {} {}x{}) ", v.x, v.y, v.z, v.w);
  return s;
}

// The statuses the screen shows: a failed Check again, a refused drop, a folder that could not be
// shown (with the long folder path of an AppImage's place).
const fs::path FOLDER = "/home/someone/Applications/Zephlyn-1.5.1-x86_64/a-rather-long-folder-name";
const std::string STATUSES[] = {
    "No usable ROM was found there yet. Only the US (USA) version works (.z64, .n64 or .v64, or a .zip containing "
    "one).",
    "That file isn't a Helvane 64 ROM.",
    "Couldn't show the folder (xdg-open: exit status 3). It is at " + FOLDER.string(),
};

TEST(RomNeededScreen, TheButtonsStayWhereTheyAreWhenAStatusLineComes) {
  struct Size {
    uint32_t w, h;
  };
  for (const Size size : {Size{1024, 576}, Size{1280, 720}, Size{1536, 864}, Size{1920, 1080}}) {
    for (const std::optional<fs::path>& folder : {std::optional<fs::path>(FOLDER), std::optional<fs::path>()}) {
      SCOPED_TRACE(fmt::format("{}x{} {}", size.w, size.h, folder ? "with a folder" : "without a folder"));
      ScreenGui ui;
      Requests r;
      welcome_pass(ui, size.w, size.h, folder, std::nullopt, r);
      welcome_pass(ui, size.w, size.h, folder, std::nullopt, r);  // the second pass has the window's size
      const std::vector<ImVec4> before = ui.drawn().buttons;
      ASSERT_EQ(before.size(), folder ? 3u : 2u);
      // Everything fits in the window, the hint under the buttons included.
      EXPECT_LT(before.back().y + before.back().w, float(size.h) / ui.zoom());
      for (const std::string& status : STATUSES) {
        SCOPED_TRACE(status);
        welcome_pass(ui, size.w, size.h, folder, status, r);
        EXPECT_NE(std::find(ui.drawn().texts.begin(), ui.drawn().texts.end(), status), ui.drawn().texts.end());
        EXPECT_TRUE(same_rects(ui.drawn().buttons, before))
            << "before: " << rects(before) << "\nafter: " << rects(ui.drawn().buttons);
      }
    }
  }
}

TEST(RomNeededScreen, ASecondClickOnCheckAgainAfterItsStatusCameHitsTheButtonAgain) {
  ScreenGui ui;
  Requests r;
  const std::string& status = STATUSES[0];
  welcome_pass(ui, 1536, 864, FOLDER, std::nullopt, r);
  welcome_pass(ui, 1536, 864, FOLDER, std::nullopt, r);
  const ImVec4 button = ui.drawn().buttons.at(0);
  const float zoom = ui.zoom();
  // A click in the middle of "Check again" as the window gives it (pixels: points times the zoom).
  auto click = [&] {
    const float x = (button.x + button.z / 2) * zoom, y = (button.y + button.w / 2) * zoom;
    ui.pointer_moved(x, y, 1.0f);
    ui.pointer_button(x, y, 1.0f, true);
    ui.pointer_button(x, y, 1.0f, false);
  };
  click();
  welcome_pass(ui, 1536, 864, FOLDER, std::nullopt, r);
  ASSERT_TRUE(r.check_again) << "the first click";
  r.check_again = false;
  // The frame that acted on it shows the status; the player clicks at the same place again.
  welcome_pass(ui, 1536, 864, FOLDER, status, r);
  click();
  welcome_pass(ui, 1536, 864, FOLDER, status, r);
  EXPECT_TRUE(r.check_again) << "the second click at the same place hit nothing";
  EXPECT_FALSE(r.open_folder);
  EXPECT_FALSE(r.quit);
}

// ... and which toolchain is run: the bundled one, or the one that KELO_ZIG names.
TEST(FirstRunScreen, TheStageAndTheIntroSayWhereTheSourceComesFrom) {
  const fs::path zip = "/home/someone/Downloads/helvane-source.zip";
  const fs::path folder = "/home/someone/src/helvane";
  struct Case {
    kelo_cbuild::SourceFrom from;
    Stage stage;
    std::string intro, stage_text;
    const char* zig = nullptr;  // KELO_ZIG
  };
  const std::string download_intro =
      "Zephlyn downloads the game's open-source code from GitHub (about 1 MB) and builds it on your PC. Your ROM "
      "never leaves your PC. This usually takes under a minute; next time the game starts right away.";
  auto given = [](const fs::path& p) {
    return "Zephlyn builds the game on your PC from its open-source code in " + p.string() +
           ". Your ROM never leaves your PC. This usually takes under a minute; next time the game starts right away.";
  };
  const char* set = std::getenv("KELO_ZIG");
  const std::optional<std::string> before = set ? std::optional<std::string>(set) : std::nullopt;
  const Case cases[] = {
      {{}, Stage::Download, download_intro, "Downloading the game's source code (about 1 MB)"},
      {{}, Stage::VerifyExtract, download_intro, "Checking the downloaded files"},
      {{Kind::Zip, zip}, Stage::VerifyExtract, given(zip), "Checking the game's source code from " + zip.string()},
      {{Kind::Zip, zip}, Stage::Download, given(zip), "Reading the game's source code from " + zip.string()},
      {{Kind::Zip, zip}, Stage::FindZig, given(zip), "Checking the bundled compiler"},
      {{}, Stage::FindZig, download_intro, "Checking the compiler that KELO_ZIG names", "/opt/zig/zig"},
      {{}, Stage::Compile, download_intro, "Building the game", "/opt/zig/zig"},
      {{Kind::Zip, zip}, Stage::Compile, given(zip), "Building the game"},
      {{Kind::Folder, folder}, Stage::ApplyPatches, given(folder), "Preparing the source code"},
      {{Kind::Folder, folder},
       Stage::VerifyExtract,
       given(folder),
       "Checking the game's source code in " + folder.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.from.path.string(), kelo_cbuild::stage_name(c.stage)));
    zephlyn::firstrun::FirstRun run(zephlyn::firstrun::Wake{});
    run.source = c.from;
    c.zig ? ::setenv("KELO_ZIG", c.zig, 1) : ::unsetenv("KELO_ZIG");
    ScreenGui& ui = run.gui;
    ui.pass(1280, 720, 1.0f, [&] { zephlyn::firstrun::setup_screen(ui, run, c.stage, 0.3f); });
    const std::vector<std::string> expected = {"Preparing Zephlyn for your PC", "One-time setup", c.intro,
                                               c.stage_text};
    EXPECT_EQ(ui.drawn().texts, expected);
  }
  before ? ::setenv("KELO_ZIG", before->c_str(), 1) : ::unsetenv("KELO_ZIG");
}

// What the worker waits for stands in place of the stage it was in when the wait began.
TEST(FirstRunScreen, ANoticeStandsInPlaceOfTheStage) {
  zephlyn::firstrun::FirstRun run(zephlyn::firstrun::Wake{});
  run.source = {Kind::Zip, "/x/source.zip"};
  ScreenGui& ui = run.gui;
  const std::string notice = "Waiting for the bundled compiler (/z/zig) to tell its version (up to 10 s)";
  for (const std::string& shown : {notice, std::string()}) {
    ui.pass(1280, 720, 1.0f, [&] { zephlyn::firstrun::setup_screen(ui, run, Stage::VerifyExtract, 0.2f, shown); });
    ASSERT_EQ(ui.drawn().texts.size(), 4u);
    EXPECT_EQ(ui.drawn().texts[3], shown.empty() ? "Checking the game's source code from /x/source.zip" : notice);
  }
}

// The build-failed screen names the log and offers its folder; a failure that came before the log was
// written names none and offers no folder.
TEST(FirstRunScreen, AFailureWithoutALogNamesNoneAndOffersNoFolder) {
  for (const bool logged : {true, false}) {
    SCOPED_TRACE(logged ? "with a log" : "without a log");
    zephlyn::firstrun::FirstRun run(zephlyn::firstrun::Wake{});
    run.failure = zephlyn::firstrun::SetupFailure{"It failed.", logged ? "/c/build.log" : "", false};
    ScreenGui& ui = run.gui;
    ui.pass(1280, 720, 1.0f, [&] { zephlyn::firstrun::setup_screen(ui, run, Stage::Compile, 0.3f); });
    std::vector<std::string> expected = {"Preparing Zephlyn for your PC", "One-time setup", "Setup couldn't finish",
                                         "It failed."};
    if (logged) expected.push_back("Details: /c/build.log");
    expected.push_back("Enter or A = Retry, Esc or B = Quit");
    EXPECT_EQ(ui.drawn().texts, expected);
    EXPECT_EQ(ui.drawn().buttons.size(), logged ? 3u : 2u);
  }
}

TEST(FirstRunScreen, TheSourceIsWhatTheAcquisitionTakes) {
  const struct {
    std::optional<std::string> dir, zip;
    kelo_cbuild::SourceFrom from;
  } cases[] = {
      {std::nullopt, std::nullopt, {}},
      {std::nullopt, "/x/source.zip", {Kind::Zip, "/x/source.zip"}},
      {"/x/tree", "/x/source.zip", {Kind::Folder, "/x/tree"}},  // the folder wins, as in the acquisition
      {"/x/tree", std::nullopt, {Kind::Folder, "/x/tree"}},
  };
  for (const auto& c : cases) {
    if (c.dir) setenv("KELO_DECOMP_DIR", c.dir->c_str(), 1);
    else unsetenv("KELO_DECOMP_DIR");
    if (c.zip) setenv("KELO_DECOMP_ZIP", c.zip->c_str(), 1);
    else unsetenv("KELO_DECOMP_ZIP");
    EXPECT_EQ(kelo_cbuild::fetch::source_from(), c.from) << c.dir.value_or("-") << " " << c.zip.value_or("-");
  }
  unsetenv("KELO_DECOMP_DIR");
  unsetenv("KELO_DECOMP_ZIP");
}

}  // namespace
