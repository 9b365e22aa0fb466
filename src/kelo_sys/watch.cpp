/*
 * Reaps one child on a detached thread, where the callback then gets its exit code or signal.
 */
#include "kelo_sys/process.h"
#include "kelo_sys/thread.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace kelo_sys::process {

bool watch_in_background(pid_t pid, std::function<void(const Ended&)> ended) {
  kelo::Result<std::thread> watcher = start_thread("kelo-reap", [pid, ended = std::move(ended)] {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A failed wait, such as ECHILD for a child already reaped elsewhere, finishes without calling
    // ended.
    if (r != pid || !ended) return;
    Ended how;
    if (WIFEXITED(status)) how.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) how.signal = WTERMSIG(status);
    ended(how);
  });
  if (!watcher) return false;
  watcher->detach();
  return true;
}

}  // namespace kelo_sys::process
