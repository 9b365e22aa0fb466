// A stand-in for the program in restart tests: records its arguments, KELO_RESTARTED and
// KELO_RESTART_NOTICE, one per line, in the file named by ZEPHLYN_TEST_RECORD, then says that it has
// started through the program's own calls (the restart's hand-over taken as start-up takes it, then
// confirmed). With ZEPHLYN_TEST_HOLD it holds its word back until that file is there (a minute at
// most, then it ends with 6 unheard); with ZEPHLYN_TEST_WORD it says that word instead.
#include "kelo_sys/process.h"
#include "zephlyn/sys/sys.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const char* record = std::getenv("ZEPHLYN_TEST_RECORD");
  if (!record) return 2;
  // Written under another name and renamed, so that a reader never sees half of it.
  std::string part = std::string(record) + ".part";
  std::FILE* f = std::fopen(part.c_str(), "w");
  if (!f) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "arg:%s\n", argv[i]);
  const char* restarted = std::getenv("KELO_RESTARTED");
  std::fprintf(f, "KELO_RESTARTED=%s\n", restarted ? restarted : "<unset>");
  const char* notice = std::getenv("KELO_RESTART_NOTICE");
  std::fprintf(f, "KELO_RESTART_NOTICE=%s\n", notice ? notice : "<unset>");
  std::fclose(f);
  if (std::rename(part.c_str(), record) != 0) return 4;
  zephlyn::sys::take_restart_notice();
  if (const char* hold = std::getenv("ZEPHLYN_TEST_HOLD")) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(hold)) {
      if (std::chrono::steady_clock::now() > until) return 6;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (const char* word = std::getenv("ZEPHLYN_TEST_WORD"))
    return kelo_sys::process::confirm_start(static_cast<uint8_t>(std::atoi(word))) ? 0 : 5;
  zephlyn::sys::confirm_restart();
  return 0;
}
