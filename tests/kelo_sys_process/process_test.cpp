// Captured runs against small shell scripts: the run ends when the program exits even while a
// detached child keeps its output open, everything the program started goes with it, nothing outlives
// a caller that is killed, hung up or terminated (the file dialogs included), and output is capped.
#include "kelo_sys/process.h"
#include "kelo_sys/dialog.h"
#include "kelo_sys/stream_capture.h"
#include "support/program.h"
#include "support/scoped_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace process = kelo_sys::process;
using namespace std::chrono_literals;

struct Folder {
  fs::path path = fs::temp_directory_path() / ("kelo_process_" + std::to_string(::getpid()));
  Folder() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path script(const std::string& name, const std::string& body) const {
    const fs::path p = path / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path / name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A tool that leaves a `sleep 300` behind (its pid in "left") and ends once `file` is there, or after
  // 30 s.
  fs::path leaving_a_sleep_until(const fs::path& file) const {
    return script("tool", "sleep 300 & echo $! > " + (path / "left").string() + "\ni=0; while [ ! -e '" +
                              file.string() + "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n");
  }
  // The pids a script wrote, one a line, once the file holds `count` of them.
  std::vector<pid_t> pids(const std::string& name, size_t count) const {
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      std::vector<pid_t> out;
      std::istringstream in(read(name));
      for (long v; in >> v;) out.push_back(static_cast<pid_t>(v));
      if (out.size() >= count || std::chrono::steady_clock::now() > until) return out;
      std::this_thread::sleep_for(5ms);
    }
  }
};

// Waits (generously) until none of pids runs; the ones still running then.
std::vector<pid_t> still_running(const std::vector<pid_t>& pids) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    std::vector<pid_t> alive;
    for (pid_t p : pids)
      if (process::is_running(p)) alive.push_back(p);
    if (alive.empty() || std::chrono::steady_clock::now() > until) {
      for (pid_t p : alive) ::kill(p, SIGKILL);  // leave nothing behind whatever the check says
      return alive;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// The processes whose parent is pid, from their /proc/<pid>/stat (the parent follows the state, after
// the name in parentheses).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended since the listing leaves nothing to read: getline then fails, where a read
    // of the stream's buffer itself would throw.
    std::ifstream in(e.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    std::string state;
    long parent = 0;
    if (rest >> state >> parent && parent == pid) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// As still_running, for a test that is its orphans' subreaper: each of them that has ended is reaped
// on the way, since a zombie counts as running.
std::vector<pid_t> reaped_or_running(const std::vector<pid_t>& pids) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<pid_t> alive;
    for (pid_t p : pids)
      if (process::is_running(p)) alive.push_back(p);
    if (alive.empty() || std::chrono::steady_clock::now() > until) {
      for (pid_t p : alive) ::kill(p, SIGKILL);
      for (pid_t p : alive) ::waitpid(p, nullptr, 0);
      return alive;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// run_captured, bounded: a run that has not returned within two minutes (the code under test waiting
// for something that never comes) ends the test with that said, instead of the suite's timeout.
kelo_sys::IoResult<process::RunOutcome> captured(const fs::path& program, std::span<const std::string> args = {},
                                                 const process::RunOptions& options = {}) {
  return kelo_test::returns_within(std::chrono::minutes(2), "run_captured of " + program.string(),
                                   [&] { return process::run_captured(program, args, options); });
}

TEST(RunCaptured, EndsAtTheExitAndTakesWhatTheProgramStartedWithIt) {
  Folder f;
  // One child keeps standard output open for 30 s, another is quiet: both go when the program exits.
  const fs::path tool = f.script("tool", "(sleep 30; echo late) & echo $! > " + (f.path / "kids").string() +
                                             "\nsleep 30 >/dev/null 2>&1 & echo $! >> " + (f.path / "kids").string() +
                                             "\necho done; echo err >&2\n");
  auto r = captured(tool, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "done\n") << "the run waited for the detached child";
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->status, 0);
  EXPECT_FALSE(r->timed_out);
  const std::vector<pid_t> kids = f.pids("kids", 2);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_TRUE(still_running(kids).empty());
}

// Each stream keeps its first half of the cap and its last half; what lies between is counted, and
// where it stood is told. The kept bytes are the same however the reads divide the stream (here many
// writes of a few bytes, or one of megabytes).
TEST(RunCaptured, OutputIsCappedToItsStartAndItsEndAndTheRestCounted) {
  Folder f;
  const std::string many = "i=10; while [ $i -lt 50 ]; do printf \"$i,\"; i=$((i+1)); done\n";  // "10,11,...,49,"
  const struct {
    const char* name;
    std::string body;
    uint64_t cap;
    std::string out;
    size_t cut;
    uint64_t dropped;
  } cases[] = {
      {"nothing", ":\n", 16, "", 0, 0},
      {"less than the cap", "printf 0123456789\n", 16, "0123456789", 10, 0},
      {"just the cap", "printf 0123456789abcdef\n", 16, "0123456789abcdef", 16, 0},
      {"one byte past it", "printf 0123456789abcdefg\n", 16,
       "01234567"
       "9abcdefg",
       8, 1},
      {"many writes past it", many, 16,
       "10,11,12"
       "7,48,49,",
       8, 120 - 16},
      {"an odd cap", many, 7,
       "10,1"
       "49,",
       4, 120 - 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    process::RunOptions options;
    options.max_capture = c.cap;
    auto r = captured(f.script("tool", c.body + "echo tail >&2\n"), {}, options);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->out_cut, c.cut);
    EXPECT_EQ(r->dropped_out, c.dropped);
    EXPECT_EQ(r->err, "tail\n");
    EXPECT_EQ(r->err_cut, 5u);
    EXPECT_EQ(r->dropped_err, 0u);
  }

  const fs::path tool =
      f.script("flood", "printf start; head -c 20000000 /dev/zero; printf end; echo tail >&2; exit 3\n");
  auto r = captured(tool, {});
  ASSERT_TRUE(r) << r.error().message;
  constexpr uint64_t HALF = process::MAX_CAPTURE_BYTES / 2;
  EXPECT_EQ(r->out, "start" + std::string(HALF - 5 + HALF - 3, '\0') + "end");
  EXPECT_EQ(r->out_cut, HALF);
  EXPECT_EQ(r->dropped_out, 20000008 - process::MAX_CAPTURE_BYTES);
  EXPECT_EQ(r->err, "tail\n");
  EXPECT_EQ(r->status, 3);
  EXPECT_FALSE(r->flooded);
}

// The kept ends of a stream, however the reads divide it: within the cap, past it in one read, the ring
// turned by a read, and a few bytes followed by one read of more than the ring holds.
TEST(StreamCapture, KeepsTheFirstAndTheLastBytesWhateverTheReads) {
  const struct {
    const char* what;
    std::vector<std::string> reads;
    std::string kept;
    uint64_t dropped;
    size_t cut;
  } cases[] = {
      {"within the cap", {"ab", "cd", "ef"}, "abcdef", 0, 6},
      {"one read past the cap",
       {"0123456789"},
       "0123"
       "6789",
       2,
       4},
      {"the ring turned",
       {"abcd", "efgh", "ij"},
       "abcd"
       "ghij",
       2,
       4},
      {"a few bytes, then more than the ring",
       {"abcd", "efg", "hi", "0123456789"},
       "abcd"
       "6789",
       11,
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    process::StreamCapture capture(8);
    for (const std::string& r : c.reads) capture.add(r.data(), r.size());
    std::string kept;
    uint64_t dropped = 0;
    size_t cut = 0;
    capture.take(kept, dropped, cut);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(cut, c.cut);
  }
}

// A program whose stream passes its flood limit is stopped for that, with the start and the end of what
// it printed: a short answer's limit (`yes`), and a tool's, far above the cap (`cat /dev/zero`, which
// would otherwise run to its limit of a minute and be stopped as a timeout).
TEST(RunCaptured, AProgramThatFloodsItsOutputIsStopped) {
  Folder f;
  const struct {
    const char* name;
    const char* body;
    uint64_t cap, flood;
    char fill;
  } cases[] = {
      {"an answer", "exec yes\n", 4096, 4096, '\n'},
      {"a tool", "exec cat /dev/zero >&2\n", process::MAX_CAPTURE_BYTES, uint64_t{64} << 20, '\0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    process::RunOptions options;
    options.max_capture = c.cap;
    options.flood_bytes = c.flood;
    options.limit_ns = 60'000'000'000;
    auto r = captured(f.script("endless", c.body), {}, options);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->flooded);
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    const std::string& kept = c.fill == '\0' ? r->err : r->out;
    EXPECT_EQ(kept.size(), c.cap);
    EXPECT_GT(kept.size() + (c.fill == '\0' ? r->dropped_err : r->dropped_out), c.flood);
    if (c.fill == '\0') {
      EXPECT_EQ(kept, std::string(c.cap, '\0'));
    }
  }
}

// The caller hears the program's id once, while the program still runs: the program waits for the
// caller to have heard it (a file the callback writes) before it says its own id and ends.
TEST(RunCaptured, TheStartIsToldWithTheProgramsIdWhileItRuns) {
  Folder f;
  const fs::path heard = f.path / "heard";
  const fs::path tool = f.script("tool", "i=0; while [ ! -e '" + heard.string() +
                                             "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                             "[ -e '" +
                                             heard.string() + "' ] && echo $$\n");
  std::vector<pid_t> told;
  process::RunOptions options;
  options.started = [&](pid_t pid) {
    told.push_back(pid);
    std::ofstream(heard) << pid;
  };
  auto r = captured(tool, {}, options);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(r->out, std::to_string(told[0]) + "\n") << "the program did not see the callback run";
}

// A program that stays stopped past the limit is ended as a timeout ends it; one that is stopped for
// less and goes on is waited for to its end.
TEST(RunCaptured, AProgramThatStaysStoppedIsEnded) {
  struct Case {
    const char* what;
    const char* body;
    bool stalled;
    const char* out;
    const char* name = "tool";
  } cases[] = {
      {"stays stopped", "kill -STOP $$\necho went on\n", true, ""},
      {"goes on", "(sleep 0.2; kill -CONT $$) &\nkill -STOP $$\necho went on\n", false, "went on\n"},
      // Each stop is timed on its own, not from the first.
      {"stops twice, shortly each time",
       "(sleep 0.2; kill -CONT $$) &\nkill -STOP $$\nsleep 0.6\n(sleep 0.2; kill -CONT $$) &\nkill -STOP $$\necho went "
       "on\n",
       false, "went on\n"},
      // A stopped keeper reports nothing, not even the program's id when the program stopped it first:
      // it counts as a stopped program, and it is continued to end the program.
      {"stopped with its keeper", "kill -STOP $PPID\nkill -STOP $$\necho went on\n", true, ""},
      {"its keeper stopped while it runs on", "kill -STOP $PPID\nexec sleep 30\n", true, ""},
      // The state stands after the name's last ')': a name may hold one, and words that read as a state.
      {"a name that holds ')'", "kill -STOP $$\necho went on\n", true, "", "x) R (y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    process::RunOptions options;
    options.stopped_limit_ns = 600'000'000;
    options.limit_ns = 20'000'000'000;  // a bound for the test's own sake
    auto r = captured(f.script(c.name, c.body), {}, options);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->stalled, c.stalled);
    EXPECT_EQ(r->signal, c.stalled ? SIGKILL : 0);
    EXPECT_EQ(r->out, c.out);
  }
}

// A program that stops its keeper and then itself leaves a keeper that is continued to end it: so what
// the program started in a session of its own still goes with it. The test adopts what is orphaned, so
// that it can tell an ended process from one that nobody reaped.
TEST(RunCaptured, AStoppedKeeperStillEndsWhatItsProgramStarted) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Folder f;
  const std::string pids = (f.path / "pids").string();
  const fs::path tool = f.script("tool", "setsid sh -c 'echo $$ > " + pids + "; exec sleep 300' &\ni=0; while [ ! -s " +
                                             pids + " ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n" +
                                             "kill -STOP $PPID\nkill -STOP $$\n");
  process::RunOptions options;
  options.stopped_limit_ns = 600'000'000;
  options.limit_ns = 20'000'000'000;  // a bound for the test's own sake
  auto r = captured(tool, {}, options);
  const std::vector<pid_t> daemon = f.pids("pids", 1);
  const std::vector<pid_t> left = reaped_or_running(daemon);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->stalled);
  ASSERT_EQ(daemon.size(), 1u);
  EXPECT_EQ(left, std::vector<pid_t>{});
}

// The state letter of a process, from its /proc/<pid>/stat (after the name in parentheses); '?' when it
// cannot be read.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return '?';
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// Waits (boundedly) for a ptrace stop or the end of a process the calling thread traces; its wait status,
// or none.
std::optional<int> traced_wait(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (int status = 0; std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1ms))
    if (::waitpid(pid, &status, __WALL | WNOHANG) == pid) return status;
  return std::nullopt;
}

// A program that a debugger holds (a tracing stop) is not a stopped one: it goes on once the debugger
// lets go, and the run waits for it. The test is the debugger, on a thread of its own (every request
// about a traced process comes from the thread that attached); it holds the program well past the
// stop limit.
TEST(RunCaptured, AProgramInATracingStopIsNotTakenForAStoppedOne) {
  Folder f;
  const fs::path released = f.path / "released";
  const fs::path tool = f.script("tool", "i=0; while [ ! -e '" + released.string() +
                                             "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\necho went on\n");
  std::promise<pid_t> started;
  std::future<pid_t> started_id = started.get_future();
  char held_as = '?';
  std::jthread debugger([&] {
    if (started_id.wait_for(30s) == std::future_status::ready) {
      const pid_t pid = started_id.get();
      if (::ptrace(PTRACE_SEIZE, pid, 0, 0) == 0 && ::ptrace(PTRACE_INTERRUPT, pid, 0, 0) == 0) {
        if (const std::optional<int> status = traced_wait(pid); status && WIFSTOPPED(*status)) {
          held_as = state_of(pid);
          std::this_thread::sleep_for(1s);
          // A signal that arrived meanwhile is handed on as the debugger lets go.
          const int signal = (*status >> 16) == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(*status);
          ::ptrace(PTRACE_DETACH, pid, 0, signal);
        }
      }
    }
    std::ofstream(released) << "";
  });
  process::RunOptions options;
  options.stopped_limit_ns = 200'000'000;
  options.limit_ns = 30'000'000'000;  // a bound for the test's own sake
  options.started = [&](pid_t pid) { started.set_value(pid); };
  auto r = captured(tool, {}, options);
  debugger.join();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(held_as, 't') << "the program was not held in a tracing stop";
  EXPECT_FALSE(r->stalled);
  EXPECT_EQ(r->signal, 0);
  EXPECT_EQ(r->out, "went on\n");
}

// What the tool left and cannot be ended is given up LEFTOVERS_SECONDS after the tool's end: the run
// returns without waiting for it. Here the leftover is killed with the tool's group but cannot be
// reaped: a debugger (the test, on a thread of its own) holds its end until the run has returned, or
// for far longer than the bound. The test adopts it once the keeper has given it up.
TEST(RunCaptured, ALeftoverThatCannotBeEndedIsGivenUpInTime) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Folder f;
  const fs::path attached = f.path / "attached";
  const fs::path tool = f.leaving_a_sleep_until(attached);
  std::atomic<pid_t> leftover{0};
  std::atomic<std::chrono::steady_clock::rep> attached_at{0};
  std::mutex lock;
  std::condition_variable cv;
  bool returned = false;
  std::jthread debugger([&] {
    const std::vector<pid_t> left = f.pids("left", 1);
    if (!left.empty() && ::ptrace(PTRACE_SEIZE, left[0], 0, 0) == 0) leftover = left[0];
    attached_at = std::chrono::steady_clock::now().time_since_epoch().count();
    std::ofstream(attached) << "";
    {
      std::unique_lock g(lock);
      cv.wait_for(g, 20s, [&] { return returned; });
    }
    if (leftover) {
      ::kill(leftover, SIGKILL);
      (void)traced_wait(leftover);
    }
  });
  process::RunOptions options;
  options.limit_ns = 60'000'000'000;  // a bound for the test's own sake
  auto r = captured(tool, {}, options);
  const auto took =
      std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(attached_at.load());
  const bool given_up = leftover && process::is_running(leftover);
  {
    std::lock_guard g(lock);
    returned = true;
  }
  cv.notify_all();
  debugger.join();
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_NE(leftover, 0) << "the test could not attach to the leftover";
  EXPECT_TRUE(given_up) << "the leftover was reaped before the run returned";
  EXPECT_LT(took, std::chrono::seconds(process::LEFTOVERS_SECONDS) + 5s);
}

// The parent of a process, from its /proc/<pid>/stat (after the name in parentheses and the state); 0
// when it cannot be read.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream rest(stat.substr(paren + 1));
  std::string state;
  long parent = 0;
  return rest >> state >> parent ? static_cast<pid_t>(parent) : 0;
}

// Whether the thread whose /proc folder is `at` is blocked waiting for the child `pid` (-1: any child),
// as its syscall file tells: the call's number, then its arguments in hex.
bool waits_for_child(const std::string& at, pid_t pid) {
  std::string text;
  std::getline(std::ifstream(at + "/syscall"), text);
  long number = 0;
  unsigned long first = 0;
  if (std::sscanf(text.c_str(), "%ld %lx", &number, &first) != 2) return false;  // running, or no call
  // (The id is a 32-bit argument: its register's upper half says nothing.)
  return number == SYS_wait4 && static_cast<uint32_t>(first) == static_cast<uint32_t>(pid);
}

// A stop asked for while the run ends still counts as asked, and the run is a stopped one, however it
// learns of the end: the keeper ends the program at the request and reports it before the run looks at
// the request (here the keeper has ended by the time the run reads its reports again, so it reads the
// end in the same pass as the program's id); or the keeper ends without a report (here killed).
TEST(RunCaptured, AStopAskedForAsTheRunEndsCountsAsAsked) {
  const struct {
    const char* name;
    bool kill_keeper;
  } cases[] = {{"the keeper reports the end first", false}, {"the keeper ends without a report", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    std::stop_source stop;
    process::RunOptions options;
    options.stop = stop.get_token();
    options.limit_ns = 60'000'000'000;  // a bound for the test's own sake
    bool keeper_ended = false;
    options.started = [&](pid_t tool) {
      const pid_t keeper = parent_of(tool);
      if (keeper > 0 && c.kill_keeper) ::kill(keeper, SIGKILL);
      stop.request_stop();
      keeper_ended = keeper > 0 && kelo_test::wait_until([&] { return state_of(keeper) == 'Z'; }, 20s);
    };
    auto r = captured(f.script("tool", "exec sleep 300\n"), {}, options);
    ASSERT_TRUE(r) << "told as a run that could not be started: " << r.error().message;
    EXPECT_TRUE(keeper_ended) << "the keeper did not end within 20 s";
    EXPECT_TRUE(r->cancelled);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_FALSE(r->timed_out);
  }
}

// Once the run waits for its keeper to end, a stop asked for reaches nothing: by the time its signal
// went out the keeper could be gone and its id another process's. The keeper is held in that wait by a
// leftover that a debugger (the test, on a thread of its own) keeps from being reaped, and there the
// test stops it: a stop that reached the keeper would continue it.
TEST(RunCaptured, AStopAskedForOnceTheKeeperIsWaitedForReachesNothing) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Folder f;
  const fs::path attached = f.path / "attached";
  const fs::path tool = f.leaving_a_sleep_until(attached);
  std::stop_source stop;
  std::atomic<pid_t> keeper{0}, caller{0};
  process::RunOptions options;
  options.stop = stop.get_token();
  options.limit_ns = 60'000'000'000;  // a bound for the test's own sake
  options.started = [&](pid_t t) {
    keeper = parent_of(t);
    caller = static_cast<pid_t>(::syscall(SYS_gettid));
  };
  bool held = false, waited_for = false, still_held = false;
  std::jthread debugger([&] {
    const std::vector<pid_t> left = f.pids("left", 1);
    pid_t leftover = 0;
    if (!left.empty() && ::ptrace(PTRACE_SEIZE, left[0], 0, 0) == 0) leftover = left[0];
    std::ofstream(attached) << "";
    // The keeper has reported the end and waits for the leftover: it is stopped there, and then the run
    // waits for it.
    (void)kelo_test::wait_until([&] { return keeper != 0 && caller != 0; }, 20s);
    const std::string keeper_at = "/proc/" + std::to_string(keeper.load());
    if (leftover && kelo_test::wait_until([&] { return waits_for_child(keeper_at, -1); }, 20s)) {
      ::kill(keeper, SIGSTOP);
      held = kelo_test::wait_until([&] { return state_of(keeper) == 'T'; }, 20s);
      const std::string caller_at = "/proc/self/task/" + std::to_string(caller.load());
      waited_for = held && kelo_test::wait_until([&] { return waits_for_child(caller_at, keeper); }, 20s);
      if (waited_for) {
        stop.request_stop();
        still_held = state_of(keeper) == 'T';
      }
      ::kill(keeper, SIGCONT);
    }
    if (leftover) {
      ::kill(leftover, SIGKILL);
      (void)traced_wait(leftover);
    }
  });
  auto r = captured(tool, {}, options);
  debugger.join();
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(held) << "the keeper could not be held in its wait for the leftover";
  ASSERT_TRUE(waited_for) << "the run did not wait for the keeper";
  EXPECT_TRUE(still_held) << "the stop reached the keeper";
}

TEST(RunCaptured, MissingProgramAndWorkingFolder) {
  Folder f;
  auto missing = captured(f.path / "none", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  process::RunOptions in_folder;
  in_folder.cwd = f.path;
  auto pwd = captured(f.script("pwd", "pwd\n"), {}, in_folder);
  ASSERT_TRUE(pwd) << pwd.error().message;
  EXPECT_EQ(pwd->out, fs::canonical(f.path).string() + "\n");
  process::RunOptions searched;
  searched.search_path = true;
  const std::vector<std::string> args = {"a b"};
  auto echo = captured("echo", args, searched);
  ASSERT_TRUE(echo) << echo.error().message;
  EXPECT_EQ(echo->out, "a b\n");
}

// A caller (a forked child of the test) that ends while its program runs: the program and what it
// started go too, for a kill as for a termination or a hang-up.
TEST(RunCaptured, NothingOutlivesACallerThatEnds) {
  for (int signal : {SIGKILL, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Folder f;
    const std::string pids = (f.path / "pids").string();
    const fs::path tool =
        f.script("tool", "echo $$ > " + pids + "\nsleep 300 & echo $! >> " + pids + "\nexec sleep 300\n");
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      (void)process::run_captured(tool, {});
      ::_exit(0);
    }
    const std::vector<pid_t> started = f.pids("pids", 2);
    ASSERT_EQ(started.size(), 2u);
    ::kill(caller, signal);
    ::waitpid(caller, nullptr, 0);
    EXPECT_TRUE(still_running(started).empty());
  }
}

// A kill of the caller's whole process group (a shell's job kill, `timeout -s KILL`, a closed terminal's
// hang-up): the keeper is not in that group, so it outlives the caller long enough to end the tool's
// group, and the tool's own child goes with it. The test adopts what is orphaned, so that it can tell
// an ended process from one that nobody reaped.
TEST(RunCaptured, NothingOutlivesAKillOfTheCallersGroup) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (int signal : {SIGKILL, SIGHUP}) {
    SCOPED_TRACE(signal);
    Folder f;
    const std::string pids = (f.path / "pids").string();
    const fs::path tool = f.script("tool", "echo $$ > " + pids + "\nsleep 300 & echo $! >> " + pids + "\nwait\n");
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      ::setpgid(0, 0);
      (void)process::run_captured(tool, {});
      ::_exit(0);
    }
    ::setpgid(caller, caller);
    std::vector<pid_t> started = f.pids("pids", 2);
    ASSERT_EQ(started.size(), 2u);
    // The keeper too: the caller's one child.
    for (pid_t p : children_of(caller)) started.push_back(p);
    ASSERT_EQ(started.size(), 3u);
    ::kill(-caller, signal);
    ::waitpid(caller, nullptr, 0);
    EXPECT_EQ(reaped_or_running(started), std::vector<pid_t>{});
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The variable that marks a case's tool and everything it starts (kelo_test::marked_processes).
constexpr const char* MARK = "KELO_TEST_MARK";

// What a tool starts in a session (and so a process group) of its own, daemons that double-fork or go
// on forking included, ends with the tool: at its normal end, before run_captured returns, and when the
// caller's whole group is killed while the tool runs. The test adopts the orphans of the kill, so that
// it can tell an ended process from one that nobody reaped.
TEST(RunCaptured, NothingTheToolStartedInASessionOfItsOwnOutlivesIt) {
  // Each daemon adds a line to $UP once it is in its session, and the tool waits for that many lines
  // (a tool that ended first would take a daemon that had not left its group yet with it).
  const struct {
    const char* name;
    std::string daemons;
    int up;
  } cases[] = {
      {"a daemon in a session of its own", "setsid sh -c 'echo >> \"$UP\"; exec sleep 300' &\n", 1},
      {"a daemon with children in sessions of their own",
       "setsid sh -c 'setsid sh -c \"echo >> \\\"\\$UP\\\"; exec sleep 300\" & sleep 300 & echo >> \"$UP\"; exec sleep "
       "300' &\n",
       2},
      {"a double fork", "(setsid sh -c 'echo >> \"$UP\"; exec sleep 300' &)\n", 1},
      {"a daemon that goes on forking",
       "(setsid sh -c 'echo >> \"$UP\"; while :; do sleep 300 & sleep 0.01; done' &)\n", 1},
  };
  enum class End { Normal, GroupKilled };
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const auto& c : cases) {
    for (const End end : {End::Normal, End::GroupKilled}) {
      const char* how = end == End::Normal ? "a normal end" : "a kill of the caller's group";
      const std::string what = std::string(c.name) + ", " + how;
      SCOPED_TRACE(what);
      Folder f;
      const std::string mark = f.path.string() + "/" + what;
      const std::string started = (f.path / "started").string();
      const fs::path tool =
          f.script("tool", "export UP=" + (f.path / "up").string() + "\n" + c.daemons +
                               "i=0; while [ \"$(cat \"$UP\" 2>/dev/null | wc -l)\" -lt " + std::to_string(c.up) +
                               " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\necho up > " + started + "\n" +
                               (end == End::Normal ? "echo done\n" : "exec sleep 300\n"));
      if (end == End::Normal) {
        ::setenv(MARK, mark.c_str(), 1);
        auto r = captured(tool, {});
        ::unsetenv(MARK);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->out, "done\n");
        EXPECT_EQ(f.read("up"), std::string(c.up, '\n')) << "the daemons did not start within 10 s";
        // Nothing is left by the time the run returns.
        EXPECT_EQ(kelo_test::marked_processes(MARK, mark), std::vector<pid_t>{});
      } else {
        const pid_t caller = ::fork();
        ASSERT_GE(caller, 0);
        if (caller == 0) {
          ::setpgid(0, 0);
          ::setenv(MARK, mark.c_str(), 1);
          (void)process::run_captured(tool, {});
          ::_exit(0);
        }
        ::setpgid(caller, caller);
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (f.read("started").empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        const bool up = !f.read("started").empty();
        ::kill(-caller, SIGKILL);
        ::waitpid(caller, nullptr, 0);
        EXPECT_TRUE(up) << "the tool did not start within 30 s";
        EXPECT_EQ(f.read("up"), std::string(c.up, '\n')) << "the daemons did not start within 10 s";
        std::vector<pid_t> left;
        const auto gone_by = std::chrono::steady_clock::now() + 20s;
        for (;;) {
          while (::waitpid(-1, nullptr, WNOHANG) > 0) {
          }
          if ((left = kelo_test::marked_processes(MARK, mark)).empty() || std::chrono::steady_clock::now() > gone_by)
            break;
          std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(left, std::vector<pid_t>{});
      }
      // Whatever is left (when the check failed) is ended here, rounds of kills until none is left, and
      // every orphan we adopted is reaped.
      const auto ended_by = std::chrono::steady_clock::now() + 20s;
      for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const std::vector<pid_t> left = kelo_test::marked_processes(MARK, mark);
        if (left.empty() || std::chrono::steady_clock::now() > ended_by) break;
        for (pid_t p : left) ::kill(p, SIGKILL);
        std::this_thread::sleep_for(5ms);
      }
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(FileDialog, DoesNotOutliveTheProgram) {
  Folder f;
  // A zenity of our own that stays open and starts a helper, as a real dialog would.
  const std::string pids = (f.path / "pids").string();
  fs::create_directories(f.path / "bin");
  const fs::path fake = f.script("bin/zenity", "echo $$ > " + pids + "\nsleep 300 & echo $! >> " + pids + "\nwait\n");
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::setenv("PATH", ((f.path / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    (void)kelo_sys::dialog::system_dialogs().open_file({"Open", {}, ""});
    ::_exit(0);
  }
  const std::vector<pid_t> started = f.pids("pids", 2);
  ASSERT_EQ(started.size(), 2u);
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(still_running(started).empty());
}

TEST(FileDialog, AnswersFromTheDialogsOutput) {
  Folder f;
  fs::create_directories(f.path / "bin");
  f.script("bin/zenity", "case \"$3\" in --save) exit 1;; esac; echo \"/a b/c.eep\"\n");
  const kelo_test::ScopedEnv path("PATH", (f.path / "bin").string() + ":" + std::getenv("PATH"));
  const kelo_sys::dialog::Answer open = kelo_sys::dialog::system_dialogs().open_file({"Open", {}, ""});
  EXPECT_EQ(open.kind, kelo_sys::dialog::Answer::Kind::Chosen);
  EXPECT_EQ(open.path, "/a b/c.eep");
  const kelo_sys::dialog::Answer save = kelo_sys::dialog::system_dialogs().save_file({"Save", {}, "x.eep"});
  EXPECT_EQ(save.kind, kelo_sys::dialog::Answer::Kind::Cancelled);
}

TEST(IsRunning, OwnAndEnded) {
  EXPECT_TRUE(process::is_running(::getpid()));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process::is_running(child));
  EXPECT_FALSE(process::is_running(0));
}

}  // namespace
