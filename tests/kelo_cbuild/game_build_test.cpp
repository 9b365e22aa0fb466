// The first run's build for real: `zephlyn --build-game` with a fresh cache and the demo source zip
// builds the demo module with the shipped toolchain, and that module plays exactly as the one the
// CMake rule builds from the same patched tree.
#include "support/program.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using kelo_test::slurp;

struct GameBuild : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("kelo_game_build_" + std::to_string(getpid()));
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir / "cwd");
  }
  void TearDown() override { fs::remove_all(dir); }
  kelo_test::Outcome build_game(const fs::path& xdg_cache = {}) {
    return kelo_test::run_program(dir, ZEPHLYN_EXE, {"--build-game"},
                                  {{"XDG_CACHE_HOME", (xdg_cache.empty() ? dir / "xdg-cache" : xdg_cache).string()},
                                   {"KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP}});
  }
  // The 600th frame and the sound of a 600-retrace run with a module.
  std::pair<std::string, std::string> play(const std::string& module) {
    fs::remove_all(dir / "cwd" / "tmp");
    const std::string wav = (dir / "run.wav").string();
    auto o = kelo_test::run_program(dir, ZEPHLYN_EXE, {DEMO_ROM},
                                    {{"KELO_HEADLESS", "1"},
                                     {"KELO_MAX_RETRACES", "600"},
                                     {"KELO_NO_THROTTLE", "1"},
                                     {"KELO_GAME_DLL", module},
                                     {"KELO_DUMP_FRAMES", "600"},
                                     {"KELO_NO_AUDIO", "1"},
                                     {"KELO_DUMP_AUDIO", wav}});
    EXPECT_EQ(o.code, 0) << o.err;
    return {slurp(dir / "cwd" / "tmp" / "frame_00600.png"), slurp(wav)};
  }
};

TEST_F(GameBuild, BuildGameBuildsCachesAndPlaysLikeTheCMakeBuild) {
  const auto first = build_game();
  ASSERT_EQ(first.code, 0) << first.err;
  const fs::path cache = dir / "xdg-cache" / "Zephlyn" / "cache";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first.out, m, std::regex("(.*/game/([^/]+)/kelogame\\.so)\n"))) << first.out;
  const fs::path module = m[1].str();
  EXPECT_EQ(module.parent_path().parent_path(), cache / "game");
  for (const char* f : {"kelogame.map", "c-warnings.log", "build.json"})
    EXPECT_TRUE(fs::is_regular_file(module.parent_path() / f)) << f;
  const std::string json = slurp(module.parent_path() / "build.json");
  EXPECT_NE(json.find(fmt::format("\n  \"files\": {},\n", KELO_GAME_BUILD_FILES)), std::string::npos) << json;
  EXPECT_NE(json.find("\n  \"key\": \"" + m[2].str() + "\",\n"), std::string::npos) << json;
  EXPECT_TRUE(fs::is_empty(cache / "build"));
  for (const char* stage : {"[setup] Checking the bundled compiler\n", "[setup] Building the game\n",
                            "[setup] Putting the game together\n", "[setup] Starting\n"})
    EXPECT_NE(first.err.find(stage), std::string::npos) << first.err;

  const std::string log = slurp(cache / "build.log");
  EXPECT_TRUE(log.starts_with("Zephlyn 1.5.1 (")) << log;
  EXPECT_NE(log.find("s Compile\n"), std::string::npos) << log;
  EXPECT_NE(log.find("s done: " + module.string() + "\n"), std::string::npos) << log;
  const auto log_time = fs::last_write_time(cache / "build.log");

  // The second start takes the cached module and leaves the log alone.
  const auto second = build_game();
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err.find("[setup] Building the game"), std::string::npos) << second.err;
  EXPECT_EQ(slurp(cache / "build.log"), log);
  EXPECT_EQ(fs::last_write_time(cache / "build.log"), log_time);

  const auto built = play(module.string());
  const auto reference = play(PATCHED_MODULE);
  ASSERT_GT(built.second.size(), 44u);
  EXPECT_TRUE(built.second == reference.second) << "the WAV dumps differ";
  if (reference.first.empty()) GTEST_SKIP() << "no GL: frames not compared";
  EXPECT_TRUE(built.first == reference.first) << "the 600th frames differ";
}

// A cache folder, or a data folder that holds the cache, whose path holds a backslash, a double quote,
// a space, non-ASCII letters, ESC, a line break and a right-to-left override, and a source zip whose
// name holds them too: Linux file names may, and the build takes them as they are. The lines on stderr
// and in build.log show each of them escaped and the backslash doubled, so that no name can move the
// terminal's cursor, start a line of its own or turn the text around.
TEST_F(GameBuild, CachePathWithBackslashQuoteSpaceLettersAndControls) {
  const std::string odd_name = "c\\a \"q\" \xC3\xBC\xC3\x9F\x1b[2J\nx\xe2\x80\xae";
  const std::string odd_shown = dir.string() + "/c\\\\a \"q\" \xC3\xBC\xC3\x9F\\x1b[2J\\x0ax\\xe2\\x80\\xae";
  const fs::path odd = dir / odd_name, zip = dir / (odd_name + ".zip");
  fs::copy_file(KELO_DEMO_SOURCE_ZIP, zip);
  const auto raw = [](const std::string& text) {
    return text.find_first_of("\x1b\r") != std::string::npos || text.find("\xe2\x80\xae") != std::string::npos;
  };
  const struct {
    const char* variable;  // names the odd folder
    const char* cache;     // the cache in it
  } cases[] = {{"XDG_CACHE_HOME", "/Zephlyn/cache"}, {"KELO_DATA_DIR", "/cache"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    fs::remove_all(odd);
    const auto build_with = [&] {
      return kelo_test::run_program(dir, ZEPHLYN_EXE, {"--build-game"},
                                    {{c.variable, odd.string()}, {"KELO_DECOMP_ZIP", zip.string()}});
    };
    const auto built = build_with();
    ASSERT_EQ(built.code, 0) << built.err;
    const fs::path module = built.out.substr(0, built.out.size() - 1);
    EXPECT_TRUE(built.out.starts_with(odd.string() + c.cache + "/game/")) << built.out;
    EXPECT_TRUE(fs::is_regular_file(module)) << module;
    const std::string shown_module = odd_shown + module.string().substr(odd.string().size());
    EXPECT_NE(built.err.find("\n[setup] Checking the game's source code from " + odd_shown + ".zip\n"),
              std::string::npos)
        << built.err;
    EXPECT_NE(built.err.find("s, log: " + odd_shown + c.cache + "/build.log\n"), std::string::npos) << built.err;
    EXPECT_NE(built.err.find("\n[setup] game module: " + shown_module + "\n"), std::string::npos) << built.err;
    EXPECT_FALSE(raw(built.err)) << built.err;
    const std::string log = slurp(odd.string() + c.cache + "/build.log");
    EXPECT_NE(log.find("s done: " + shown_module + "\n"), std::string::npos) << log;
    EXPECT_FALSE(raw(log)) << log;
    // The second start loads what the first built.
    const auto again = build_with();
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, built.out);
    EXPECT_NE(again.err.find("\n[setup] game module: " + shown_module + "\n"), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find("[setup] Building the game"), std::string::npos) << again.err;
    EXPECT_FALSE(raw(again.err)) << again.err;
  }
}

// A played start looks for a module of the toolchain as it is now: the same version loads the cached
// module, a new one (a compiler update) builds again. The toolchain is the shipped one behind a script
// that answers `version` from a file.
TEST_F(GameBuild, AStartAfterACompilerUpdateRebuilds) {
  const fs::path zig = dir / "zig", version = dir / "zig-version";
  {
    std::ofstream(zig) << "#!/bin/sh\nif [ \"$1\" = version ]; then cat '" << version.string() << "'; exit; fi\nexec '"
                       << KELO_ZIG << "' \"$@\"\n";
  }
  fs::permissions(zig, fs::perms::owner_all);
  const auto start = [&](const std::string& zig_version) {
    { std::ofstream(version) << zig_version << "\n"; }
    return kelo_test::run_program(dir, ZEPHLYN_EXE, {DEMO_ROM},
                                  {{"XDG_CACHE_HOME", (dir / "xdg-cache").string()},
                                   {"KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP},
                                   {"KELO_ZIG", zig.string()},
                                   {"KELO_HEADLESS", "1"},
                                   {"KELO_MAX_RETRACES", "1"},
                                   {"KELO_NO_THROTTLE", "1"},
                                   {"KELO_NO_INPUT", "1"},
                                   {"KELO_NO_AUDIO", "1"}});
  };
  struct Step {
    std::string version;
    std::string key_part;  // as the module's folder names it
    bool builds;
  };
  const Step steps[] = {{"0.14.0-kelo+clang-1.0", "-0.14.0-kelo_clang-1.0-", true},
                        {"0.14.0-kelo+clang-1.0", "-0.14.0-kelo_clang-1.0-", false},
                        {"0.14.0-kelo+clang-2.0", "-0.14.0-kelo_clang-2.0-", true}};
  std::string previous;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.version);
    const auto run = start(step.version);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find("[setup] Building the game") != std::string::npos, step.builds) << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m, std::regex("\\[setup\\] game module: (.*/kelogame\\.so)\n"))) << run.err;
    const fs::path module = m[1].str();
    EXPECT_NE(module.parent_path().filename().string().find(step.key_part), std::string::npos) << module;
    if (!previous.empty()) {
      EXPECT_EQ(module.string() == previous, !step.builds) << module;
    }
    previous = module.string();
  }
}

}  // namespace
