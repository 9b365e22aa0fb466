// The ROM choice in interactive mode with scripted message boxes and file dialogs: the welcome box,
// cancels, refusals and the em-dash title, remembering [rom] path, remembered paths that are gone,
// the explicit path's problem text, and the player's words for each kind of refused file.
#include "zephlyn/firstrun/rom.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kelo_platform/pi_rom.h"
#include "kelo_sys/files.h"
#include "support/rom_fixtures.h"
#include "zephlyn/message_box.h"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace dialog = kelo_sys::dialog;
using zephlyn::MessageBoxAnswer;
using zephlyn::MessageBoxKind;
using zephlyn::firstrun::RomChoice;

// The boxes shown, as "title|text", and the answer the next welcome box gets.
std::vector<std::string> g_boxes;
MessageBoxAnswer g_welcome_answer = MessageBoxAnswer::Ok;

MessageBoxAnswer record_box(MessageBoxKind kind, std::string_view title, std::string_view text) {
  g_boxes.push_back(std::string(title) + "|" + std::string(text));
  // Seen from a child that ends the process, too.
  std::fprintf(stderr, "box: %.*s\n", int(title.size()), title.data());
  return kind == MessageBoxKind::NoticeOkCancel ? g_welcome_answer : MessageBoxAnswer::Ok;
}

struct ScriptedDialogs : dialog::FileDialogs {
  std::deque<dialog::Answer> answers;
  std::vector<dialog::Request> asked;
  dialog::Answer open_file(const dialog::Request& r) override {
    asked.push_back(r);
    dialog::Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  dialog::Answer save_file(const dialog::Request& r) override { return open_file(r); }
};

dialog::Answer chosen(const fs::path& p) { return {dialog::Answer::Kind::Chosen, p, {}}; }
const dialog::Answer CANCELLED{dialog::Answer::Kind::Cancelled, {}, {}};

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A big-endian header of this game with a country code, padded to the smallest ROM size.
std::string helvane_header(char country) {
  std::string b(4096, '\0');
  b[0] = char(0x80), b[1] = 0x37, b[2] = 0x12, b[3] = 0x40;
  const std::string name = "HELVANE 64          ";
  b.replace(0x20, name.size(), name);
  b[0x3E] = country;
  return b;
}

// Each case runs in its own process: a fresh data folder (kelo.toml), an empty working folder for
// the search, interactive mode.
class RomChoiceTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zephlyn_rom_choice_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "cwd");
    fs::current_path(dir_ / "cwd");
    setenv("KELO_DATA_DIR", (dir_ / "data").c_str(), 1);
    for (const char* v : {"KELO_ROM", "KELO_NO_FILE_DIALOG", "KELO_HEADLESS", "KELO_MAX_RETRACES", "KELO_INPUT_SCRIPT",
                          "KELO_NO_DIALOGS"})
      unsetenv(v);
    zephlyn::set_message_box_backend(record_box);
  }
  void TearDown() override {
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir_);
  }
  fs::path toml() const { return dir_ / "data" / "kelo.toml"; }
  void remember(const std::string& value) { write(toml(), "[rom]\npath = \"" + value + "\"\n"); }

  fs::path dir_;
  ScriptedDialogs dialogs;
};

TEST_F(RomChoiceTest, RefusedPickReopensWithTheDashTitleThenTheGoodPickIsRemembered) {
  write(dir_ / "notes.txt", std::string(5000, 'x'));
  dialogs.answers = {chosen(dir_ / "notes.txt"), chosen(DEMO_ROM)};
  const RomChoice choice = zephlyn::firstrun::choose_rom(std::nullopt, dialogs);
  ASSERT_NE(choice.get<RomChoice::Path>(), nullptr);
  EXPECT_EQ(choice.get<RomChoice::Path>()->path, fs::absolute(DEMO_ROM));
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].title, "Select your Helvane 64 (USA) ROM file");
  EXPECT_EQ(dialogs.asked[1].title, "That file didn't work \xE2\x80\x94 select the Helvane 64 (USA) ROM file");
  ASSERT_EQ(dialogs.asked[0].filters.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].filters[0].name, "N64 ROM (USA)");
  EXPECT_EQ(dialogs.asked[0].filters[0].extensions,
            (std::vector<std::string>{"z64", "Z64", "n64", "N64", "v64", "V64", "zip", "ZIP"}));
  EXPECT_EQ(dialogs.asked[0].filters[1].name, "All files");
  ASSERT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(g_boxes[0].rfind("Welcome to Zephlyn|Zephlyn plays your own copy of Helvane 64.", 0), 0u) << g_boxes[0];
  EXPECT_NE(g_boxes[0].find("Tip: put the file next to zephlyn and it is found automatically."), std::string::npos);
  EXPECT_EQ(g_boxes[1],
            "Not the right ROM|This isn't an N64 ROM file.\n\nOnly the US (USA) version works (.z64, "
            ".n64 or .v64, or a .zip containing one). Please pick another file.");
  EXPECT_EQ(read_all(toml()), "[rom]\npath = \"" + fs::absolute(DEMO_ROM).string() + "\"\n");
  EXPECT_TRUE(kelo_platform::pi::rom_image().has_value());
}

TEST_F(RomChoiceTest, CancelInTheWelcomeBoxOrTheDialogEndsWithExitZero) {
  g_welcome_answer = MessageBoxAnswer::Cancel;
  EXPECT_EXIT(zephlyn::firstrun::choose_rom(std::nullopt, dialogs), testing::ExitedWithCode(0),
              "box: Welcome to Zephlyn\nNo ROM selected: pick again on the next start.*\nbox: Zephlyn\n");
  g_welcome_answer = MessageBoxAnswer::Ok;
  dialogs.answers = {CANCELLED};
  EXPECT_EXIT(zephlyn::firstrun::choose_rom(std::nullopt, dialogs), testing::ExitedWithCode(0),
              "No ROM selected.*\nbox: Zephlyn\n");
}

TEST_F(RomChoiceTest, RememberedPathGoneOrAFolderOpensWithTheCantBeFoundText) {
  // No file dialog, or one that ran and ended without an answer: the window's ROM-needed screen takes
  // over, and the line says which.
  const struct {
    fs::path gone;
    dialog::Answer answer;
    std::string line;
  } cases[] = {
      {dir_ / "deleted.z64",
       {dialog::Answer::Kind::Unavailable, {}, "zenity: not found"},
       "[kelo] no file dialog (zenity: not found); asking for the ROM in the window\n"},
      {dir_ / "cwd",
       {dialog::Answer::Kind::Unavailable, {}, "zenity stopped answering", true},
       "[kelo] the file dialog ended without an answer (zenity stopped answering); asking for the ROM in the "
       "window\n"},
  };
  for (const auto& c : cases) {
    remember(c.gone.string());
    g_boxes.clear();
    dialogs.asked.clear();
    testing::internal::CaptureStderr();
    dialogs.answers = {c.answer};
    const RomChoice choice = zephlyn::firstrun::ask_for_rom(true, dialogs);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(choice.get<RomChoice::None>(), nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(
        g_boxes[0].rfind("Welcome to Zephlyn|The ROM you used last time can't be found anymore. Zephlyn plays", 0), 0u);
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  }
  // Through the whole choice: a remembered folder is no file, nothing is written, the search fails.
  remember((dir_ / "cwd").string());
  const std::string before = read_all(toml());
  g_boxes.clear();
  testing::internal::CaptureStderr();
  dialogs.answers = {{dialog::Answer::Kind::Unavailable, {}, "zenity: not found"}};
  EXPECT_NE(zephlyn::firstrun::choose_rom(std::nullopt, dialogs).get<RomChoice::None>(), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("remembered ROM unusable"), std::string::npos) << err;
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_NE(g_boxes[0].find("can't be found anymore"), std::string::npos);
  EXPECT_EQ(read_all(toml()), before);
}

// Without dialogs (a headless run) a remembered path that names no file is passed over for the search;
// when that finds nothing either, the error names the remembered path and why it was passed over. The
// settings are read once per process: one case each.
struct PassedOver {
  const char* name;
  const char* below;  // the remembered path below the scratch folder (where "a-file" is a file)
  const char* why;
};
void PrintTo(const PassedOver& p, std::ostream* os) { *os << "remembered " << p.below << ": " << p.why; }
class RememberedPassedOver : public RomChoiceTest, public testing::WithParamInterface<PassedOver> {};

TEST_P(RememberedPassedOver, WithoutDialogsTheErrorNamesItAndWhy) {
  setenv("KELO_HEADLESS", "1", 1);
  write(dir_ / "a-file", "x");
  const fs::path path = dir_ / GetParam().below;
  remember(path.string());
  const RomChoice choice = zephlyn::firstrun::choose_rom(std::nullopt, dialogs);
  ASSERT_NE(choice.get<RomChoice::Error>(), nullptr);
  EXPECT_EQ(choice.get<RomChoice::Error>()->error.text(),
            "no ROM found: pass a path, set KELO_ROM, or put it in rom/\n\nThe ROM remembered in kelo.toml ([rom] "
            "path), " +
                path.string() + ", was passed over: " + GetParam().why + ".");
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_TRUE(dialogs.asked.empty());
}

INSTANTIATE_TEST_SUITE_P(Rom, RememberedPassedOver,
                         testing::Values(PassedOver{"Deleted", "deleted.z64", "it does not exist"},
                                         PassedOver{"BelowAFile", "a-file/rom.z64", "it does not exist"},
                                         PassedOver{"AFolder", "cwd", "it is a folder"}),
                         [](const testing::TestParamInfo<PassedOver>& info) { return info.param.name; });

// With the system's dialog, zenity that cannot open its window ends with the code of a cancel; the
// window's ROM-needed screen takes over instead of the run ending as if the user had cancelled.
TEST_F(RomChoiceTest, ZenityWithoutAWindowLeadsToTheRomNeededScreen) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  fs::create_directories(dir_ / "bin");
  const fs::path stand_in = dir_ / "bin" / "zenity";
  std::ofstream(stand_in) << "#!/bin/sh\necho '(zenity:9): Gtk-WARNING **: 10:00:00.000: cannot open display: :5' >&2\n"
                             "exit 1\n";
  fs::permissions(stand_in, fs::perms::owner_all);
  const std::string system_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  struct Case {
    const char* what;
    std::string path;
    std::string why;
  } cases[] = {
      {"a zenity that cannot open its window", (dir_ / "bin").string(),
       "there is no display for zenity's window: cannot open display: :5"},
      {"the installed zenity without a display", system_path,
       "there is no display for zenity's window: cannot open display"},
  };
  // A dialog read as cancelled ends the process with code 0, so each ask runs in a process of its own
  // that ends with 7 only when the window's screen was chosen; its stderr must give the reason.
  auto literal = [](const std::string& text) {
    std::string re;
    for (char ch : text) {
      if (std::string_view(".[]()*+?{}|^$\\").find(ch) != std::string_view::npos) re += '\\';
      re += ch;
    }
    return re;
  };
  for (const Case& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    EXPECT_EXIT(std::exit(zephlyn::firstrun::ask_for_rom(false).get<RomChoice::None>() != nullptr ? 7 : 8),
                testing::ExitedWithCode(7),
                literal("[kelo] no file dialog (" + c.why + "); asking for the ROM in the window\n"))
        << c.what;
  }
}

TEST_F(RomChoiceTest, ANumericRomKeyKeepsThePickAndSaysWhyItWasNotSaved) {
  write(toml(), "rom = 5\n");
  dialogs.answers = {chosen(DEMO_ROM)};
  testing::internal::CaptureStderr();
  const RomChoice choice = zephlyn::firstrun::choose_rom(std::nullopt, dialogs);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(choice.get<RomChoice::Path>(), nullptr);
  EXPECT_NE(err.find("[kelo] couldn't remember the ROM path ([rom] is not a table in kelo.toml; not saved)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(read_all(toml()), "rom = 5\n");
}

// A path whose bytes are not UTF-8 (a name from a Latin-1 file system) is remembered in its escaped
// form, in place in the hand-kept file (in the old path's line, whose comment stays), and the next
// start finds the same file by it.
TEST_F(RomChoiceTest, APathThatIsNotUtf8IsRememberedByItsBytes) {
  const fs::path rom = dir_ / "caf\xE9.z64";
  fs::copy_file(DEMO_ROM, rom);
  write(toml(), "# mine\n[rom] # the last one\npath = \"/old.z64\"  # my pick\n");
  dialogs.answers = {chosen(rom)};
  testing::internal::CaptureStderr();
  const RomChoice choice = zephlyn::firstrun::choose_rom(std::nullopt, dialogs);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(choice.get<RomChoice::Path>(), nullptr);
  EXPECT_EQ(choice.get<RomChoice::Path>()->path, rom);
  EXPECT_EQ(err.find("can't be edited in place"), std::string::npos) << err;
  EXPECT_EQ(err.find("couldn't remember"), std::string::npos) << err;
  EXPECT_EQ(read_all(toml()),
            "# mine\n[rom] # the last one\npath_bytes = \"" + dir_.string() + "/caf%E9.z64\"  # my pick\n");
}

TEST_F(RomChoiceTest, ARememberedPathThatIsNotUtf8IsFoundAgain) {
  const fs::path rom = dir_ / "caf\xE9 100%.z64";
  fs::copy_file(DEMO_ROM, rom);
  write(toml(), "[rom]\npath_bytes = '" + dir_.string() + "/caf%e9 100%25.z64'\n");
  dialogs.answers = {{dialog::Answer::Kind::Unavailable, {}, "not asked"}};
  const RomChoice choice = zephlyn::firstrun::choose_rom(std::nullopt, dialogs);
  ASSERT_NE(choice.get<RomChoice::Path>(), nullptr);
  EXPECT_EQ(choice.get<RomChoice::Path>()->path, rom);
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(RomChoiceTest, NoFileDialogSwitchGivesNoneWithoutABox) {
  setenv("KELO_NO_FILE_DIALOG", "", 1);
  EXPECT_NE(zephlyn::firstrun::choose_rom(std::nullopt, dialogs).get<RomChoice::None>(), nullptr);
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(RomChoiceTest, ExplicitPathsNeverAskAndAddTheProblemText) {
  write(dir_ / "eu.z64", helvane_header('P'));
  setenv("KELO_ROM", DEMO_ROM, 1);  // the argument wins over KELO_ROM
  const RomChoice choice = zephlyn::firstrun::choose_rom(dir_ / "eu.z64", dialogs);
  ASSERT_NE(choice.get<RomChoice::Error>(), nullptr);
  const std::string text = choice.get<RomChoice::Error>()->error.text();
  EXPECT_EQ(text.rfind("loading " + (dir_ / "eu.z64").string(), 0), 0u) << text;
  const std::string problem = "\n\nThis is the European version of Helvane 64. Zephlyn only works with the US version.";
  ASSERT_GT(text.size(), problem.size());
  EXPECT_EQ(text.substr(text.size() - problem.size()), problem) << text;
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_FALSE(kelo_platform::pi::rom_image().has_value());
  // An empty KELO_ROM counts as set: the empty path is tried and fails, without the search.
  setenv("KELO_ROM", "", 1);
  EXPECT_NE(zephlyn::firstrun::choose_rom(std::nullopt, dialogs).get<RomChoice::Error>(), nullptr);
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(RomChoiceTest, RememberedBadDumpWithoutDialogsIsAnErrorAtOnce) {
  setenv("KELO_NO_DIALOGS", "1", 1);
  write(dir_ / "bad.z64", helvane_header('E'));
  remember((dir_ / "bad.z64").string());
  const RomChoice choice = zephlyn::firstrun::choose_rom(std::nullopt, dialogs);
  ASSERT_NE(choice.get<RomChoice::Error>(), nullptr);
  EXPECT_EQ(choice.get<RomChoice::Error>()->error.outer(), "loading " + (dir_ / "bad.z64").string());
}

TEST_F(RomChoiceTest, ProblemTextsAndRefusals) {
  std::string other = helvane_header('E');
  other.replace(0x20, 20, "ANOTHER GAME        ");
  write(dir_ / "other.z64", other);
  write(dir_ / "jp.n64", [] {
    std::string b = helvane_header('J');
    for (size_t i = 0; i + 3 < b.size(); i += 4) std::swap(b[i], b[i + 3]), std::swap(b[i + 1], b[i + 2]);
    return b;
  }());
  write(dir_ / "us.z64", helvane_header('E'));
  write(dir_ / "text.txt", "hello");
  {
    const std::string eu = helvane_header('P');
    kelo_test::ZipMember member;
    member.name = "eu.z64";
    member.data.assign(eu.begin(), eu.end());
    const kelo_test::Bytes zip = kelo_test::make_zip({member});
    write(dir_ / "archive.zip", std::string(zip.begin(), zip.end()));
  }
  const std::pair<fs::path, std::optional<std::string>> cases[] = {
      {dir_ / "other.z64", "This is a ROM of another game (ANOTHER GAME)."},
      {dir_ / "jp.n64", "This is the Japanese version of Helvane 64. Zephlyn only works with the US version."},
      {dir_ / "us.z64", "This Helvane 64 (US) file is modified or a bad dump."},
      {dir_ / "text.txt", "This isn't an N64 ROM file."},
      {dir_ / "archive.zip", std::nullopt},
      {dir_ / "missing.z64", std::nullopt},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(zephlyn::firstrun::rom_problem_text(path), text) << path;

  // A zip gets the generic text with the details; an unreadable file the read box.
  auto zip = zephlyn::firstrun::try_rom_file(dir_ / "archive.zip");
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error().title, "Not the right ROM");
  EXPECT_EQ(zip.error().text.rfind("This file isn't a Helvane 64 ROM this game can use. Only the US (USA) version "
                                   "works (.z64, .n64 or .v64, or a .zip containing one). Please pick another "
                                   "file.\n\nDetails: ",
                                   0),
            0u)
      << zip.error().text;
  // So does a file that only begins like a zip, or a zip cut short: the file is at fault, not its reading.
  {
    const std::string whole = read_all(dir_ / "archive.zip");
    write(dir_ / "begins.zip", std::string("PK\x03\x04") + std::string(100, '\0'));
    write(dir_ / "cut.zip", whole.substr(0, whole.size() / 2));
  }
  for (const char* name : {"begins.zip", "cut.zip"}) {
    auto broken = zephlyn::firstrun::try_rom_file(dir_ / name);
    ASSERT_FALSE(broken) << name;
    EXPECT_EQ(broken.error().title, "Not the right ROM") << name;
    EXPECT_TRUE(broken.error().text.ends_with("\n\nDetails: reading zip archive " + (dir_ / name).string() +
                                              ": Not a zip archive"))
        << broken.error().text;
  }
  // A file that is not there (dropped after it was moved, say), or a folder: said as such, with nothing of
  // antivirus software.
  const struct {
    fs::path path;
    std::string title, text;
  } absent[] = {
      {dir_ / "missing.z64", "The file is gone",
       "Zephlyn couldn't find " + (dir_ / "missing.z64").string() +
           ": the file doesn't exist (it may have been moved, renamed or deleted). Please pick another file."},
      {dir_ / "text.txt" / "rom.z64", "The file is gone",
       "Zephlyn couldn't find " + (dir_ / "text.txt" / "rom.z64").string() +
           ": the file doesn't exist (it may have been moved, renamed or deleted). Please pick another file."},
      {dir_ / "cwd", "Not a file",
       (dir_ / "cwd").string() + " is a folder, not a file. Please pick the ROM file itself."},
  };
  for (const auto& c : absent) {
    auto refused = zephlyn::firstrun::try_rom_file(c.path);
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.error().title, c.title);
    EXPECT_EQ(refused.error().text, c.text);
  }
  // One the system does not let Zephlyn read gets the read box.
  struct Denied : kelo_sys::FileOps {
    std::string path;
    int open(const char* p, int flags, mode_t mode) override {
      return p == path ? -EACCES : kelo_sys::FileOps::open(p, flags, mode);
    }
  } denied;
  denied.path = (dir_ / "us.z64").string();
  {
    kelo_sys::ScopedFileOps scoped(denied);
    auto unreadable = zephlyn::firstrun::try_rom_file(dir_ / "us.z64");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().title, "Couldn't read the file");
    EXPECT_EQ(unreadable.error().text,
              "Zephlyn couldn't read " + denied.path + ": reading ROM " + denied.path +
                  ": Permission denied (os error 13)\n\nIf antivirus software is involved, "
                  "allow Zephlyn and pick the file again. Otherwise please pick another file.");
  }
  // A FIFO picked in the dialog is refused by its kind; reading it would wait for a writer forever.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.z64").c_str(), 0600), 0);
  auto pipe = zephlyn::firstrun::try_rom_file(dir_ / "pipe.z64");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().title, "Couldn't read the file");
  EXPECT_NE(pipe.error().text.find("not a regular file"), std::string::npos) << pipe.error().text;
  EXPECT_FALSE(fs::exists(toml()));
}

// A dropped or picked file is named escaped in its stderr line and in the refusal the screen shows: a
// name with ESC, CR, a right-to-left override and a backslash, and a header name with ESC.
TEST_F(RomChoiceTest, ARefusedFileIsNamedEscapedOnStderrAndInTheRefusal) {
  const std::string odd = "x\x1b[2J\r\xe2\x80\xae\\.z64";
  const std::string shown = (dir_ / "x\\x1b[2J\\x0d\\xe2\\x80\\xae\\\\.z64").string();
  testing::internal::CaptureStderr();
  auto missing = zephlyn::firstrun::try_rom_file(dir_ / odd);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            shown + " is not a usable Helvane 64 ROM (reading ROM " + shown +
                ": No such file or directory (os error 2)); only the US (USA) ROM works\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Zephlyn couldn't find " + shown +
                                      ": the file doesn't exist (it may have been moved, renamed or deleted). Please "
                                      "pick another file.");

  std::string other = helvane_header('E');
  other.replace(0x20, 20, "EVIL\x1b[2J\\           ");
  write(dir_ / odd, other);
  testing::internal::CaptureStderr();
  auto refused = zephlyn::firstrun::try_rom_file(dir_ / odd);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind(shown + " is not a usable Helvane 64 ROM (", 0), 0u) << err;
  EXPECT_EQ(err.find_first_of("\x1b\r"), std::string::npos) << err;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text.substr(0, refused.error().text.find("\n\n")),
            "This is a ROM of another game (EVIL\\x1b[2J\\\\).");
}

// What Check again says when the search finds no usable ROM: the check's number, then each file it
// looked at with why it was refused in a dropped file's words, by its name in the folder the screen
// shows and by its path elsewhere, and only once where the search came to it by two paths (the
// current folder is the program's when it is started from there).
TEST_F(RomChoiceTest, ACheckThatFindsNoRomNamesEachFileItLookedAtAndWhyItWasRefused) {
  const fs::path cwd = dir_ / "cwd";
  write(cwd / "wrong.z64", "\x12\x34\x56\x78" + std::string(8188, 'r'));
  const kelo_test::Bytes zip = kelo_test::read_file(kelo_test::demo_rom("demo.zip"));
  write(cwd / "bad.zip", std::string(zip.begin(), zip.begin() + 4096));  // cut short
  fs::create_directories(cwd / "rom");
  write(cwd / "rom" / "eu.z64", helvane_header('P'));
  std::vector<kelo_platform::pi::RefusedRom> refused;
  ASSERT_FALSE(kelo_platform::pi::load_rom(std::nullopt, refused));
  ASSERT_EQ(refused.size(), 3u);
  for (size_t i = 1; i < 3; ++i) refused.push_back({cwd / refused[i].path.filename(), refused[i].error});
  const std::string header =
      "Check 3: no usable ROM was found there yet. Only the US (USA) version works (.z64, .n64 or .v64, or a .zip "
      "containing one).";
  EXPECT_EQ(zephlyn::firstrun::no_usable_rom_text(3, cwd, refused),
            header + "\n" + (cwd / "rom" / "eu.z64").string() +
                ": This is the European version of Helvane 64. Zephlyn only works with the US version.\n"
                "bad.zip: This file isn't a Helvane 64 ROM this game can use. Details: reading zip archive ./bad.zip: "
                "Not a zip archive\n"
                "wrong.z64: This isn't an N64 ROM file.");
  // Without a folder on the screen each is named by its path; without any file only the number changes.
  EXPECT_EQ(zephlyn::firstrun::no_usable_rom_text(1, std::nullopt, {refused[2]}),
            "Check 1: no usable ROM was found there yet. Only the US (USA) version works (.z64, .n64 or .v64, or a "
            ".zip containing one).\n" +
                (cwd / "wrong.z64").string() + ": This isn't an N64 ROM file.");
  EXPECT_EQ(zephlyn::firstrun::no_usable_rom_text(4, cwd, {}), header.substr(0, 6) + "4" + header.substr(7));
}

// The welcome box names each file the search looked at and could not use, with why, after its tip:
// a player who put a file next to the program, as the tip says, learns why it was not found. With
// none it ends with the tip.
TEST_F(RomChoiceTest, TheWelcomeBoxNamesTheFilesTheSearchCouldNotUse) {
  const fs::path cwd = dir_ / "cwd";
  const std::string welcome =
      "Welcome to Zephlyn|Zephlyn plays your own copy of Helvane 64. Choose the game file (the ROM) you made from "
      "your cartridge: a .z64, .n64 or .v64 file, or a .zip containing one. Only the US version works.\n\nTip: put "
      "the file next to zephlyn and it is found automatically.";
  const std::string found = welcome + "\n\nZephlyn found these files, which it can't use:";
  const auto not_n64 = [&](int n) {
    return "\n" + (cwd / fmt::format("n{}.z64", n)).string() + ": This isn't an N64 ROM file.";
  };
  const struct {
    const char* what;
    int junk;  // files n1.z64 .. that are no N64 ROM, besides the two below
    bool files;
    std::string box;
  } cases[] = {
      {"none there", 0, false, welcome},
      {"two that cannot be used", 0, true,
       found + "\n" + (cwd / "bad.zip").string() +
           ": This file isn't a Helvane 64 ROM this game can use. Details: reading zip archive ./bad.zip: Not a zip "
           "archive\n" +
           (cwd / "wrong.z64").string() + ": This isn't an N64 ROM file."},
      // A box has no scroll bar: past five, the rest are counted.
      {"six", 6, false,
       found + not_n64(1) + not_n64(2) + not_n64(3) + not_n64(4) + not_n64(5) + "\nand 1 more file it can't use."},
      {"eight", 8, false,
       found + not_n64(1) + not_n64(2) + not_n64(3) + not_n64(4) + not_n64(5) + "\nand 3 more files it can't use."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(cwd)) fs::remove_all(e.path());
    for (int n = 1; n <= c.junk; ++n) write(cwd / fmt::format("n{}.z64", n), std::string(8192, 'j'));
    if (c.files) {
      write(cwd / "wrong.z64", "\x12\x34\x56\x78" + std::string(8188, 'r'));
      const kelo_test::Bytes zip = kelo_test::read_file(kelo_test::demo_rom("demo.zip"));
      write(cwd / "bad.zip", std::string(zip.begin(), zip.begin() + 4096));  // cut short
    }
    g_boxes.clear();
    dialogs.answers = {{dialog::Answer::Kind::Unavailable, {}, "zenity: not found"}};
    testing::internal::CaptureStderr();
    const RomChoice choice = zephlyn::firstrun::choose_rom(std::nullopt, dialogs);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_NE(choice.get<RomChoice::None>(), nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], c.box);
  }
}

TEST_F(RomChoiceTest, AZipHoldingTheRomIsAcceptedAndItsPathRemembered) {
  fs::copy_file(kelo_test::demo_rom("demo.zip"), dir_ / "cwd" / "mine.zip");
  auto accepted = zephlyn::firstrun::try_rom_file("mine.zip");
  ASSERT_TRUE(accepted) << accepted.error().text;
  EXPECT_EQ(*accepted, dir_ / "cwd" / "mine.zip");
  EXPECT_EQ(read_all(toml()), "[rom]\npath = \"" + (dir_ / "cwd" / "mine.zip").string() + "\"\n");
}

}  // namespace
