// Showing a folder with a stand-in xdg-open: an opener that starts and then fails is seen when it
// ends, on a thread of its own, and its failure waits for the owner; its own words and ours are on
// stderr; an opener that succeeds leaves nothing to say; one that cannot start fails the open; nothing
// waits for a running opener.
#include "kelo_sys/env.h"
#include "support/scoped_env.h"
#include "support/stand_in_opener.h"
#include "support/wait.h"
#include "zephlyn/sys/sys.h"
#include "zephlyn_sys/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace zephlyn {
namespace sys {
void PrintTo(const OpenerFailure& f, std::ostream* os) {
  *os << "{" << f.opener << ", " << f.path << ", \"" << f.why << "\"}";
}
}  // namespace sys
namespace {

using namespace std::chrono_literals;
using kelo_test::StandInOpener;
using kelo_test::wait_until;
using zephlyn_test::TempDir;

TEST(FolderOpener, AFailureAfterTheStartWaitsForItsOwnerAndAnEndWithoutOneLeavesNothing) {
  const struct {
    int code;
    bool fails;
  } cases[] = {{3, true}, {4, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TempDir tools, shown;
    StandInOpener stand_in(tools.path(), c.code);
    stand_in.put_on_path();
    std::atomic<int> wakes = 0;
    sys::FolderOpener opener([&] { ++wakes; });
    testing::internal::CaptureStderr();
    const kelo::Result<sys::OpenerId> started = opener.open(shown.path());
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, 1u);
    const bool ended = wait_until([&] { return opener.watching() == 0; }, 30s);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << "the opener's end was not seen within 30 s";
    EXPECT_EQ(stand_in.given(), shown.path().string());
    const std::vector<sys::OpenerFailure> failures = opener.take_failures();
    if (c.fails) {
      const std::string why = "xdg-open: exit status " + std::to_string(c.code);
      EXPECT_EQ(failures, (std::vector<sys::OpenerFailure>{{1, shown.path(), why}}));
      // The opener's own words, then ours.
      EXPECT_EQ(err, StandInOpener::message(shown.path()) + "error: could not open " + shown.path().string() + ": " +
                         why + "\n");
      EXPECT_EQ(wakes.load(), 1);
    } else {
      EXPECT_TRUE(failures.empty());
      EXPECT_EQ(err, "");
      EXPECT_EQ(wakes.load(), 0);
    }
    EXPECT_TRUE(opener.take_failures().empty()) << "a failure is taken once";
  }
}

// An opener that cannot be started is the open's own failure, said at once: nothing is watched or
// waits for its owner.
TEST(FolderOpener, AnOpenerThatCannotStartFailsTheOpen) {
  TempDir nothing, shown;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", nothing.path().c_str(), 1);
  std::atomic<int> wakes = 0;
  sys::FolderOpener opener([&] { ++wakes; });
  testing::internal::CaptureStderr();
  const kelo::Result<sys::OpenerId> started = opener.open(shown.path());
  const std::string err = testing::internal::GetCapturedStderr();
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "xdg-open: not found");
  EXPECT_EQ(err, "error: could not open " + shown.path().string() + ": xdg-open: not found\n");
  EXPECT_EQ(opener.watching(), 0u);
  EXPECT_TRUE(opener.take_failures().empty());
  EXPECT_EQ(wakes.load(), 0);
}

// The file manager outlives the run by design, so it is not handed the address that keeps the run's
// own libraries from launching a session bus: it finds the player's bus, or launches its own. A bus
// the session names is passed on as it is.
TEST(FolderOpener, TheFileManagerIsNotHandedTheAddressThatNamesNoBus) {
  const struct {
    const char* named;
    const char* seen;
  } cases[] = {{kelo_sys::env::NO_SESSION_BUS, "unset"}, {"unix:path=/run/user/1/bus", "unix:path=/run/user/1/bus"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    TempDir tools, shown;
    std::filesystem::create_directories(tools / "bin");
    const std::filesystem::path script = tools / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"${DBUS_SESSION_BUS_ADDRESS-unset}\" > '"
                          << (tools / "bus.part").string() << "'\nmv '" << (tools / "bus.part").string() << "' '"
                          << (tools / "bus.txt").string() << "'\n";
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    kelo_test::ScopedEnv on_path("PATH", (tools / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    kelo_test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.named);
    sys::FolderOpener opener;
    ASSERT_TRUE(opener.open(shown.path()));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(tools / "bus.txt"); }, 30s))
        << "the opener did not start within 30 s";
    std::ifstream f(tools / "bus.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()), c.seen);
    EXPECT_TRUE(wait_until([&] { return opener.watching() == 0; }, 30s)) << "the opener's end was not seen in 30 s";
  }
}

// A screen of one button takes only its newest opener's failure, once; older ones are dropped.
TEST(FolderOpener, TheNewestFailureIsTakenOnceAndOlderOnesAreDropped) {
  TempDir tools, shown;
  StandInOpener stand_in(tools.path(), std::vector<int>{3, 4});
  stand_in.put_on_path();
  sys::FolderOpener opener;
  testing::internal::CaptureStderr();
  bool ended = true;
  for (int i = 0; i < 2 && ended; ++i) {
    ASSERT_TRUE(opener.open(shown.path()));
    ended = wait_until([&] { return opener.watching() == 0; }, 30s);
  }
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << "an opener's end was not seen within 30 s";
  EXPECT_EQ(opener.take_newest_failure(), (sys::OpenerFailure{2, shown.path(), "xdg-open: exit status 4"}));
  EXPECT_EQ(opener.take_newest_failure(), std::nullopt);
  EXPECT_TRUE(opener.take_failures().empty());
}

TEST(FolderOpener, NothingWaitsForARunningOpener) {
  TempDir tools, shown;
  StandInOpener stand_in(tools.path(), 3, /*held=*/true);
  stand_in.put_on_path();
  sys::FolderOpener opener;
  testing::internal::CaptureStderr();
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(opener.open(shown.path()));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "open waited for the opener";
  ASSERT_TRUE(wait_until([&] { return stand_in.started(); }, 30s)) << "the opener did not start within 30 s";
  // It runs: nothing to say yet.
  EXPECT_EQ(opener.watching(), 1u);
  EXPECT_TRUE(opener.take_failures().empty());
  stand_in.release();
  const bool ended = wait_until([&] { return opener.watching() == 0; }, 30s);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << "the opener's end was not seen within 30 s of its release";
  EXPECT_EQ(opener.take_failures().size(), 1u);
}

// Standard error into a file that can be read while it is being written.
class StderrFile {
 public:
  explicit StderrFile(const std::filesystem::path& path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  std::string text() const {
    std::ifstream f(path_);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

TEST(FolderOpener, AFailureAfterTheOwnerIsGoneIsOnlyPrinted) {
  TempDir tools, shown;
  StandInOpener stand_in(tools.path(), 3, /*held=*/true);
  stand_in.put_on_path();
  std::atomic<int> wakes = 0;
  StderrFile err(tools / "stderr.txt");
  {
    sys::FolderOpener opener([&] { ++wakes; });
    ASSERT_TRUE(opener.open(shown.path()));
    ASSERT_TRUE(wait_until([&] { return stand_in.started(); }, 30s)) << "the opener did not start within 30 s";
  }
  stand_in.release();
  // The line comes from the watching thread once the opener has ended.
  const std::string line = "error: could not open " + shown.path().string() + ": xdg-open: exit status 3\n";
  EXPECT_TRUE(wait_until([&] { return err.text().find(line) != std::string::npos; }, 30s)) << err.text();
  EXPECT_EQ(wakes.load(), 0);
}

}  // namespace
}  // namespace zephlyn
