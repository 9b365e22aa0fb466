// The toolchain stand-in: "version" checks that the compiler and the linker run and prints the
// toolchain's version with theirs (so a compiler update changes the module cache key); "clang ..." runs
// clang 14 (with the switch it needs to accept -ftrivial-auto-var-init=zero); "ld.lld ..." and
// "lld-link ..." run lld 14 as the ELF or the COFF linker. Arguments pass through exec as a vector,
// never through a shell.
#include "kelo_sys/process.h"
#include "kelo_sys/thread.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view VERSION = "0.14.0-kelo";

// The version number in a tool's `--version` text: the first word of its first line that starts with a
// digit ("Debian clang version 14.0.6" gives 14.0.6), else the whole first line.
std::string version_number(std::string_view text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at && line[at] >= '0' && line[at] <= '9') return std::string(line.substr(at, end - at));
    at = end + 1;
  }
  return std::string(line);
}

// Runs one tool with --version; its version number, or empty after printing why it cannot run.
std::string tool_version(const char* name, const std::string& program, std::vector<std::string> args) {
  kelo_sys::process::RunOptions options;
  options.limit_ns = 60'000'000'000;
  options.nice = 0;
  auto run = kelo_sys::process::run_captured(program, args, options);
  if (!run) {
    std::fprintf(stderr, "zig: the %s %s cannot run: %s\n", name, program.c_str(), run.error().message.c_str());
    return {};
  }
  if (run->status != 0 || run->signal != 0 || run->out.empty()) {
    std::fprintf(stderr, "zig: the %s %s does not work (%s --version ended with %d, signal %d): %s%s\n", name,
                 program.c_str(), program.c_str(), run->status, run->signal, run->out.c_str(), run->err.c_str());
    return {};
  }
  return version_number(run->out);
}

int version() {
  // Both start at once: loading the compiler libraries is most of the time this takes.
  std::string lld;
  kelo::Result<std::thread> linker = kelo_sys::start_thread("zig-lld", [&lld] {
    lld = tool_version("linker", KELO_LLD, {"-flavor", "gnu", "--version"});
  });
  if (!linker) lld = tool_version("linker", KELO_LLD, {"-flavor", "gnu", "--version"});
  const std::string clang = tool_version("compiler", KELO_CLANG, {"--version"});
  if (linker) linker->join();
  if (clang.empty() || lld.empty()) return 1;
  std::printf("%.*s+clang-%s+lld-%s\n", static_cast<int>(VERSION.size()), VERSION.data(), clang.c_str(), lld.c_str());
  return 0;
}

int usage() {
  std::fputs("usage: zig version | zig clang <args> | zig ld.lld <args> | zig lld-link <args>\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "version") return version();
  std::string program;
  std::vector<std::string> args;
  if (command == "clang") {
    program = KELO_CLANG;
    args = {program, "-enable-trivial-auto-var-init-zero-knowing-it-will-be-removed-from-clang"};
  } else if (command == "ld.lld") {
    program = KELO_LLD;
    args = {program, "-flavor", "gnu"};
  } else if (command == "lld-link") {
    program = KELO_LLD;
    args = {program, "-flavor", "link"};
  } else {
    return usage();
  }
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  const kelo_sys::IoError e = kelo_sys::process::exec_replace(program, args);
  std::fprintf(stderr, "zig: cannot run %s: %s\n", program.c_str(), e.message.c_str());
  return 127;
}
