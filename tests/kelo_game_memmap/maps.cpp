/*
 * Gives the address-window tests two views from outside the code under test: the kernel's list of
 * this process's mappings, and the exit code and standard error of a freshly started program. The
 * second gives a run its own environment and address space, so a mode can be tried without
 * touching the test process.
 */
#include "maps.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "zephlyn_sys/temp_dir.h"

extern char** environ;

namespace memmap_test {

std::string protection_of(std::uint64_t lo, std::uint64_t hi) {
  std::ifstream maps("/proc/self/maps");
  std::string line, prot;
  // The first address not yet covered. It moves to the end of each matching mapping, so adjacent
  // mappings with equal protection count as one range.
  std::uint64_t at = lo;
  while (std::getline(maps, line) && at < hi) {
    std::uint64_t a, b;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %7s", &a, &b, perms) != 3) continue;
    if (b <= at) continue;
    if (a > at) return "";  // a hole
    if (!prot.empty() && prot != perms) return "";
    prot = perms;
    at = b;
  }
  return at >= hi ? prot : "";
}

Run run_zephlyn(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  // Drops an inherited KELO_RELOC, so only the caller decides the mode.
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 11) != "KELO_RELOC=") env.emplace_back(*e);
  // A data folder of its own in a scratch folder (the program creates it and may write crash.log
  // there), no dialogs and a run that ends at start-up's ROM choice.
  const zephlyn_test::TempDir scratch;
  const std::string data = (scratch / "data").string();
  env.push_back("KELO_DATA_DIR=" + data);
  env.push_back("KELO_NO_DIALOGS=1");
  env.push_back("KELO_HEADLESS=1");
  env.push_back("KELO_ROM=" + data + "/none.z64");
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  // These pointers refer into env's strings, so env must not change from here on.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::string bin = ZEPHLYN_BIN;
  char* argv[] = {bin.data(), nullptr};
  pid_t pid;
  Run run;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return run;
  }
  posix_spawn_file_actions_destroy(&fa);
  // While the parent holds a write end, the read loop would never see the end of the output.
  close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) run.err.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  // Waiting comes after the pipe is drained; the other way round, a child blocked on a full pipe
  // would never exit.
  waitpid(pid, &status, 0);
  // A death by signal becomes 128 plus its number, as in a shell: signal 11 gives 139.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace memmap_test
