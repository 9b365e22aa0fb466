// The toolchain stand-in: "version" prints the toolchain's version; "clang ..." runs clang 14 (with the
// switch it needs to accept -ftrivial-auto-var-init=zero); "ld.lld ..." and "lld-link ..." run lld 14
// as the ELF or the COFF linker. Arguments pass through exec as a vector, never through a shell.
#include "kelo_sys/process.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view VERSION = "0.14.0-kelo+clang14";

int usage() {
  std::fputs("usage: zig version | zig clang <args> | zig ld.lld <args> | zig lld-link <args>\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "version") {
    std::printf("%.*s\n", static_cast<int>(VERSION.size()), VERSION.data());
    return 0;
  }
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
