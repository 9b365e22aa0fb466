// Zip check and extraction from memory over arbitrary bytes, against a manifest of two small files:
// an extraction that succeeds leaves exactly a tree that verifies, with its marker.
#include "kelo_cbuild/source.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kf = kelo_cbuild::fetch;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kf::Manifest manifest = [] {
    kf::Manifest m;
    m.commit = std::string(40, '0');
    m.url = "https://host/o/r/zip/" + m.commit;
    m.files = {{kf::file_sha256("a\n"), "src/a.c"}, {kf::file_sha256("b\n"), "include/b.h"}};
    return m;
  }();
  static const fs::path dest = fs::temp_directory_path() / ("kelo_cbuild_zip_fuzz_" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(dest, ec);
  auto r = kf::extract_verified(std::span(data, size), manifest, dest, {});
  if (r) {
    if (!fs::is_regular_file(dest / ".complete") || !kf::verify_tree(dest, manifest)) std::abort();
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) files += e.is_regular_file() ? 1 : 0;
    if (files != 3) std::abort();
  }
  fs::remove_all(dest, ec);
  return 0;
}
