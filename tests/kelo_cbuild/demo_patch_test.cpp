// The demo built from the kit-patched source logs what the kit's patches added and changed; the demo
// built from the unpatched tree does not.
#include "support/program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The game's own lines ("[c] demo: ...") of a short headless run with the given module.
std::vector<std::string> game_lines(const std::string& module) {
  const fs::path dir = fs::temp_directory_path() / ("kelo_cbuild_demo_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "cwd");
  const kelo_test::Outcome o = kelo_test::run_program(dir, ZEPHLYN_EXE, {DEMO_ROM},
                                                      {{"KELO_HEADLESS", "1"},
                                                       {"KELO_MAX_RETRACES", "5"},
                                                       {"KELO_NO_THROTTLE", "1"},
                                                       {"KELO_TRACE_OS", "1"},
                                                       {"KELO_GAME_DLL", module},
                                                       {"KELO_NO_AUDIO", "1"}});
  fs::remove_all(dir);
  EXPECT_EQ(o.code, 0) << o.err;
  std::vector<std::string> lines;
  std::istringstream in(o.err);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[c] demo: bootproc") || line.starts_with("[c] demo: kit") ||
        line.starts_with("[c] demo: controllers")) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(DemoKit, PatchedDemoLogsWhatThePatchesChanged) {
  const auto plain = game_lines(DEMO_MODULE);
  const auto patched = game_lines(PATCHED_MODULE);
  EXPECT_EQ(plain, (std::vector<std::string>{"[c] demo: bootproc (0x1)", "[c] demo: controllers (0x1)"}));
  EXPECT_EQ(patched, (std::vector<std::string>{
                         "[c] demo: bootproc, patched by the kit (0x1)", "[c] demo: kit (0x4b495431)",
                         "[c] demo: controllers, patched by the kit (0x1)", "[c] demo: kit options (0x4f505453)"}));
}

}  // namespace
