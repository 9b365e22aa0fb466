// A pack replacing the demo frame's texture, seen in the rendered frame read back from the GPU.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "demo_image.h"
#include "renderer_fixture.h"
#include "zephlyn/packs/packs.h"

namespace fs = std::filesystem;
using namespace kelo_gfx;

namespace {

// One row of w * 4 bytes is built and written h times, since all rows of a solid image are equal.
void solid_png(const fs::path& p, std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row;
  for (std::uint32_t x = 0; x < w; ++x) row.insert(row.end(), c.begin(), c.end());
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

class PackFrame : public kelo_test::RendererTest {
 protected:
  // The provider has to be in the texture cache before the list is interpreted, because that is
  // when textures are looked up. A null provider leaves the decoded textures, and `out` receives a
  // copy of the list so that a test can read its keys.
  std::vector<std::uint8_t> render(texture::TextureProvider provider, DrawList* out = nullptr) {
    const kelo_test::Image img = kelo_test::demo_image();
    interp::Interp in;
    in.wide_bracketed = true;
    if (provider) in.texture_cache.set_provider(std::move(provider));
    auto list = std::make_shared<const DrawList>(kelo_test::interpret(in, img, 0x1000));
    if (out) *out = *list;
    renderer_->set_resolution(640, 480);
    renderer_->apply({FbCommand::Frame{DEMO_FRAMEBUFFER, list}});
    auto pixels = renderer_->read_framebuffer(DEMO_FRAMEBUFFER);
    EXPECT_TRUE(pixels);
    // A failed read-back is recorded and gives an empty buffer, so the caller still has a vector
    // to compare.
    return pixels.value_or(std::vector<std::uint8_t>{});
  }
};

}  // namespace

TEST_F(PackFrame, ReplacementPixelsReachTheFrame) {
  DrawList plain_list;
  const auto plain = render(nullptr, &plain_list);
  ASSERT_EQ(plain_list.textures.size(), 1u);
  // The key comes from the plain run, so the test does not depend on a fixed hash value.
  const std::uint64_t key = plain_list.textures.begin()->first;

  const fs::path dir = fs::temp_directory_path() / fmt::format("kelo_pack_frame_{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Zero padding to 16 digits matters, as a shorter stem is not taken as a key.
  solid_png(dir / fmt::format("{:016x}.png", key), 16, 16, {0, 0, 255, 255});
  testing::internal::CaptureStderr();
  zephlyn::packs::TexturePack pack = zephlyn::packs::load(dir);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(pack.size(), 1u);
  make();  // a fresh renderer: textures are uploaded once per key
  const auto replaced = render(zephlyn::packs::make_provider(std::move(pack), false, nullptr));
  // The pack holds paths, not pixels, so the folder has to exist until the frame has been
  // rendered.
  fs::remove_all(dir);

  // The textured pixels change, and where they do the texel's colour (pure blue) is what the shade
  // modulates: no red or green is left.
  ASSERT_EQ(replaced.size(), plain.size());
  std::size_t changed = 0, blue_only = 0;
  for (std::size_t i = 0; i < plain.size(); i += 4) {
    if (std::equal(plain.begin() + i, plain.begin() + i + 4, replaced.begin() + i)) continue;
    ++changed;
    // Red and green may be off by up to 2 to allow for rounding.
    if (replaced[i] <= 2 && replaced[i + 1] <= 2) ++blue_only;
  }
  // The minimum keeps the next check from passing with no changed pixels at all, where 0 would
  // equal 0.
  EXPECT_GT(changed, 1000u);
  EXPECT_EQ(blue_only, changed);
}
