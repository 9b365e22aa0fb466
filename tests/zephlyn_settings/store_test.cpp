// kelo.toml on disk: saves into a missing file, over unknown keys, over a wrong table, failing
// writes, and two threads saving at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "zephlyn/settings/internal.h"
#include "zephlyn/settings/store.h"

namespace fs = std::filesystem;
namespace zs = zephlyn::settings;

namespace {

// Runs the load and save path of kelo.toml against real files in temporary folders that are
// removed when their TempDir goes out of scope. The usual test puts a starting file there, calls
// save_at with a SettingsEdit, and compares the result, the log lines and the bytes on disk.
// Failing disks are played by a FileOps subclass handed to save_at or load_settings_from. The log
// lines gather in one shared vector, so a test clears it before the call whose lines it checks.
// The last test drops that vector and runs several writers and a reader at once.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a buffer it may
    // change, not a constant string.
    std::string t = (fs::temp_directory_path() / "kelo-settings-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads in binary mode so that line endings are compared as they are on disk. A file that can't be
// opened gives an empty string.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream closes on return, so the text is in the file before
// the next call opens it.
void put(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Shared by the tests without a lock. That holds while a single thread logs; the concurrent test
// uses a sink of its own for this reason.
std::vector<std::string> lines;
const zs::LineSink sink = [](const std::string& l) { lines.push_back(l); };

TEST(SettingsStore, SaveIntoAMissingFileReadsBackTheSameSettings) {
  TempDir dir;
  const fs::path file = dir.path() / "kelo.toml";
  zs::SettingsEdit e;
  e.msaa = 4;
  e.scale = 1.5f;
  e.scale_filter = "nearest";
  e.filter = "n64";
  e.widescreen = "21:9";
  e.fps = "144";
  // 0.85 has no exact binary form, so the comparison further down also checks that a float
  // survives the trip through text unchanged.
  e.volume = 0.85f;
  e.vsync = true;
  e.infinite_lod = true;
  e.show_fps = true;
  e.display_mode = "borderless";
  e.fill_screen = zs::KeyEdit<bool>::set(false);
  e.texture_pack = zs::KeyEdit<std::string>::set("Pack A");
  e.fullscreen_resolution = zs::KeyEdit<std::string>::set("2560x1440@144");
  e.pause_in_background = false;
  e.drift = true;
  e.brightness = 0.75f;
  e.split_enabled = true;
  e.p2_input = "keyboard";
  e.collisions = true;
  e.layout = "left_right";
  // The overlay's settings are nested in the edit, but load as flat fields of Settings, as the
  // list of wanted values shows.
  zs::PerfEdit perf;
  perf.frametime = perf.lows = perf.gpu = true;
  perf.corner = zephlyn::PerfCorner::BottomLeft;
  perf.pos = std::pair(0.25f, 0.5f);
  e.perf = perf;
  // The value of START holds spaces and a slash and must come back as one string.
  e.keyboard = zs::BindingMap{{"A", "KeyX"}, {"START", "Enter / Space"}};
  e.ble_enabled = true;
  lines.clear();
  ASSERT_TRUE(zs::save_at(file, e, false, sink));
  EXPECT_EQ(lines, std::vector<std::string>{"[config] saved " + file.string()});
  // The new text goes through a sibling file with the suffix .new, which must be gone once it has
  // been renamed over the real one.
  EXPECT_FALSE(fs::exists(dir.path() / "kelo.toml.new"));

  // Starts from the defaults, so a setting that the edit did not touch must also load as its
  // default.
  zs::Settings want;
  want.msaa = 4;
  want.scale = 1.5f;
  want.scale_filter = "nearest";
  want.filter = "n64";
  want.widescreen = "21:9";
  want.fps = "144";
  want.volume = 0.85f;
  want.vsync = true;
  want.infinite_lod = true;
  want.show_fps = true;
  want.display_mode = "borderless";
  want.fill_screen = false;
  want.texture_pack = "Pack A";
  want.fullscreen_resolution = "2560x1440@144";
  want.pause_in_background = false;
  want.drift = true;
  want.brightness = 0.75f;
  want.split_enabled = true;
  want.p2_input = "keyboard";
  want.collisions = true;
  want.layout = "left_right";
  want.frametime = true;
  want.lows = true;
  want.gpu = true;
  want.corner = zephlyn::PerfCorner::BottomLeft;
  want.pos = std::pair(0.25f, 0.5f);
  want.keyboard = {{"A", "KeyX"}, {"START", "Enter / Space"}};
  want.ble_enabled = true;
  lines.clear();
  EXPECT_EQ(zs::load_settings_from(file, sink), want);
  // A file written by the save must load without a single warning.
  EXPECT_TRUE(lines.empty());
}

TEST(SettingsStore, ASaveChangesOnlyWhatChanged) {
  TempDir dir;
  const fs::path file = dir.path() / "kelo.toml";
  // KELO_SOURCE_DIR comes from the build. The save works on a copy, so the fixture stays as it is
  // for the next run.
  const fs::path fixture = fs::path(KELO_SOURCE_DIR) / "tests/zephlyn_settings/fixtures/unknown_keys.toml";
  fs::copy_file(fixture, file);
  const std::string before = bytes_of(fixture);

  zs::SettingsEdit e;
  e.msaa = 8;
  e.drift = true;
  e.keyboard = zs::BindingMap{{"A", "KeyX"}};
  lines.clear();
  ASSERT_TRUE(zs::save_at(file, e, false, sink));
  EXPECT_EQ(lines, std::vector<std::string>{"[config] saved " + file.string()});
  // The comments, the unknown keys and tables, the order and the forms stay; the binding table loses
  // the row the map lacks; the new table goes at the end.
  std::string want = before;
  // Makes the same change to the expected text by hand. It replaces the first match, so the text
  // given must be long enough to hit the right place. The ASSERT leaves just this lambda, before
  // replace would throw on a position of npos.
  auto change = [&](std::string_view from, std::string_view to) {
    const std::size_t at = want.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    want.replace(at, from.size(), to);
  };
  change("msaa = 4", "msaa = 8");
  change("A = \"Space\"\nL = \"KeyQ\"\n", "A = \"KeyX\"\n");
  // A new table is set off from what stands before it by one blank line.
  want += "\n[oled]\ndrift = true\n";
  EXPECT_EQ(bytes_of(file), want);

  // A single-key editor's write is made over the file in the same way.
  {
    // The lock is held from the read to the write, so that no other holder can change the file in
    // between and have its change overwritten.
    auto lock = zs::lock_file();
    auto doc = zs::read_document_at(file);
    ASSERT_TRUE(doc);
    // The get returns null for a missing key; the fixture has a [graphics] table, which makes the
    // chained call valid.
    doc->get("graphics")->as_table()->insert_or_assign("gamma", 1.8);
    lines.clear();
    ASSERT_TRUE(zs::write_file_at(file, *doc, sink));
  }
  EXPECT_EQ(lines, std::vector<std::string>{"[config] saved " + file.string()});
  // The expected text still carries the first save's changes, so this also shows that the second
  // write kept them.
  change("gamma = 2.2", "gamma = 1.8");
  EXPECT_EQ(bytes_of(file), want);
}

TEST(SettingsStore, ResetsThatEmptyATableAreMadeInPlace) {
  // A table the save leaves empty goes from the text with its header, [input] with its last
  // sub-table; what is left keeps its comments and layout, and no table is added for nothing.
  zs::SettingsEdit reset_pads;
  // A map that is set but empty asks for the whole binding table to go. A field left unset means
  // the table is not touched.
  reset_pads.gamepad = zs::BindingMap{};
  zs::SettingsEdit reset_keys;
  reset_keys.keyboard = zs::BindingMap{};
  zs::SettingsEdit ble_off;
  // Off is the default, and a setting at its default is taken out of the file, not written as
  // false.
  ble_off.ble_enabled = false;
  zs::SettingsEdit defaults;
  defaults.pause_in_background = true;
  // 1 is the default of msaa. In the dotted case below, graphics.msaa = 0x8 therefore loses its
  // line, as does the ui key, while [oled] stays.
  defaults.msaa = 1;
  zs::SettingsEdit drift;
  drift.drift = true;
  // Already the default, so a file without [graphics] must not gain that table for it; drift is
  // the one key added.
  drift.vsync = false;
  struct Case {
    const char* name;
    std::string before;
    // A reference, so the edits above have to outlive the table of cases.
    const zs::SettingsEdit& edit;
    std::string after;
  };
  const Case cases[] = {
      {"gamepad reset",
       "# My settings\n[graphics] # tuned\nmsaa = 8 # fine here\n\n[input.gamepad] # swapped\nA = \"b\"\nB = \"a\"\n",
       reset_pads, "# My settings\n[graphics] # tuned\nmsaa = 8 # fine here\n\n"},
      {"Switch 2 off", "# pads\n[graphics]\nmsaa = 4\n\n[input.ble] # the new pads\nenabled = true\n", ble_off,
       "# pads\n[graphics]\nmsaa = 4\n\n"},
      {"Switch 2 off in a dotted key", "[input]\nble.enabled = true # on\n# the end\n", ble_off, "# the end\n"},
      {"a file of keyboard bindings only", "# keys\n[input.keyboard]\nA = \"KeyX\"\n", reset_keys, "# keys\n"},
      {"[input] with keys of its own stays", "[input] # mine\nsettings_key = \"F9\"\n[input.keyboard]\nA = \"KeyX\"\n",
       reset_keys, "[input] # mine\nsettings_key = \"F9\"\n"},
      {"dotted keys back at their defaults",
       "# dotted\nui.pause_in_background = false\ngraphics.msaa = 0x8\n[oled]\ndrift = true\n", defaults,
       "# dotted\n[oled]\ndrift = true\n"},
      {"no [graphics] for a file without one", "# only ui\n[ui]\npause_in_background = false\n", drift,
       "# only ui\n[ui]\npause_in_background = false\n\n[oled]\ndrift = true\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps one case's file out of the next.
    TempDir dir;
    const fs::path file = dir.path() / "kelo.toml";
    put(file, c.before);
    lines.clear();
    ASSERT_TRUE(zs::save_at(file, c.edit, false, sink));
    EXPECT_EQ(lines, std::vector<std::string>{"[config] saved " + file.string()});
    EXPECT_EQ(bytes_of(file), c.after);
  }
}

TEST(SettingsStore, AFileThatCannotBeEditedInPlaceIsWrittenWholeAndSaysSo) {
  TempDir dir;
  const fs::path file = dir.path() / "kelo.toml";
  // The graphics keys are dotted keys of the top level: a new one has no place of its own.
  put(file, "# mine\ngraphics.msaa = 8\n[ui]\npause_in_background = false\n");
  zs::SettingsEdit e;
  e.vsync = true;
  lines.clear();
  // Losing the layout still counts as a successful save. The log tells of it first, then reports
  // the save as usual.
  ASSERT_TRUE(zs::save_at(file, e, false, sink));
  EXPECT_EQ(lines, (std::vector<std::string>{"[config] kelo.toml can't be edited in place (vsync is added to graphics, "
                                             "which is made of dotted keys); writing the whole file, without its "
                                             "comments and layout",
                                             "[config] saved " + file.string()}));
  // The dotted key has become a [graphics] header with the new key under it, and the "# mine"
  // comment is gone. Both values from the old file survive.
  EXPECT_EQ(bytes_of(file), "[graphics]\nmsaa = 8\nvsync = true\n\n[ui]\npause_in_background = false\n");
}

TEST(SettingsStore, ASettingsFileThatIsALinkIsWrittenThrough) {
  TempDir dir;
  const fs::path file = dir.path() / "kelo.toml";
  const fs::path target = dir.path() / "dotfiles" / "kelo.toml";
  fs::create_directories(target.parent_path());
  put(target, "# mine\n[graphics]\nmsaa = 4\n");
  // The link's text is relative, so it is resolved from the folder of the link and not from the
  // working directory.
  fs::create_symlink("dotfiles/kelo.toml", file);
  zs::SettingsEdit e;
  e.msaa = 8;
  lines.clear();
  ASSERT_TRUE(zs::save_at(file, e, false, sink));
  EXPECT_EQ(lines, std::vector<std::string>{"[config] saved " + file.string()});
  // Renaming a new file over this path would have replaced the link itself, so the write has to
  // land on the target.
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(bytes_of(target), "# mine\n[graphics]\nmsaa = 8\n");

  // A link to nothing is refused with a text that names its target, and left as it is.
  fs::remove(target);
  auto r = zs::save_at(file, e, false, sink);
  ASSERT_FALSE(r);
  // The message gives the target as a full path, though the link stores a relative one.
  EXPECT_EQ(r.error(),
            "writing kelo.toml: " + file.native() + ": a link to " + target.native() + ", which does not exist");
  EXPECT_TRUE(fs::is_symlink(file));
  // The refused save must not create the target either.
  EXPECT_FALSE(fs::exists(target));
}

TEST(SettingsStore, AFileThatCannotBeTakenIsNeverOverwritten) {
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  } cases[] = {
      {"graphics holds a number", "graphics = 7\n# keep me\n[ui]\nsettings_hint_shown = true\n",
       "[graphics] is not a table in kelo.toml; not saved"},
      {"ui holds text", "ui = 'x'\n", "[ui] is not a table in kelo.toml; not saved"},
      {"not UTF-8", "[graphics]\nmsaa = 4 # \xff\n",
       "can't read kelo.toml (stream did not contain valid UTF-8); not overwriting it"},
  };
  zs::SettingsEdit e;
  e.pause_in_background = false;  // only [ui] is edited
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "kelo.toml";
    put(file, c.content);
    lines.clear();
    // The first case is refused although the edit is for [ui] alone: a [graphics] that is not a
    // table makes the whole file one that the save will not write over.
    auto r = zs::save_at(file, e, false, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(bytes_of(file), c.content);
    // The refusal travels in the returned error. Nothing goes to the log, and above all no saved
    // line.
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "kelo.toml.new"));
  }

  TempDir dir;
  const fs::path file = dir.path() / "kelo.toml";
  put(file, "[graphics\n");
  auto r = zs::save_at(file, e, false, sink);
  ASSERT_FALSE(r);
  // The middle of the message is the parser's own text, so only the wording around it is pinned.
  EXPECT_TRUE(r.error().starts_with("kelo.toml is malformed (")) << r.error();
  EXPECT_TRUE(r.error().ends_with("); not overwriting it")) << r.error();
  EXPECT_EQ(bytes_of(file), "[graphics\n");
}

TEST(SettingsStore, AFifoOrAHugeFileIsRefusedUnreadAndNeverOverwritten) {
  struct Case {
    const char* name;
    // A function and not a string, because a FIFO has no content that put could write.
    std::function<void(const fs::path&)> make;
    std::string reason;
  } cases[] = {
      {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file (a FIFO)"},
      {"17 MiB",
       [](const fs::path& f) {
         // resize_file needs an existing file, hence the empty put first. 17 << 20 is 17825792
         // bytes, one MiB over the limit of 16777216, and the added part reads as zeros.
         put(f, "");
         fs::resize_file(f, 17u << 20);
       },
       "too large (17825792 bytes; the limit is 16777216)"},
  };
  zs::SettingsEdit e;
  e.msaa = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "kelo.toml";
    c.make(file);
    lines.clear();
    // A plain blocking open of a FIFO waits for a writer. If the type were not checked in time,
    // this call would hang instead of returning an error.
    auto r = zs::save_at(file, e, false, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "can't read kelo.toml (" + c.reason + "); not overwriting it");
    // The same obstacle that makes a save refuse lets a load go on with the defaults, with one log
    // line to say so.
    EXPECT_EQ(zs::load_settings_from(file, sink), zs::Settings{});
    EXPECT_EQ(lines, std::vector<std::string>{"[config] can't read kelo.toml (" + c.reason + "); using defaults"});
    // The first letter of the case's name picks the expected type: F for the FIFO, a regular file
    // otherwise. A FIFO that had been replaced by a saved file would show up here.
    EXPECT_EQ(fs::status(file).type(), c.name[0] == 'F' ? fs::file_type::fifo : fs::file_type::regular);
  }
}

// File operations whose rename, write or read fails, as a full disk or a lost permission would.
struct FailingOps : kelo_sys::FileOps {
  // Errno values, where 0 means the call works. The overrides return them negated, which is how
  // FileOps reports an error: EACCES comes back as -EACCES.
  int fail_rename = 0, fail_write = 0, fail_read = 0;
  bool read_only = false;  // every change of a folder fails, as on a read-only file system
  // Opening an existing file to read it still works on a read-only system, so just the flags that
  // write or create are turned away.
  int open(const char* path, int flags, mode_t mode) override {
    if (read_only && (flags & (O_WRONLY | O_RDWR | O_CREAT))) return -EROFS;
    return kelo_sys::FileOps::open(path, flags, mode);
  }
  int unlink(const char* path) override { return read_only ? -EROFS : kelo_sys::FileOps::unlink(path); }
  int rename(const char* from, const char* to) override {
    // Read-only wins over fail_rename, so a test that sets both sees EROFS.
    if (read_only) return -EROFS;
    return fail_rename ? -fail_rename : kelo_sys::FileOps::rename(from, to);
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    return fail_write ? -fail_write : kelo_sys::FileOps::write(fd, buf, n);
  }
  ssize_t read(int fd, void* buf, size_t n) override {
    return fail_read ? -fail_read : kelo_sys::FileOps::read(fd, buf, n);
  }
};

TEST(SettingsStore, AFailedWriteSaysSoAndKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir.path() / "kelo.toml";
  const std::string old = "[graphics]\nmsaa = 4\n";
  put(file, old);
  zs::SettingsEdit e;
  e.msaa = 8;
  FailingOps ops;
  // The temporary file is written in full here and the last step fails, so the old file has to be
  // intact at the moment of the rename.
  ops.fail_rename = EACCES;
  lines.clear();
  auto r = zs::save_at(file, e, false, sink, ops);
  ASSERT_FALSE(r);
  // Asks the same helper that names temporary files, so the expected messages do not depend on how
  // the name is built.
  const std::string tmp = kelo_sys::files::temp_path(file, ".new").native();
  EXPECT_EQ(r.error(),
            "writing kelo.toml: renaming " + tmp + " to " + file.native() + ": " + kelo_sys::os_error_text(EACCES));
  EXPECT_EQ(bytes_of(file), old);
  EXPECT_TRUE(lines.empty()) << "no saved line after a failure";

  // A fresh object clears the earlier failure; otherwise two failures would be set at once.
  ops = FailingOps{};
  ops.fail_write = ENOSPC;
  r = zs::save_at(file, e, false, sink, ops);
  ASSERT_FALSE(r);
  // The write fails before there is anything to rename, so the message names the temporary file
  // alone.
  EXPECT_EQ(r.error(), "writing kelo.toml: writing " + tmp + ": " + kelo_sys::os_error_text(ENOSPC));
  EXPECT_EQ(bytes_of(file), old);

  ops = FailingOps{};
  // A save reads the file first in order to keep what it does not know. If that read fails, going
  // on would drop those keys, so the save stops with the "can't read" wording.
  ops.fail_read = EIO;
  r = zs::save_at(file, e, false, sink, ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "can't read kelo.toml (" + kelo_sys::os_error_text(EIO) + "); not overwriting it");
  EXPECT_EQ(bytes_of(file), old);

  // The loader reports the same failure and goes on with the defaults.
  lines.clear();
  EXPECT_EQ(zs::load_settings_from(file, sink, ops), zs::Settings{});
  EXPECT_EQ(lines, std::vector<std::string>{"[config] can't read kelo.toml (" + kelo_sys::os_error_text(EIO) +
                                            "); using defaults"});

  // A later save with working files succeeds over what is left behind.
  ASSERT_TRUE(zs::save_at(file, e, false, [](const std::string&) {}));
  // Without the failing operations the real ones are used, and a temporary file left by an earlier
  // failure does not get in the way.
  EXPECT_EQ(bytes_of(file), "[graphics]\nmsaa = 8\n");
}

TEST(SettingsStore, AReadOnlyFolderSaysSoOnce) {
  TempDir dir;
  const fs::path file = dir.path() / "kelo.toml";
  put(file, "[graphics]\nmsaa = 4\n");
  zs::SettingsEdit e;
  e.msaa = 8;
  FailingOps ops;
  // The old text can still be read, so the save gets as far as its first change to the folder.
  ops.read_only = true;
  lines.clear();
  auto r = zs::save_at(file, e, false, sink, ops);
  ASSERT_FALSE(r);
  // The error names the folder and not the temporary file, since no file in that folder could be
  // written.
  EXPECT_EQ(r.error(), "the folder " + dir.path().native() + " is read-only; the settings were not saved");
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(bytes_of(file), "[graphics]\nmsaa = 4\n");
}

TEST(SettingsStore, MissingFileLoadsSilently) {
  TempDir dir;
  lines.clear();
  // No file yet is a normal state, unlike one that can't be read: defaults and no log line.
  EXPECT_EQ(zs::load_settings_from(dir.path() / "kelo.toml", sink), zs::Settings{});
  EXPECT_TRUE(lines.empty());
  // A missing file reads as an empty document and not as an error, which gives a first save
  // something to build on.
  auto doc = zs::read_document_at(dir.path() / "kelo.toml");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->empty());
}

// Two threads save 200 times each, a third edits single keys under the file lock, while a reader
// checks every version of the file: it always parses, and no thread's last value ever goes back.
TEST(SettingsStore, ConcurrentSavesNeverCorruptOrLoseKeys) {
  TempDir dir;
  const fs::path file = dir.path() / "kelo.toml";
  // No thread writes this key, so a version of the file without it was cut short or built from the
  // wrong text.
  put(file, "[keep]\nme = true\n");
  constexpr int N = 200;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, regressions{0}, reads{0};
  // Used by several threads at once, so it must not touch the shared vector of lines.
  const zs::LineSink quiet = [](const std::string&) {};

  auto saver = [&](int which) {
    for (int i = 0; i < N; ++i) {
      zs::SettingsEdit e;
      // Counting from 1000 keeps the numbers at four digits, so comparing strings is comparing
      // numbers: "a1009" is less than "a1010", whereas "a9" would be greater than "a10". The two
      // savers write different keys of one table, so a save made from an old copy would bring back
      // the other's earlier value.
      if (which == 0) e.p2_input = "a" + std::to_string(1000 + i);
      else e.layout = "b" + std::to_string(1000 + i);
      auto r = zs::save_at(file, e, false, quiet);
      if (!r) ADD_FAILURE() << r.error();
    }
  };
  auto single_keys = [&] {
    for (int i = 0; i < N; ++i) {
      // Held until the end of this pass, so the read, the change and the write count as one step
      // against the other writers. Without it, a save that landed after the read would be undone
      // by the write.
      auto guard = zs::lock_file();
      auto doc = zs::read_document_at(file);
      if (!doc) {
        ADD_FAILURE() << doc.error();
        return;
      }
      // Puts a new empty [rom] table in place of the old one. The call returns an iterator to the
      // stored node, and the path must be set through that and not in the temporary.
      auto rom = doc->insert_or_assign("rom", toml::table{}).first->second.as_table();
      rom->insert_or_assign("path", "c" + std::to_string(1000 + i));
      if (auto w = zs::write_file_at(file, *doc, quiet); !w) ADD_FAILURE() << w.error();
    }
  };
  auto reader = [&] {
    std::string last[3];
    while (!done.load()) {
      // Reads without the lock, as another program would, so what the path names must be a
      // complete file at each moment.
      std::string text = bytes_of(file);
      ++reads;
      try {
        toml::table t = toml::parse(text);
        // Tests that the value is there, not that it is true. An empty text parses to an empty
        // document, so it is counted here and not as a parse error.
        if (!t["keep"]["me"].value<bool>()) ++bad_reads;
        const std::optional<std::string> now[3] = {t["splitscreen"]["p2_input"].value<std::string>(),
                                                   t["splitscreen"]["layout"].value<std::string>(),
                                                   t["rom"]["path"].value<std::string>()};
        for (int k = 0; k < 3; ++k) {
          // A key may be absent until it has been seen once. After that, a missing or smaller
          // value means that an older version came back.
          if (!last[k].empty() && (!now[k] || *now[k] < last[k])) ++regressions;
          if (now[k]) last[k] = *now[k];
        }
      } catch (const toml::parse_error&) {
        ++bad_reads;
      }
    }
  };
  std::thread r(reader);
  std::thread a(saver, 0), b(saver, 1), c(single_keys);
  a.join();
  b.join();
  c.join();
  // Set after the writers have been joined, so the reader runs alongside them to the end.
  done = true;
  r.join();
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(regressions.load(), 0);
  // With no reads at all, the two zero counts above would prove nothing.
  EXPECT_GT(reads.load(), 0);
  toml::table t = toml::parse_file(file.string());
  // The last pass has i = 199, hence 1199 for the three writers.
  EXPECT_EQ(t["splitscreen"]["p2_input"].value<std::string>(), "a1199");
  EXPECT_EQ(t["splitscreen"]["layout"].value<std::string>(), "b1199");
  EXPECT_EQ(t["rom"]["path"].value<std::string>(), "c1199");
  EXPECT_EQ(t["keep"]["me"].value<bool>(), true);
  EXPECT_FALSE(fs::exists(dir.path() / "kelo.toml.new"));
}

}  // namespace
