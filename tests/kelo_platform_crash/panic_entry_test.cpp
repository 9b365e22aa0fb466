// The program's own fault path with the native stack text: once start-up has connected the data
// folder, a panic entry in crash.log and the stderr report carry the image ranges and native frames.
#include "kelo_base/panic.h"
#include "kelo_platform/eeprom.h"
#include "zephlyn/lib.h"
#include "zephlyn/native_crash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zephlyn_sys/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(NativeStackText, IsInThePanicEntryAndOnStderr) {
  const zephlyn_test::TempDir scratch;
  const fs::path& dir = scratch.path();
  ::setenv("KELO_DATA_DIR", dir.c_str(), 1);
  ::unsetenv("KELO_EEP");
  zephlyn::install_panic_hook();
  zephlyn::connect_native_crash_report(dir);
  EXPECT_EQ(kelo_platform::headless::eeprom_path(), dir / "kelo.eep");

  EXPECT_EXIT([]() noexcept { kelo::panic("the save state is broken"); }(), ::testing::ExitedWithCode(kelo::EXIT_PANIC),
              HasSubstr("\nimages: exe 0xc0000000-0x"));
  std::ifstream in(dir / "crash.log");
  const std::string log{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(std::regex_search(log, std::regex("\nthe save state is broken\n[^]*\nimages: exe 0xc0000000-0x[0-9a-f]+\n"
                                                "frames:\n  exe\\+0x[0-9a-f]+ \\(0xc[0-9a-f]+\\)\n")))
      << log;
}

}  // namespace
