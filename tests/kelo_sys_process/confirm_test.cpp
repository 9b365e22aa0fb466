// A start that the started program confirms: the started side keeps only a descriptor that can be the
// starter's socket and says its word once; the starting side tells a word from a confirmation, and
// ends a program that did not confirm as the way it failed asks (killed at once once the limit has
// passed, else given its while to end).
#include "kelo_sys/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace process = kelo_sys::process;

constexpr const char* VARIABLE = "KELO_TEST_START_REPORT";

bool open_descriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
bool closed_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// What can be read from fd now, without waiting; "<end>" once the other side has closed.
std::string readable(int fd) {
  std::string got;
  char buf[16];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      got.append(buf, size_t(n));
      continue;
    }
    if (n == 0) got += "<end>";
    if (n < 0 && errno == ENOTSOCK) {  // a pipe
      const int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      const ssize_t r = ::read(fd, buf, sizeof buf);
      ::fcntl(fd, F_SETFL, flags);
      if (r > 0) got.append(buf, size_t(r));
    }
    return got;
  }
}

// The started side keeps the descriptor only when the variable names a socket of 3 or above in digits
// alone; it takes the variable out of the environment in every case, marks what it keeps closed on
// exec, and says its word once: the starter reads one byte, then the end. What it does not keep it
// leaves as it found it, open and inherited.
TEST(StartConfirmation, OnlyTheStartersSocketIsKeptAndTheWordGoesOnce) {
  int sv[2], pipe_ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string sock = std::to_string(sv[1]);
  const struct {
    const char* what;
    std::optional<std::string> value;  // none: unset
    bool kept;
    int named = -1;  // the descriptor the value stands for, when it names one
    int peer = -1;   // where what is said to it arrives
    bool as_stdin = false;
  } cases[] = {
      {"a socket as standard input", "0", false, 0, sv[0], true},
      {"a pipe", std::to_string(pipe_ends[1]), false, pipe_ends[1], pipe_ends[0]},
      {"digits and more", sock + "x", false, sv[1], sv[0]},
      {"a sign", "+" + sock, false, sv[1], sv[0]},
      {"a space", " " + sock, false, sv[1], sv[0]},
      {"too many digits", "99999999999", false},
      {"empty", "", false},
      {"unset", std::nullopt, false},
      {"a socket", sock, true, sv[1], sv[0]},  // last: its socket is closed once the word is said
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int saved_stdin = -1;
    if (c.as_stdin) {
      saved_stdin = ::dup(0);
      ASSERT_EQ(::dup2(sv[1], 0), 0);
    }
    if (c.value) ::setenv(VARIABLE, c.value->c_str(), 1);
    else ::unsetenv(VARIABLE);
    process::take_start_confirmation(VARIABLE);
    EXPECT_EQ(std::getenv(VARIABLE), nullptr);
    if (c.named >= 0) {
      EXPECT_EQ(closed_on_exec(c.named), c.kept);
    }
    const bool first = process::confirm_start();
    const bool second = process::confirm_start();
    EXPECT_EQ(first, c.kept);
    EXPECT_FALSE(second) << "said twice";
    if (c.named >= 0) {
      EXPECT_EQ(open_descriptor(c.named), !c.kept);
    }
    if (c.peer >= 0) {
      EXPECT_EQ(readable(c.peer), c.kept ? std::string("\x01<end>") : "");
    }
    if (c.as_stdin) {
      ::dup2(saved_stdin, 0);
      ::close(saved_stdin);
    }
  }
  ::close(sv[0]);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

struct Script {
  fs::path path = fs::temp_directory_path() / ("kelo_confirm_" + std::to_string(::getpid()));
  explicit Script(const std::string& body) {
    std::ofstream(path) << "#!/bin/bash\n" << body;
    ::chmod(path.c_str(), 0755);
  }
  ~Script() { fs::remove(path); }
};

// How a start that was not confirmed ended, and what ended its program: one that ends of itself, or
// says a word of its own and ends, is given its while and not killed; one that has said nothing when
// the limit passes is killed at once.
TEST(SpawnConfirmed, AProgramThatDidNotConfirmIsEndedAsItsFailureAsks) {
  using Kind = process::Unconfirmed::Kind;
  using Ending = process::Unconfirmed::Ending;
  const struct {
    const char* what;
    std::string body;
    uint64_t limit_ns;
    Kind kind;
    Ending ending;
    int status, signal, word;
  } cases[] = {
      {"an end", "exit 3\n", 60'000'000'000, Kind::Ended, Ending::ByItself, 3, 0, 0},
      {"a word of its own", "printf '\\002' >&\"$" + std::string(VARIABLE) + "\"\nexit 0\n", 60'000'000'000,
       Kind::Declined, Ending::ByItself, 0, 0, 2},
      {"silence past the limit", "exec sleep 60\n", 300'000'000, Kind::TimedOut, Ending::KilledAtOnce, 0, SIGKILL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Script script(c.body);
    const std::string argv[] = {script.path.string()};
    const auto started = process::spawn_confirmed(script.path, argv, {}, VARIABLE, c.limit_ns);
    ASSERT_FALSE(started) << "confirmed";
    EXPECT_EQ(started.error().kind, c.kind);
    EXPECT_EQ(started.error().ending, c.ending);
    EXPECT_EQ(started.error().ended.status, c.status);
    EXPECT_EQ(started.error().ended.signal, c.signal);
    EXPECT_EQ(started.error().word, c.word);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the program was left unreaped";
  }
  // The confirmation itself: the program goes on, not waited for.
  const Script script("printf '\\001' >&\"$" + std::string(VARIABLE) + "\"\nexit 7\n");
  const std::string argv[] = {script.path.string()};
  const auto started = process::spawn_confirmed(script.path, argv, {}, VARIABLE, 60'000'000'000);
  ASSERT_TRUE(started) << int(started.error().kind);
  int status = 0;
  ASSERT_EQ(::waitpid(*started, &status, 0), *started);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

}  // namespace
