// A stand-in for the program in restart tests: records its arguments, KELO_RESTARTED and
// KELO_RESTART_NOTICE, one per line, in the file named by ZEPHLYN_TEST_RECORD, then says that it has
// started as the program does once it holds the instance lock (a byte on the socket that
// KELO_RESTART_REPORT names).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
  if (const char* report = std::getenv("KELO_RESTART_REPORT")) {
    const int fd = std::atoi(report);
    const char byte = 1;
    if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return 5;
    close(fd);
  }
  return 0;
}
