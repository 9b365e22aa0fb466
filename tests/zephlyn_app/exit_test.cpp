// The end of the event loop: an error is reported and exits 1, a normal end exits 0; both go through
// the orderly exit, which removes running.lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include "zephlyn/app/app.h"
#include "zephlyn/link/exit.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class LoopEnd : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zephlyn_loop_end_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("KELO_DATA_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Runs the loop's end in the death-test child with a running.lock in place and no game thread.
void end_with(const kelo::Status& result, const fs::path& dir) {
  std::ofstream(dir / "running.lock").put('\0');
  zephlyn::link::GAME_PARKED.store(true);
  zephlyn::app::end_loop(result);
}

TEST_F(LoopEnd, AnErrorIsReportedAndExitsOne) {
  EXPECT_EXIT(end_with(kelo::unexpected(std::string("the display went away")), dir_), testing::ExitedWithCode(1),
              "^error: event loop: the display went away\n$");
  EXPECT_FALSE(fs::exists(dir_ / "running.lock"));
}

TEST_F(LoopEnd, ANormalEndExitsZero) {
  EXPECT_EXIT(end_with({}, dir_), testing::ExitedWithCode(0), "^$");
  EXPECT_FALSE(fs::exists(dir_ / "running.lock"));
}

}  // namespace
