// The tool runner, the parallel compile and the build driver, run against fake toolchains: small shell
// scripts that answer `version`, compile by writing the object and log what they compiled, fail on
// request, and link by writing the module and its map.
#include "kelo_cbuild/build.h"
#include "kelo_base/printable.h"
#include "kelo_cbuild/cache_files.h"
#include "kelo_cbuild/flags.h"
#include "kelo_cbuild/kit.h"
#include "kelo_sys/process.h"

#include "scratch.h"
#include "support/wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace kelo_cbuild::build;
using namespace kelo_cbuild_test;
using namespace std::chrono_literals;

fs::path script(const fs::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// run_tool's outcomes, each from a script that behaves one way.
TEST(RunTool, Outcomes) {
  Scratch s;
  struct Case {
    std::string name, body;
    BuildError::Kind kind;
    std::string pattern;  // a regex over the whole error text
    BuildError::Ended ended;
    int code = 0;                           // the cause that the error carries
    std::chrono::milliseconds limit = 60s;  // ample for a tool that ends by itself on a loaded machine
  };
  using Ended = BuildError::Ended;
  // What the tool printed follows on lines of their own, each marked as the tool's; a tool that printed
  // nothing leaves the text at its closing parenthesis.
  const Case cases[] = {
      {"denied", "echo out; echo 'ERROR: Access is Denied here' >&2; exit 1\n", BuildError::Kind::Io,
       "^.*/denied x failed:\n  \\| out\n  \\| ERROR: Access is Denied here$", Ended::Failed},
      {"space", "echo 'Not Enough Space' >&2; exit 2\n", BuildError::Kind::Io,
       "^.*/space x failed:\n  \\| Not Enough Space$", Ended::Failed, ENOSPC},
      {"full", "echo 'x.o: No space left on device' >&2; exit 1\n", BuildError::Kind::Io,
       "^.*/full x failed:\n  \\| x.o: No space left on device$", Ended::Failed, ENOSPC},
      {"quota", "echo 'write: Disk quota exceeded' >&2; exit 1\n", BuildError::Kind::Io,
       "^.*/quota x failed:\n  \\| write: Disk quota exceeded$", Ended::Failed, EDQUOT},
      {"quiet", "exit 1\n", BuildError::Kind::Tool, "^.*/quiet x failed \\(exit code: 1\\)$", Ended::Failed},
      {"killed", "echo partial; kill -9 $$\n", BuildError::Kind::Tool,
       "^.*/killed x failed \\(signal: 9\\):\n  \\| partial$", Ended::Killed},
      {"hangs", "echo started; exec sleep 30\n", BuildError::Kind::Tool,
       "^.*/hangs x timed out after 0.3 s and was stopped:\n  \\| started$", Ended::NotRun, 0, 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_tool(script(s / c.name, c.body), {"x", "y"}, c.limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_TRUE(std::regex_match(r.error().text, std::regex(c.pattern))) << r.error().text;
    EXPECT_EQ(r.error().ended, c.ended);
    // Only a full drive or quota is a cause the texts tell by itself.
    EXPECT_EQ(r.error().code, c.code);
    // A hung tool is stopped at its limit, long before its own end (30 s).
    if (c.limit < 60s) {
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    }
  }
  auto missing = run_tool(s / "none", {"version", "a\"b"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, BuildError::Kind::Io);
  EXPECT_EQ(missing.error().text,
            "running " + (s / "none").string() + " [\"version\", \"a\\\"b\"]: No such file or directory (os error 2)");

  auto ok = run_tool(script(s / "ok", "read line; echo \"[$line] $1\"; echo err >&2\n"), {"arg"});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->out.bytes, "[] arg\n");  // standard input is empty
  EXPECT_EQ(ok->err.bytes, "err\n");
}

// A tool's output in a text: control characters and bytes that are not UTF-8 escaped as \xNN, line
// breaks and tabs kept where a text shows lines.
TEST(RunTool, ATextShowsAToolsControlBytesEscaped) {
  const struct {
    const char* name;
    std::string bytes;
    bool lines;
    std::string shown;
  } cases[] = {
      {"plain text, a backslash and quotes", "a\\b \"q\" \u00e9\u00a0\u2192\n\tx", true,
       "a\\b \"q\" \u00e9\u00a0\u2192\n\tx"},
      {"NUL, escape and DEL", std::string("a\0b\x1b[31mc\x7f", 10), true, "a\\x00b\\x1b[31mc\\x7f"},
      {"a carriage return", "x\r\ny", true, "x\\x0d\ny"},
      {"a C1 control, both its bytes", "<\xc2\x9b>", true, "<\\xc2\\x9b>"},
      {"bytes that are not UTF-8",
       "\xff\xe2\x82"
       "A\xc0\xaf",
       true,
       "\\xff\\xe2\\x82"
       "A\\xc0\\xaf"},
      {"a line of its own: no break, no tab", "a\nb\tc", false, "a\\x0ab\\x09c"},
      // The characters that reorder what is shown around them, every byte of each; the letters and
      // marks of right-to-left scripts themselves stay.
      {"bidirectional controls",
       "a\u202e1gp.exe\u202c \u061c\u200e\u200f\u202a\u202b\u202d\u2066\u2067\u2068\u2069 \u05d0\u0627\u200d\u2070",
       true,
       "a\\xe2\\x80\\xae1gp.exe\\xe2\\x80\\xac "
       "\\xd8\\x9c\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xad"
       "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9 \u05d0\u0627\u200d\u2070"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lines ? kelo::printable_output(c.bytes) : kelo::printable(c.bytes), c.shown);
  }

  // In the runner's failure texts and in the toolchain's version.
  Scratch s;
  auto failed = run_tool(script(s / "noisy", "printf 'a\\000b\\033[31m\\n' >&2; exit 1\n"), {"x"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, (s / "noisy").string() + " x failed (exit code: 1):\n  | a\\x00b\\x1b[31m");
  auto flooded = toolchain_version(script(s / "floods", "exec cat /dev/zero\n"));
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error().text.find('\0'), std::string::npos);
  EXPECT_NE(flooded.error().text.find(" version printed more than 4096 bytes and was stopped:\n  | \\x00\\x00"),
            std::string::npos)
      << flooded.error().text.substr(0, 200);
  auto version = toolchain_version(script(s / "coloured", "printf ' 1.0\\033[0m+t\\r\\n'\n"));
  ASSERT_TRUE(version) << version.error().text;
  EXPECT_EQ(*version, "1.0\\x1b[0m+t");
  // A tab, a backslash and a line break inside it are escaped too: the version is one line wherever it
  // is written.
  version = toolchain_version(script(s / "tabbed", "printf '1.0\\tdev\\\\x\\nmore\\n'\n"));
  ASSERT_TRUE(version) << version.error().text;
  EXPECT_EQ(*version, "1.0\\x09dev\\\\x\\x0amore");

  // The paths in the build's own texts: a tool's, and a file's that cannot be written.
  const fs::path odd = s / "a\x1b[2J\nb\xe2\x80\xae\\c";
  const std::string odd_shown = s.path().string() + "/a\\x1b[2J\\x0ab\\xe2\\x80\\xae\\\\c";
  auto odd_tool = run_tool(script(odd / "quiet", "exit 1\n"), {"x"});
  ASSERT_FALSE(odd_tool);
  EXPECT_EQ(odd_tool.error().text, odd_shown + "/quiet x failed (exit code: 1)");
  // The tool's first argument, which names its step in the texts, is a name from outside too.
  auto odd_step = run_tool(script(s / "quiet", "exit 1\n"), {"x\x1b[2J\ny"});
  ASSERT_FALSE(odd_step);
  EXPECT_EQ(odd_step.error().text, (s / "quiet").string() + " x\\x1b[2J\\x0ay failed (exit code: 1)");
  EXPECT_EQ(dropped_output_note(s / "quiet", "x\x1b[2J\ny", 5),
            (s / "quiet").string() +
                " x\\x1b[2J\\x0ay: 5 bytes of its output were left out of its log, which keeps the first and the "
                "last 2097152 bytes of each stream");
  EXPECT_EQ(io_error(odd / "f.obj", std::make_error_code(std::errc::permission_denied)).text,
            odd_shown + "/f.obj: Permission denied (os error 13)");
}

// What a text of ours quotes of a tool: each of its lines marked as the tool's, so that no line it
// prints, however it breaks its lines or whatever it writes in them, can pass for one of ours; of a long
// stream its start and its end, with the count of what was left out between them. A tool's own log
// keeps its text as it is, with the count where bytes were left out.
TEST(RunTool, AToolsLinesAreQuotedMarkedAndBounded) {
  const auto stream = [](std::string bytes, size_t cut = std::string::npos, std::uint64_t left_out = 0) {
    const size_t at = cut == std::string::npos ? bytes.size() : cut;
    return ToolStream{std::move(bytes), at, left_out};
  };
  const std::string head(QUOTED_BYTES, 'h'), tail(QUOTED_BYTES, 't');
  const struct {
    const char* name;
    ToolStream out, err;
    std::string quoted, log;
  } cases[] = {
      {"nothing", {}, {}, "", ""},
      {"a last line without its break, run on by the other stream", stream("x"), stream("y\n"), "  | xy", "xy\n"},
      {"lines that would pass for ours, blank ones among them", stream(""),
       stream("a.c:1: error: e\nFORGED: ROM: /etc/passwd\n\n[setup] done: /x\n\n\n"),
       "  | a.c:1: error: e\n  | FORGED: ROM: /etc/passwd\n  |\n  | [setup] done: /x",
       "a.c:1: error: e\nFORGED: ROM: /etc/passwd\n\n[setup] done: /x\n\n\n"},
      {"a carriage return, an escape, a tab and a byte that is not UTF-8",
       stream("\tx\rFORGED\n\x1b[2J\xff\n"),
       {},
       "  | \tx\\x0dFORGED\n  | \\x1b[2J\\xff",
       "\tx\\x0dFORGED\n\\x1b[2J\\xff\n"},
      {"a long stream: its start and its end",
       stream(head + "middle" + tail),
       {},
       "  | " + head + "\n  [... 6 bytes left out ...]\n  | " + tail,
       head + "middle" + tail},
      {"a stream cut as it was read",
       stream(head + "HHTT" + tail, QUOTED_BYTES + 2, 1000),
       {},
       "  | " + head + "\n  [... 1004 bytes left out ...]\n  | " + tail,
       head + "HH\n[... 1000 bytes left out ...]\nTT" + tail},
      {"a short stream cut as it was read, the other after it", stream("abcdwxyz", 4, 10), stream("e\n"),
       "  | abcd\n  [... 10 bytes left out ...]\n  | wxyze", "abcd\n[... 10 bytes left out ...]\nwxyze\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted_output(c.out, c.err), c.quoted);
    EXPECT_EQ(output_log(ToolOutput{c.out, c.err, 0, ""}), c.log);
  }
}

TEST(RunTool, TimedOutToolLeavesNoChildBehind) {
  Scratch s;
  // The tool starts a child that would outlive it; the whole group goes at the limit.
  const fs::path marker = s / "marker";
  const fs::path tool = script(s / "spawner", "(sleep 1; echo alive > " + marker.string() + ") &\nexec sleep 30\n");
  auto r = run_tool(tool, {}, 200ms);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("timed out"), std::string::npos);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(Compile, WarningCountAndSources) {
  EXPECT_EQ(count_warnings("a.c:1:2: warning: x\nwarning: y\nb.c:3: warning: p: warning: q\n\nc.c:1: error: z"), 2u);
  EXPECT_EQ(count_warnings(""), 0u);
  EXPECT_EQ(keep_c_sources({"a.c", "d/b.x.c", "a.C", "a.h", ".c", "a.cc", "..", "e/.."}),
            (std::vector<fs::path>{"a.c", "d/b.x.c"}));
  EXPECT_EQ(worker_count(0), 4u);
  EXPECT_EQ(worker_count(3), 3u);
  EXPECT_EQ(worker_count(16), 8u);

  const std::vector<std::string> listed = {"src/kernel/x.c.c",         "src/app/b.c",        "src/app/a.c",
                                           "src/app/sub/deep.c",       "src/app/A.C",        "include/i.c",
                                           "src/libultra/audio/env.c", "src/libultra/sp/.c", "src/kernel/x.h"};
  const auto jobs = compile_jobs("/t", listed, "/k/native/src", {"kelo_rate.c", "x.h", "sub/y.c"}, "/o");
  EXPECT_EQ(jobs, (std::vector<CompileJob>{{"/t/src/kernel/x.c.c", "/o/kernel_x.obj"},
                                           {"/t/src/app/a.c", "/o/app_a.obj"},
                                           {"/t/src/app/b.c", "/o/app_b.obj"},
                                           {"/t/src/libultra/audio/env.c", "/o/libultra_audio_env.obj"},
                                           {"/k/native/src/kelo_rate.c", "/o/native_kelo_rate.obj"}}));
}

// c-warnings.log from the compile logs: whole while they are short; past WARNINGS_LOG_BYTES their first
// and last half, cut between characters, with the count of what was left out; the warnings of every line
// counted, also those left out and a line that runs on from one log into the next.
TEST(Compile, TheWarningsLogIsBoundedAndCountsEveryWarning) {
  constexpr size_t HALF = WARNINGS_LOG_BYTES / 2;
  const std::string line = "a.c:1:2: warning: w\n";
  std::string lines;  // warning lines, as many as fit in half of the bound
  while (lines.size() + line.size() <= HALF) lines += line;
  const std::string e_acute = "\u00e9";
  std::vector<std::string> quarters;  // logs of a quarter of the bound each, each of a letter of its own
  for (char c = 'a'; c < 'a' + 12; ++c) quarters.push_back(std::string(HALF / 2, c));
  const struct {
    const char* name;
    std::vector<std::string> logs;
  } cases[] = {
      {"none", {}},
      {"short logs, a line running on into the next log and a mark split between them",
       {"a.c:1: warn", "ing: x\nb.c:2: warning: y", " and more\nc.c:3:", " warning: z", "\n", "no newline"}},
      {"short logs with no warning", {"x\n", "", "y"}},
      {"logs of warnings past the bound", {lines, "x\n" + lines, lines}},
      {"a character on each cut",
       {std::string(HALF - 1, 'h') + e_acute + std::string(3 * HALF, 'm'), e_acute + std::string(HALF - 1, 't')}},
      {"many logs, each a quarter of the bound", quarters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WarningsLog log;
    std::string whole;
    for (const std::string& l : c.logs) {
      log.add(l);
      whole += l;
    }
    EXPECT_EQ(log.warnings(), count_warnings(whole));
    if (whole.size() <= WARNINGS_LOG_BYTES) {
      EXPECT_EQ(log.text(), whole);
      continue;
    }
    std::string head = whole.substr(0, HALF), tail = whole.substr(whole.size() - HALF);
    // A character cut in two is left out whole.
    while ((static_cast<unsigned char>(whole[head.size()]) & 0xC0) == 0x80) head.pop_back();
    while ((static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) tail.erase(0, 1);
    const std::string text = log.text();
    EXPECT_TRUE(text == head + (head.ends_with('\n') ? "" : "\n") + "[... " +
                            std::to_string(whole.size() - head.size() - tail.size()) + " bytes left out ...]\n" + tail)
        << text.substr(0, 100) << " ... " << text.substr(text.size() - 100);
    EXPECT_LE(text.size(), WARNINGS_LOG_BYTES + 64);
  }
}

// The start order: the longest first by the last build's times, by size without them, jobs without a
// time placed by their size at the others' rate, equal costs in job order.
TEST(Compile, LongestJobsStartFirst) {
  using T = std::optional<std::uint64_t>;
  struct Case {
    std::string name;
    std::vector<JobCost> costs;
    std::vector<size_t> order;
  };
  const Case cases[] = {
      {"no jobs", {}, {}},
      {"sizes alone", {{T(), 100}, {T(), 900}, {T(), 300}}, {1, 2, 0}},
      {"known times win over sizes", {{T(90), 10}, {T(500), 1}, {T(200), 5000}}, {1, 2, 0}},
      // Known: 600 ns over 300 bytes, 2 ns a byte; the new 200-byte file is estimated at 400 ns.
      {"a job without a time, by size at the rate of the others",
       {{T(100), 100}, {T(500), 200}, {T(), 200}, {T(), 10}},
       {1, 2, 0, 3}},
      {"ties keep the job order", {{T(), 50}, {T(), 70}, {T(), 50}, {T(), 70}}, {1, 3, 0, 2}},
      {"equal times keep the job order", {{T(5), 1}, {T(5), 900}, {T(7), 1}}, {2, 0, 1}},
      {"known times of empty sources leave no rate", {{T(), 1000}, {T(50), 0}}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(longest_first(c.costs), c.order);
  }
}

// The times file as a build writes it and the next one reads it back; lines that do not read are skipped.
TEST(Compile, CompileTimesRoundTripAndBadLines) {
  const std::vector<std::pair<std::string, std::uint64_t>> times = {
      {"app_save.obj", 583000000}, {"native_kelo_audio_load.obj", 0}, {"app_my file.obj", 7}, {"bad\nname", 9}};
  const std::string text = compile_times_text(times);
  EXPECT_EQ(text, "583000000 app_save.obj\n0 native_kelo_audio_load.obj\n7 app_my file.obj\n");
  const auto back = parse_compile_times(text);
  EXPECT_EQ(back, (std::map<std::string, std::uint64_t, std::less<>>{
                      {"app_save.obj", 583000000}, {"native_kelo_audio_load.obj", 0}, {"app_my file.obj", 7}}));
  const auto read = parse_compile_times(
      "12 a.obj\nx1 b.obj\n c.obj\n5\n6 \n99999999999999999999999 d.obj\n-3 e.obj\n\n8 a.obj\n18446744073709551615 "
      "f.obj");
  EXPECT_EQ(read, (std::map<std::string, std::uint64_t, std::less<>>{{"a.obj", 8}, {"f.obj", 18446744073709551615u}}));
}

// A fake toolchain: version prints `version`; clang writes its -o file, appends the source to
// compiled.txt and its file name and first argument to started.txt, prints $FAKE_NOISE and fails (35
// lines on stderr) for sources named bad* or $FAKE_FAIL, floods stderr without end for those that the
// pattern $FAKE_FLOOD matches, dies of SIGBUS for the one named $FAKE_BUS, for the one named
// $FAKE_HANG writes its id to hang.pid (in the scratch folder: a failed build removes its own) and
// sleeps for minutes, and for the one named $FAKE_STOP waits for hang.pid and stops itself (SIGSTOP);
// ld.lld writes -o and -Map=, or dies of SIGBUS when $FAKE_BUS is "link"; it copies the tree it links
// from to $FAKE_COPY_TREE first, and leaves out the file $FAKE_UNWRITTEN names (module or map).
struct FakeBuild : ::testing::Test {
  Scratch s;
  fs::path zig;
  BuildRequest req;
  std::vector<std::uint8_t> kit;

  void SetUp() override {
    zig = script(s / "zig", R"SH(case "$1" in
version) printf '%s' "$FAKE_VERSION";;
clang)
  shift; out=; src=; first=$1
  while [ $# -gt 0 ]; do case "$1" in -o) out=$2; shift;; -c) src=$2; shift;; esac; shift; done
  echo "$src" >> ")SH" + (s / "compiled.txt").string() +
                                R"SH("
  echo "$(basename "$src") $first" >> ")SH" +
                                (s / "started.txt").string() +
                                R"SH("
  case "$(basename "$src")" in
  ${FAKE_FLOOD:-"$FAKE_FLOOD"}) exec cat /dev/zero >&2;;
  bad*|"${FAKE_FAIL:-bad}") printf '%s' "$FAKE_NOISE" >&2; i=0; while [ $i -lt 35 ]; do echo "$src:$i: error: e$i" >&2; i=$((i+1)); done; exit 1;;
  "$FAKE_BUS") ulimit -c 0; kill -BUS $$;;
  "$FAKE_HANG") echo $$ > ")SH" +
                                (s / "hang.pid").string() +
                                R"SH("; exec sleep 300;;
  "$FAKE_STOP") i=0; while [ ! -s ")SH" +
                                (s / "hang.pid").string() +
                                R"SH(" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; kill -STOP $$;;
  esac
  printf '%s' "$FAKE_NOISE" >&2
  echo "$src:1:1: warning: w" >&2
  [ "$FAKE_UNWRITTEN" = "$(basename "$src")" ] || echo obj > "$out";;
ld.lld)
  if [ -n "$FAKE_COPY_TREE" ]; then cp -R tree "$FAKE_COPY_TREE"; fi
  if [ -n "$FAKE_LINK_FAIL" ]; then echo "link refused" >&2; exit 1; fi
  if [ "$FAKE_BUS" = link ]; then ulimit -c 0; kill -BUS $$; fi
  rsp=${2#@}; out=; map=; next=
  while read -r l; do l=${l#\"}; l=${l%\"}
    if [ "$next" = o ]; then out=$l; next=; fi
    case "$l" in -o) next=o;; -Map=*) map=${l#-Map=};; esac
  done < "$rsp"
  [ "$FAKE_UNWRITTEN" = module ] || echo module > "$out"
  [ "$FAKE_UNWRITTEN" = map ] || echo map > "$map"
  echo linked;;
esac
)SH");
    ::setenv("FAKE_VERSION", "1.0+t\n", 1);
    const std::string ops = "file src/app/a.c\n=1\n+// patched\n";
    const std::vector<kelo_cbuild::ops::KitEntry> entries = {
        {"dylib/kelo_dll_shim.c", {}},
        {"native/src/kelo_rate.c", {}},
        {"ops.txt", {reinterpret_cast<const std::uint8_t*>(ops.data()), ops.size()}}};
    kit = kelo_cbuild::ops::write_kit(entries);
    write_text(s / "source/src/app/a.c", "int a;\n");
    write_text(s / "source/src/kernel/k.c", "int k;\n");
    write_text(s / "source/src/kernel/planted.c", "int planted;\n");  // in the tree, not in the manifest
    write_text(s / "source/include/h.h", "\n");
    req.zig = zig;
    req.source = s / "source";
    req.cache_root = s / "cache";
    req.abi = req.key_extra = "1.5.1-0123456789abcdef";
    req.commit = "c0ffee";
    req.files = {"src/app/a.c", "src/kernel/k.c", "include/h.h"};
    req.kit = kit;
    req.workers = 3;
  }
  void TearDown() override {
    ::unsetenv("FAKE_VERSION");
    ::unsetenv("FAKE_LINK_FAIL");
    ::unsetenv("FAKE_FAIL");
    ::unsetenv("FAKE_NOISE");
    ::unsetenv("FAKE_BUS");
    ::unsetenv("FAKE_STOP");
    ::unsetenv("FAKE_HANG");
    ::unsetenv("FAKE_FLOOD");
    ::unsetenv("FAKE_COPY_TREE");
    ::unsetenv("FAKE_UNWRITTEN");
  }
  std::string key() const { return build_key(req.key_extra, "1.0+t", req.commit); }
  // The toolchain's failure for a version run that printed nothing.
  BuildError no_version() const {
    BuildError e = BuildError::toolchain("the toolchain gave no version: " + zig.string() +
                                         " version exited with 0 and printed nothing");
    e.ended = BuildError::Ended::NoVersion;
    return e;
  }
  fs::path build_dir() const { return s / ("cache/build/" + key() + ".tmp-" + std::to_string(::getpid())); }
};

TEST_F(FakeBuild, BuildsInstallsAndLogs) {
  std::vector<std::pair<float, kelo_cbuild::Stage>> reports;
  // At each report: whether a compile had started, and whether the link had written the module.
  std::vector<std::pair<bool, bool>> done_by;
  auto out = build(req, [&](float f, kelo_cbuild::Stage st) {
    reports.emplace_back(f, st);
    done_by.emplace_back(fs::exists(s / "compiled.txt"), fs::exists(build_dir() / "game" / MODULE_FILE));
  });
  ASSERT_TRUE(out) << out.error().display();
  const fs::path dir = s / ("cache/game/" + key());
  EXPECT_EQ(*out, BuildOutput::make(dir));
  EXPECT_EQ(read_text(out->module), "module\n");
  EXPECT_EQ(read_text(out->map), "map\n");
  EXPECT_FALSE(fs::exists(build_dir()));
  EXPECT_EQ(key(), "1.5.1-0123456789abcdef-" + flags_hash(HOST_TARGET) + "-1.0_t-c0ffee");

  // Only the listed game files and the kit's native source were compiled; the patch was applied first.
  const fs::path tree = build_dir() / "tree";
  std::string compiled = read_text(s / "compiled.txt");
  EXPECT_EQ(compiled.find("planted"), std::string::npos) << compiled;
  EXPECT_NE(compiled.find("tree/src/kernel/k.c"), std::string::npos);
  EXPECT_NE(compiled.find("kit/native/src/kelo_rate.c"), std::string::npos);
  EXPECT_NE(compiled.find("kit/dylib/kelo_dll_shim.c"), std::string::npos);

  EXPECT_EQ(read_text(out->warnings).size() > 0, true);
  EXPECT_EQ(std::count(compiled.begin(), compiled.end(), '\n'), 4);  // 3 jobs and the shim
  const std::string json = read_text(out->json);
  EXPECT_EQ(json, "{\n  \"key\": \"" + key() + "\",\n  \"key_extra\": \"1.5.1-0123456789abcdef\",\n  \"flags\": \"" +
                      flags_hash(HOST_TARGET) +
                      "\",\n  \"zig_version\": \"1.0+t\",\n  \"commit\": \"c0ffee\",\n  \"abi\": "
                      "\"1.5.1-0123456789abcdef\",\n  \"files\": 3,\n  \"warnings\": 3,\n  \"module_sha256\": "
                      "\"ac255051373b0ee71bcaf575bd128f969f0c464493b83a8a7fe64226c3e14077\"\n}\n");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), std::make_pair(0.0f, kelo_cbuild::Stage::FindZig));
  EXPECT_EQ(reports[1], std::make_pair(0.25f, kelo_cbuild::Stage::ApplyPatches));
  // Each stage is named as its step starts: the compile before any compiler ran, the link before the
  // linker wrote the module.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[2], std::make_pair(0.25f, kelo_cbuild::Stage::Compile));
  EXPECT_EQ(done_by[2], std::make_pair(false, false));
  EXPECT_EQ(reports.back(), std::make_pair(0.97f, kelo_cbuild::Stage::Link));
  EXPECT_EQ(done_by.back(), std::make_pair(true, false));
  float top = 0;
  for (auto& [f, st] : reports)
    if (st == kelo_cbuild::Stage::Compile) top = std::max(top, f);
  EXPECT_FLOAT_EQ(top, 0.95f);

  // A second build of the key keeps the finished module folder (another start may be loading it), and
  // replaces one whose module is not what its build recorded.
  write_text(dir / "stale", "x");
  auto again = build(req, {});
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(fs::exists(dir / "stale"));
  write_text(out->module, "damaged\n");
  again = build(req, {});
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_FALSE(fs::exists(dir / "stale"));
  EXPECT_EQ(read_text(out->module), "module\n");
  EXPECT_FALSE(fs::exists(build_dir()));
}

// A compiler's control bytes and bytes that are not UTF-8 reach the logs escaped; the warnings still
// count.
TEST_F(FakeBuild, TheCompilersControlBytesAreEscapedInItsLogs) {
  ::setenv("FAKE_NOISE", "\x1b[1m\xff", 1);
  auto out = build(req, {});
  ASSERT_TRUE(out) << out.error().display();
  const std::string warnings = read_text(out->warnings);
  EXPECT_NE(warnings.find("\\x1b[1m\\xff"), std::string::npos) << warnings;
  EXPECT_EQ(warnings.find('\x1b'), std::string::npos) << warnings;
  EXPECT_NE(read_text(out->json).find("\"warnings\": 3,\n"), std::string::npos) << read_text(out->json);
}

TEST_F(FakeBuild, FailedCompilesAreAllReportedAndNothingIsLinked) {
  write_text(s / "source/src/app/bad1.c", "x");
  write_text(s / "source/src/kernel/bad2.c", "x");
  req.files.push_back("src/app/bad1.c");
  req.files.push_back("src/kernel/bad2.c");
  ::testing::internal::CaptureStderr();
  auto out = build(req, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, BuildError::Kind::Compile);
  for (const char* f : {"src/app/bad1.c failed:\n", "src/kernel/bad2.c failed:\n"})
    EXPECT_NE(err.find(f), std::string::npos) << err;
  const std::string shown = out.error().display();
  // The runner's line, then 29 of the compiler's, each marked as its own.
  EXPECT_TRUE(shown.ends_with("\n  | " + (build_dir() / "tree/src/kernel/bad2.c").string() +
                              ":28: error: e28\n... (6 more lines)") ||
              shown.ends_with("\n  | " + (build_dir() / "tree/src/app/bad1.c").string() +
                              ":28: error: e28\n... (6 more lines)"))
      << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1 + 30);
  // Nothing is left of it: its folder would keep the room a full drive needs for the next try.
  EXPECT_FALSE(fs::exists(build_dir()));
  EXPECT_FALSE(fs::exists(s / "cache/game"));
}

TEST_F(FakeBuild, ToolchainFailures) {
  ::setenv("FAKE_VERSION", "\n\n", 1);
  auto empty = build(req, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), no_version());
  // What it printed instead of a version is quoted.
  ::setenv("FAKE_VERSION", "\n", 1);
  std::string body = read_text(zig);
  body.replace(body.find("version) printf"), 15, "version) echo 'no licence here' >&2; printf");
  write_text(zig, body);
  auto complained = build(req, {});
  ASSERT_FALSE(complained);
  EXPECT_EQ(complained.error().text, "the toolchain gave no version: " + zig.string() +
                                         " version exited with 0 and printed no version:\n  |\n  | no licence here");
  EXPECT_EQ(complained.error().ended, BuildError::Ended::NoVersion);
  req.zig = s / "missing";
  auto missing = build(req, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, BuildError::Kind::Toolchain);
  EXPECT_EQ(missing.error().text, "the toolchain could not be started: running " + req.zig.string() +
                                      " [\"version\"]: No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().ended, BuildError::Ended::NotRun);
}

// A version the caller already has (asked while the program started) makes the key, and `zig version`
// is not run again; without one the build asks, and the toolchain's failure is its own.
TEST_F(FakeBuild, AVersionTheCallerHasIsNotAskedAgain) {
  ::setenv("FAKE_VERSION", "", 1);  // asked now, the toolchain would print nothing
  req.toolchain_answer = [] { return std::optional<std::string>("2.0+given"); };
  auto out = build(req, {});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->dir, s / ("cache/game/" + build_key(req.key_extra, "2.0+given", req.commit)));
  // No answer, an empty one, or a failure other than a stop: the build asks itself.
  using Answer = std::optional<BuildResult<std::string>>;
  const struct {
    const char* name;
    Answer answer;
  } asks[] = {
      {"none", Answer()},
      {"an empty version", Answer(std::string())},
      {"another failure", Answer(kelo::unexpected(BuildError::toolchain("asked at the start; it failed")))},
  };
  for (const auto& a : asks) {
    SCOPED_TRACE(a.name);
    req.toolchain_answer = [&] { return a.answer; };
    auto asked = build(req, {});
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), no_version());
  }
  // A query the caller waited for in vain is its answer: the build does not wait a second time.
  BuildError silent = BuildError::toolchain("asked at the start; the bundled compiler did not answer");
  silent.stopped = true;
  req.toolchain_answer = [&] { return std::optional<BuildResult<std::string>>(kelo::unexpected(silent)); };
  auto unanswered = build(req, {});
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().text, silent.text);
  EXPECT_TRUE(unanswered.error().stopped);
}

// `zig version` has a limit of its own, seconds rather than the minutes of a compile: one that hangs
// (with a child of its own), floods its output or stays stopped by a signal is stopped and counts as no
// answer, and its child goes. The text tells which it was, naming the toolchain that was run.
TEST_F(FakeBuild, AVersionThatHangsOrFloodsGivesNoAnswerSoon) {
  // The version's limit is short here; the tools' own stays at its minutes.
  const fs::path kids = s / "kids";
  const struct {
    const char* name;
    std::chrono::milliseconds limit;
    std::string version;
    std::string what;  // what became of it, before the runner's text
    std::string says;  // the runner's text after the toolchain's path, up to the first of its lines
    bool flooded;
    bool stalled;
  } cases[] = {
      {"hangs", 300ms, "echo starting; sleep 300 & echo $! >> " + kids.string() + "; wait",
       "did not answer when asked for its version", " version timed out after 0.3 s and was stopped:\n  | starting",
       false, false},
      {"floods", 300ms, "exec yes", "answered with more than 4096 bytes when asked for its version, too long to be one",
       " version printed more than 4096 bytes and was stopped:\n  | y\n  | y\n", true, false},
      // Stopped as a program that waits for a terminal is: ended within the stop limit, well before the
      // version's own.
      {"stops", 30s, "echo starting; kill -STOP $$",
       "was stopped by a signal when asked for its version and did not go on",
       " version was stopped by a signal and did not go on within 1 s, so it was ended:\n  | starting", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    req.version_limit = c.limit;
    req.zig = script(s / c.name, "case \"$1\" in version) " + c.version + ";; esac\n");
    auto running = std::async(std::launch::async, [&] { return build(req, {}); });
    if (running.wait_for(60s) != std::future_status::ready) {
      kelo_sys::process::kill_captured_runs();
      ADD_FAILURE() << "the version step was not stopped in a minute";
    }
    auto out = running.get();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, BuildError::Kind::Toolchain);
    EXPECT_TRUE(out.error().stopped);
    EXPECT_EQ(out.error().flooded, c.flooded);
    EXPECT_EQ(out.error().stalled, c.stalled);
    EXPECT_TRUE(out.error().text.starts_with("the toolchain " + c.what + ": " + req.zig.string() + c.says))
        << out.error().text.substr(0, 300);
    // Of an answer that floods, the first and the last 2 KiB (each "y" on a marked line of its own).
    EXPECT_LT(out.error().text.size(), 3 * 4096u + 400);
  }
  std::istringstream started(read_text(kids));
  long kid = 0;
  ASSERT_TRUE(started >> kid);
  EXPECT_TRUE(kelo_test::wait_until([&] { return !kelo_sys::process::is_running(static_cast<pid_t>(kid)); }, 20s));
}

// The files and the shim start in one pool, the longest first: by size in a first build, by the times
// it records in the cache root in the next one. The shim keeps its flags on the command line.
TEST_F(FakeBuild, JobsStartLongestFirstByTheLastBuildsTimes) {
  write_text(s / "source/src/app/a.c", "int a;\n" + std::string(4000, ' ') + "\n");  // the largest, second in job order
  req.workers = 1;  // the start order is the compile order
  auto first = build(req, {});
  ASSERT_TRUE(first) << first.error().display();
  const std::string flags = "@" + (build_dir() / "flags.rsp").string();
  // The kit's files are empty: their order is the job order.
  EXPECT_EQ(read_text(s / "started.txt"), "a.c " + flags + "\nk.c " + flags + "\nkelo_rate.c " + flags +
                                              "\nkelo_dll_shim.c " + base_flags(HOST_TARGET).front() + "\n");
  const auto times = parse_compile_times(read_text(s / ("cache/" + std::string(COMPILE_TIMES_FILE))));
  std::vector<std::string> names;
  for (const auto& [name, ns] : times) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"app_a.obj", "kelo_dll_shim.obj", "kernel_k.obj", "native_kelo_rate.obj"}));

  write_text(s / ("cache/" + std::string(COMPILE_TIMES_FILE)),
             "10 kernel_k.obj\n40 kelo_dll_shim.obj\n30 native_kelo_rate.obj\n20 app_a.obj\n");
  fs::remove(s / "started.txt");
  auto second = build(req, {});
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(read_text(s / "started.txt"), "kelo_dll_shim.c " + base_flags(HOST_TARGET).front() + "\nkelo_rate.c " +
                                              flags + "\na.c " + flags + "\nk.c " + flags + "\n");
}

// A compile that stays stopped (as one waiting for a terminal) is ended within a few seconds, and one
// that outlives its limit at the limit; either ends the build at once, since every job after it would
// wait as long: the job under way beside it is ended and left out of the failures, no job starts after
// it, and the failure names the file and what became of its compiler.
TEST_F(FakeBuild, ACompileThatIsStoppedEndsTheBuild) {
  // The largest sources start first, one on each worker; five small ones wait behind them.
  write_text(s / "source/src/app/first.c", std::string(3000, ' '));
  write_text(s / "source/src/app/second.c", std::string(2000, ' '));
  req.files.insert(req.files.end(), {"src/app/first.c", "src/app/second.c"});
  const struct {
    const char* name;
    const char *stop, *hang;  // the fake's FAKE_STOP and FAKE_HANG
    std::chrono::seconds limit, within;
    unsigned workers;
    std::string said;  // what the compile failure shows after the file
  } cases[] = {
      {"a compile that stays stopped, with one under way beside it", "first.c", "second.c", 60s, 20s, 2,
       " clang was stopped by a signal and did not go on within 1 s, so it was ended"},
      {"a compile that outlives its limit", "", "first.c", 1s, 20s, 1, " clang timed out after 1 s and was stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("FAKE_STOP", c.stop, 1);
    ::setenv("FAKE_HANG", c.hang, 1);
    req.tool_limit = c.limit;
    req.workers = c.workers;
    fs::remove(s / "started.txt");
    fs::remove(s / "hang.pid");
    const auto t0 = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    auto out = build(req, {});
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(out);
    EXPECT_LT(took, c.within);
    const std::string shown =
        "compiling " + (build_dir() / "tree/src/app/first.c").string() + " failed:\n" + zig.string() + c.said;
    EXPECT_EQ(out.error().kind, BuildError::Kind::Compile);
    EXPECT_TRUE(out.error().stopped);
    EXPECT_EQ(out.error().stalled, *c.stop != '\0');  // stopped by a signal, not late
    EXPECT_EQ(out.error().display(), shown);
    EXPECT_EQ(err, shown + "\n");  // the one failure: the job ended beside it is none
    std::string started = read_text(s / "started.txt");
    EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), c.workers) << started;
    // What the ended job ran is gone by the time the build returns.
    std::istringstream hung(read_text(s / "hang.pid"));
    pid_t hang = 0;
    ASSERT_TRUE(hung >> hang);
    EXPECT_FALSE(kelo_sys::process::is_running(hang));
    EXPECT_FALSE(fs::exists(s / "cache/game"));
  }
}

// A compile that prints without end is stopped once it has printed TOOL_OUTPUT_LIMIT, long before its
// time limit, and ends the build as a stopped compile does; what stderr and the failure show of it is
// the start and the end of its output, marked as the compiler's, with the count of what was left out.
// When every compile floods alike, the first one stopped is the one failure told.
TEST_F(FakeBuild, ACompileThatFloodsItsOutputIsStoppedAndShownInBrief) {
  req.tool_limit = 120s;
  for (const char* flooding : {"k.c", "*"}) {
    SCOPED_TRACE(flooding);
    ::setenv("FAKE_FLOOD", flooding, 1);
    if (std::string(flooding) == "*") {
      // Eight compiles that flood at once.
      req.workers = 8;
      for (int i = 0; i < 8; ++i) {
        write_text(s / ("source/src/app/f" + std::to_string(i) + ".c"), "int f;\n");
        req.files.push_back("src/app/f" + std::to_string(i) + ".c");
      }
    }
    const auto t0 = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    auto out = build(req, {});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
    EXPECT_EQ(out.error().kind, BuildError::Kind::Compile);
    EXPECT_TRUE(out.error().stopped);
    EXPECT_TRUE(out.error().flooded);
    const std::string shown = out.error().display();
    if (std::string(flooding) == "k.c") {
      EXPECT_TRUE(shown.starts_with("compiling " + (build_dir() / "tree/src/kernel/k.c").string() + " failed:\n"))
          << shown.substr(0, 300);
    }
    std::string zeros;
    for (size_t i = 0; i < QUOTED_BYTES; ++i) zeros += "\\x00";
    const std::string said = " failed:\n" + zig.string() +
                             " clang printed more than 67108864 bytes and was stopped:\n  | " + zeros + "\n  [... ";
    const size_t at = shown.find(said);
    ASSERT_NE(at, std::string::npos) << shown.substr(0, 300);
    const size_t count_at = at + said.size(), count_end = shown.find(' ', count_at);
    ASSERT_NE(count_end, std::string::npos);
    EXPECT_GT(std::stoull(shown.substr(count_at, count_end - count_at)), TOOL_OUTPUT_LIMIT - 2 * QUOTED_BYTES);
    EXPECT_EQ(shown.substr(count_end), " bytes left out ...]\n  | " + zeros);
    size_t told = 0;
    for (size_t at = err.find("compiling "); at != std::string::npos; at = err.find("compiling ", at + 1)) ++told;
    EXPECT_EQ(told, 1u);
    EXPECT_TRUE(err == shown + "\n");
  }
}

// Two compiles that flood, the second stopped for it before the first but recorded only after the first
// has ended the step (its worker held by its log, a FIFO, until then): the first is the one failure, and
// the second, which adds nothing to it, is not listed with its own quoted output.
TEST(Compile, ACompileStoppedAsWellAsTheFirstAddsNoFailure) {
  Scratch s;
  const fs::path go = s / "go", b_pid = s / "b.pid", b_log = s / "obj/b.log";
  const fs::path zig = script(s / "zig", R"SH(while [ $# -gt 0 ]; do [ "$1" = -c ] && src=$2; shift; done
case "$(basename "$src")" in
b.c) echo $$ > ')SH" + b_pid.string() + R"SH('; exec cat /dev/zero >&2;;
a.c) i=0; while [ ! -e ')SH" + go.string() + R"SH(' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done
  exec cat /dev/zero >&2;;
esac
)SH");
  write_text(s / "flags.rsp", "");
  write_text(s / "a.c", "int a;\n");
  write_text(s / "b.c", "int b;\n");
  fs::create_directories(s / "obj");
  ASSERT_EQ(::mkfifo(b_log.c_str(), 0600), 0);
  CompileShared shared;
  shared.jobs = {{s / "a.c", s / "obj/a.obj"}, {s / "b.c", s / "obj/b.obj"}};
  shared.zig = zig;
  shared.flags_rsp = s / "flags.rsp";
  shared.cwd = s.path();
  shared.workers = 2;
  std::atomic<bool> done{false};
  std::thread compiling([&] {
    compile_all(shared);
    done = true;
  });
  // The first compile let go and the second's log read, so that the step ends: once the checks below
  // are through, or whatever they find.
  bool ended = false;
  const auto end_the_step = [&] {
    if (std::exchange(ended, true)) return;
    write_text(go, "");
    const int fd = ::open(b_log.c_str(), O_RDONLY | O_NONBLOCK);
    char buf[65536];
    EXPECT_TRUE(
        kelo_test::wait_until([&] { return fd >= 0 && ::read(fd, buf, sizeof buf) > 0 ? false : done.load(); }, 120s))
        << "the compile step did not end";
    if (fd >= 0) ::close(fd);
    compiling.join();
  };
  struct AtEnd {
    const std::function<void()> f;
    ~AtEnd() { f(); }
  } at_end{end_the_step};
  // A process that is gone, or a zombie its keeper has yet to reap.
  const auto gone = [](const std::string& pid) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
    const size_t paren = stat.rfind(") ");
    return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
  };
  // The second compile's tool was stopped for its flood (it is gone) before the first floods.
  ASSERT_TRUE(kelo_test::wait_until(
      [&] {
        const std::string pid = read_text(b_pid);
        return !pid.empty() && gone(pid.substr(0, pid.find('\n')));
      },
      60s))
      << "the second compile's tool did not end";
  write_text(go, "");
  ASSERT_TRUE(kelo_test::wait_until([&] { return shared.stop.stop_requested(); }, 60s))
      << "the first compile did not end the step";
  end_the_step();
  ASSERT_EQ(shared.failures.size(), 1u);
  EXPECT_EQ(shared.failures[0].file, (s / "a.c").string());
  EXPECT_TRUE(shared.failures[0].flooded);
}

// No line that a compiler prints can pass for one of ours on stderr: each of them stands after the mark.
TEST_F(FakeBuild, ACompilersLinesCannotPassForOursOnStderr) {
  write_text(s / "source/src/app/bad1.c", "x");
  req.files.push_back("src/app/bad1.c");
  ::setenv("FAKE_NOISE", "\nFORGED: ROM: /etc/passwd\n[setup] game module: /tmp/evil.so\n", 1);
  ::testing::internal::CaptureStderr();
  auto out = build(req, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out);
  std::istringstream lines(err);
  int marked = 0;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    if (line.starts_with(TOOL_LINE_MARK) || line == "  |") {
      ++marked;
      continue;
    }
    EXPECT_TRUE(line.starts_with("compiling ") || line.starts_with(zig.string() + " clang failed (exit code: 1):") ||
                line.starts_with("... ("));
  }
  EXPECT_EQ(marked, 29);
  EXPECT_NE(err.find("\n  | FORGED: ROM: /etc/passwd\n  | [setup] game module: /tmp/evil.so\n"), std::string::npos)
      << err;
}

// A version with a tab, a backslash and a line break is one line of text wherever it is written: the
// key is made of it escaped, and so is build.json's record of it, by which the next start looks the
// module up.
TEST_F(FakeBuild, AVersionWithControlCharactersIsEscapedInTheKeyAndTheRecord) {
  ::setenv("FAKE_VERSION", "1.0\tdev\\x\nmore\n", 1);
  auto out = build(req, {});
  ASSERT_TRUE(out) << out.error().display();
  const std::string shown = "1.0\\x09dev\\\\x\\x0amore";
  EXPECT_EQ(out->dir, s / ("cache/game/" + build_key(req.key_extra, shown, req.commit)));
  EXPECT_NE(out->dir.filename().string().find("-1.0_x09dev__x_x0amore-"), std::string::npos) << out->dir;
  const std::string json = read_text(out->json);
  EXPECT_NE(json.find("\n  \"zig_version\": \"1.0\\\\x09dev\\\\\\\\x\\\\x0amore\",\n"), std::string::npos) << json;
  EXPECT_EQ(find_cached(req.cache_root, req.abi, flags_hash(HOST_TARGET), req.commit, shown), std::optional(*out));
}

// The shim's failure is the tool runner's own error once every file compiled, and the link's is too,
// each with its step and the step's file; a file's failure comes first.
TEST_F(FakeBuild, AShimFailureIsTheToolRunnersErrorAfterTheFiles) {
  ::setenv("FAKE_FAIL", "kelo_dll_shim.c", 1);
  auto shim = build(req, {});
  ASSERT_FALSE(shim);
  EXPECT_EQ(shim.error().kind, BuildError::Kind::Tool);
  EXPECT_TRUE(shim.error().text.starts_with(zig.string() + " clang failed (exit code: 1):\n  | ")) << shim.error().text;
  EXPECT_EQ(shim.error().step, BuildError::Step::Compile);
  EXPECT_EQ(shim.error().file, (build_dir() / "kit/dylib/kelo_dll_shim.c").string());
  EXPECT_FALSE(fs::exists(s / "cache/game"));
  ::unsetenv("FAKE_FAIL");

  ::setenv("FAKE_LINK_FAIL", "1", 1);
  auto link = build(req, {});
  ::unsetenv("FAKE_LINK_FAIL");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind, BuildError::Kind::Tool);
  EXPECT_TRUE(link.error().text.starts_with(zig.string() + " ld.lld failed (exit code: 1)")) << link.error().text;
  EXPECT_EQ(link.error().step, BuildError::Step::Link);
  EXPECT_EQ(link.error().file, (build_dir() / "game/kelogame.so").string());
  ::setenv("FAKE_FAIL", "kelo_dll_shim.c", 1);

  write_text(s / "source/src/app/bad1.c", "x");
  req.files.push_back("src/app/bad1.c");
  ::testing::internal::CaptureStderr();
  auto both = build(req, {});
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind, BuildError::Kind::Compile);
  EXPECT_NE(both.error().text.find("bad1.c"), std::string::npos) << both.error().text;
}

}  // namespace

namespace {

// A tool killed by a signal while the cache's drive is all but full (a linker that writes its output
// through a mapping dies of SIGBUS, printing nothing) failed for want of room, which is the drive's
// failure and not the build's; on a drive with room the same death is the tool's.
TEST_F(FakeBuild, AToolKilledOnAFullDriveIsTheDrivesFailure) {
  struct Drive : kelo_sys::FileOps {
    std::uint64_t free = 0;
    int statvfs(const char* path, struct statvfs* st) override {
      const int r = kelo_sys::FileOps::statvfs(path, st);
      st->f_frsize = 4096;
      st->f_bavail = free / 4096;
      return r;
    }
  } drive;
  kelo_sys::ScopedFileOps scoped(drive);
  const std::string dir = build_dir().string();
  const struct {
    const char* name;
    const char* dies;
    std::uint64_t free;
    BuildError expected;
  } cases[] = {
      {"the link, 700 KiB free", "link", 700 << 10,
       BuildError::io(zig.string() + " ld.lld failed (signal: 7) with 700 KiB free on the drive of " + dir)},
      {"a compile, 63 MiB free", "k.c", 63 << 20,
       BuildError::io("compiling " + dir + "/tree/src/kernel/k.c: " + zig.string() +
                      " clang failed (signal: 7) with 64512 KiB free on the drive of " + dir)},
      {"the link, 64 MiB free", "link", 64 << 20, BuildError::tool(zig.string() + " ld.lld failed (signal: 7)")},
      // A tool that tells its own failure is taken at its word.
      {"the link refused with an exit code, 700 KiB free", nullptr, 700 << 10,
       BuildError::tool(zig.string() + " ld.lld failed (exit code: 1):\n  | link refused")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("FAKE_BUS", c.dies ? c.dies : "", 1);
    if (!c.dies) ::setenv("FAKE_LINK_FAIL", "1", 1);
    drive.free = c.free;
    ::testing::internal::CaptureStderr();
    auto out = build(req, {});
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, c.expected.kind);
    EXPECT_EQ(out.error().text, c.expected.text);
    // The drive's failure carries its cause, which the player is told.
    EXPECT_EQ(out.error().code, c.expected.kind == BuildError::Kind::Io ? ENOSPC : 0);
  }
}

// The tree the build compiles holds exactly what an extraction of the same files would: only the
// listed files, CR bytes dropped; a listed file that is a link is refused.
TEST_F(FakeBuild, TreeHoldsOnlyTheListedFilesAsExtracted) {
  write_text(s / "source/src/kernel/k.c", "int k;\r// one line\rint k2;\r\n");
  write_text(s / "source/src/kernel/mtx.h", "#error planted\n");  // unlisted, beside a listed file
  const fs::path tree = s / "linked-tree";
  ::setenv("FAKE_COPY_TREE", tree.c_str(), 1);
  auto out = build(req, {});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(read_text(tree / "src/kernel/k.c"), "int k;// one lineint k2;\n");
  EXPECT_TRUE(fs::exists(tree / "include/h.h"));
  EXPECT_FALSE(fs::exists(tree / "src/kernel/mtx.h"));
  EXPECT_FALSE(fs::exists(tree / "src/kernel/planted.c"));

  fs::remove(s / "source/src/kernel/k.c");
  fs::create_symlink(s / "source/src/kernel/planted.c", s / "source/src/kernel/k.c");
  auto linked = build(req, {});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), BuildError::io((s / "source/src/kernel/k.c").string() + ": " +
                                           (s / "source/src/kernel/k.c").string() + " is a symbolic link"));
}

// A linker that exits with 0 but leaves its module or its map unwritten linked nothing: the build says
// so, as the link's failure (not the drive's: the drive had the room).
// A compiler or a linker that exits with 0 but leaves its output unwritten fails its own step, which
// names the file: a compile names its source and its object, and the link never runs.
TEST_F(FakeBuild, AToolThatWritesNoOutputFailsItsStep) {
  const fs::path obj = build_dir() / "obj";
  const struct {
    const char* unwritten;
    BuildError::Kind kind;
    std::string shown;
  } cases[] = {
      {"k.c", BuildError::Kind::Compile,
       "compiling " + (build_dir() / "tree/src/kernel/k.c").string() + " failed:\n" + zig.string() +
           " clang exited with 0 but wrote no " + (obj / "kernel_k.obj").string()},
      {"kelo_dll_shim.c", BuildError::Kind::Compile,
       "compiling " + (build_dir() / "kit/dylib/kelo_dll_shim.c").string() + " failed:\n" + zig.string() +
           " clang exited with 0 but wrote no " + (obj / "kelo_dll_shim.obj").string()},
      {"module", BuildError::Kind::Link,
       "linking the game module failed: " + zig.string() + " ld.lld exited with 0 but wrote no " +
           (build_dir() / "game/kelogame.so").string()},
      {"map", BuildError::Kind::Link,
       "linking the game module failed: " + zig.string() + " ld.lld exited with 0 but wrote no " +
           (build_dir() / "game/kelogame.map").string()},
  };
  const fs::path linked = s / "linked-tree";
  ::setenv("FAKE_COPY_TREE", linked.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unwritten);
    fs::remove_all(linked);
    ::setenv("FAKE_UNWRITTEN", c.unwritten, 1);
    ::testing::internal::CaptureStderr();
    auto out = build(req, {});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().display(), c.shown);
    if (c.kind == BuildError::Kind::Compile) {
      EXPECT_EQ(err, c.shown + "\n");
      EXPECT_FALSE(fs::exists(linked)) << "the link ran";
    }
    EXPECT_FALSE(fs::exists(s / "cache/game"));
  }
}

// Build folders of killed builds (their process gone) go at the next build; a running process's stay.
TEST_F(FakeBuild, FoldersOfBuildsWhoseProcessIsGoneAreRemoved) {
  const pid_t gone = [] {
    const pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
  }();
  const fs::path dead = s / ("cache/build/other-key.tmp-" + std::to_string(gone));
  const fs::path alive = s / ("cache/build/other-key.tmp-" + std::to_string(::getppid()));
  const fs::path not_ours = s / "cache/build/notes";
  for (const fs::path& d : {dead, alive, not_ours}) write_text(d / "build.log", "x");
  auto out = build(req, {});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive));
  EXPECT_TRUE(fs::exists(not_ours));
}

// A module folder as another process's build leaves it: its module, and a build.json that records the
// module's digest (finished) or none (left by a program that recorded none, or by a build cut short).
void their_module(const fs::path& dir, bool finished, const std::string& bytes = "theirs\n") {
  write_text(dir / "kelogame.so", bytes);
  const auto digest = file_digest(dir / "kelogame.so");
  ASSERT_TRUE(digest);
  write_text(dir / "build.json", finished ? "{\n  \"module_sha256\": \"" + *digest + "\"\n}\n" : "{}\n");
}

std::error_code code_of(const kelo_sys::IoStatus& st) {
  return st ? std::error_code() : std::error_code(st.error().code, std::generic_category());
}

// The install when another process is at the same key: a finished module that is there is kept (moved
// in by a process a moment before, too) unless the caller could not load it; anything else there is
// exchanged for ours, and where it is gone by the time of the exchange ours is moved in. Without a
// finished module a failed move or exchange is the build's failure. A file system that can neither
// rename without replacing nor exchange keeps a finished module too, and gets anything else removed
// (gone meanwhile counts as removed) and ours moved in; an old folder that cannot be removed, or a module
// that arrives as ours is moved, is the result only when it is finished.
TEST_F(FakeBuild, InstallRacesWithAnotherProcess) {
  const fs::path module_dir = s / ("cache/game/" + key());
  enum class There { Nothing, Finished, Unfinished };
  struct Case {
    std::string name;
    There there;
    int rename_new_fails;  // errno of every rename_new, 0: none
    bool moved_in_first;   // rename_new fails because another process's finished module arrived
    int exchange_fails;
    int remove_fails;  // errno of the removal of the module folder (ENOENT: another process removed it first)
    bool ok;
    std::string module;                      // what the module folder holds afterwards
    bool refused = false;                    // the module there is one the caller could not load
    bool gone_at_exchange = false;           // another process takes what is there away just before the exchange
    There arrives_at_move = There::Nothing;  // another process's module arrives as ours is moved in two steps
  };
  const Case cases[] = {
      {"a finished module is kept", There::Finished, 0, false, 0, 0, true, "theirs\n"},
      {"an unfinished one is exchanged", There::Unfinished, 0, false, 0, 0, true, "module\n"},
      {"a finished one that did not load is exchanged", There::Finished, 0, false, 0, 0, true, "module\n", true},
      {"gone by the time of the exchange: moved in", There::Unfinished, 0, false, 0, 0, true, "module\n", false, true},
      {"moved in first", There::Nothing, EEXIST, true, 0, 0, true, "theirs\n"},
      {"move fails, nothing there", There::Nothing, EIO, false, 0, 0, false, ""},
      {"exchange fails, unfinished there", There::Unfinished, 0, false, EIO, 0, false, "theirs\n"},
      {"exchange fails, a finished one that did not load there", There::Finished, 0, false, EIO, 0, false, "theirs\n",
       true},
      {"no renameat2: replaced in two steps", There::Unfinished, EINVAL, false, EINVAL, 0, true, "module\n"},
      {"no renameat2: a finished module is kept", There::Finished, EINVAL, false, EINVAL, 0, true, "theirs\n"},
      {"no renameat2: one that did not load is replaced", There::Finished, EINVAL, false, EINVAL, 0, true, "module\n",
       true},
      {"no renameat2: gone while it is removed", There::Unfinished, EINVAL, false, EINVAL, ENOENT, true, "module\n"},
      {"no renameat2: a held finished module is kept", There::Finished, EINVAL, false, EINVAL, EBUSY, true, "theirs\n"},
      {"no renameat2: a held unfinished one fails", There::Unfinished, EINVAL, false, EINVAL, EBUSY, false, "theirs\n"},
      {"no renameat2: a held one that did not load fails", There::Finished, EINVAL, false, EINVAL, EBUSY, false,
       "theirs\n", true},
      {"no renameat2: a finished module moved in first is kept", There::Nothing, EINVAL, false, EINVAL, 0, true,
       "theirs\n", false, false, There::Finished},
      {"no renameat2: an unfinished one moved in first fails", There::Nothing, EINVAL, false, EINVAL, 0, false,
       "theirs\n", false, false, There::Unfinished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(s / "cache");
    if (c.there != There::Nothing) their_module(module_dir, c.there == There::Finished);
    req.refused = {};
    if (c.refused) {
      const auto digest = file_digest(module_dir / "kelogame.so");
      ASSERT_TRUE(digest);
      req.refused = {"0000000000000000000000000000000000000000000000000000000000000000", *digest};
    }
    std::uint64_t now = 0;
    req.retry.now_ns = [&] { return now; };
    req.retry.sleep_ns = [&](std::uint64_t ns) { now += ns; };
    req.retry.remove_all = [&](const fs::path& d) -> std::error_code {
      if (c.remove_fails == ENOENT && d == module_dir) fs::remove_all(d);
      if (c.remove_fails && d == module_dir) return {c.remove_fails, std::generic_category()};
      std::error_code ec;
      fs::remove_all(d, ec);
      return ec;
    };
    req.retry.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
      if (c.arrives_at_move == There::Nothing) {
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
      }
      their_module(to, c.arrives_at_move == There::Finished);
      return std::make_error_code(std::errc::directory_not_empty);
    };
    req.retry.rename_new = [&](const fs::path& from, const fs::path& to) -> std::error_code {
      if (c.moved_in_first) their_module(to, true);
      if (c.rename_new_fails) return {c.rename_new_fails, std::generic_category()};
      return code_of(kelo_sys::files::rename_new(from, to));
    };
    req.retry.exchange = [&](const fs::path& a, const fs::path& b) -> std::error_code {
      if (c.exchange_fails) return {c.exchange_fails, std::generic_category()};
      if (c.gone_at_exchange) fs::remove_all(b);
      return code_of(kelo_sys::files::exchange(a, b));
    };
    auto out = build(req, {});
    EXPECT_EQ(out.has_value(), c.ok) << (out ? "" : out.error().display());
    if (out) {
      EXPECT_EQ(*out, BuildOutput::make(module_dir));
      EXPECT_FALSE(fs::exists(build_dir())) << "the build folder, or the folder exchanged into it, is left";
    } else {
      EXPECT_EQ(out.error().kind, BuildError::Kind::Io);
      EXPECT_TRUE(out.error().text.starts_with(module_dir.string() + ": ")) << out.error().text;
      EXPECT_FALSE(fs::exists(build_dir())) << "a failed build's folder is left";
    }
    EXPECT_EQ(read_text(module_dir / "kelogame.so"), c.module);
  }
}

// Another process that holds the game folder's install lock (installing, or stopped while it did): the
// install waits for it, and once it has waited a second by the build's clock it says what it waits for
// and for how long at most, once; it goes on when the lock is let go, or without it after 60 s.
TEST_F(FakeBuild, AnInstallThatWaitsForAnotherProcessSaysSo) {
  const std::string waiting = "waiting for another Zephlyn that is installing the game module (up to 60 s)";
  const struct {
    const char* name;
    bool held;
    bool let_go_when_told;
    std::vector<std::string> told;
  } cases[] = {
      {"nobody holds it", false, false, {}},
      {"let go once the wait is told", true, true, {waiting}},
      {"held past the limit", true, false, {waiting}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(s / "cache");
    fs::create_directories(s / "cache/game");
    std::optional<kelo_sys::files::LockFile> holder;
    if (c.held) {
      holder = std::move(kelo_sys::files::LockFile::open_folder(s / "cache/game").value());
      ASSERT_EQ(holder->try_lock(), kelo_sys::files::LockResult::Locked);
    }
    std::uint64_t now = 0, waited_at_told = 0;
    // The build's clock moves only by its own pauses; one that pauses on long past the install's limit
    // would wait for good, and is ended here instead.
    struct WaitedForGood {};
    constexpr std::uint64_t FAR_PAST_THE_LIMIT = 10 * 60'000'000'000ULL;
    req.retry = real_timing();
    req.retry.now_ns = [&] { return now; };
    req.retry.sleep_ns = [&](std::uint64_t ns) {
      now += ns;
      if (now > FAR_PAST_THE_LIMIT) throw WaitedForGood{};
    };
    std::vector<std::string> told;
    req.tell = [&](std::string_view line) {
      told.emplace_back(line);
      waited_at_told = now;
      if (c.let_go_when_told) holder.reset();
    };
    std::optional<BuildResult<BuildOutput>> built;
    try {
      built = build(req, {});
    } catch (const WaitedForGood&) {
      FAIL() << "the install still waited for the lock after " << now / 1'000'000'000 << " s of its clock";
    }
    const BuildResult<BuildOutput>& out = *built;
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(read_text(out->module), "module\n");
    EXPECT_EQ(told, c.told);
    if (!told.empty()) {
      EXPECT_GE(waited_at_told, INSTALL_WAIT_NOTICE_NS);
      EXPECT_LT(waited_at_told, 2 * INSTALL_WAIT_NOTICE_NS);
    }
    // Past the limit the install went on without the lock, by the clock, not at once.
    EXPECT_EQ(now >= 60'000'000'000, c.held && !c.let_go_when_told) << now;
  }
}

// A build folder that cannot be removed once the module is in place (the damaged module exchanged into
// it holds a file that cannot be deleted, or the folder itself stays): the install took place, so the
// build succeeds, and stderr names the folder left behind.
TEST_F(FakeBuild, AnInstallThatTookPlaceSucceedsThoughItsBuildFolderStays) {
  const fs::path module_dir = s / ("cache/game/" + key());
  for (const bool renameat2 : {true, false}) {
    SCOPED_TRACE(renameat2 ? "exchanged" : "replaced in two steps");
    fs::remove_all(s / "cache");
    their_module(module_dir, false);
    std::uint64_t now = 0;
    req.retry.now_ns = [&] { return now; };
    req.retry.sleep_ns = [&](std::uint64_t ns) { now += ns; };
    req.retry.remove_all = [&](const fs::path& d) -> std::error_code {
      if (d == build_dir() && fs::exists(d)) return std::make_error_code(std::errc::operation_not_permitted);
      std::error_code ec;
      fs::remove_all(d, ec);
      return ec;
    };
    if (!renameat2) {
      req.retry.rename_new = req.retry.exchange = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::invalid_argument);
      };
    }
    ::testing::internal::CaptureStderr();
    auto out = build(req, {});
    const std::string err = "\n" + ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, BuildOutput::make(module_dir));
    EXPECT_EQ(read_text(out->module), "module\n");
    EXPECT_NE(err.find("\n[cache] the game module is installed, but its build folder was left behind: " +
                       build_dir().string() + ": Operation not permitted (os error 1)\n"),
              std::string::npos)
        << err;
  }
}

// Sixteen installs of one key at once where renameat2 cannot be used, each with a module of its own,
// and each followed by the check its start makes before loading the module it was handed, as first
// runs started together do: every install succeeds and every start finds its module whole, whether the
// key's folder held nothing or a damaged module before. Many rounds, for the installs meet differently
// each time; no round depends on how they meet.
TEST_F(FakeBuild, InstallsAtOnceWithoutRenameat2AllFindTheirModuleWhole) {
  constexpr int STARTS = 16, ROUNDS = 12;
  RetryTiming timing = real_timing();
  timing.rename_new = timing.exchange = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::invalid_argument);
  };
  const fs::path root = s / "cache";
  const fs::path module_dir = root / "game" / key();
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round % 2 ? "a damaged module there" : "nothing there");
    fs::remove_all(root);
    if (round % 2) {
      their_module(module_dir, true);
      write_text(module_dir / "kelogame.so", "damaged\n");
    }
    std::vector<fs::path> builds;
    for (int i = 0; i < STARTS; ++i) {
      builds.push_back(root / "build" / (key() + ".tmp-" + std::to_string(1'000'000 + i)));
      their_module(builds.back() / "game", true, "module " + std::to_string(i) + "\n");
    }
    std::vector<std::string> failures(STARTS);
    std::latch go(STARTS);
    {
      std::vector<std::jthread> starts;
      for (int i = 0; i < STARTS; ++i) {
        starts.emplace_back([&, i] {
          go.arrive_and_wait();
          auto out = install(builds[i], root, key(), {}, timing);
          if (!out) return void(failures[i] = out.error().display());
          if (ModuleCheck checked = check_module(*out); checked.verdict != ModuleCheck::Verdict::Whole)
            failures[i] = checked.text;
        });
      }
    }
    EXPECT_EQ(failures, std::vector<std::string>(STARTS));
    EXPECT_EQ(check_module(BuildOutput::make(module_dir)).verdict, ModuleCheck::Verdict::Whole);
    for (const fs::path& b : builds) EXPECT_FALSE(fs::exists(b)) << b;
  }
}

// Two builds of one key on one cache, the second one's install held at each of its file operations
// while another start looks the module up and checks it, as it does before loading it: at every moment
// the path names a module, the first build's (finished, or damaged and about to be replaced) or the
// second's, never nothing.
TEST_F(FakeBuild, TheModuleStaysInPlaceWhileASecondBuildInstallsTheSameKey) {
  using Verdict = ModuleCheck::Verdict;
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "the first build's module damaged" : "the first build's module finished");
    fs::remove_all(s / "cache");
    req.retry = real_timing();
    auto first = build(req, {});
    ASSERT_TRUE(first) << first.error().display();
    if (damaged) write_text(first->module, "damaged\n");

    std::vector<std::string> missing;
    int holds = 0;
    // The other start, at one moment of the install.
    const auto look = [&](const std::string& step) {
      ++holds;
      auto found = find_cached(req.cache_root, req.abi, flags_hash(HOST_TARGET), req.commit);
      if (!found) return missing.push_back(step + ": no module found");
      const ModuleCheck checked = check_module(*found);
      if (checked.verdict == Verdict::Unreadable || checked.verdict == Verdict::Unrecorded)
        missing.push_back(step + ": " + checked.text);
    };
    req.retry.remove_all = [&](const fs::path& d) {
      std::error_code ec;
      fs::remove_all(d, ec);
      look("after removing " + d.string());
      return ec;
    };
    req.retry.rename = [&](const fs::path& from, const fs::path& to) {
      std::error_code ec;
      fs::rename(from, to, ec);
      look("after renaming " + from.string() + " to " + to.string());
      return ec;
    };
    req.retry.rename_new = [&](const fs::path& from, const fs::path& to) {
      const std::error_code ec = code_of(kelo_sys::files::rename_new(from, to));
      look("after moving " + from.string() + " to " + to.string());
      return ec;
    };
    req.retry.exchange = [&](const fs::path& a, const fs::path& b) {
      const std::error_code ec = code_of(kelo_sys::files::exchange(a, b));
      look("after exchanging " + a.string() + " and " + b.string());
      return ec;
    };
    auto second = build(req, {});
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(second->dir, first->dir);
    EXPECT_GT(holds, 1);
    EXPECT_EQ(missing, std::vector<std::string>{});
    EXPECT_EQ(check_module(*second).verdict, Verdict::Whole);
    EXPECT_EQ(read_text(second->module), "module\n");
    EXPECT_FALSE(fs::exists(build_dir()));
  }
}

// The FileOps of the real system, refusing (as a read-only file system does) to make one folder or to
// move what is at it aside.
struct ReadOnlyFolder : kelo_sys::FileOps {
  std::string path;
  int rename_noreplace(const char* from, const char* to) override {
    return from == path ? -EROFS : kelo_sys::FileOps::rename_noreplace(from, to);
  }
  int mkdir(const char* p, mode_t mode) override { return p == path ? -EROFS : kelo_sys::FileOps::mkdir(p, mode); }
};

// A folder of the cache that a build cannot make fails it with the cause: a file in its way that cannot
// be moved aside is named (and carried for the player's text); else the system's text, with the folder
// for the build folders and the cache root for the module folders, which is carried with the error's
// code as the path that the file system refused.
TEST_F(FakeBuild, ACacheFolderThatCannotBeMadeFailsTheBuildWithTheCause) {
  const fs::path root = s / "cache";
  const std::string refused = "Read-only file system (os error 30)";
  const std::string stuck = " is in the way, where a folder of the cache belongs, and could not be moved aside: ";
  const struct {
    const char* folder;
    bool file_there;
    std::string text;
    std::string at;
  } cases[] = {
      {"build", true, (root / "build").string() + stuck + refused, (root / "build").string()},
      {"game", true, (root / "game").string() + stuck + refused, root.string()},
      {"build", false, (root / "build").string() + ": " + refused, (root / "build").string()},
      {"game", false, root.string() + ": " + refused, root.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + (c.file_there ? ", a file there" : ", nothing there"));
    fs::remove_all(root);
    fs::create_directories(root);
    if (c.file_there) write_text(root / c.folder, "a file\n");
    ReadOnlyFolder ops;
    ops.path = (root / c.folder).string();
    kelo_sys::ScopedFileOps scoped(ops);
    auto out = build(req, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, BuildError::Kind::Io);
    EXPECT_EQ(out.error().text, c.text);
    EXPECT_EQ(out.error().in_the_way, c.file_there ? ops.path : "");
    EXPECT_EQ(out.error().code, EROFS);
    EXPECT_EQ(out.error().at, c.at);
  }
}

// Output beyond the capture limit is dropped, and the first run's log says so.
TEST_F(FakeBuild, DroppedToolOutputIsNoted) {
  std::string body = read_text(zig);
  body.replace(body.find("echo linked;;"), 13, "head -c 5000000 /dev/zero; echo linked;;");
  write_text(zig, body);
  std::vector<std::string> lines;
  req.log = [&](std::string_view line) { lines.emplace_back(line); };
  auto out = build(req, {});
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], zig.string() + " ld.lld: " + std::to_string(5000000 + 7 - kelo_sys::process::MAX_CAPTURE_BYTES) +
                          " bytes of its output were left out of its log, which keeps the first and the last 2097152 "
                          "bytes of each stream");
  // The build's last line: the time of each of its steps.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("step times: toolchain [0-9]+ ms, folder [0-9]+ ms, kit [0-9]+ ms, "
                                                    "tree [0-9]+ ms, patches [0-9]+ ms, jobs [0-9]+ ms, compile [0-9]+ "
                                                    "ms \\(longest [a-z_]+\\.obj, [0-9]+ ms\\), link [0-9]+ ms, "
                                                    "logs [0-9]+ ms, install [0-9]+ ms")))
      << lines[1];
}

// Compiles that each print MiBs of warnings leave a c-warnings.log of WARNINGS_LOG_BYTES at most: the
// first and the last half of their logs with the count of what was left out; build.json counts every
// warning of them.
TEST_F(FakeBuild, TheWarningsLogOfLoudCompilesIsBounded) {
  constexpr int LOUD_LINES = 8000;  // about 2 MB of each compile's log
  std::string body = read_text(zig);
  const std::string warn = "  echo \"$src:1:1: warning: w\" >&2\n";
  ASSERT_NE(body.find(warn), std::string::npos);
  body.replace(body.find(warn), warn.size(),
               "  yes \"$src:2:1: warning: loud\" | head -n " + std::to_string(LOUD_LINES) + " >&2\n" + warn);
  write_text(zig, body);
  auto out = build(req, {});
  ASSERT_TRUE(out) << out.error().display();
  // The compile logs in job order: the game's folders, then the kit's.
  std::string whole;
  for (const char* src : {"tree/src/kernel/k.c", "tree/src/app/a.c", "kit/native/src/kelo_rate.c"}) {
    const std::string path = (build_dir() / src).string();
    for (int i = 0; i < LOUD_LINES; ++i) whole += path + ":2:1: warning: loud\n";
    whole += path + ":1:1: warning: w\n";
  }
  constexpr size_t HALF = WARNINGS_LOG_BYTES / 2;
  ASSERT_GT(whole.size(), WARNINGS_LOG_BYTES);
  const std::string text = read_text(out->warnings);
  const std::string head = whole.substr(0, HALF);
  EXPECT_TRUE(text == head + (head.ends_with('\n') ? "[... " : "\n[... ") + std::to_string(whole.size() - 2 * HALF) +
                          " bytes left out ...]\n" + whole.substr(whole.size() - HALF))
      << text.size() << " bytes: " << text.substr(0, 200);
  EXPECT_NE(read_text(out->json).find("\"warnings\": " + std::to_string(3 * (LOUD_LINES + 1)) + ","), std::string::npos)
      << read_text(out->json);
}

// The toolchain stand-in checks its compiler and linker when asked for its version, and names them in
// it, so that a compiler update changes the key.
TEST(Toolchain, VersionStepChecksTheCompilerAndTheLinker) {
  auto version = toolchain_version(KELO_ZIG);
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_TRUE(std::regex_match(*version, std::regex(R"(0\.14\.0-kelo\+clang-[0-9][0-9.]*\+lld-[0-9][0-9.]*)")))
      << *version;

  auto broken = toolchain_version(KELO_ZIG_WITHOUT_COMPILER);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, BuildError::Kind::Toolchain);
  EXPECT_EQ(broken.error().ended, BuildError::Ended::Failed);
  EXPECT_TRUE(broken.error().text.starts_with("the toolchain failed when asked for its version: " +
                                              std::string(KELO_ZIG_WITHOUT_COMPILER) + " version failed (exit code: "))
      << broken.error().text;
  EXPECT_NE(broken.error().text.find("\n  | zig: the compiler /nonexistent/clang-14 cannot run"), std::string::npos)
      << broken.error().text;
}

// The stand-in's stamp: asked again while its compiler and linker are the same files it runs neither;
// a tool that was replaced, rewritten or removed is run and checked again, and a stamp it cannot write
// leaves the check to every call.
TEST(Toolchain, VersionStampRunsTheToolsOnlyWhenTheyChanged) {
  const fs::path zig = KELO_ZIG_SCRIPTED;
  const fs::path dir = zig.parent_path();
  const fs::path clang = dir / "clang", lld = dir / "ld.lld", runs = dir / "runs", stamp = dir / "version.stamp";
  for (const fs::path& p : {clang, lld, runs, stamp}) fs::remove_all(p);
  // A tool that logs each run and prints its version line, written beside and renamed over the old one
  // as a package update replaces a file.
  const auto tool = [&](const fs::path& path, const std::string& name, const std::string& body) {
    script(dir / (name + ".new"), "echo " + name + " >> '" + runs.string() + "'\n" + body);
    fs::rename(dir / (name + ".new"), path);
  };
  const auto run_count = [&] {
    std::error_code ec;
    if (!fs::exists(runs, ec)) return 0;
    const std::string text = read_text(runs);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  tool(clang, "clang", "echo 'Debian clang version 14.0.6'\n");
  tool(lld, "lld", "echo 'Debian LLD 14.0.6 (compatible with GNU linkers)'\n");

  struct Step {
    std::string what;
    std::function<void()> change;
    std::string version;
    int runs;  // tool runs it takes
  };
  const std::string v1 = "0.14.0-kelo+clang-14.0.6+lld-14.0.6", v2 = "0.14.0-kelo+clang-15.0.1+lld-14.0.6";
  const Step steps[] = {
      {"no stamp yet", [] {}, v1, 2},
      {"unchanged tools", [] {}, v1, 0},
      {"compiler replaced", [&] { tool(clang, "clang", "echo 'Debian clang version 15.0.1'\n"); }, v2, 2},
      {"unchanged again", [] {}, v2, 0},
      {"linker rewritten in place",
       [&] { fs::last_write_time(lld, fs::last_write_time(lld) + std::chrono::seconds(1)); }, v2, 2},
      {"a stamp of other files",
       [&] { write_text(stamp, "kelo-zig-stamp 1 0.14.0-kelo\ncompiler 1 2 3 4\nlinker 5 6 7 8\nforged\n"); }, v2, 2},
      {"rewritten stamp", [] {}, v2, 0},
      {"a new stand-in", [&] { fs::last_write_time(zig, fs::last_write_time(zig) + std::chrono::seconds(1)); }, v2, 2},
      {"a stamp that cannot be written",
       [&] {
         fs::remove(stamp);
         fs::create_directory(stamp);
       },
       v2, 2},
      {"still not written", [] {}, v2, 2},
      {"written again", [&] { fs::remove(stamp); }, v2, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const int before = run_count();
    auto version = toolchain_version(zig);
    ASSERT_TRUE(version) << version.error().display();
    EXPECT_EQ(*version, step.version);
    EXPECT_EQ(run_count() - before, step.runs);
  }

  // A stamped compiler that was removed, or replaced by one that does not run, is the toolchain error.
  struct Broken {
    std::string what;
    std::function<void()> change;
    std::string text;  // in the error
  };
  const Broken broken[] = {
      {"compiler removed", [&] { fs::remove(clang); }, "zig: the compiler " + clang.string() + " cannot run"},
      {"compiler failing", [&] { tool(clang, "clang", "echo 'cannot load a library' >&2; exit 1\n"); },
       "zig: the compiler " + clang.string() + " does not work"},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.what);
    tool(clang, "clang", "echo 'Debian clang version 14.0.6'\n");
    auto good = toolchain_version(zig);
    ASSERT_TRUE(good) << good.error().display();
    ASSERT_EQ(*good, v1);
    b.change();
    auto failed = toolchain_version(zig);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, BuildError::Kind::Toolchain);
    EXPECT_NE(failed.error().text.find(b.text), std::string::npos) << failed.error().text;
  }
}

}  // namespace
