// Packs a build kit folder into the "KELOKIT1" container: every regular file below the folder, paths
// relative to it with '/' between folders, sorted by path in byte order. Before packing, the kit's
// ops.txt is checked (it parses, LF endings, each section names its own safe path under src/ or
// include/) and its figures are printed; given expected figures, they must match.
//
//   kelo_kit_pack <kit folder> <output file> [<expected figures>]
#include "kelo_cbuild/file_io.h"
#include "kelo_cbuild/kit.h"
#include "kelo_cbuild/ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& text) {
  fmt::print(stderr, "kelo_kit_pack: {}\n", text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return fail("usage: kelo_kit_pack <kit folder> <output file> [<expected figures>]");
  const fs::path kit_dir = argv[1];
  const fs::path out = argv[2];

  std::error_code ec;
  fs::path bad;
  const std::vector<kelo_cbuild::TreeFile> files = kelo_cbuild::read_tree(kit_dir, true, ec, bad);
  if (ec) return fail(fmt::format("{}: {}", bad.string(), ec.message()));

  auto ops =
      std::find_if(files.begin(), files.end(), [](const kelo_cbuild::TreeFile& f) { return f.path == "ops.txt"; });
  if (ops == files.end()) return fail(fmt::format("{}: no ops.txt", kit_dir.string()));
  std::string_view ops_text(reinterpret_cast<const char*>(ops->data.data()), ops->data.size());
  auto stats = kelo_cbuild::ops::check_patch_set(ops_text);
  if (!stats) return fail(fmt::format("{}/ops.txt: {}", kit_dir.string(), stats.error()));
  const std::string figures = kelo_cbuild::ops::format_stats(*stats);
  fmt::print("kit: {} files; ops.txt: {}\n", files.size(), figures);
  if (argc == 4 && figures != argv[3]) {
    return fail(fmt::format("ops.txt has {}, expected {}", figures, argv[3]));
  }

  std::vector<kelo_cbuild::ops::KitEntry> entries;
  for (const kelo_cbuild::TreeFile& f : files) entries.push_back({f.path, f.data});
  const std::vector<std::uint8_t> block = kelo_cbuild::ops::write_kit(entries);
  // The program reads the block back with the same reader: a path it would refuse stops the build here.
  if (auto back = kelo_cbuild::ops::read_kit(block.data(), block.size()); !back) {
    return fail(fmt::format("{}: {}", kit_dir.string(), back.error()));
  }
  fs::create_directories(out.parent_path(), ec);
  if (!ec) ec = kelo_cbuild::write_file(out, block);
  if (ec) return fail(fmt::format("{}: {}", out.string(), ec.message()));
  return 0;
}
