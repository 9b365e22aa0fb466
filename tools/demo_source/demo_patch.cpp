// Prepares the patched demo source the way the game build prepares the game's: the demo source zip
// checked and unpacked against its manifest, the kit unpacked and its ops.txt parsed, the src and
// include trees copied and patched. The result is <folder>/tree (and <folder>/kit, <folder>/decomp).
//
//   kelo_demo_patch <source zip> <manifest> <kit container> <folder>
#include "kelo_cbuild/file_io.h"
#include "kelo_cbuild/kit.h"
#include "kelo_cbuild/ops.h"
#include "kelo_cbuild/source.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& text) {
  fmt::print(stderr, "kelo_demo_patch: {}\n", text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: kelo_demo_patch <source zip> <manifest> <kit container> <folder>");
  const fs::path out = argv[4];
  std::error_code ec;
  fs::remove_all(out, ec);
  const auto zip = kelo_cbuild::read_file(argv[1], ec);
  if (ec) return fail(fmt::format("{}: {}", argv[1], ec.message()));
  const auto manifest_bytes = kelo_cbuild::read_file(argv[2], ec);
  if (ec) return fail(fmt::format("{}: {}", argv[2], ec.message()));
  const auto kit = kelo_cbuild::read_file(argv[3], ec);
  if (ec) return fail(fmt::format("{}: {}", argv[3], ec.message()));

  auto manifest = kelo_cbuild::fetch::Manifest::parse(
      std::string_view(reinterpret_cast<const char*>(manifest_bytes.data()), manifest_bytes.size()));
  if (!manifest) return fail(manifest.error());
  if (auto r = kelo_cbuild::fetch::extract_verified(zip, *manifest, out / "decomp", {}); !r) {
    return fail(r.error().display());
  }
  auto ops = kelo_cbuild::build::prepare_kit(kit, out / "kit");
  if (!ops) return fail(ops.error().display());
  for (const char* part : {"src", "include"}) {
    if (auto r = kelo_cbuild::build::copy_tree(out / "decomp" / part, out / "tree" / part); !r) {
      return fail(r.error().display());
    }
  }
  if (auto r = kelo_cbuild::ops::apply_to_tree(out / "tree", *ops); !r) return fail(r.error().display());
  return 0;
}
