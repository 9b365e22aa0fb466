// Native crash reports and the write watchpoint. Faults happen in forked children whose standard
// error goes to a file; the parent reads what they wrote and how they ended.
#include "kelo_platform/os/crash.h"
#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/os/os.h"
#include "kelo_sys/signals.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zephlyn_sys/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace crash = kelo_platform::os::crash;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Reads the bytes unchanged, so comparisons see the exact line ends. A file that cannot be opened
// gives an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// getline drops the line feeds, and one at the very end adds no empty entry: two lines that both
// end in a line feed give two entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Gives each test its own scratch directory and a way to let code crash in a forked child. The
// child works on a copy of the parent's memory, so results come back through its exit status, its
// standard error and files, not through variables.
class CrashTest : public ::testing::Test {
 protected:
  struct Child {
    int status = 0;
    std::string err;  // its standard error
    bool killed_by(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
    bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  };

  // Runs body in a forked child with its standard error in a file; a body that returns exits with 0.
  Child run_child(const std::function<void()>& body) {
    const fs::path err = dir / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      // Truncates, because a test may run several children into the same file.
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      close(fd);
      body();
      std::fflush(stderr);
      // _exit skips the exit handlers and static destructors inherited from the parent. It skips
      // the flushing of stdio too, hence the fflush above.
      _exit(0);
    }
    Child c;
    // Returns once the child has ended, so its error text is complete when it is read.
    waitpid(pid, &c.status, 0);
    c.err = read_text(err);
    return c;
  }

  const zephlyn_test::TempDir scratch;
  // Initialised from scratch, so it has to be declared after it.
  const fs::path& dir = scratch.path();
};

// Loads the fault module (in a child) and returns one of its fault entries.
using Entry = void (*)(void*);
Entry load_fault_module(const char* name) {
  // This line reaches standard error ahead of any report, so tests that load the module look for
  // the report's tag rather than at the start of the text. Exit codes 90 and 91 tell a failed load
  // from a missing entry.
  std::fprintf(stderr, "%s\n", kelo_game::memmap::init().c_str());
  if (auto st = kelo_game::dylib::load(KELO_CRASH_MODULE); !st) {
    std::fprintf(stderr, "load failed: %s\n", st.error().c_str());
    _exit(90);
  }
  // RTLD_NOLOAD gives a handle to the copy that dylib::load has already mapped, or null; it cannot
  // bring in a second one.
  void* h = dlopen(KELO_CRASH_MODULE, RTLD_NOW | RTLD_NOLOAD);
  Entry e = h ? reinterpret_cast<Entry>(dlsym(h, name)) : nullptr;
  if (!e) _exit(91);
  return e;
}

// Runs entry as the boot thread of the console OS (a game thread on its own stack).
void run_as_game_thread(Entry entry) {
  kelo_game::memmap::register_regions();
  kelo_platform::os::boot(entry, nullptr);
  kelo_platform::os::vi::set_present_rate(-1, 0);
  kelo_platform::os::time::set_deterministic();
  kelo_platform::os::run(kelo_platform::os::RunOptions{5, false});
}

TEST_F(CrashTest, AWildWriteInTheModuleOnAGameThreadIsReportedToStderrAndTheCrashLog) {
  const fs::path log = dir / "crash.log";
  Child c = run_child([&] {
    crash::set_log_path(log);
    Entry fault = load_fault_module("crash_fixture_write");
    run_as_game_thread(fault);
  });
  EXPECT_TRUE(c.killed_by(SIGSEGV)) << c.status << "\n" << c.err;  // the report never stops the fault

  const size_t at = c.err.find("[crash] ");
  ASSERT_NE(at, std::string::npos) << c.err;
  // Cuts off what load_fault_module printed; the rest has to be the report and nothing else.
  const std::string report = c.err.substr(at);
  std::vector<std::string> lines = lines_of(report);
  ASSERT_EQ(lines.size(), 5u) << report;
  EXPECT_THAT(lines[0],
              MatchesRegex(
                  R"(\[crash\] exception 0xc0000005 at RIP kelogame\+0x[0-9a-f]+ \(0xb[0-9a-f]{7}\) RSP 0x[0-9a-f]+)"));
  EXPECT_THAT(lines[1],
              MatchesRegex(R"(\[crash\] images: exe 0xc0000000-0x[0-9a-f]+, kelogame 0xb0000000-0xb[0-9a-f]+)"));
  // On Linux si_code 1 for SIGSEGV is SEGV_MAPERR: nothing is mapped at the address.
  EXPECT_EQ(lines[2], "[crash] signal SIGSEGV (si_code 1)");
  EXPECT_EQ(lines[3], "[crash] access violation: write of 0x10");
  EXPECT_EQ(lines[4], fmt::format("[crash] module map: {}",
                                  (fs::path(KELO_CRASH_MODULE).parent_path() / "kelogame.map").native()));
  // RSP is on the game thread's stack.
  const uint64_t rsp = std::stoull(lines[0].substr(lines[0].rfind("0x") + 2), nullptr, 16);
  // RSP has to be the faulting thread's own, not that of a stack the handler may run on. It is
  // taken from the last hexadecimal number on the first line.
  EXPECT_GE(rsp, kelo_game::memmap::STACK_VBASE);
  EXPECT_LT(rsp, kelo_game::memmap::STACK_VBASE + kelo_game::memmap::STACK_WINDOW_SIZE);

  // The log entry is a two-line header followed by the same bytes that went to standard error.
  EXPECT_EQ(read_text(log), "-----\nZephlyn native crash\n" + report);
}

TEST_F(CrashTest, AReadPastTheEndOfAMappedFileOnTheMainThreadIsReported) {
  // The handlers as start-up installs them, before any game thread: a page of a file that has no
  // bytes behind it raises SIGBUS.
  const fs::path log = dir / "crash.log";
  const fs::path empty = dir / "empty";
  std::ofstream(empty).close();
  Child c = run_child([&] {
    crash::install();
    // No game thread exists yet, so the test sets up the main thread's alternate signal stack
    // itself.
    kelo_sys::signals::ensure_alt_stack();
    crash::set_log_path(log);
    const int fd = ::open(empty.c_str(), O_RDONLY);
    // Mapping an empty file succeeds. The fault comes with the first read, since the whole page
    // lies past the end of the file.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED) _exit(92);
    std::fprintf(stderr, "%d\n", *static_cast<volatile const char*>(page));
  });
  EXPECT_TRUE(c.killed_by(SIGBUS)) << c.status << "\n" << c.err;
  // No module is loaded in this child, so nothing precedes the report and the faulting code is in
  // the executable.
  EXPECT_THAT(c.err, StartsWith("[crash] exception 0xc0000006 at RIP exe+0x"));
  EXPECT_THAT(c.err, HasSubstr("\n[crash] signal SIGBUS (si_code 2)\n"));
  EXPECT_EQ(read_text(log), "-----\nZephlyn native crash\n" + c.err);
}

TEST_F(CrashTest, OnlyTheFirstFaultOfAProcessIsReported) {
  // A handler that was there before ours takes each fault (it jumps out of the faulting code): ours
  // reports, passes the fault on, and stays silent the second time.
  const fs::path log = dir / "crash.log";
  // Static because sa_handler takes a plain function pointer: a lambda that captured locals would
  // not convert to one.
  static sigjmp_buf s_back;
  static int s_caught;
  Child c = run_child([&] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {
      ++s_caught;
      siglongjmp(s_back, 1);
    };
    // Has to come before arm_watch, so that our handler finds this one already in place and passes
    // the fault on to it.
    sigaction(SIGSEGV, &sa, nullptr);
    crash::set_log_path(log);
    Entry fault = load_fault_module("crash_fixture_write");
    crash::arm_watch();  // installs the handlers, as the console OS's boot step does
    // The 1 given to sigsetjmp saves the signal mask, and the jump restores it. SIGSEGV is blocked
    // while its handler runs; left blocked, the second fault would kill the child.
    for (int i = 0; i < 2; ++i)
      if (sigsetjmp(s_back, 1) == 0) fault(nullptr);
    // The counter lives in the child's memory, so the verdict leaves as an exit code: 7 for two
    // caught faults, 8 otherwise.
    _exit(s_caught == 2 ? 7 : 8);
  });
  EXPECT_TRUE(c.exited_with(7)) << c.status << "\n" << c.err;
  EXPECT_EQ(count_of(c.err, "[crash] exception 0xc0000005 at RIP kelogame+0x"), 1u) << c.err;
  const std::string entry = read_text(log);
  EXPECT_THAT(entry, StartsWith("-----\nZephlyn native crash\n[crash] exception 0xc0000005 at RIP kelogame+0x"));
  EXPECT_EQ(count_of(entry, "-----\n"), 1u);
}

TEST_F(CrashTest, ACrashLogThatIsALinkIsNotWrittenThrough) {
  const fs::path log = dir / "crash.log";
  const fs::path victim = dir / "victim";
  { std::ofstream(victim) << "precious"; }
  // The log path now names a link to the victim; a plain open for writing would follow it and
  // change the victim's text.
  fs::create_symlink(victim, log);
  static sigjmp_buf s_back;
  Child c = run_child([&] {
    struct sigaction sa {};
    sa.sa_handler = [](int) { siglongjmp(s_back, 1); };
    sigaction(SIGSEGV, &sa, nullptr);
    crash::set_log_path(log);
    Entry fault = load_fault_module("crash_fixture_write");
    crash::arm_watch();
    if (sigsetjmp(s_back, 1) == 0) fault(nullptr);
    _exit(7);
  });
  EXPECT_TRUE(c.exited_with(7)) << c.status << "\n" << c.err;
  EXPECT_EQ(count_of(c.err, "[crash] exception 0xc0000005"), 1u) << c.err;  // still reported on stderr
  EXPECT_EQ(read_text(victim), "precious");
}

TEST_F(CrashTest, AGameThreadThatRunsOutOfStackReportsAStackOverflow) {
  Child c = run_child([&] {
    // Reporting this takes a handler stack apart from the thread's own, which has no room left for
    // a signal frame.
    Entry recurse = load_fault_module("crash_fixture_recurse");
    run_as_game_thread(recurse);
  });
  EXPECT_TRUE(c.killed_by(SIGSEGV)) << c.status << "\n" << c.err;
  EXPECT_THAT(c.err, HasSubstr("[crash] exception 0xc00000fd at RIP kelogame+0x"));
  EXPECT_THAT(c.err, HasSubstr("\n[crash] stack overflow\n"));
  // A stack overflow arrives as SIGSEGV just like a wild write, so the report has to tell the two
  // apart by code and by text.
  EXPECT_THAT(c.err, Not(HasSubstr("access violation")));
}

TEST_F(CrashTest, FaultsOutsideTheProgramReachOnlyTheUnhandledPath) {
  // strlen faults inside the C library, on the main thread's stack: not ours to report while another
  // handler may still take it...
  static sigjmp_buf s_back;
  Child taken = run_child([&] {
    struct sigaction sa {};
    sa.sa_handler = [](int) { siglongjmp(s_back, 1); };
    sigaction(SIGSEGV, &sa, nullptr);
    crash::arm_watch();
    // The volatile pointer keeps the compiler from reasoning about strlen on a known constant
    // address.
    const char* volatile wild = reinterpret_cast<const char*>(0x18);
    if (sigsetjmp(s_back, 1) == 0) std::fprintf(stderr, "%zu\n", std::strlen(wild));
    _exit(3);
  });
  EXPECT_TRUE(taken.exited_with(3)) << taken.status;
  // Empty means that no report was written and that the jump left before fprintf could print a
  // length.
  EXPECT_EQ(taken.err, "");

  // ...but reported when nothing else takes it.
  Child unhandled = run_child([&] {
    // This child sets no handler of its own first, so after the report the default action ends it.
    crash::arm_watch();
    const char* volatile wild = reinterpret_cast<const char*>(0x18);
    std::fprintf(stderr, "%zu\n", std::strlen(wild));
  });
  EXPECT_TRUE(unhandled.killed_by(SIGSEGV)) << unhandled.status;
  // The C library lies in neither image, so the location is a bare address without a name and
  // offset.
  EXPECT_THAT(unhandled.err, StartsWith("[crash] exception 0xc0000005 at RIP 0x"));
  EXPECT_THAT(unhandled.err, HasSubstr("[crash] access violation: read of 0x18\n"));
}

TEST_F(CrashTest, BreakpointsAreNotReported) {
  static int s_traps;
  Child c = run_child([&] {
    struct sigaction sa {};
    sa.sa_handler = [](int) { ++s_traps; };
    sigaction(SIGTRAP, &sa, nullptr);
    ::setenv("KELO_WATCH", "0x1000", 1);  // the trap handler is installed along with a watch
    crash::arm_watch();
    // The address saved for an int3 is that of the next instruction, so when the handler returns
    // the child goes on to _exit.
    __asm__ volatile("int3");
    // A count of one shows that the trap was passed on to the earlier handler once, neither
    // swallowed nor repeated.
    _exit(s_traps == 1 ? 4 : 5);
  });
  EXPECT_TRUE(c.exited_with(4)) << c.status << "\n" << c.err;
  EXPECT_THAT(c.err, Not(HasSubstr("[crash]")));
}

// Volatile, so the stores of the loop below are kept one by one. At namespace scope its address is
// the same in the parent and the forked child, which lets the parent build the expected text.
volatile int32_t g_watched;

TEST_F(CrashTest, AWatchedVariableReportsItsFirst32WritesThenDisarms) {
  Child c = run_child([&] {
    ::setenv("KELO_WATCH", fmt::format(" 0x{:x}\n", reinterpret_cast<uintptr_t>(&g_watched)).c_str(), 1);
    crash::arm_watch();
    // 40 writes run past the cap of 32, so the last 8 leave no line.
    for (int i = 0; i < 40; ++i) g_watched = i;
  });
  std::vector<std::string> lines = lines_of(c.err);
  ASSERT_FALSE(lines.empty());
  if (lines[0].starts_with("[watch] could not arm")) GTEST_SKIP() << "the kernel refuses breakpoints: " << lines[0];
  EXPECT_TRUE(c.exited_with(0)) << c.status;
  const std::string addr = fmt::format("{:#x}", reinterpret_cast<uintptr_t>(&g_watched));
  // One armed line, 32 hits and one closing line.
  ASSERT_EQ(lines.size(), 34u) << c.err;
  EXPECT_EQ(lines[0], "[watch] armed on " + addr);
  const kelo_game::memmap::ImageRange exe = kelo_game::memmap::exe_image();
  for (size_t i = 1; i <= 32; ++i) {
    // Bit 0 of DR6 is the x86 flag for a hit on the first debug register.
    const std::regex hit("\\[watch\\] write to " + addr + " at RIP 0x([0-9a-f]+) RSP 0x[0-9a-f]+ DR6 0x1");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, hit)) << lines[i];
    const uint64_t rip = std::stoull(m[1].str(), nullptr, 16);
    EXPECT_TRUE(exe.start <= rip && rip < exe.end) << lines[i];  // the writes are this test's own
  }
  EXPECT_EQ(lines[33], "[watch] hit cap reached, disarmed");
}

TEST_F(CrashTest, BadWatchValuesArmNothingAndSayNothing) {
  // The last value has 17 digits and equals 2^64, one more than a 64-bit address can hold.
  for (const char* value : {"zz", "", "0x", "-1f0", "1f0 2", "10000000000000000"}) {
    Child c = run_child([&] {
      ::setenv("KELO_WATCH", value, 1);
      crash::arm_watch();
      // Had a watch been armed on this variable, the write would print a line and fail the check
      // on the error text.
      g_watched = 1;
    });
    EXPECT_TRUE(c.exited_with(0)) << value;
    EXPECT_EQ(c.err, "") << value;
  }
}

TEST(CrashWatch, ValuesParseAsHexadecimalAddresses) {
  // An empty optional means the text is refused. White space at the ends, a leading plus sign and
  // the prefixes come off; the rest has to be hexadecimal digits that fit in 64 bits.
  struct Case {
    const char* text;
    std::optional<uint64_t> address;
  } cases[] = {
      {"0X1f0", 0x1f0},
      {" 1f0", 0x1f0},
      {"0x1F0", 0x1f0},
      {"\t+80a0\n", 0x80a0},
      {"\u00a01f0\u2003", 0x1f0},  // Unicode white space
      {"0x0X12", 0x12},            // "0x" then "0X" come off
      {"ffffffffffffffff", 0xffffffffffffffffull},
      {"10000000000000000", std::nullopt},
      {"zz", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(crash::parse_watch(c.text), c.address) << c.text;
}

TEST(CrashText, AReportThatDoesNotFitIsCutAt768BytesAndEndsWithALineFeed) {
  // The thousand letters alone exceed the limit of 768 bytes, so the cut falls inside the module
  // map line and the lines before it stay whole.
  const std::string long_path = "/" + std::string(1000, 'm') + "/kelogame.map";
  crash::ReportInput in;
  in.code = crash::ACCESS_VIOLATION;
  in.rip = 0xb0001234;
  in.rsp = 0x80a0ff00;
  in.has_access = true;
  in.address = 0x10;
  in.exe = {0xc0000000, 0xc0400000};
  in.module = {0xb0000000, 0xb0100000};
  // A plain pointer into long_path, which therefore has to outlive the format_report call.
  in.map_path = long_path.c_str();
  crash::CrashText t;
  crash::format_report(t, in);
  // The final line feed counts towards the 768 bytes, so the cut has to leave room for it.
  ASSERT_EQ(t.view().size(), 768u);
  EXPECT_EQ(t.view().back(), '\n');
  EXPECT_THAT(std::string(t.view()),
              StartsWith("[crash] exception 0xc0000005 at RIP kelogame+0x1234 (0xb0001234) RSP 0x80a0ff00\n"
                         "[crash] images: exe 0xc0000000-0xc0400000, kelogame 0xb0000000-0xb0100000\n"
                         "[crash] access violation: read of 0x10\n"
                         "[crash] module map: /mmm"));
}

TEST(CrashText, LocationsNameTheImageTheyLieIn) {
  // Ranges are half-open: the start belongs to the image and the end does not. The offset counts
  // from the start, so 0xb0000010 - 0xb0000000 gives 0x10.
  const crash::Range exe{0xc0000000, 0xc0400000};
  const crash::Range module{0xb0000000, 0xb0100000};
  struct Case {
    uint64_t rip;
    crash::Range module;
    const char* text;
  } cases[] = {
      {0xb0000010, module, "kelogame+0x10 (0xb0000010)"},
      {0xc0000000, module, "exe+0x0 (0xc0000000)"},
      {0xb0100000, module, "0xb0100000"},  // the end is outside
      {0xb0000010, {}, "0xb0000010"},      // before the module is loaded
      {0x7f0012345678, module, "0x7f0012345678"},
  };
  for (const Case& c : cases) {
    crash::CrashText t;
    crash::put_location(t, c.rip, exe, c.module);
    EXPECT_EQ(t.view(), c.text);
  }
  // Without a context nothing is known of the place, the stack or the images.
  crash::CrashText t;
  // The access, the module range and the map path are left unset and their parts drop out of the
  // report, while the executable's range is still printed, as zeros.
  crash::ReportInput in;
  in.code = crash::STACK_OVERFLOW;
  crash::format_report(t, in);
  EXPECT_EQ(t.view(),
            "[crash] exception 0xc00000fd at RIP 0x0 RSP 0x0\n[crash] images: exe 0x0-0x0\n[crash] stack overflow\n");
}

TEST(CrashBacktrace, ListsTheImagesAndTheCallersFrames) {
  // With 0 the list starts at the caller, so this test's body is the first frame.
  const std::string text = crash::backtrace_text(0);
  std::vector<std::string> lines = lines_of(text);
  ASSERT_GE(lines.size(), 3u) << text;
  // The pattern has to match the full line, so it also shows that no module range is listed: the
  // tests above load the module in forked children, not in this process.
  EXPECT_THAT(lines[0], MatchesRegex("images: exe 0xc0000000-0x[0-9a-f]+"));
  EXPECT_EQ(lines[1], "frames:");
  // Two heading lines come off the count, leaving at most 48 frames.
  EXPECT_LE(lines.size() - 2, 48u);
  // The first frame is this test's body, in the executable.
  EXPECT_THAT(lines[2], MatchesRegex(R"(  exe\+0x[0-9a-f]+ \(0xc[0-9a-f]+\))"));
  // Frames inside the executable carry its name and an offset; others, such as those in shared
  // libraries, are bare addresses.
  for (size_t i = 2; i < lines.size(); ++i)
    EXPECT_THAT(lines[i], MatchesRegex(R"(  (exe\+0x[0-9a-f]+ \(0x[0-9a-f]+\)|0x[0-9a-f]+))"));
  EXPECT_NE(text.back(), '\n');  // no line feed after the last frame
}

}  // namespace
