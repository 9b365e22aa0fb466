// Makes the demo game's source archive and manifest, the way the code host serves the real game's:
// every file of the demo folder in one zip under the top folder "demo-game-<commit>/", and the manifest
// of the files under include/ and src/ (digests by file_sha256, sorted by path). The commit id is the
// SHA-1 of the listed paths and digests, so it changes whenever the tree does. The archive is
// deterministic: sorted entries, deflated, fixed times, Unix modes.
//
//   kelo_demo_source <demo folder> <output zip> <output manifest>
#include "kelo_cbuild/file_io.h"
#include "kelo_cbuild/manifest.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& text) {
  fmt::print(stderr, "kelo_demo_source: {}\n", text);
  return 1;
}

std::string sha1_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; i++) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: kelo_demo_source <demo folder> <output zip> <output manifest>");
  const fs::path demo = argv[1];
  const fs::path zip_path = argv[2];
  const fs::path manifest_path = argv[3];

  std::error_code ec;
  fs::path bad;
  const std::vector<kelo_cbuild::TreeFile> files = kelo_cbuild::read_tree(demo, false, ec, bad);
  if (ec) return fail(fmt::format("{}: {}", bad.string(), ec.message()));

  std::string listing;
  for (const kelo_cbuild::TreeFile& f : files) {
    if (!f.path.starts_with("include/") && !f.path.starts_with("src/")) continue;
    if (!kelo_cbuild::fetch::is_safe_path(f.path) || f.path.find(' ') != std::string::npos) {
      return fail(fmt::format("{}: not a path the manifest can list", f.path));
    }
    listing += fmt::format("{} {}\n", kelo_cbuild::fetch::file_sha256(f.data), f.path);
  }
  const std::string commit = sha1_hex(listing);
  const std::string manifest =
      fmt::format("commit {}\nurl https://source.invalid/zephlyn/demo-game/zip/{}\n{}", commit, commit, listing);
  if (auto parsed = kelo_cbuild::fetch::Manifest::parse(manifest); !parsed) return fail(parsed.error());

  fs::create_directories(zip_path.parent_path(), ec);
  fs::create_directories(manifest_path.parent_path(), ec);
  const fs::path zip_tmp = zip_path.string() + ".tmp";
  fs::remove(zip_tmp, ec);
  int err = 0;
  zip_t* za = zip_open(zip_tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return fail(fmt::format("{}: cannot create the zip (libzip error {})", zip_tmp.string(), err));
  const std::string top = fmt::format("demo-game-{}/", commit);
  constexpr time_t TIME = 1700000000;
  zip_int64_t dir = zip_dir_add(za, top.c_str(), ZIP_FL_ENC_UTF_8);
  if (dir < 0) return fail(zip_strerror(za));
  zip_file_set_mtime(za, static_cast<zip_uint64_t>(dir), TIME, 0);
  zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(dir), 0, ZIP_OPSYS_UNIX, (040755u << 16));
  for (const kelo_cbuild::TreeFile& f : files) {
    zip_source_t* src = zip_source_buffer(za, f.data.data(), f.data.size(), 0);
    if (!src) return fail(zip_strerror(za));
    const std::string name = top + f.path;
    zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(src);
      return fail(zip_strerror(za));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 9);
    zip_file_set_mtime(za, i, TIME, 0);
    zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, (0100644u << 16));
  }
  if (zip_close(za) != 0) {
    std::string text = zip_strerror(za);
    zip_discard(za);
    return fail(fmt::format("{}: {}", zip_tmp.string(), text));
  }
  fs::rename(zip_tmp, zip_path, ec);
  if (ec) return fail(fmt::format("{}: {}", zip_path.string(), ec.message()));
  if (auto e = kelo_cbuild::write_file(manifest_path, manifest))
    return fail(fmt::format("{}: {}", manifest_path.string(), e.message()));
  return 0;
}
