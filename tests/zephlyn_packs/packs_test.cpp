// Texture packs over real folders: the folder walk, the index file and its path refusals (also
// through links), the bridge table, PNG decoding, the provider in the texture cache and the dump.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "demo_image.h"
#include "kelo_gfx/interp.h"
#include "zephlyn/packs/packs.h"

using namespace zephlyn::packs;
namespace fs = std::filesystem;

namespace {

// Writes a PNG of the given colour type and bit depth from packed row bytes.
void write_png_file(const fs::path& p, std::uint32_t w, std::uint32_t h, int colour, int depth,
                    const std::vector<std::uint8_t>& rows, const std::vector<png_color>& palette = {},
                    const std::vector<std::uint8_t>& trns = {}) {
  // Parent folders are made here, so callers can name files in folders that do not exist yet.
  fs::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette and transparency chunks have to be set before png_write_info, which writes the
  // chunks that precede the image data.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  png_write_info(png, info);
  // The row length follows from the data, which lets one helper serve all bit depths: a 4-bit
  // image of 2x1 has one byte per row, and an RGBA image of 1x2 with 8 bytes has 4. It needs h
  // above zero and rows of equal length.
  const std::size_t stride = rows.size() / h;
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, rows.data() + y * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// A w x h RGBA8 PNG filled with one colour.
void solid_png(const fs::path& p, std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
  std::vector<std::uint8_t> rows;
  for (std::uint32_t i = 0; i < w * h; ++i) rows.insert(rows.end(), c.begin(), c.end());
  write_png_file(p, w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows);
}

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  // Binary mode keeps line ends and stray bytes as given. The temporary stream closes at the end
  // of the statement, so the file is complete before a test loads it.
  std::ofstream(p, std::ios::binary) << text;
}

// Gives each test its own folder, named after the process and the test, with the pack one level
// below it. Tests can therefore place files outside the pack but still inside what TearDown
// removes.
class Packs : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    base_ = fs::temp_directory_path() / fmt::format("kelo_packs_{}_{}", ::getpid(),
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process number may have left.
    fs::remove_all(base_);
    pack_ = base_ / "pack";
    fs::create_directories(pack_);
    // Relative paths used during a test resolve inside the test's own folder.
    fs::current_path(base_);
  }
  void TearDown() override {
    // The old working directory is restored first, so that the folder being deleted is not the
    // current one.
    fs::current_path(old_);
    fs::remove_all(base_);
  }
  // Loads the pack, returning its stderr lines.
  std::vector<std::string> load_pack(TexturePack& out) {
    ::testing::internal::CaptureStderr();
    // The result replaces what `out` held, so a test can load the same folder twice into one pack.
    out = load(pack_);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    // A final newline adds no empty line: "a\nb\n" gives "a" and "b". Without a final newline,
    // find returns npos, substr stops at the end of the text and the loop ends.
    for (std::size_t at = 0; at < err.size();) {
      const std::size_t nl = err.find('\n', at);
      lines.push_back(err.substr(at, nl - at));
      at = nl == std::string::npos ? err.size() : nl + 1;
    }
    return lines;
  }
  // Builds the closing line that load prints in these tests, even for an empty pack. `missing`
  // counts accepted bridge rows whose hash led to no file, not rows that were malformed or
  // repeated.
  std::string summary(int keyed, int bridged, int missing) const {
    return fmt::format("[packs] {}: {} key-named PNGs, {} bridged keys ({} csv rows without a file)", pack_.string(),
                       keyed, bridged, missing);
  }
  fs::path old_, base_, pack_;
};

}  // namespace

TEST_F(Packs, KeyNamedPngAloneGivesOneEntry) {
  solid_png(pack_ / "0123456789ABCDEF.PNG", 1, 1, {1, 2, 3, 4});
  TexturePack pack;
  // The summary is the only line, so a pack without index or bridge files causes no complaint.
  EXPECT_EQ(load_pack(pack), std::vector<std::string>{summary(1, 0, 0)});
  ASSERT_EQ(pack.size(), 1u);
  // The key ignores letter case, but the stored path keeps the name as it is on disk.
  EXPECT_EQ(pack.at(0x0123456789abcdefull), pack_ / "0123456789ABCDEF.PNG");
}

TEST_F(Packs, FifosAndHugeFilesAreRefusedUnreadWithTheirReason) {
  // Opening a FIFO for reading normally blocks until a writer appears, so without a check of the
  // file type this test would hang instead of failing.
  ASSERT_EQ(::mkfifo((pack_ / "rt64.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((pack_ / "0123456789abcdef.png").c_str(), 0600), 0);
  write_text(pack_ / "kelo_keys.csv", "");
  // Extending the file sets its size to one byte over the limit without writing the content out.
  fs::resize_file(pack_ / "kelo_keys.csv", PACK_TEXT_LIMIT + 1);
  // texture.json is still read after a refused rt64.json.
  solid_png(pack_ / "textures/wall.png", 1, 1, {1, 2, 3, 4});
  write_text(pack_ / "texture.json",
             R"({"textures": [{"path": "textures/wall.png", "hashes": {"rt64": "00000000000000aa"}}]})");
  TexturePack pack;
  // The FIFO with a key name still counts as one key-named PNG, because load goes by the name and
  // does not open the image. No key is bridged, as the table itself was refused.
  EXPECT_EQ(load_pack(pack), (std::vector<std::string>{
                                 "[packs] rt64.json: not a regular file (a FIFO) - ignored",
                                 fmt::format("[packs] kelo_keys.csv: too large ({} bytes; the limit is {}) - ignored",
                                             PACK_TEXT_LIMIT + 1, PACK_TEXT_LIMIT),
                                 summary(1, 0, 0)}));
  // The image is refused only here, when something asks for its pixels.
  auto png = decode_png(pack_ / "0123456789abcdef.png");
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), "not a regular file (a FIFO)");
}

TEST_F(Packs, ManyMissingIndexPathsPrintTheFirstTwentyAndACount) {
  std::string json = R"({"textures": [)";
  // Doubled braces are literal braces in the format string, and the comma goes before every
  // element but the first. The entries have no hashes, so this also shows that paths are checked
  // without them.
  for (int i = 0; i < 25; ++i) json += fmt::format(R"({}{{"path": "gone{}.png"}})", i ? "," : "", i);
  write_text(pack_ / "rt64.json", json + "]}");
  TexturePack pack;
  const auto lines = load_pack(pack);
  // 25 missing paths give 20 lines of their own, one line for the other 5, and the summary.
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], R"([packs] rt64.json: path "gone0.png" is not a file inside the pack - skipped)");
  EXPECT_EQ(lines[19], R"([packs] rt64.json: path "gone19.png" is not a file inside the pack - skipped)");
  EXPECT_EQ(lines[20], "[packs] rt64.json: 5 more paths are not files inside the pack - skipped");
  EXPECT_EQ(lines[21], summary(0, 0, 0));
}

TEST_F(Packs, MissingFolderGivesAnEmptyPack) {
  // The fixture made a different folder, so this one does not exist; load treats it as empty and
  // raises no error.
  pack_ = base_ / "none";
  TexturePack pack;
  EXPECT_EQ(load_pack(pack), std::vector<std::string>{summary(0, 0, 0)});
  EXPECT_TRUE(pack.empty());
}

TEST_F(Packs, IndexAndBridgeResolveKeysWithTheirPrecedence) {
  solid_png(pack_ / "textures/wall.png", 1, 1, {10, 0, 0, 255});
  solid_png(pack_ / "textures/floor.png", 1, 1, {20, 0, 0, 255});
  solid_png(pack_ / "1a2b3c4d#2#1.png", 1, 1, {30, 0, 0, 255});      // a stem the index beats
  solid_png(pack_ / "00000000000012ab.png", 1, 1, {50, 0, 0, 255});  // key-named, beaten by a bridge row
  solid_png(pack_ / "0000000000000077.png", 1, 1, {60, 0, 0, 255});  // key-named, kept
  // The entries cover the forms a path and a hash may take: backslashes, a .DDS name for a PNG on
  // disk, no extension, padding and upper case in a hash. The blank path is dropped without a
  // message, whereas the missing file is reported.
  write_text(pack_ / "rt64.json", R"({"textures": [
      {"path": "textures\\wall.DDS", "hashes": {"rice": "1A2B3C4D#2#1"}},
      {"path": "./textures/floor", "hashes": {"rt64": " 0123456789ABCDEF "}},
      {"path": "textures/floor.png", "hashes": {"rice": "1a2b3c4d#9#9"}},
      {"path": "textures/wall.png", "hashes": {"rice": "1a2b3c4d#9#9"}},
      {"path": "   ", "hashes": {"rt64": "1111111111111111"}},
      {"path": "textures/gone.png", "hashes": {"rt64": "2222222222222222"}}
    ]})");
  // cafe.png does not exist, so reading this index would add a line about it to the output. Since
  // rt64.json parsed, no such line is expected.
  write_text(pack_ / "texture.json", R"({"textures": [{"path": "cafe.png", "hashes": {"rt64": "3333333333333333"}}]})");
  // Of the nine rows after the comment, two have hashes in no accepted form and one repeats key 4.
  // The other six split evenly: keys 12ab, 1 and 2 find a file, while 4, 5 and 6 do not.
  write_text(pack_ / "kelo_keys.csv",
             "# pack hash, key\n"
             "1A2B3C4D#2#1, 00000000000012AB\n"
             "0123456789abcdef,0000000000000001\n"
             "1a2b3c4d#9#9,2\n"
             "CAFE,3\n"  // not an accepted pack-hash form: skipped
             "4444444444444444,4\n"
             "4444444444444444,5\n"
             "3333333333333333,6\n"  // texture.json is not read
             "5555555555555555,4\n"  // a second row for key 4: dropped, although it is no better
             "1a2b3c4d#2,7\n");
  TexturePack pack;
  const auto lines = load_pack(pack);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[packs] rt64.json: path \"textures/gone.png\" is not a file inside the pack - skipped",
                       summary(2, 3, 3)}));
  // Two key-named files and three bridged keys make four entries, because key 12ab is in both
  // groups. It still counts as key-named in the summary although the bridge row replaced its path.
  EXPECT_EQ(pack.size(), 4u);
  EXPECT_EQ(pack.at(0x12ab), pack_ / "textures/wall.png");
  EXPECT_EQ(pack.at(0x1), pack_ / "textures/floor.png");
  // The index lists 1a2b3c4d#9#9 twice, first for the floor and then for the wall, and the later
  // entry wins. Bridge rows work the other way round: the first row for a key is kept.
  EXPECT_EQ(pack.at(0x2), pack_ / "textures/wall.png");
  EXPECT_EQ(pack.at(0x77), pack_ / "0000000000000077.png");
}

TEST_F(Packs, IndexPathsOutsideThePackAreNotRead) {
  solid_png(base_ / "wall.png", 1, 1, {255, 0, 0, 255});  // outside the pack
  fs::create_directories(pack_ / "textures");
  fs::create_symlink(base_ / "wall.png", pack_ / "textures/link.png");
  // This link leads to the parent folder, so "up/wall.png" has no ".." in it and still names the
  // file outside. Checking the text of the path is not enough; links have to be resolved as well.
  fs::create_directory_symlink(base_, pack_ / "up");
  solid_png(pack_ / "textures/wall.png", 1, 1, {0, 255, 0, 255});
  fs::create_symlink(pack_ / "textures/wall.png", pack_ / "textures/inner.png");  // a link inside is fine
  write_text(pack_ / "rt64.json", R"({"textures": [
      {"path": "../wall.png", "hashes": {"rt64": "0000000000000001"}},
      {"path": "/wall.png", "hashes": {"rt64": "0000000000000002"}},
      {"path": "C:/wall.png", "hashes": {"rt64": "0000000000000003"}},
      {"path": "textures/link.png", "hashes": {"rt64": "0000000000000004"}},
      {"path": "up/wall.png", "hashes": {"rt64": "0000000000000005"}},
      {"path": "textures/inner.png", "hashes": {"rt64": "0000000000000006"}},
      {"path": "textures\\..\\..\\wall", "hashes": {"rt64": "0000000000000007"}}
    ]})");
  std::string csv;
  // Gives each of the seven hashes its own key, so the keys in the pack show exactly which paths
  // were accepted.
  for (int k = 1; k <= 7; ++k) csv += fmt::format("{:016x},{:x}\n", k, k);
  write_text(pack_ / "kelo_keys.csv", csv);
  TexturePack pack;
  const auto lines = load_pack(pack);
  std::vector<std::string> want;
  for (const char* p : {"../wall.png", "/wall.png", "C:/wall.png", "textures/link.png", "up/wall.png"})
    want.push_back(fmt::format("[packs] rt64.json: path \"{}\" is not a file inside the pack - skipped", p));
  // The message shows the path as the index wrote it, before slashes are changed or an extension
  // is added, with each backslash doubled.
  want.push_back(R"([packs] rt64.json: path "textures\\..\\..\\wall" is not a file inside the pack - skipped)");
  // Only entry 6 resolves, so its row is bridged and the other six rows have no file.
  want.push_back(summary(0, 1, 6));
  EXPECT_EQ(lines, want);
  ASSERT_EQ(pack.size(), 1u);
  // The entry keeps the path of the link, not that of the file it leads to.
  EXPECT_EQ(pack.at(6), pack_ / "textures/inner.png");
}

TEST_F(Packs, FolderLinksLeadingOutsideAreSkipped) {
  solid_png(base_ / "secret.png", 1, 1, {255, 0, 0, 255});
  // The name is a valid key, so only the target of the link can rule this file out.
  fs::create_symlink(base_ / "secret.png", pack_ / "00000000000000aa.png");
  solid_png(pack_ / "real.png", 1, 1, {0, 255, 0, 255});
  fs::create_symlink(pack_ / "real.png", pack_ / "00000000000000bb.png");
  TexturePack pack;
  // The skipped link is left out of the count, while the link that stays inside counts like a
  // plain file. real.png has no key for a name and adds nothing.
  EXPECT_EQ(load_pack(pack),
            (std::vector<std::string>{"[packs] \"00000000000000aa.png\": link leads outside the pack - skipped",
                                      summary(1, 0, 0)}));
  EXPECT_EQ(pack.count(0xaa), 0u);
  EXPECT_EQ(pack.at(0xbb), pack_ / "00000000000000bb.png");
}

TEST_F(Packs, MalformedRt64JsonIsReportedAndTextureJsonNotRead) {
  solid_png(pack_ / "a.png", 1, 1, {1, 1, 1, 255});
  // The text is 14 characters long and stops inside the array, so the error is placed at column
  // 15, just past the end.
  write_text(pack_ / "rt64.json", "{\"textures\": [");
  write_text(pack_ / "texture.json", R"({"textures": [{"path": "a.png", "hashes": {"rt64": "0000000000000009"}}]})");
  write_text(pack_ / "kelo_keys.csv", "0000000000000009,9\n");
  TexturePack pack;
  auto lines = load_pack(pack);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[packs] rt64.json: syntax error")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" at line 1 column 15 - ignored")) << lines[0];
  // With no index read, nothing ties the hash to a.png, and its bridge row counts as one without a
  // file.
  EXPECT_EQ(lines[1], summary(0, 0, 1));

  // The two failures differ: broken JSON is reported and ends the search for an index, while text
  // that is not UTF-8 is passed over without a line and texture.json is tried.
  write_text(pack_ / "rt64.json", "{\"textures\": [\xff]}");  // not UTF-8: the next candidate is read
  lines = load_pack(pack);
  EXPECT_EQ(lines, std::vector<std::string>{summary(0, 1, 0)});
  EXPECT_EQ(pack.at(9), pack_ / "a.png");
}

TEST(PackPng, DecodesEveryFormToRgba8) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("kelo_png_{}", ::getpid());
  fs::remove_all(dir);
  // Each row holds packed source bytes and the RGBA8 expected from them. The 16-bit samples come
  // out as their high byte, so AB CD gives AB. In the 1-bit row, 0x80 sets only the leftmost
  // pixel. In the palette row, 0x10 means index 1 and then index 0; only index 0 has a
  // transparency entry, so its alpha is 128 and the other pixel is opaque.
  const struct {
    const char* name;
    std::uint32_t w, h;
    int colour, depth;
    std::vector<std::uint8_t> rows;
    std::vector<png_color> palette;
    std::vector<std::uint8_t> trns;
    std::vector<std::uint8_t> rgba;
    // clang-format off
  } cases[] = {
      {"rgb8", 2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}, {}, {}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"rgba8", 1, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {}, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"grey8", 2, 1, PNG_COLOR_TYPE_GRAY, 8, {9, 200}, {}, {}, {9, 9, 9, 255, 200, 200, 200, 255}},
      {"grey-alpha16", 1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0xAB, 0xCD, 0x12, 0x34}, {}, {}, {0xAB, 0xAB, 0xAB, 0x12}},
      {"rgb16", 1, 1, PNG_COLOR_TYPE_RGB, 16, {1, 9, 2, 9, 3, 9}, {}, {}, {1, 2, 3, 255}},
      {"grey1", 8, 1, PNG_COLOR_TYPE_GRAY, 1, {0x80}, {}, {},
       {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {"palette4+trns", 2, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x10}, {{10, 20, 30}, {40, 50, 60}}, {128},
       {40, 50, 60, 255, 10, 20, 30, 128}},
  };
  // clang-format on
  for (const auto& c : cases) {
    const fs::path p = dir / (std::string(c.name) + ".png");
    // The folder was removed above and comes back with the first file written here.
    write_png_file(p, c.w, c.h, c.colour, c.depth, c.rows, c.palette, c.trns);
    auto img = decode_png(p);
    ASSERT_TRUE(img) << c.name << ": " << img.error();
    EXPECT_EQ(img->width, c.w) << c.name;
    EXPECT_EQ(img->height, c.h) << c.name;
    EXPECT_EQ(img->rgba, c.rgba) << c.name;
  }

  // 8193 pixels of 4 bytes make a single row, which shows that the limit applies to each side and
  // not to the pixel count.
  std::vector<std::uint8_t> wide(8193 * 4, 7);
  write_png_file(dir / "8193.png", 8193, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, wide);
  auto refused = decode_png(dir / "8193.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "8193x1 exceeds 8192 per side");
  // The same buffer, cut to 8192 * 4 bytes, now serves as 8192 rows of 4 bytes, exactly at the
  // limit.
  wide.resize(8192 * 4);
  write_png_file(dir / "8192.png", 1, 8192, PNG_COLOR_TYPE_RGB_ALPHA, 8, wide);
  auto tall = decode_png(dir / "8192.png");
  ASSERT_TRUE(tall) << tall.error();
  EXPECT_EQ(tall->height, 8192u);

  write_text(dir / "text.png", "not a png at all");
  auto bad = decode_png(dir / "text.png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a PNG file");
  auto missing = decode_png(dir / "missing.png");
  ASSERT_FALSE(missing);
  // A file that cannot be opened gives the system's error text, whereas a file with the wrong
  // content gives the PNG reader's.
  EXPECT_EQ(missing.error(), "No such file or directory");
  fs::remove_all(dir);
}

namespace {

// Holds one call of the dump writer. The pixels are copied, because the writer receives only a
// span over memory it does not own.
struct Written {
  std::string path;
  std::vector<std::uint8_t> rgba;
  std::uint32_t w, h;
};

// The demo frame's textures through an interpreter whose cache has the provider.
kelo_gfx::DrawList demo_frame(kelo_gfx::texture::TextureProvider provider) {
  kelo_gfx::interp::Interp in;
  in.wide_bracketed = true;
  // The provider must be set before the list is built, since the cache consults it while the list
  // is being made. No renderer is involved.
  if (provider) in.texture_cache.set_provider(std::move(provider));
  auto mem = kelo_test::demo_image().memory();
  return kelo_gfx::interp::build_draw_list(in, mem, 0x1000);
}

}  // namespace

TEST_F(Packs, ProviderReplacesTheDemoTextureAndDumps) {
  const kelo_gfx::DrawList plain = demo_frame(nullptr);
  ASSERT_FALSE(plain.textures.empty());
  const std::uint64_t key = plain.textures.begin()->first;
  // A copy of the decoded image, kept for the comparison with the second dump at the end.
  const kelo_formats::TextureImage original = *plain.textures.begin()->second;

  // The replacement is bigger than the texture and bridged through a stem of the pack.
  solid_png(pack_ / "replacement.png", 32, 32, {12, 34, 56, 78});
  // The table has the hash in lower case and the file below is renamed to upper case, so the match
  // has to ignore case. There is no index file here: the stem of the PNG alone connects the row to
  // the file.
  write_text(pack_ / "kelo_keys.csv", fmt::format("abcdef01#1#2,{:016X}\n", key));
  fs::rename(pack_ / "replacement.png", pack_ / "ABCDEF01#1#2.png");
  solid_png(pack_ / "00000000deadbeef.png", 2, 2, {1, 1, 1, 1});  // a key the frame never asks for
  TexturePack pack;
  const auto lines = load_pack(pack);
  ASSERT_EQ(lines, std::vector<std::string>{summary(1, 1, 0)});

  std::vector<Written> written;
  // The lambda refers to `written` in this test, so the vector has to outlive each provider that
  // holds the lambda. Each provider is handed to demo_frame, whose interpreter is gone when it
  // returns.
  auto writer = [&](const std::string& p, std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h) {
    written.push_back({p, {rgba.begin(), rgba.end()}, w, h});
  };
  const kelo_gfx::DrawList replaced = demo_frame(make_provider(std::move(pack), true, writer));
  ASSERT_EQ(replaced.textures.count(key), 1u);
  const auto& image = *replaced.textures.at(key);
  // The size comes from the PNG, so a replacement need not match the texture it stands in for.
  EXPECT_EQ(image.width, 32u);
  EXPECT_EQ(image.height, 32u);
  EXPECT_EQ(std::vector<std::uint8_t>(image.rgba.begin(), image.rgba.begin() + 4),
            (std::vector<std::uint8_t>{12, 34, 56, 78}));
  // Every texture the cache decoded was dumped once, the replaced one as its replacement.
  ASSERT_EQ(written.size(), replaced.textures.size());
  for (const Written& w : written) {
    if (w.path == fmt::format("tmp/tex/{:016x}.png", key)) {
      EXPECT_EQ(w.w, 32u);
      EXPECT_EQ(w.rgba, image.rgba);
    }
  }

  // Dump without a pack: the decoded images as the cache decoded them.
  written.clear();
  // The provider is needed here even with an empty pack, because the dump runs through it. The
  // returned list is not used; only the calls to the writer matter.
  demo_frame(make_provider({}, true, writer));
  ASSERT_EQ(written.size(), plain.textures.size());
  // Without this flag the loop would pass even if no dump had the expected path.
  bool found = false;
  for (const Written& w : written)
    if (w.path == fmt::format("tmp/tex/{:016x}.png", key)) {
      found = true;
      EXPECT_EQ(w.rgba, original.rgba);
    }
  EXPECT_TRUE(found);
}

TEST_F(Packs, ReplacementThatFailsKeepsTheDecodedTexture) {
  const kelo_formats::TextureImage decoded{{1, 2, 3, 4}, 1, 1};
  // The name is a valid key, so load accepts the file, and the bad content shows up only when the
  // texture is asked for.
  write_text(pack_ / "0000000000000010.png", "garbage, not an image");
  TexturePack pack;
  load_pack(pack);
  // Calls replace_texture directly, with the dump off and no writer, so the error line is the only
  // output to expect.
  ProviderState state{std::move(pack), false, nullptr};
  ::testing::internal::CaptureStderr();
  // An empty result means there is no replacement and the caller keeps its own image. Key 0x10 has
  // a file that fails to decode and 0x11 has none; only the first prints a line.
  EXPECT_EQ(replace_texture(state, 0x10, decoded), std::nullopt);
  EXPECT_EQ(replace_texture(state, 0x11, decoded), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), fmt::format("[packs] {} (key 0000000000000010): Not a PNG file\n",
                                                                  (pack_ / "0000000000000010.png").string()));
}

TEST_F(Packs, SubfoldersAreListedWithoutLinks) {
  fs::create_directories(pack_ / "one");
  fs::create_directories(pack_ / "two");
  fs::create_directories(base_ / "elsewhere");
  fs::create_directory_symlink(base_ / "elsewhere", pack_ / "linked");  // a folder outside
  // Links are left out of this list even when their target is inside, unlike links to PNGs, which
  // load follows if they stay in the pack.
  fs::create_directory_symlink(pack_ / "one", pack_ / "alias");         // a pack beside it
  write_text(pack_ / "file.txt", "x");
  // The target does not exist, so looking up its type must not make the listing fail.
  fs::create_symlink(base_ / "nothing", pack_ / "dangling");
  auto names = list_subfolders(pack_);
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(list_subfolders(base_ / "missing").empty());
}
