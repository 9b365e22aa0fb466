// The tool runner, the parallel compile and the build driver, run against fake toolchains: small shell
// scripts that answer `version`, compile by writing the object and log what they compiled, fail on
// request, and link by writing the module and its map.
#include "kelo_cbuild/build.h"
#include "kelo_cbuild/flags.h"
#include "kelo_cbuild/kit.h"

#include "scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>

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
    std::string pattern;                    // a regex over the whole error text
    std::chrono::milliseconds limit = 60s;  // ample for a tool that ends by itself on a loaded machine
  };
  const Case cases[] = {
      {"denied", "echo out; echo 'ERROR: Access is Denied here' >&2; exit 1\n", BuildError::Kind::Io,
       "^.*/denied x failed: out\nERROR: Access is Denied here\n$"},
      {"space", "echo 'Not Enough Space' >&2; exit 2\n", BuildError::Kind::Io,
       "^.*/space x failed: Not Enough Space\n$"},
      {"quiet", "exit 1\n", BuildError::Kind::Tool, "^.*/quiet x failed \\(exit exit code: 1\\): $"},
      {"killed", "echo partial; kill -9 $$\n", BuildError::Kind::Tool,
       "^.*/killed x failed \\(exit signal: 9\\): partial\n$"},
      {"hangs", "echo started; exec sleep 30\n", BuildError::Kind::Tool,
       "^.*/hangs x timed out after 0.3 s and was stopped: started\n$", 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_tool(script(s / c.name, c.body), {"x", "y"}, c.limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_TRUE(std::regex_match(r.error().text, std::regex(c.pattern))) << r.error().text;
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
  EXPECT_EQ(ok->stdout_bytes, "[] arg\n");  // standard input is empty
  EXPECT_EQ(ok->stderr_bytes, "err\n");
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

// A fake toolchain: version prints `version`; clang writes its -o file and appends the source to
// compiled.txt, and fails (35 lines on stderr) for sources named bad*; ld.lld writes -o and -Map=.
struct FakeBuild : ::testing::Test {
  Scratch s;
  fs::path zig;
  BuildRequest req;
  std::vector<std::uint8_t> kit;

  void SetUp() override {
    zig = script(s / "zig", R"SH(case "$1" in
version) printf '%s' "$FAKE_VERSION";;
clang)
  shift; out=; src=
  while [ $# -gt 0 ]; do case "$1" in -o) out=$2; shift;; -c) src=$2; shift;; esac; shift; done
  echo "$src" >> ")SH" + (s / "compiled.txt").string() +
                                R"SH("
  case "$(basename "$src")" in
  bad*) i=0; while [ $i -lt 35 ]; do echo "$src:$i: error: e$i" >&2; i=$((i+1)); done; exit 1;;
  esac
  echo "$src:1:1: warning: w" >&2
  echo obj > "$out";;
ld.lld)
  rsp=${2#@}; out=; map=; next=
  while read -r l; do l=${l#\"}; l=${l%\"}
    if [ "$next" = o ]; then out=$l; next=; fi
    case "$l" in -o) next=o;; -Map=*) map=${l#-Map=};; esac
  done < "$rsp"
  echo module > "$out"; echo map > "$map"; echo linked;;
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
  void TearDown() override { ::unsetenv("FAKE_VERSION"); }
  std::string key() const { return build_key(req.key_extra, "1.0+t", req.commit); }
  fs::path build_dir() const { return s / ("cache/build/" + key() + ".tmp-" + std::to_string(::getpid())); }
};

TEST_F(FakeBuild, BuildsInstallsAndLogs) {
  std::vector<std::pair<float, kelo_cbuild::Stage>> reports;
  auto out = build(req, [&](float f, kelo_cbuild::Stage st) { reports.emplace_back(f, st); });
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
                      "\"1.5.1-0123456789abcdef\",\n  \"files\": 3,\n  \"warnings\": 3\n}\n");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), std::make_pair(0.0f, kelo_cbuild::Stage::FindZig));
  EXPECT_EQ(reports[1], std::make_pair(0.25f, kelo_cbuild::Stage::ApplyPatches));
  EXPECT_EQ(reports.back(), std::make_pair(0.97f, kelo_cbuild::Stage::Link));
  float top = 0;
  for (auto& [f, st] : reports)
    if (st == kelo_cbuild::Stage::Compile) top = std::max(top, f);
  EXPECT_FLOAT_EQ(top, 0.95f);

  // A second build of the key replaces the module folder.
  write_text(dir / "stale", "x");
  auto again = build(req, {});
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_FALSE(fs::exists(dir / "stale"));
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
  EXPECT_TRUE(shown.ends_with(":29: error: e29\n... (5 more lines)")) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1 + 30);
  EXPECT_TRUE(fs::exists(build_dir() / "obj"));
  EXPECT_FALSE(fs::exists(build_dir() / "game/kelogame.so"));
  EXPECT_FALSE(fs::exists(s / "cache/game"));
}

TEST_F(FakeBuild, ToolchainFailures) {
  ::setenv("FAKE_VERSION", "\n\n", 1);
  auto empty = build(req, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), BuildError::toolchain(zig.string() + ": `zig version` printed nothing"));
  req.zig = s / "missing";
  auto missing = build(req, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, BuildError::Kind::Toolchain);
  EXPECT_TRUE(missing.error().text.starts_with("running "));
  EXPECT_TRUE(missing.error().text.ends_with("is missing or was blocked, often by antivirus")) << missing.error().text;
}

}  // namespace
