// The system's file dialogs through stand-in zenity scripts on PATH: a pick, the user's cancel, and
// every way of not showing a window (zenity missing, no display, an error, a signal), which must
// never read as a cancel. Also the real zenity without a display.
#include "kelo_sys/dialog.h"

#include "kelo_sys/process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelo_sys::dialog {
namespace {

using zephlyn_test::TempDir;
namespace fs = std::filesystem;

void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

std::string read_all(const fs::path& p) {
  std::ifstream f(p);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

const Request REQUEST{"Import save", {{"Helvane 64 save", {"eep"}}, {"All files", {"*"}}}, ""};

std::string kind_name(Answer::Kind k) {
  switch (k) {
    case Answer::Kind::Chosen: return "chosen";
    case Answer::Kind::Cancelled: return "cancelled";
    case Answer::Kind::Unavailable: break;
  }
  return "unavailable";
}

TEST(ZenityDialog, ExitCodesAndComplaintsTellAPickACancelAndNoWindowApart) {
  struct Case {
    const char* what;
    std::string body;
    Answer::Kind kind;
    std::string detail;  // the path when chosen, the reason when unavailable
  } cases[] = {
      {"a pick", "printf '%s\\n' /picked/kelo.eep", Answer::Kind::Chosen, "/picked/kelo.eep"},
      {"the user's cancel", "exit 1", Answer::Kind::Cancelled, ""},
      {"a cancel with the toolkit's chatter",
       "echo 'Gtk-Message: 10:00:00.000: GtkDialog mapped without a transient parent.' >&2; exit 1",
       Answer::Kind::Cancelled, ""},
      {"no display", "echo >&2; echo '(zenity:42): Gtk-WARNING **: 17:10:28.844: cannot open display: :7' >&2; exit 1",
       Answer::Kind::Unavailable, "there is no display for zenity's window: cannot open display: :7"},
      {"no display named", "echo '(zenity:42): Gtk-WARNING **: 17:10:28.844: cannot open display: ' >&2; exit 1",
       Answer::Kind::Unavailable, "there is no display for zenity's window: cannot open display"},
      {"an error", "echo 'This option is not available.' >&2; exit 255", Answer::Kind::Unavailable,
       "zenity exited with 255: This option is not available."},
      {"a silent error", "exit 5", Answer::Kind::Unavailable, "zenity exited with 5"},
      {"a signal", "kill -9 $$", Answer::Kind::Unavailable, "zenity ended by signal 9"},
  };
  for (const Case& c : cases) {
    TempDir bin;
    write_script(bin / "zenity", c.body);
    setenv("PATH", bin.path().c_str(), 1);
    const Answer a = system_dialogs().open_file(REQUEST);
    EXPECT_EQ(kind_name(a.kind), kind_name(c.kind)) << c.what;
    EXPECT_EQ(a.kind == Answer::Kind::Chosen ? a.path.string() : a.why, c.detail) << c.what;
  }
}

TEST(ZenityDialog, IsStartedWithTheRequestsArguments) {
  TempDir bin;
  const fs::path args = bin / "args";
  write_script(bin / "zenity", "printf '%s\\n' \"$@\" > '" + args.string() + "'; exit 1");
  setenv("PATH", bin.path().c_str(), 1);
  const Request save{"Export save", {{"Helvane 64 save", {"eep"}}}, "kelo.eep"};
  EXPECT_EQ(system_dialogs().save_file(save).kind, Answer::Kind::Cancelled);
  std::string want;
  const std::vector<std::string> argv = zenity_arguments(save, true);
  for (size_t i = 1; i < argv.size(); ++i) want += argv[i] + "\n";
  EXPECT_EQ(read_all(args), want);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// Owned by the program's window: zenity is modal and gets the owner's X id (--attach); without an
// owner (no window yet, or a window system without X ids) it gets neither and still opens. Whether
// the owner's display can be reached or not, the answer comes when zenity ends.
TEST(ZenityDialog, TheOwnerWindowIsHandedToZenity) {
  TempDir bin;
  const fs::path args = bin / "args";
  write_script(bin / "zenity", "printf '%s\\n' \"$@\" > '" + args.string() + "'; printf '%s\\n' /picked/kelo.eep");
  setenv("PATH", bin.path().c_str(), 1);
  const std::vector<std::string> filters{"--file-filter=Helvane 64 save | *.eep", "--file-filter=All files | *"};
  const struct {
    const char* what;
    uint64_t owner;
    const char* display;  // none: unset
    std::vector<std::string> owned;
  } cases[] = {
      {"no owner", 0, nullptr, {}},
      {"an owner, no display", 4194310, nullptr, {"--modal", "--attach=4194310"}},
      {"an owner on a display that is not there", 0x1e00007, ":9876", {"--modal", "--attach=31457287"}},
      {"no owner again", 0, ":9876", {}},
  };
  for (const auto& c : cases) {
    set_owner_window(c.owner);
    if (c.display) setenv("DISPLAY", c.display, 1);
    else unsetenv("DISPLAY");
    EXPECT_EQ(owner_window(), c.owner) << c.what;
    const Answer a = system_dialogs().open_file(REQUEST);
    EXPECT_EQ(kind_name(a.kind), "chosen") << c.what;
    EXPECT_EQ(a.path, "/picked/kelo.eep") << c.what;
    std::vector<std::string> want{"--file-selection", "--title=Import save"};
    want.insert(want.end(), c.owned.begin(), c.owned.end());
    want.insert(want.end(), filters.begin(), filters.end());
    EXPECT_EQ(lines_of(read_all(args)), want) << c.what;
  }
}

TEST(ZenityDialog, AMissingZenityIsSaidSo) {
  TempDir bin;
  // A zenity that cannot be run is as good as none.
  std::ofstream(bin / "zenity") << "#!/bin/sh\nexit 0\n";
  fs::permissions(bin / "zenity", fs::perms::owner_read | fs::perms::owner_write);
  setenv("PATH", bin.path().c_str(), 1);
  const Answer a = system_dialogs().open_file(REQUEST);
  EXPECT_EQ(a.kind, Answer::Kind::Unavailable);
  EXPECT_EQ(a.why, "zenity isn't installed");
}

// The installed zenity (scripts/setup installs it) on a machine without a display fails to open
// its window with exit code 1, the code of a cancel.
TEST(ZenityDialog, TheRealZenityWithoutADisplayIsNoCancel) {
  ASSERT_TRUE(process::find_program("zenity")) << "zenity is not installed: run scripts/setup";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const Answer a = system_dialogs().open_file(REQUEST);
  EXPECT_EQ(a.kind, Answer::Kind::Unavailable);
  EXPECT_EQ(a.why.rfind("there is no display for zenity's window: cannot open display", 0), 0u) << a.why;
}

TEST(FindProgram, SearchesThePathFoldersInOrder) {
  TempDir first, second, cwd;
  write_script(second / "tool", "exit 0");
  write_script(cwd / "tool", "exit 0");
  std::ofstream(first / "tool") << "not executable";
  fs::create_directory(first / "folder");
  fs::permissions(first / "folder", fs::perms::owner_all);
  const std::string path = first.path().string() + ":" + second.path().string();
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(process::find_program("tool"), second / "tool") << "the file that cannot run is passed over";
  EXPECT_FALSE(process::find_program("folder"));
  EXPECT_FALSE(process::find_program("nothing"));
  EXPECT_EQ(process::find_program("./any/tool"), fs::path("./any/tool")) << "a name with a slash is a path";
  fs::current_path(cwd.path());
  setenv("PATH", (":" + second.path().string()).c_str(), 1);
  EXPECT_EQ(process::find_program("tool"), fs::path(".") / "tool") << "an empty entry is the current folder";
}

}  // namespace
}  // namespace kelo_sys::dialog
