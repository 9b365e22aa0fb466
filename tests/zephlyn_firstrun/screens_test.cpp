// The first-run and ROM-needed screens' GUI passes without a window: the ROM-needed screen's buttons
// stay where they are when a status line comes (a second click at the same place still hits), every
// line of it stays in the window with the longest refusal, a status cut short ends in whole
// characters, a tall window grows only the space above the title, and the progress screen says where
// the game's source comes from.
#include "kelo_platform/pi_rom.h"
#include "zephlyn/firstrun/first_run.h"
#include "zephlyn/firstrun/rom.h"
#include "zephlyn/firstrun/rom_select.h"

#include <imgui_internal.h>
#include <unistd.h>

#include "kelo_base/utf8.h"
#include "kelo_cbuild/fetch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The short statuses the screen shows: a Check again that found no file, a refused drop, a folder that
// could not be shown (with the long folder path of an AppImage's place).
const fs::path FOLDER = "/home/someone/Applications/Zephlyn-1.5.1-x86_64/a-rather-long-folder-name";
const std::string STATUSES[] = {
    zephlyn::firstrun::no_usable_rom_text(1, FOLDER, {}),
    "That file isn't a Helvane 64 ROM.",
    "No file manager could show the folder. Open it yourself at " + FOLDER.string() + " (xdg-open: exit status 3)",
};

// The long ones: the refusals of the files a player drops (the two-paragraph ones and those that name
// a long path), and what a Check again says that found two such files in the folder shown, each as a
// player's own folder gives it, whatever the scratch folder's length. The Check again's comes last.
std::vector<std::string> long_statuses() {
  const fs::path dir = fs::temp_directory_path() / ("zephlyn_rom_screen_" + std::to_string(::getpid()));
  const std::string HOME = "/home/player";
  const fs::path deep = dir / "Downloads" / "Nintendo 64 cartridge backups (my own)" / "from the attic, 2026";
  fs::create_directories(deep);
  std::ofstream(deep / "notes.txt") << std::string(5000, 'x');
  std::ofstream(deep / "Helvane 64 (USA) backup.zip") << "PK\x03\x04" << std::string(100, '\0');
  std::ofstream(deep / "my cartridge.z64") << std::string(5000, 'x');
  std::vector<std::string> statuses;
  testing::internal::CaptureStderr();
  for (const fs::path& dropped : {deep / "notes.txt", deep / "Helvane 64 (USA) backup.zip", deep / "gone.z64", deep}) {
    auto tried = zephlyn::firstrun::try_rom_file(dropped);
    EXPECT_FALSE(tried) << dropped;
    if (!tried) statuses.push_back(tried.error().text);
  }
  testing::internal::GetCapturedStderr();
  std::vector<kelo_platform::pi::RefusedRom> refused;
  EXPECT_FALSE(
      kelo_platform::pi::load_rom_from({deep / "Helvane 64 (USA) backup.zip", deep / "my cartridge.z64"}, refused));
  statuses.push_back(zephlyn::firstrun::no_usable_rom_text(12, deep, refused));
  fs::remove_all(dir);
  for (std::string& text : statuses)
    for (size_t at; (at = text.find(dir.string())) != std::string::npos;) text.replace(at, dir.string().size(), HOME);
  return statuses;
}

// ... and so do they when a longer one comes (the files a Check again names), wherever the space above
// the title has room to give.
TEST(RomNeededScreen, TheButtonsStayWhereTheyAreWhenAStatusLineComes) {
  struct Size {
    uint32_t w, h;
    bool room_above;  // for the long statuses
  };
  const std::string check = long_statuses().back();
  for (const Size size : {Size{820, 461, false}, Size{1024, 576, true}, Size{1280, 720, true}, Size{1536, 864, true},
                          Size{1920, 1080, true}}) {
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
      std::vector<std::string> statuses(std::begin(STATUSES), std::end(STATUSES));
      if (size.room_above) statuses.push_back(check);
      for (const std::string& status : statuses) {
        SCOPED_TRACE(status);
        welcome_pass(ui, size.w, size.h, folder, status, r);
        EXPECT_NE(std::find(ui.drawn().texts.begin(), ui.drawn().texts.end(), status), ui.drawn().texts.end());
        EXPECT_TRUE(same_rects(ui.drawn().buttons, before))
            << "before: " << rects(before) << "\nafter: " << rects(ui.drawn().buttons);
      }
    }
  }
}

// Every line of the screen, the key hint under the buttons the last, with the spacing under it,
// stays inside the panel's margin at every window size from the one a 1024 x 576 screen starts with
// (820 x 461) up, with the refusals of the files a player drops (the two-paragraph ones and those
// that name a long path), a Check again's that names them and the other statuses, each shown whole.
// In a lower window (640 x 360, and 1024 x 320, about as low as the lines of the screen fit), a
// status that would push the lines out gives up its last lines, its last shown line ending in "…",
// and keeps no more room than its lines take.
TEST(RomNeededScreen, EveryLineStaysInTheWindowWithTheLongestRefusal) {
  std::vector<std::string> statuses(std::begin(STATUSES), std::end(STATUSES));
  for (std::string& text : long_statuses()) statuses.push_back(std::move(text));
  const size_t longest = std::max_element(statuses.begin(), statuses.end(), [](const auto& a, const auto& b) {
                           return a.size() < b.size();
                         })->size();
  EXPECT_GT(longest, 250u) << "no refusal of several lines";
  struct Size {
    uint32_t w, h;
    bool whole;  // every status shown whole
  };
  size_t cut = 0;
  for (const Size size : {Size{820, 461, true}, Size{1024, 576, true}, Size{1280, 720, true}, Size{1536, 864, true},
                          Size{2048, 864, true}, Size{3072, 1728, true}, Size{3840, 2160, true}, Size{640, 360, false},
                          Size{1024, 320, false}}) {
    for (const std::optional<fs::path>& folder : {std::optional<fs::path>(FOLDER), std::optional<fs::path>()}) {
      for (const std::string& status : statuses) {
        SCOPED_TRACE(
            fmt::format("{}x{} {}: {}", size.w, size.h, folder ? "with a folder" : "without a folder", status));
        ScreenGui ui;
        Requests r;
        welcome_pass(ui, size.w, size.h, folder, status, r);
        welcome_pass(ui, size.w, size.h, folder, status, r);
        const ImGuiWindow* screen = ImGui::FindWindowByName("##screen");
        ASSERT_NE(screen, nullptr);
        // (The last line with the spacing every line keeps under it: where the next would begin.)
        const float height = float(size.h) / ui.zoom();
        EXPECT_LE(screen->DC.CursorPos.y, height - zephlyn::firstrun::PANEL_MARGIN + 0.5f)
            << "the lines reach " << screen->DC.CursorPos.y << " of " << height << " points";
        const std::vector<std::string>& texts = ui.drawn().texts;
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), "Enter = Check again, Esc = Quit");
        EXPECT_EQ(ui.drawn().buttons.size(), folder ? 3u : 2u);
        const bool whole = std::find(texts.begin(), texts.end(), status) != texts.end();
        if (size.whole) {
          EXPECT_TRUE(whole) << "the status is cut";
        } else if (!whole) {
          const auto shortened = std::find_if(
              texts.begin(), texts.end(), [](const std::string& t) { return t.size() >= 3 && t.ends_with("\u2026"); });
          ASSERT_NE(shortened, texts.end()) << "the status is neither whole nor cut";
          ++cut;
          // What is shown is the status's beginning, up to a line break or a space it left out.
          const std::string shown = shortened->substr(0, shortened->size() - 3);
          std::string joined = shown;
          std::replace(joined.begin(), joined.end(), '\n', ' ');
          std::string plain = status;
          std::replace(plain.begin(), plain.end(), '\n', ' ');
          EXPECT_TRUE(plain.starts_with(joined)) << shown;
          EXPECT_LT(shown.size(), status.size());
        }
      }
    }
  }
  EXPECT_GT(cut, 0u) << "no status had to give up lines";
}

// A status cut short in a low window ends in whole characters before its "…", whatever their length
// in UTF-8 (two, three or four bytes): a file's name or a folder in a player's own language.
TEST(RomNeededScreen, AStatusCutShortEndsInWholeCharacters) {
  size_t cut = 0;
  for (const std::string c : {"é", "ñ", "—", "€", "日", "𝄞"}) {
    for (const size_t word : {3u, 5u, 7u}) {
      SCOPED_TRACE(fmt::format("{} in words of {}", c, word));
      std::string status = "Check 2: ";
      for (int n = 0; n < 200; ++n) {
        for (size_t i = 0; i < word + n % 3; ++i) status += c;
        status += ' ';
      }
      ScreenGui ui;
      Requests r;
      welcome_pass(ui, 640, 360, FOLDER, status, r);
      welcome_pass(ui, 640, 360, FOLDER, status, r);
      const std::vector<std::string>& texts = ui.drawn().texts;
      const auto shortened = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
        return t.starts_with("Check 2: ") && t.ends_with("\u2026");
      });
      ASSERT_NE(shortened, texts.end()) << "the status was not cut";
      ++cut;
      EXPECT_TRUE(kelo::is_utf8(*shortened)) << *shortened;
      std::string shown = shortened->substr(0, shortened->size() - 3);
      std::replace(shown.begin(), shown.end(), '\n', ' ');
      EXPECT_TRUE(status.starts_with(shown)) << shown;
    }
  }
  EXPECT_EQ(cut, 18u);
}

// In a window taller than the screen needs only the space above the title grows, as 18 % of the
// panel's height: the buttons stand at the same distance under it and the key hint at the same distance
// under them, however tall the window (600 to 864 points), with and without a status.
TEST(RomNeededScreen, InATallWindowOnlyTheSpaceAboveTheTitleGrows) {
  struct Size {
    uint32_t w, h;
  };
  for (const std::optional<std::string>& status :
       {std::optional<std::string>(), std::optional<std::string>(STATUSES[0])}) {
    std::optional<float> under_space, hint_under_buttons;
    for (const Size size : {Size{1024, 600}, Size{1280, 720}, Size{2048, 2000}, Size{3840, 2160}}) {
      SCOPED_TRACE(fmt::format("{}x{} {}", size.w, size.h, status ? "with a status" : "without a status"));
      ScreenGui ui;
      Requests r;
      welcome_pass(ui, size.w, size.h, FOLDER, status, r);
      welcome_pass(ui, size.w, size.h, FOLDER, status, r);
      const ImGuiWindow* screen = ImGui::FindWindowByName("##screen");
      ASSERT_NE(screen, nullptr);
      const ImVec4 button = ui.drawn().buttons.at(0);
      const float panel = float(size.h) / ui.zoom() - 2 * zephlyn::firstrun::PANEL_MARGIN;
      const float below = button.y - zephlyn::firstrun::PANEL_MARGIN - 0.18f * panel;
      const float hint = screen->DC.CursorMaxPos.y - (button.y + button.w);
      if (!under_space) {
        under_space = below;
        hint_under_buttons = hint;
        continue;
      }
      // (The layout rounds each part's place to whole points.)
      EXPECT_NEAR(below, *under_space, 1.0f) << "the buttons moved against the space above";
      EXPECT_NEAR(hint, *hint_under_buttons, 0.5f) << "the key hint moved against the buttons";
    }
  }
}

TEST(RomNeededScreen, ASecondClickOnCheckAgainAfterItsStatusCameHitsTheButtonAgain) {
  ScreenGui ui;
  Requests r;
  const std::string status = long_statuses().back();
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
