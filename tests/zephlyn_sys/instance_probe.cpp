// A small program that uses the shell's instance lock and restart as the real program does, for the
// tests that need two processes.
//
//   instance_probe hold <marker> <release>
//                                       take the lock, create <marker>, keep the lock until <release>
//                                       exists (at most two minutes), exit 0
//   instance_probe take                 the start-up step: "already running" ends the process with 0;
//                                       with the lock it prints "locked" on stdout
//   instance_probe take-noting <marker> the lock taken with the real retry clock, creating <marker>
//                                       when it first waits; with the lock it prints "locked"
//   instance_probe restart <target> <args...>
//                                       take the lock, then restart with <target> as the executable and
//                                       the probe's own arguments; prints what the menu was told
//   instance_probe restart-self <record> <what>
//                                       run from a copy of the probe: "keep" leaves the copy, "delete"
//                                       deletes it, "unrunnable" takes its run bits away, any other
//                                       <what> is a file moved into its place; then
//                                       take the lock and restart as the program does. The restarted run
//                                       (KELO_RESTARTED set) writes "comm: " with its /proc/self/comm,
//                                       "exe: " with where /proc/self/exe leads and "argv0: " with its
//                                       argv[0], one per line, into <record>, once it has taken the lock
//                                       and confirmed its start as the program does
#include "kelo_sys/process.h"
#include "zephlyn/message_box.h"
#include "zephlyn/sys/sys.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

namespace {

void touch(const char* path) {
  if (std::FILE* f = std::fopen(path, "w")) std::fclose(f);
}

zephlyn::MessageBoxAnswer printing_box(zephlyn::MessageBoxKind, std::string_view title, std::string_view text) {
  std::printf("[box] %.*s: %.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(text.size()),
              text.data());
  std::fflush(stdout);
  return zephlyn::MessageBoxAnswer::Ok;
}

struct PrintingHost : zephlyn::sys::RestartHost {
  void save_settings() override { std::printf("saved\n"); }
  void restart_started() override { std::printf("restart started\n"); }
  void set_pending_notice(std::string text) override { std::printf("notice: %s\n", text.c_str()); }
};

}  // namespace

int main(int argc, char** argv) {
  zephlyn::set_message_box_backend(printing_box);
  if (argc >= 4 && std::strcmp(argv[1], "hold") == 0) {
    if (zephlyn::sys::acquire_instance_lock() != zephlyn::sys::InstanceLock::Locked) return 3;
    zephlyn::sys::create_running_lock();
    touch(argv[2]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(argv[3])) {
      if (std::chrono::steady_clock::now() > end) return 4;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "take-noting") == 0) {
    zephlyn::sys::LockClock clock = zephlyn::sys::LockClock::real();
    clock.sleep = [sleep = clock.sleep, marker = std::string(argv[2]),
                   noted = false](std::chrono::milliseconds d) mutable {
      if (!std::exchange(noted, true)) touch(marker.c_str());
      sleep(d);
    };
    if (zephlyn::sys::acquire_instance_lock(clock) != zephlyn::sys::InstanceLock::Locked) return 3;
    std::printf("locked\n");
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "take") == 0) {
    zephlyn::sys::take_instance_lock();
    std::printf("locked\n");
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "restart-self") == 0) {
    if (std::getenv("KELO_RESTARTED")) {
      // As the program starts: the restart's hand-over taken, its name as it was called, the lock
      // taken, the start confirmed.
      zephlyn::sys::take_restart_notice();
      kelo_sys::process::name_as_called();
      zephlyn::sys::take_instance_lock();
      zephlyn::sys::confirm_restart();
      std::ifstream comm("/proc/self/comm");
      const std::string name{std::istreambuf_iterator<char>(comm), std::istreambuf_iterator<char>()};
      const std::string part = std::string(argv[2]) + ".part";
      std::ofstream(part) << "comm: " << name << "exe: " << std::filesystem::read_symlink("/proc/self/exe").string()
                          << "\nargv0: " << argv[0] << "\n";
      std::filesystem::rename(part, argv[2]);
      return 0;
    }
    const std::filesystem::path self = kelo_sys::process::exe_path().value();
    if (std::strcmp(argv[3], "delete") == 0) std::filesystem::remove(self);
    else if (std::strcmp(argv[3], "unrunnable") == 0)
      std::filesystem::permissions(
          self,
          std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
          std::filesystem::perm_options::remove);
    else if (std::strcmp(argv[3], "keep") != 0) std::filesystem::rename(argv[3], self);
    zephlyn::sys::take_instance_lock();
    PrintingHost host;
    zephlyn::sys::restart(host, zephlyn::sys::relaunch_command());
    std::fflush(stdout);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "restart") == 0) {
    zephlyn::sys::take_instance_lock();
    auto command = zephlyn::sys::relaunch_command();
    if (command) command->program = argv[2];
    PrintingHost host;
    zephlyn::sys::restart(host, command);
    std::fflush(stdout);
    return 0;
  }
  return 2;
}
