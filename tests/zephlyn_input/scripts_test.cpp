// Scripts and recordings at run time, checked at the controller ports.
#include "zephlyn/input/scripts.h"
#include "kelo_base/panic.h"
#include "kelo_platform/cont.h"
#include "kelo_platform/pad_port.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/input/publish.h"
#include "zephlyn_sys/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zephlyn::input;
namespace fs = std::filesystem;

namespace {

// Gives the path back so that a call can stand inside another expression. The temporary stream
// closes at the end of its statement, so the file is complete on return.
fs::path write(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quote(std::string s) {  // a regex matching the text literally
  std::string out;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Puts the ports, the poll counter and the scripted states back to zero, so that a second run in
// the same process is not affected by presses or releases left over from the first.
void reset_ports() {
  for (auto& p : kelo_platform::PAD_PORTS) {
    p.held = 0;
    p.latch = 0;
    p.release = 0;
    p.stamp = 0;
    p.delivered = 0;
  }
  kelo_platform::PAD_POLL_COUNTER = 0;
  std::lock_guard lock(registry_lock());
  registry().script1 = {};
  registry().script2 = {};
}

// Runs retraces 0..n-1 with one controller read per retrace; gives each read's word.
std::vector<uint32_t> run(uint64_t n) {
  std::vector<uint32_t> words;
  for (uint64_t r = 0; r < n; ++r) {
    // The retrace comes before the read, so a step at retrace r is already visible in word r.
    on_retrace(r);
    kelo_platform::cont::OSContPad pads[4] = {};
    osContGetReadData(pads);
    words.push_back(PadState{pads[0].button, pads[0].stick_x, pads[0].stick_y}.word());
  }
  return words;
}

}  // namespace

TEST(Scripts, MalformedLinesStopTheRunWithCodeTwo) {
  // Installed in the parent so that the child processes of the exit tests have it too.
  kelo::install_terminate_handler();
  const zephlyn_test::TempDir tmp;
  const fs::path dir = tmp.path();
  // The text with a zero byte is given its length, 8, because a view made from the bare literal
  // would end at that byte. The byte order mark is a separate literal because a hex escape takes
  // in any hex digits that follow it, here the 100.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"100 A\n90\n", "line 2: retrace 90 goes backwards"},
      {"100 jump\n", "line 1: unknown token `JUMP`"},
      {"# x\n100 STICK\n", "line 2: stick needs X,Y"},
      {"100 STICK 10\n", "line 1: bad stick `10`"},
      {"100 STICK 200,0\n", "line 1: bad stick `200,0`"},
      {"A 100\n", "line 1: bad retrace `A`"},
      // Invisible characters are shown escaped.
      {"\xEF\xBB\xBF"
       "100 A\n",
       "line 1: bad retrace `\\xef\\xbb\\xbf100`"},
      {std::string_view("100 A\0B\n", 8), "line 1: unknown token `A\\x00B`"},
      {"100 STICK 1,\x7f\n", "line 1: bad stick `1,\\x7f`"},
      {"100 \xC3\xA9\xFF\n", "line 1: unknown token `\xC3\xA9\\xff`"},
      // So are bidirectional isolates, and a backslash is doubled: a token that only looks escaped stays
      // apart from one that is.
      {"100 A\\u{7f}\xE2\x81\xA6\n", "line 1: unknown token `A\\\\U{7F}\\xe2\\x81\\xa6`"},
  };
  int i = 0;
  for (const auto& [text, cause] : cases) {
    // A fresh file name for each case keeps the path in the expected message distinct.
    const fs::path p = write(dir / fmt::format("bad{}.txt", i++), text);
    const std::string line = fmt::format("error: KELO_INPUT_SCRIPT {}: {}", p.string(), cause);
    // An exception leaving a noexcept lambda goes to std::terminate, and so to the handler
    // installed above, instead of being caught by GoogleTest.
    EXPECT_EXIT(([&]() noexcept {
                  parse_script("KELO_INPUT_SCRIPT", p);
                  // Reached only if the parser returns. The extra text and exit code 0 would then
                  // both fail the check, whose pattern is anchored at both ends and so allows only
                  // the one error line.
                  std::fputs("game starts\n", stderr);
                  std::_Exit(0);
                }()),
                ::testing::ExitedWithCode(SCRIPT_EXIT_CODE), "^" + quote(line) + "\n$");
  }
}

TEST(Scripts, SetupStopsBeforeTheGameOnABadOrMissingScript) {
  const zephlyn_test::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path bad = write(dir / "p2.txt", "10 A\n20 hop\n");
  EXPECT_EXIT(([&]() noexcept {
                // The variables are set in the child process, so the parent's environment and the
                // later cases stay untouched. Player one's script is valid here, which shows that
                // the second script alone is enough to stop the setup.
                setenv("KELO_INPUT_SCRIPT", write(dir / "p1.txt", "10 A\n").c_str(), 1);
                setenv("KELO_INPUT_SCRIPT_P2", bad.c_str(), 1);
                setup_scripts();
                std::_Exit(0);
              }()),
              ::testing::ExitedWithCode(2),
              quote(fmt::format("error: KELO_INPUT_SCRIPT_P2 {}: line 2: unknown token `HOP`", bad.string())));
  EXPECT_EXIT(([&]() noexcept {
                setenv("KELO_INPUT_SCRIPT", dir.c_str(), 1);  // a folder reads as an error, not as 0 steps
                setup_scripts();
                std::_Exit(0);
              }()),
              ::testing::ExitedWithCode(2),
              "^" + quote(fmt::format("error: KELO_INPUT_SCRIPT {}: not a regular file (a folder)", dir.string())));
  // A FIFO is refused before a read would wait for a writer; a huge file before it is read.
  const fs::path fifo = dir / "fifo";
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = write(dir / "huge.txt", "");
  // Grows the empty file to one byte over the limit without writing that much data, which tests
  // the boundary cheaply.
  fs::resize_file(huge, SCRIPT_READ_LIMIT + 1);
  const std::pair<fs::path, std::string> refused[] = {
      {fifo, "not a regular file (a FIFO)"},
      {huge, fmt::format("too large ({} bytes; the limit is {})", SCRIPT_READ_LIMIT + 1, SCRIPT_READ_LIMIT)},
  };
  for (const auto& [path, reason] : refused) {
    EXPECT_EXIT(([&]() noexcept {
                  setenv("KELO_INPUT_SCRIPT", path.c_str(), 1);
                  setup_scripts();
                  std::_Exit(0);
                }()),
                ::testing::ExitedWithCode(2),
                "^" + quote(fmt::format("error: KELO_INPUT_SCRIPT {}: {}", path.string(), reason)));
  }
  const fs::path missing = dir / "none.txt";
  // A path that does not exist is an error as well, reported with the system's own text, so a
  // mistyped name can't start a run without its script.
  EXPECT_EXIT(([&]() noexcept {
                setenv("KELO_INPUT_SCRIPT", missing.c_str(), 1);
                setup_scripts();
                std::_Exit(0);
              }()),
              ::testing::ExitedWithCode(2),
              "^" + quote(fmt::format("error: KELO_INPUT_SCRIPT {}: No such file or directory", missing.string())));
}

TEST(Scripts, ARecordingIntoAScriptIsRefusedBeforeAnythingIsWritten) {
  const zephlyn_test::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path script = write(dir / "p1.txt", "10 A\n20\n");
  const fs::path p2 = write(dir / "p2.txt", "5 B\n");
  // Creating a symlink fails if the name is already taken, so any old link goes first.
  fs::remove(dir / "link.txt");
  fs::create_symlink(p2, dir / "link.txt");
  // Each case gives the recording path, then the variable and the script path that the message
  // must name. In the link case the message shows the path as given for the recording but the real
  // path of the script, so the comparison must be by file and not by text.
  const struct {
    fs::path record;
    std::string var, script;
  } cases[] = {
      {script, "KELO_INPUT_SCRIPT", script.string()},
      {dir / "link.txt", "KELO_INPUT_SCRIPT_P2", p2.string()},  // the same file through a link
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(([&]() noexcept {
                  setenv("KELO_INPUT_SCRIPT", script.c_str(), 1);
                  setenv("KELO_INPUT_SCRIPT_P2", p2.c_str(), 1);
                  setenv("KELO_RECORD_INPUT", c.record.c_str(), 1);
                  setup_scripts();
                  std::_Exit(0);
                }()),
                ::testing::ExitedWithCode(2),
                quote(fmt::format("error: KELO_RECORD_INPUT {} is the same file as {} {}; it would overwrite the "
                                  "script\n",
                                  c.record.string(), c.var, c.script)));
  }
  // The children work on the same files on disk, so the parent can see here whether a refused
  // recording cut short or changed a script.
  EXPECT_EQ(slurp(script), "10 A\n20\n");
  EXPECT_EQ(slurp(p2), "5 B\n");
}

TEST(Scripts, ARecordingThatCannotBeWrittenSaysSoOnce) {
  set_key_overrides({});
  testing::internal::CaptureStderr();
  // On Linux this device opens normally but each write to it fails with "no space left", so the
  // start succeeds and the error comes later.
  ASSERT_TRUE(start_recording("/dev/full"));
  for (uint64_t r = 1; r <= 4; ++r) {
    // Odd retraces press A and even ones release it, so the state differs on each of the four
    // retraces and there is always something new to record.
    record_published(PadState{static_cast<uint16_t>(r & 1 ? BTN_A : 0), 0, 0});
    on_retrace(r);
  }
  stop_recording();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "[record] can't write /dev/full: No space left on device; the recording is incomplete\n";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  // Searching on from just after the first match must find nothing, although more changes followed
  // the failed write.
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "told once: " << err;
}

TEST(Scripts, StepsReachThePort) {
  set_key_overrides({});
  // The second line is a step with no buttons at 120, so A is down for reads 100 to 119, exactly
  // 20 of them.
  install_script(0, *parse_script_text("100 A\n+20\n"));
  testing::internal::CaptureStderr();
  const std::vector<uint32_t> words = run(130);
  const std::string err = testing::internal::GetCapturedStderr();
  for (uint64_t r = 0; r < 130; ++r) EXPECT_EQ(words[r], r >= 100 && r < 120 ? BTN_A : 0u) << r;
  // The step is also logged when it takes effect; 0x8000 is the bit of A.
  EXPECT_NE(err.find("[script] retrace 100: buttons 0x8000 stick 0,0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[script] retrace 120: buttons 0x0000 stick 0,0\n"), std::string::npos) << err;
}

TEST(Scripts, RecordingOfAScriptedRunReplaysTheSameWords) {
  set_key_overrides({});
  const zephlyn_test::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path rec = dir / "rec.txt";
  // Short presses, a release and re-press on adjacent retraces, stick moves, equal retraces.
  install_script(0, *parse_script_text("5 A\n6\n7 A B stick 12,-7\n7 A\n9\n10 A\n+1 Z stick -128,127\n"
                                       "40 START\n40 CU\n41 CU dl\n60\n"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_recording(rec));
  const std::vector<uint32_t> first = run(80);
  // Recording ends before the file is read back, so the text is compared in its finished form.
  stop_recording();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(fmt::format("[record] input \u2192 {}\n", rec.string())), std::string::npos);
  const std::string text = slurp(rec);
  // The recording holds what was in force at each retrace, not the script's own lines. Of two
  // steps on one retrace only the last remains, so 7 keeps just A and 40 just CU, and the relative
  // +1 after 10 is written as 11.
  EXPECT_EQ(text, "5 A\n6\n7 A\n9\n10 A\n11 Z stick -128,127\n40 CU\n41 CU DL\n60\n");

  // The replay must start from the same port state and poll count as the first run, or leftovers
  // could change its first words.
  reset_ports();
  install_script(0, *parse_script_text(text));
  testing::internal::CaptureStderr();
  const std::vector<uint32_t> second = run(80);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, second);
  // Guards against an empty success: two runs that were zero throughout would also be equal.
  EXPECT_NE(std::count(first.begin(), first.end(), 0u), static_cast<long>(first.size()));
}

TEST(Scripts, RecordingShowsTheMenuAsReleased) {
  set_key_overrides({});
  const zephlyn_test::TempDir tmp;
  const fs::path rec = tmp / "menu.txt";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_recording(rec));
  run(10);  // nothing before the first non-empty state
  // The key event publishes A, which the next retrace, 50, writes as the first line.
  key_event(*parse_key("Space"), true);
  on_retrace(50);
  zephlyn::MENU_OPEN = true;
  // This key event publishes again with the menu open, so the ports drop to zero and 55 is
  // recorded as a bare line. The D key is still remembered as held.
  key_event(*parse_key("KeyD"), true);
  on_retrace(55);
  zephlyn::MENU_OPEN = false;
  // Passing true lets held input straight back in: Space and D are both down, so 58 shows A
  // together with the stick at 80,0.
  resume_game_input(true);
  on_retrace(58);
  release_all();
  on_retrace(60);
  // Nothing changed since 60, so no line is written for 61.
  on_retrace(61);
  stop_recording();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(rec), "50 A\n55\n58 A stick 80,0\n60\n");
}

TEST(Scripts, UncreatableRecordingIsReportedAndSkipped) {
  const zephlyn_test::TempDir tmp;
  // Two folder levels are missing, and starting a recording does not create them, so the open
  // fails.
  const fs::path p = tmp / "no" / "such" / "rec.txt";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(start_recording(p));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fmt::format("[record] can't create {}: No such file or directory\n", p.string()));
  on_retrace(1);  // no writer: nothing happens
}
