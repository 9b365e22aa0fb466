/*
 * Tests how the program reports its own end: crash log entries, the stderr report line, the
 * message box and the opening of the report's folder. The LibTest fixture points the data folder
 * at a temporary one, makes the run non-interactive and puts in a message box that only records.
 * Cases that end the process run as death tests, whose child hands back an exit code, its stderr
 * and files on disk, but no changes to globals. Code that returns, such as panic_hook and
 * report_stop, is called directly with stderr captured. Environment variables choose most of the
 * behaviour, so they are set before the call under test.
 */
#include "zephlyn/lib.h"

#include "failing_ops.h"
#include "support/wait.h"
#include "temp_dir.h"
#include "zephlyn/env.h"
#include "zephlyn/message_box.h"
#include "zephlyn/sys/sys.h"

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zephlyn {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using zephlyn_test::listing;
using zephlyn_test::TempDir;

// A file that cannot be opened gives an empty string, so a log that was never written shows up as
// a failed match in the calling test.
std::string read(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void make_non_interactive() { setenv("KELO_NO_DIALOGS", "1", 1); }
// All four must go, because the presence of one is enough to keep the box away; the shell that
// started the tests may have set some of them.
void make_interactive() {
  for (const char* n : {"KELO_HEADLESS", "KELO_MAX_RETRACES", "KELO_INPUT_SCRIPT", "KELO_NO_DIALOGS"}) unsetenv(n);
}

// A message-box backend that never draws: it records what it was asked and gives a chosen answer.
struct BoxLog {
  int calls = 0;
  MessageBoxKind kind{};
  std::string title, text;
  // No is the default, so a crash dialog opens a folder only in a test that asks for Yes.
  MessageBoxAnswer answer = MessageBoxAnswer::No;
};
// Belongs to one process: a box shown in a death test's child raises the child's count, and the
// parent sees it only through the stderr line that recording_box prints.
BoxLog g_box;
MessageBoxAnswer recording_box(MessageBoxKind kind, std::string_view title, std::string_view text) {
  ++g_box.calls;
  g_box.kind = kind;
  // Title and text are copied into strings, since the views need not outlive this call.
  g_box.title = title;
  g_box.text = text;
  // Visible in a death test's stderr.
  std::fprintf(stderr, "[test] message box attempted\n");
  return g_box.answer;
}

class LibTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KELO_DATA_DIR", dir.path().c_str(), 1);
    make_non_interactive();
    set_message_box_backend(recording_box);
    // Clears the count and the answer that an earlier test in the same process may have left.
    g_box = BoxLog{};
  }
  std::string log_path() const { return (dir / "crash.log").string(); }
  TempDir dir;
};

// Regular expression source, hence the escaped dots and parentheses. The version number in it has
// to change together with the plain one in the Version test.
const std::string VERSION = R"(Zephlyn 1\.5\.1 \([0-9a-f]{9}\))";

TEST(Version, LineHasNineHexDigits) {
  EXPECT_THAT(build_id(), MatchesRegex("[0-9a-f]{9}"));
  EXPECT_EQ(version_line(), "Zephlyn 1.5.1 (" + std::string(build_id()) + ")");
}

TEST(Entries, Formats) {
  kelo::PanicInfo info;
  info.file = "src/zephlyn/window.cpp";
  info.line = 12;
  info.column = 7;
  info.message = "frame mailbox poisoned";
  EXPECT_EQ(fault_description(info), "panicked at src/zephlyn/window.cpp:12:7:\nframe mailbox poisoned");
  // The version text goes in as given: the id here has ten digits, which build_id's nine-digit
  // pattern would refuse.
  EXPECT_EQ(panic_entry(1700000000, "Zephlyn 1.5.1 (0123456789)", info, "  0: main", "image 0xc0000000"),
            "-----\nunix 1700000000 Zephlyn 1.5.1 (0123456789)\npanicked at src/zephlyn/window.cpp:12:7:\n"
            "frame mailbox poisoned\n  0: main\nimage 0xc0000000\n\n");
  info.message.reset();  // a fault without a text message
  // Without a message the colon and line break after the column go as well, so the text ends at
  // "12:7".
  EXPECT_EQ(fault_description(info), "panicked at src/zephlyn/window.cpp:12:7");
  EXPECT_EQ(stop_entry(5, "V", "  thread id 1 pri 10 waiting\nretrace 3"),
            "-----\nunix 5 V\nOS core deadlock\n  thread id 1 pri 10 waiting\nretrace 3\n\n");
}

TEST(MessageBoxText, LongLinesBreakAtSpacesAndLineBreaksStay) {
  struct Case {
    std::string_view text, wrapped;
  };
  // The width is 8. "aaa bbb" takes 7 and " ccc" would make 11, so the break falls there. An
  // existing line break starts the count again. The path has 22 characters and no space, so it
  // gets a line to itself, uncut. The accented case has 7 characters but 13 bytes before its last
  // space; counting bytes would break it too early.
  const Case cases[] = {
      {"short", "short"},
      {"aaa bbb ccc", "aaa bbb\nccc"},
      {"aaa bbb\n\nccc ddd eee", "aaa bbb\n\nccc ddd\neee"},
      {"a /a/very/long/path/name b", "a\n/a/very/long/path/name\nb"},
      {"\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9 x", "\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9\nx"},  // characters, not bytes
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_message_text(c.text, 8), c.wrapped) << c.text;
  // The ROM request's welcome box, which stood 1,600 pixels wide in one line.
  const std::string welcome =
      "Zephlyn plays your own copy of Helvane 64. Choose the game file (the ROM) you made from your cartridge: a "
      ".z64, .n64 or .v64 file, or a .zip containing one. Only the US version works.\n\nTip: put the file next to "
      "zephlyn and it is found automatically.";
  const std::string wrapped = wrap_message_text(welcome);
  size_t lines = 0;
  // Running while start <= size also counts an empty last line. A search that finds no line break
  // is clamped to the size, and the step past it ends the loop: for "ab\nc" start goes 0, 3, 5,
  // which makes two lines.
  for (size_t start = 0; start <= wrapped.size(); ++lines) {
    const size_t end = std::min(wrapped.find('\n', start), wrapped.size());
    // Byte lengths stand for columns here only because the welcome text is plain ASCII.
    EXPECT_LE(end - start, MESSAGE_BOX_COLUMNS) << wrapped.substr(start, end - start);
    start = end + 1;
  }
  // The text has three lines before wrapping, counting the blank one, so five means at least two
  // breaks were added.
  EXPECT_GE(lines, 5u);
  std::string joined = wrapped;
  // With line breaks turned into spaces on both sides, a character that was lost, doubled or moved
  // makes the two strings differ.
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  std::string flat = welcome;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  EXPECT_EQ(joined, flat) << "only spaces and line breaks trade places";
}

TEST(Entries, SecondsAreTruncatedAndNeverBefore1970) {
  using namespace std::chrono;
  // 999 ms past the second must not round up to 1700000001.
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(1700000000) + milliseconds(999))), 1700000000u);
  EXPECT_EQ(unix_seconds(system_clock::time_point(-seconds(10))), 0u);
  EXPECT_EQ(unix_seconds(system_clock::time_point(-milliseconds(1))), 0u);
}

// Holds the line number of the kelo::panic call, so the function has to stay on the very next
// line, in one line; even a comment between the two breaks the tests that compare it. The function
// is noinline so that it keeps a frame of its own in the call stack.
constexpr int FAULT_LINE = __LINE__ + 1;
void __attribute__((noinline)) faulting_function() { kelo::panic("the frame list is empty"); }

TEST_F(LibTest, InternalFaultWritesTheEntryAndTheReportLine) {
  install_panic_hook();
  install_panic_hook();  // once only: one entry, one report line
  const int line = FAULT_LINE;
  EXPECT_EXIT([]() noexcept { faulting_function(); }(), testing::ExitedWithCode(kelo::EXIT_PANIC),
              "thread 'main' panicked at tests/zephlyn_lib/lib_test.cpp:[0-9]+:[0-9]+:\nthe frame list is empty\n"
              "error: Zephlyn crashed\\. \\(report: " +
                  log_path() + "\\)\n$");
  std::string log = read(log_path());
  std::smatch m;
  // regex_match has to cover the whole log, so a second entry fails here. [^] matches line breaks
  // too, which lets the third group take the entire call stack. The text ends in three line breaks
  // because the native stack part, empty here, still has its own line.
  ASSERT_TRUE(std::regex_match(log, m,
                               std::regex("-----\nunix ([0-9]+) " + VERSION +
                                          "\npanicked at tests/zephlyn_lib/lib_test.cpp:([0-9]+):[0-9]+:\n"
                                          "the frame list is empty\n([^]*)\n\n\n")))
      << log;
  EXPECT_GT(std::stoull(m[1]), 1600000000u);
  // The place reported is that of the code calling kelo::panic, not a line inside it.
  EXPECT_EQ(std::stoi(m[2]), line);
  // The call stack starts at the faulting function, with its file and line.
  EXPECT_TRUE(std::regex_search(m[3].str(),
                                std::regex("^   0: [^\n]*faulting_function[^\n]* at [^\n]*lib_test\\.cpp:[0-9]+\n")))
      << m[3].str();
  EXPECT_THAT(m[3].str(), HasSubstr("lib_test.cpp:" + std::to_string(line)));
  EXPECT_EQ(g_box.calls, 0);
}

TEST_F(LibTest, ExceptionEscapingAThreadIsAFault) {
  install_panic_hook();
  EXPECT_EXIT(
      {
        std::thread([] {
          // The name shows in the stderr line only; the log entry goes straight from the version
          // to "panicked at".
          kelo::set_this_thread_name("kelo-input");
          throw std::runtime_error("pad registry poisoned");
        }).join();
      },
      testing::ExitedWithCode(kelo::EXIT_PANIC),
      "thread 'kelo-input' panicked at .*\npad registry poisoned\n"
      "error: Zephlyn crashed\\. \\(report: " +
          log_path() + "\\)\n$");
  std::string log = read(log_path());
  EXPECT_TRUE(std::regex_match(
      log, std::regex("-----\nunix [0-9]+ " + VERSION + "\npanicked at [^\n]+:\npad registry poisoned\n[^]*\n\n")))
      << log;
  // GoogleTest builds the class name from the test's name, and the lambda's symbol contains it.
  // Renaming the test means changing this string.
  EXPECT_THAT(log, HasSubstr("ExceptionEscapingAThreadIsAFault"));  // the throwing lambda's frame
}

TEST_F(LibTest, InternalFaultOnAnotherThreadIsReportedOnce) {
  install_panic_hook();
  EXPECT_EXIT(
      {
        std::thread([] {
          kelo::set_this_thread_name("kelo-game");
          kelo::panic("blocking console-OS call from another thread");
        }).join();
      },
      testing::ExitedWithCode(kelo::EXIT_PANIC),
      "^thread 'kelo-game' panicked at [^\n]+:\nblocking console-OS call from another thread\n"
      "error: Zephlyn crashed\\. \\(report: " +
          log_path() + "\\)\n$");
  std::string log = read(log_path());
  EXPECT_EQ(log.find("-----\n"), 0u);
  // The search starts at 1 to step over the frame already found at 0.
  EXPECT_EQ(log.find("-----\n", 1), std::string::npos) << "one entry: " << log;
  EXPECT_THAT(log, HasSubstr("\nblocking console-OS call from another thread\n"));
}

void __attribute__((noinline)) throwing_function() { throw std::logic_error("bad state"); }

TEST_F(LibTest, ExceptionEscapingTheMainThreadIsAFault) {
  install_panic_hook();
  // Leaving a noexcept lambda calls std::terminate. Without noexcept the exception would reach
  // GoogleTest's death test code, which catches it and reports a throw instead of an exit.
  EXPECT_EXIT([]() noexcept { throwing_function(); }(), testing::ExitedWithCode(kelo::EXIT_PANIC),
              "error: Zephlyn crashed\\. \\(report: " + log_path() + "\\)\n$");
  EXPECT_THAT(read(log_path()), HasSubstr(":\nbad state\n"));
}

TEST_F(LibTest, NativeStackTextIsInTheEntryAndOnStderr) {
  install_panic_hook();
  set_native_backtrace_provider([](unsigned skip) -> std::string {
    return fmt::format("images zephlyn 0xc0000000..0xc1000000\n  skip {}", skip);
  });
  EXPECT_EXIT([]() noexcept { kelo::panic("x"); }(), testing::ExitedWithCode(kelo::EXIT_PANIC),
              "\nx\nimages zephlyn 0xc0000000\\.\\.0xc1000000\n  skip 0\nerror: Zephlyn crashed");
  EXPECT_THAT(read(log_path()), testing::EndsWith("\nimages zephlyn 0xc0000000..0xc1000000\n  skip 0\n\n"));
}

TEST_F(LibTest, EmptyDataFolderRunsOnlyThePreviousHook) {
  setenv("KELO_DATA_DIR", "", 1);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);  // where a relative crash.log would land
  install_panic_hook();
  // The pattern ends right after the message: the line of the previous hook is there, the report
  // line is not.
  EXPECT_EXIT([]() noexcept { kelo::panic("early"); }(), testing::ExitedWithCode(kelo::EXIT_PANIC),
              "^thread 'main' panicked at [^\n]+:\nearly\n$");
  EXPECT_EQ(listing(dir.path()), "");
}

TEST_F(LibTest, UnwritableCrashLogIsSilentAndWritesNothingElsewhere) {
  zephlyn_test::FailingOps ops;
  ops.fail_open_write = [](const std::string&) { return EACCES; };
  kelo_sys::ScopedFileOps scoped(ops);
  kelo::PanicInfo info{"a.cpp", 1, 2, "m", "main"};
  testing::internal::CaptureStderr();
  // Called directly with a previous hook that prints nothing, so the captured text is the report
  // line alone. The call returns, which lets the test go on in the same process.
  panic_hook(info, [](const kelo::PanicInfo&) {});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "error: Zephlyn crashed. (report: " + log_path() + ")\n");
  EXPECT_THAT(ops.changed, testing::Each(testing::StartsWith(dir.path().string())));
  // Shows that the log was really attempted; the check before it would also pass on an empty list.
  EXPECT_THAT(ops.changed, testing::Contains(log_path()));
  EXPECT_EQ(listing(dir.path()), "");
}

TEST_F(LibTest, ConcurrentFaultsAppendWholeEntries) {
  std::vector<std::thread> threads;
  // One capture surrounds all the threads, because it redirects the stderr of the whole process.
  testing::internal::CaptureStderr();
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        // Thread and round serve as line and column, so the entries run from w.cpp:0:0 to
        // w.cpp:7:9.
        kelo::PanicInfo info{"w.cpp", static_cast<unsigned>(t), static_cast<unsigned>(i), "fault", "worker"};
        panic_hook(info, [](const kelo::PanicInfo&) {});
      }
    });
  for (auto& th : threads) th.join();
  testing::internal::GetCapturedStderr();
  std::string log = read(log_path());
  // Split at the entry frames; every piece must be one whole entry.
  std::vector<std::string> entries;
  for (size_t at = 0; at < log.size();) {
    ASSERT_EQ(log.compare(at, 6, "-----\n"), 0) << "entry " << entries.size() << " does not start a frame";
    // An entry closes with two line breaks and the next opens with the dashes. Adding 2 keeps the
    // line breaks with the entry they close: a match at 100 ends this entry at 102, where the next
    // one begins.
    size_t next = log.find("\n\n-----\n", at);
    size_t end = next == std::string::npos ? log.size() : next + 2;
    entries.push_back(log.substr(at, end - at));
    at = end;
  }
  // 8 threads with 10 faults each. An empty log skips the loop and fails here.
  ASSERT_EQ(entries.size(), 80u);
  std::regex head("-----\nunix [0-9]+ " + VERSION + "\npanicked at w\\.cpp:[0-9]+:[0-9]+:\nfault\n");
  for (const std::string& e : entries) {
    // match_continuous ties the pattern to the start of the piece; a plain search would accept a
    // header further in.
    EXPECT_TRUE(std::regex_search(e, head, std::regex_constants::match_continuous)) << e.substr(0, 200);
    EXPECT_TRUE(e.ends_with("\n\n")) << e;
  }
}

TEST_F(LibTest, FatalPrintsOneLineAndExitsOne) {
  EXPECT_EXIT(fatal("no ROM was given"), testing::ExitedWithCode(1), "^error: no ROM was given\n$");
  EXPECT_EQ(listing(dir.path()), "");  // nothing in crash.log
}

TEST_F(LibTest, FatalInInteractiveModeShowsTheErrorBox) {
  make_interactive();
  // The order matters too: the line is on stderr before the box is tried, and the box is seen
  // through its printed line because it is shown in the child.
  EXPECT_EXIT(fatal("the ROM is not the US version"), testing::ExitedWithCode(1),
              "^error: the ROM is not the US version\n\\[test\\] message box attempted\n$");
}

TEST_F(LibTest, StopReportAppendsTheDeadlockEntry) {
  testing::internal::CaptureStderr();
  report_stop("  thread id 3 pri 20 waiting on queue 0x80201000");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: Zephlyn stopped unexpectedly. (report: " + log_path() + ")\n");
  std::string log = read(log_path());
  EXPECT_TRUE(std::regex_match(log, std::regex("-----\nunix [0-9]+ " + VERSION +
                                               "\nOS core deadlock\n  thread id 3 pri 20 waiting on queue "
                                               "0x80201000\n\n")))
      << log;
  report_stop("again");
  EXPECT_THAT(read(log_path()), testing::StartsWith(log));  // appended, never truncated
  EXPECT_EQ(g_box.calls, 0);
}

TEST_F(LibTest, NoBoxIsAttemptedInAnyNonInteractiveRun) {
  for (const char* var : {"KELO_HEADLESS", "KELO_MAX_RETRACES", "KELO_INPUT_SCRIPT", "KELO_NO_DIALOGS"}) {
    // Clears the variables again so that each one is tested alone.
    make_interactive();
    // Set but empty still counts: presence decides, not the value.
    setenv(var, "", 1);
    g_box = BoxLog{};
    testing::internal::CaptureStderr();
    report_crash("Zephlyn crashed.", "/nowhere/crash.log");
    report_stop("r");
    // NotShown is kept apart from No, so a caller can tell a suppressed box from a player's
    // refusal.
    EXPECT_EQ(show_message_box(MessageBoxKind::Notice, "n"), MessageBoxAnswer::NotShown);
    panic_hook(kelo::PanicInfo{"f", 1, 1, "m", "main"}, [](const kelo::PanicInfo&) {});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_box.calls, 0) << var;
  }
}

// A stand-in for xdg-open on PATH that records its arguments.
class FakeOpener {
 public:
  // Writes a script that puts each argument on its own line, then makes it the only program on
  // PATH, so a real xdg-open cannot be started. /bin/mv is spelled out because that PATH no longer
  // finds it.
  explicit FakeOpener(const TempDir& d) : record_(d / "opened.txt") {
    std::filesystem::create_directories(d / "bin");
    std::filesystem::path script = d / "bin/xdg-open";
    // The text goes to a .part file and is renamed when complete, so a record that exists can be
    // read in full.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << record_.string() << ".part && /bin/mv "
                          << record_.string() << ".part " << record_.string() << "\n";
    chmod(script.c_str(), 0755);
    setenv("PATH", (d / "bin").c_str(), 1);
  }
  // Waits (bounded) for the opener to finish; empty when it never ran.
  std::string wait_for_record() const {
    // The opener runs as a separate process and may finish after the call that started it has
    // returned.
    kelo_test::wait_until([&] { return std::filesystem::exists(record_); }, std::chrono::seconds(60));
    return std::filesystem::exists(record_) ? read(record_) : "";
  }
  bool ran() const { return std::filesystem::exists(record_); }

 private:
  std::filesystem::path record_;
};

TEST_F(LibTest, CrashDialogAsksAndYesOpensTheFolder) {
  // A second folder keeps the script and its record out of the data folder whose opening is
  // checked.
  TempDir tools;
  FakeOpener opener(tools);
  make_interactive();
  g_box.answer = MessageBoxAnswer::Yes;
  testing::internal::CaptureStderr();
  report_crash("Zephlyn crashed.", dir / "crash.log");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_box.calls, 1);
  EXPECT_EQ(g_box.kind, MessageBoxKind::ErrorYesNo);
  EXPECT_EQ(g_box.title, "Zephlyn");
  EXPECT_EQ(g_box.text, "Zephlyn crashed. A report was saved to " + log_path() +
                            ". Please attach it when you report the bug.\n\nOpen the folder now?");
  EXPECT_EQ(opener.wait_for_record(), dir.path().string() + "\n");  // the folder, not the file
}

TEST_F(LibTest, CrashDialogNoOpensNothing) {
  TempDir tools;
  FakeOpener opener(tools);
  make_interactive();
  g_box.answer = MessageBoxAnswer::No;
  testing::internal::CaptureStderr();
  report_crash("Zephlyn crashed.", "crash.log");
  testing::internal::GetCapturedStderr();
  // The box was asked, so a folder left closed here is due to the answer No and not to a
  // suppressed dialog.
  EXPECT_EQ(g_box.calls, 1);
  // Yes on a bare file name opens the file itself (it has no folder part).
  g_box.answer = MessageBoxAnswer::Yes;
  testing::internal::CaptureStderr();
  report_crash("Zephlyn crashed.", "crash.log");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(opener.wait_for_record(), "crash.log\n");  // only the second call opened anything
}

// An opener that cannot be started is named as the cause, whether or not the folder exists, and
// its error comes back for the caller to show.
TEST_F(LibTest, OpenFailureNamesTheOpener) {
  TempDir tools;
  std::filesystem::create_directories(tools / "empty");
  std::filesystem::create_directories(tools / "unusable");
  std::ofstream(tools / "unusable/xdg-open") << "#!/bin/sh\n";  // not executable
  // The two ways a start can fail: no such file on PATH, and a file without the execute bit, which
  // gives error 13, EACCES.
  const struct {
    std::string path_var;
    std::string why;
  } cases[] = {
      {(tools / "empty").string(), "xdg-open: not found"},
      {(tools / "unusable").string(), "xdg-open: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    for (const std::string& shown : {dir.path().string(), std::string("/data/Zephlyn")}) {
      SCOPED_TRACE(c.path_var + " " + shown);
      setenv("PATH", c.path_var.c_str(), 1);
      testing::internal::CaptureStderr();
      const kelo::Status opened = sys::open_in_explorer(shown);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: could not open " + shown + ": " + c.why + "\n");
      // Stops here on success, since there would be no error to read. The returned error is the
      // bare cause, while the stderr line also names the folder.
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.why);
    }
  }
  // With an opener the folder is handed to it, and nothing is said.
  FakeOpener opener(tools);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(sys::open_in_explorer(dir.path()));
  // Waiting for the record before the capture ends means that words printed while the opener runs
  // up to that point are caught too.
  EXPECT_EQ(opener.wait_for_record(), dir.path().string() + "\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zephlyn
