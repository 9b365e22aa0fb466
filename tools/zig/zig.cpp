// The toolchain stand-in: "version" checks that the compiler and the linker run and prints the
// toolchain's version with theirs (so a compiler update changes the module cache key), remembering the
// answer in version.stamp beside the stand-in for as long as both tools are the same files; "clang ..." runs
// clang 14 (with the switch it needs to accept -ftrivial-auto-var-init=zero); "ld.lld ..." and
// "lld-link ..." run lld 14 as the ELF or the COFF linker. Arguments pass through exec as a vector,
// never through a shell.
#include "kelo_sys/files.h"
#include "kelo_sys/process.h"
#include "kelo_sys/thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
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

// The stamp: the identities of the stand-in, the compiler and the linker of the last check, then the
// version line it printed. While all three are still those files (same device, inode, size and last
// write, after links) the line is printed again without running the tools; a tool that was updated,
// replaced or removed, or a new stand-in, has another identity and is checked anew.
//   kelo-zig-stamp 1 <stand-in version>
//   stand-in <device> <inode> <size> <mtime ns>
//   compiler <device> <inode> <size> <mtime ns>
//   linker <device> <inode> <size> <mtime ns>
//   <version line>
constexpr std::string_view STAMP_NAME = "version.stamp";
constexpr uint64_t STAMP_LIMIT = 4096;

struct Tools {
  kelo_sys::IoResult<kelo_sys::files::FileIdentity> compiler = kelo_sys::files::identity(KELO_CLANG);
  kelo_sys::IoResult<kelo_sys::files::FileIdentity> linker = kelo_sys::files::identity(KELO_LLD);
  bool known() const { return compiler && linker; }
  bool operator==(const Tools& o) const {
    return known() && o.known() && *compiler == *o.compiler && *linker == *o.linker;
  }
};

// Where the stamp goes and what it starts with for these tools; none when the stand-in cannot find itself.
struct Stamp {
  std::filesystem::path path;
  std::string head;
};
std::optional<Stamp> stamp_for(const Tools& tools) {
  if (!tools.known()) return std::nullopt;
  auto exe = kelo_sys::process::exe_path();
  if (!exe) return std::nullopt;
  auto self = kelo_sys::files::identity(*exe);
  if (!self) return std::nullopt;
  std::string head = fmt::format("kelo-zig-stamp 1 {}\n", VERSION);
  for (const auto& [name, id] :
       {std::pair{"stand-in", *self}, std::pair{"compiler", *tools.compiler}, std::pair{"linker", *tools.linker}})
    head += fmt::format("{} {} {} {} {}\n", name, id.device, id.inode, id.size, id.mtime_ns);
  return Stamp{exe->parent_path() / STAMP_NAME, std::move(head)};
}

// The stamped version line when the stamp at path was written for exactly these tools.
std::optional<std::string> stamped_version(const std::filesystem::path& path, std::string_view head) {
  auto text = kelo_sys::files::read_text(path, STAMP_LIMIT);
  if (!text || !text->starts_with(head) || !text->ends_with('\n')) return std::nullopt;
  const std::string_view line = std::string_view(*text).substr(head.size(), text->size() - head.size() - 1);
  if (line.empty() || line.find('\n') != std::string_view::npos) return std::nullopt;
  return std::string(line);
}

int version() {
  const Tools before;
  const std::optional<Stamp> stamp = stamp_for(before);
  if (stamp) {
    if (std::optional<std::string> line = stamped_version(stamp->path, stamp->head)) {
      std::printf("%s\n", line->c_str());
      return 0;
    }
  }

  // Both start at once: loading the compiler libraries is most of the time this takes.
  std::string lld;
  kelo::Result<std::thread> linker = kelo_sys::start_thread("zig-lld", [&lld] {
    lld = tool_version("linker", KELO_LLD, {"-flavor", "gnu", "--version"});
  });
  if (!linker) lld = tool_version("linker", KELO_LLD, {"-flavor", "gnu", "--version"});
  const std::string clang = tool_version("compiler", KELO_CLANG, {"--version"});
  if (linker) linker->join();
  if (clang.empty() || lld.empty()) return 1;
  const std::string line = fmt::format("{}+clang-{}+lld-{}", VERSION, clang, lld);
  std::printf("%s\n", line.c_str());

  // Stamped only when the tools stayed the files they were while they ran; a stamp that cannot be
  // written leaves the check to every call.
  if (stamp && Tools() == before) (void)kelo_sys::files::write_atomic(stamp->path, stamp->head + line + "\n");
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
