// Writes the game build's flags for one module built by the CMake rule, from the same tables as the
// first run's build: kelo_module_flags <folder> <native folder> <tree folder> writes
//   game.rsp   the game flags of the host target with the placeholders expanded
//   base.rsp   the base flags (the shim's)
//   link.rsp   the linker's fixed arguments after its name, then -z defs
// each in the toolchain's response-file form; a file whose content is unchanged is not rewritten.
#include "kelo_cbuild/file_io.h"
#include "kelo_cbuild/flags.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace kelo_cbuild::build;

bool write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  std::vector<std::uint8_t> old = kelo_cbuild::read_file(path, ec);
  if (!ec && std::string(old.begin(), old.end()) == text) return true;
  if (std::error_code w = kelo_cbuild::write_file(path, text)) {
    std::fprintf(stderr, "kelo_module_flags: %s: %s\n", path.c_str(), w.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: kelo_module_flags <folder> <native folder> <tree folder>\n", stderr);
    return 2;
  }
  const fs::path dir = argv[1];
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::vector<std::string> link = link_args(HOST_TARGET);
  link.erase(link.begin());
  link.insert(link.end(), {"-z", "defs"});
  const auto game = expand_placeholders(game_flags(HOST_TARGET), argv[2], argv[3]);
  const bool ok = write_if_changed(dir / "game.rsp", write_rsp(game)) &&
                  write_if_changed(dir / "base.rsp", write_rsp(base_flags(HOST_TARGET))) &&
                  write_if_changed(dir / "link.rsp", write_rsp(link));
  return ok ? 0 : 1;
}
