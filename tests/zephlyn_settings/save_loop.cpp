// A process that saves kelo.toml in a loop until it is killed, and the check run after each kill.
//   settings_save_loop FILE           saves forever, a different value each time
//   settings_save_loop --check FILE   exit 0 when FILE exists, is not empty, parses and still holds
//                                     the seed key; prints why not and exits 1 otherwise
#include <cstdio>
#include <filesystem>
#include <string>

#include "zephlyn/settings/store.h"

namespace zs = zephlyn::settings;

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--check") {
    const std::filesystem::path file = argv[2];
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::puts("kelo.toml is missing"), 1;
    if (std::filesystem::file_size(file, ec) == 0) return std::puts("kelo.toml is empty"), 1;
    auto doc = zs::read_document_at(file);
    if (!doc) return std::printf("%s\n", doc.error().c_str()), 1;
    if (!(*doc)["seed"]["keep"].value<bool>()) return std::puts("kelo.toml lost the seed key"), 1;
    return 0;
  }
  if (argc != 2) return std::fputs("usage: settings_save_loop [--check] FILE\n", stderr), 2;
  const std::filesystem::path file = argv[1];
  const zs::LineSink quiet = [](const std::string&) {};
  for (unsigned i = 0;; ++i) {
    zs::SettingsEdit e;
    e.msaa = i % 2 ? 4 : 8;
    e.p2_input = "p" + std::to_string(i);
    e.keyboard = zs::BindingMap{{"A", "Key" + std::to_string(i)}, {"B", std::string(i % 64, 'x')}};
    if (auto r = zs::save_at(file, e, false, quiet); !r) return std::printf("%s\n", r.error().c_str()), 1;
  }
}
