// The controller picture: the drawing's size rule, slots and highlight, the ROM's sprites and the
// composed picture, and the texture cache.
#include "zephlyn/pad_art.h"
#include "zephlyn/pad_sprites/pad_sprites.h"

#include "kelo_platform/pi_rom.h"
#include "kelo_sys/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace {

using namespace zephlyn;

// Reads the whole file that DEMO_ROM names. A file that cannot be opened gives an empty vector and
// no error here, so a wrong path shows up in the tests that parse the bytes.
std::vector<uint8_t> demo_rom() {
  std::ifstream f(DEMO_ROM, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The rows pin a 440:360 picture, at most 380 wide, that fits both limits. Width 1000 and height
// 500 give 380 by 380 * 360 / 440 = 310.909; with height 100 the height decides, and the width is
// 100 * 440 / 360 = 122.222. A limit of 0 counts as 1, and the other side still follows the ratio:
// 360 / 440 = 0.818.
TEST(PadArt, SizeRule) {
  struct Case {
    float width, max_height, w, h;
  } cases[] = {{1000, 500, 380, 310.909f}, {1000, 100, 122.222f, 100}, {0, 500, 1, 0.818f}, {200, 0, 1.222f, 1}};
  for (const Case& c : cases) {
    const ImVec2 s = pad_art::art_size(c.width, c.max_height);
    EXPECT_NEAR(s.x, c.w, 0.001) << c.width << " " << c.max_height;
    EXPECT_NEAR(s.y, c.h, 0.001) << c.width << " " << c.max_height;
  }
}

TEST(PadArt, SlotsAndTheirElements) {
  EXPECT_EQ(pad_art::slot_element("A")->element, "btn-A");
  EXPECT_EQ(pad_art::slot_element("C_LEFT")->element, "btn-C_LEFT");
  EXPECT_EQ(pad_art::slot_element("START")->indicator, std::nullopt);
  const auto stick = pad_art::slot_element("STICK_DOWN");
  ASSERT_TRUE(stick);
  EXPECT_EQ(stick->element, "btn-STICK");
  EXPECT_EQ(stick->indicator, "ind-STICK_DOWN");
  EXPECT_EQ(pad_art::slot_element("a"), std::nullopt) << "callers upper-case the name";
  EXPECT_EQ(pad_art::slot_element("MENU"), std::nullopt);
  // Each channel has to come out as two hex digits: 0x05 must give "05", as a single "5" would
  // leave five digits, which is no CSS colour.
  EXPECT_EQ(pad_art::highlight_style({"btn-B", std::nullopt}, 0x12, 0xab, 0x05),
            "#btn-B .face { fill: #12ab05; fill-opacity: 1; stroke: #ffffff; stroke-width: 2.5 } #btn-B .mark { fill: "
            "#ffffff } #btn-B .glyph { stroke: #ffffff } #btn-B { filter: url(#hl-glow) }");
}

// The pixel of a drawing coordinate in an image rendered px wide.
const uint8_t* at(const pad_art::ArtImage& img, double x, double y) {
  // The drawing is 440 units wide and one scale serves both axes. In a 380 pixel image (289, 156)
  // becomes column 250 and row 135, at byte (135 * 380 + 250) * 4 = 206200. The coordinate must
  // lie inside the drawing, short of its right and bottom edges, and the pointer is good only
  // while the image is.
  const double s = img.width / 440.0;
  return &img.rgba[(size_t(std::lround(y * s)) * img.width + size_t(std::lround(x * s))) * 4];
}

TEST(PadArt, TheLitInputTakesTheHighlightColour) {
  const auto plain = pad_art::render_drawing(380, std::nullopt, 0, 0, 0);
  const auto lit = pad_art::render_drawing(380, "A", 200, 30, 160);
  ASSERT_TRUE(plain && lit);
  EXPECT_EQ(lit->width, 380u);
  EXPECT_EQ(lit->height, 311u);
  EXPECT_TRUE(lit->premultiplied);
  EXPECT_EQ(at(*plain, 0, 0)[3], 0) << "the corner is transparent";
  const uint8_t* a = at(*lit, 289, 156);  // inside the A button, off its letter
  // The pixel is fully opaque, so its premultiplied channels equal the plain highlight colour and
  // can be compared with it directly.
  EXPECT_NEAR(a[0], 200, 2);
  EXPECT_NEAR(a[1], 30, 2);
  EXPECT_NEAR(a[2], 160, 2);
  EXPECT_EQ(a[3], 255);
  const uint8_t* b = at(*lit, 278, 122);  // B is not lit
  const uint8_t* b_plain = at(*plain, 278, 122);
  EXPECT_TRUE(std::equal(b, b + 4, b_plain));
  EXPECT_FALSE(pad_art::render_drawing(0, "A", 1, 2, 3));
}

TEST(PadArt, AStickDirectionShowsItsOwnTriangleOnly) {
  // At width 440 the scale in at() is 1, so the coordinates below are pixel positions.
  const auto plain = pad_art::render_drawing(440, std::nullopt, 0, 0, 0);
  const auto left = pad_art::render_drawing(440, "STICK_LEFT", 255, 0, 0);
  ASSERT_TRUE(plain && left);
  const uint8_t* tri = at(*left, 161, 188);
  EXPECT_GT(tri[0], 200);
  EXPECT_LT(tri[1], 60) << "the triangle is filled with the colour";
  const std::pair<double, double> others[] = {{220, 126}, {220, 250}, {283, 188}};
  for (auto [x, y] : others) {
    const uint8_t* p = at(*left, x, y);
    const uint8_t* q = at(*plain, x, y);
    EXPECT_TRUE(std::equal(p, p + 4, q)) << x << "," << y;
  }
}

TEST(PadArt, AMissingSvgRendererLibraryIsNamedOnce) {
  kelo_sys::module::substitute(pad_art::RSVG_LIBRARY, "libkelo-absent-rsvg.so.2");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pad_art::render_drawing(380, std::nullopt, 0, 0, 0));
  EXPECT_FALSE(pad_art::render_drawing(440, "A", 1, 2, 3));
  const kelo::Status support = pad_art::drawing_support();
  // The capture ends before the first ASSERT, which returns from the test on failure and would
  // leave stderr captured.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(support);
  const std::string why = "libkelo-absent-rsvg.so.2: cannot open shared object file: No such file or directory";
  EXPECT_EQ(support.error(), why);
  const std::string logged = "the controller drawing cannot be shown: " + why + "\n";
  EXPECT_TRUE(err.ends_with(logged)) << err;
  // find gives the first occurrence, and the check above found one at the very end, so equal
  // positions mean there is a single one.
  EXPECT_EQ(err.find(logged), err.size() - logged.size()) << "logged once: " << err;
}

TEST(PadSprites, ScaleAndRadius) {
  // The rows fit px / 86 rounded up and capped at 8: 87 needs scale 2, and 1000 would need 12 but
  // gets 8. The radii below fit three quarters of the scale, rounded down, with a minimum of 1.
  const std::pair<uint32_t, int> scales[] = {{1, 1}, {86, 1}, {87, 2}, {172, 2}, {173, 3}, {1000, 8}};
  for (auto [px, s] : scales) EXPECT_EQ(pad_sprites::scale_for(px), s) << px;
  const std::pair<int, int> radii[] = {{1, 1}, {2, 1}, {4, 3}, {8, 6}};
  for (auto [s, r] : radii) EXPECT_EQ(pad_sprites::glow_radius(s), r) << s;
}

TEST(PadSprites, TheDemoRomsSpritesAndTheComposedPicture) {
  const auto rom = demo_rom();
  auto sprites = pad_sprites::rom_sprites(rom);
  ASSERT_TRUE(sprites) << sprites.error().text();
  EXPECT_EQ((*sprites)[0].width, 80u);
  EXPECT_EQ((*sprites)[0].height, 77u);

  for (auto [px, side] : {std::pair{86u, 86u}, {87u, 172u}, {1000u, 688u}}) {
    const auto img = pad_sprites::compose(*sprites, px, std::nullopt, 255, 255, 255);
    EXPECT_EQ(img.width, side) << px;
    EXPECT_EQ(img.height, side * 85 / 86) << px;
  }
  // No highlight: the body at (3, 3) and the stick; the margin is clear.
  const auto plain = pad_sprites::compose(*sprites, 86, std::nullopt, 0, 0, 0);
  auto px = [](const pad_sprites::Image& i, int x, int y) { return &i.rgba[(size_t(y) * i.width + x) * 4]; };
  EXPECT_EQ(px(plain, 1, 40)[3], 0);
  EXPECT_EQ(px(plain, 3 + 40, 3 + 10)[3], 255);
  // A lit stick direction moves the stick 4 pixels and glows around it.
  const auto up = pad_sprites::compose(*sprites, 86, "STICK_UP", 0, 255, 0);
  const auto& stick = (*sprites)[1];
  // The column through the stick's middle: margin 3, the stick's place 37 within the body, and
  // half its width. Its top row is 42 at rest and 38 when pushed up.
  const int cx = 3 + 37 + int(stick.width) / 2;
  const int top_rest = 3 + 39, top_up = 3 + 35;
  // Row 39 of the lit picture is held against row 43 of the plain one. Equal bytes show that the
  // stick moved and that the glow did not tint it.
  EXPECT_TRUE(std::equal(px(up, cx, top_up + 1), px(up, cx, top_up + 1) + 4, px(plain, cx, top_rest + 1)))
      << "the stick's top row, 4 pixels higher";
  const uint8_t* glow = px(up, cx, top_up - 2);
  const uint8_t* no_glow = px(plain, cx, top_up - 2);
  EXPECT_GT(int(glow[1]) - int(no_glow[1]), 20) << "green glow above the stick";
}

TEST(PadSprites, DamagedIndexesGiveTheirTexts) {
  const auto rom = demo_rom();
  // The index: FORM, length, "TABL", then its "TABL" block (tag, length, entries).
  const size_t index = pad_sprites::INDEX_OFFSET;
  ASSERT_EQ(std::string(rom.begin() + index, rom.begin() + index + 4), "FORM");
  auto be32 = [&](const std::vector<uint8_t>& r, size_t at) {
    return uint32_t(r[at]) << 24 | uint32_t(r[at + 1]) << 16 | uint32_t(r[at + 2]) << 8 | r[at + 3];
  };
  const uint32_t table_len = be32(rom, index + 16);

  auto no_tabl = rom;
  // Byte 12 is the inner block's tag. The form type at byte 8 stays intact, so the form is still
  // recognised and the search for its block is what fails.
  no_tabl[index + 12] = 'X';
  // Cutting the table after 27 UVBT entries (and the one other file) loses UVBT 27.
  auto short_table = rom;
  // One entry takes 8 bytes. Both lengths shrink by the same 8 so that the form and its table
  // still agree, and the reader gets as far as missing the entry.
  const uint32_t cut = table_len - 8;
  short_table[index + 16] = uint8_t(cut >> 24), short_table[index + 17] = uint8_t(cut >> 16);
  short_table[index + 18] = uint8_t(cut >> 8), short_table[index + 19] = uint8_t(cut);
  const uint32_t form_len = be32(rom, index + 4) - 8;
  short_table[index + 4] = uint8_t(form_len >> 24), short_table[index + 5] = uint8_t(form_len >> 16);
  short_table[index + 6] = uint8_t(form_len >> 8), short_table[index + 7] = uint8_t(form_len);
  auto no_form = rom;
  no_form[index] = 'X';

  struct Case {
    const char* what;
    const std::vector<uint8_t>& rom;
    std::string text;
  } cases[] = {
      {"no TABL", no_tabl, "index has no TABL"},
      {"short table", short_table, "UVBT 27 missing"},
      {"no index", no_form, "filesystem index: expected FORM at 0xde720, found XORM"},
  };
  for (const Case& c : cases) {
    auto r = pad_sprites::rom_sprites(c.rom);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
}

TEST(PadSprites, AnUnavailableSetIsReportedOnceForTheRun) {
  EXPECT_EQ(pad_sprites::pad_sprites(), nullptr) << "no ROM loaded yet";
  auto rom = demo_rom();
  rom[pad_sprites::INDEX_OFFSET + 12] = 'X';
  kelo_platform::pi::install_rom(rom);
  testing::internal::CaptureStderr();
  // The null given before a ROM was installed must not be remembered as the final answer, or the
  // message expected below would not be printed. The second call shows that the failure itself is
  // reported once.
  EXPECT_EQ(pad_sprites::pad_sprites(), nullptr);
  EXPECT_EQ(pad_sprites::pad_sprites(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pad art: game controller sprites unavailable: index has no TABL\n");
}

// Textures counted instead of uploaded.
struct CountingTextures : pad_art::Textures {
  std::vector<pad_art::ArtImage> made;
  int released = 0;
  ImTextureID create(const pad_art::ArtImage& image, const char*) override {
    made.push_back(image);
    // The id is the number of images made so far, so the first is 1 and no texture gets the null
    // id.
    return reinterpret_cast<ImTextureID>(made.size());
  }
  void release(ImTextureID) override { ++released; }
};

// Runs one GUI frame with a window that draws the art.
float art_frame(CountingTextures& textures, std::optional<std::string_view> slot, float width = 600) {
  // No platform backend runs here, so the display size has to be set by hand before NewFrame.
  ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width, 700));
  ImGui::Begin("controls");
  const float h = pad_art::controller_image(textures, slot, 500);
  ImGui::End();
  ImGui::EndFrame();
  return h;
}

class ArtWidget : public testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    unsigned char* pixels;
    int w, h;
    // Asking for the pixels builds the font atlas, which NewFrame needs and a renderer backend
    // would otherwise see to. The returned values are not used.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override {
    // The cached textures go first, while the context still exists to be named and the texture
    // counter is still alive.
    pad_art::forget_context(textures, ImGui::GetCurrentContext());
    ImGui::DestroyContext();
  }
  CountingTextures textures;
};

TEST_F(ArtWidget, OneTexturePerKeyAndSixKept) {
  const float h = art_frame(textures, "c_up");
  EXPECT_NEAR(h, 380 * 360 / 440.0f, 0.01);
  art_frame(textures, "C_UP");
  ASSERT_EQ(textures.made.size(), 1u) << "c_up and C_UP are one slot";
  EXPECT_TRUE(textures.made[0].premultiplied) << "the drawing, without a ROM";
  EXPECT_EQ(textures.made[0].width, 380u);
  // With C_UP these make seven different slots. The cache holds six, so the seventh pushes one
  // out; START, drawn last, is still there when it is asked for again.
  for (const char* slot : {"A", "B", "L", "R", "Z", "START"}) art_frame(textures, slot);
  EXPECT_EQ(textures.made.size(), 7u);
  EXPECT_EQ(pad_art::cached_textures(), 6u);
  EXPECT_EQ(textures.released, 1);
  art_frame(textures, "START");
  EXPECT_EQ(textures.made.size(), 7u);
}

TEST_F(ArtWidget, TheRomsSpritesReplaceTheDrawing) {
  kelo_platform::pi::install_rom(demo_rom());
  art_frame(textures, "A");
  ASSERT_EQ(textures.made.size(), 1u);
  // The reference points into the vector of made textures, so no further frame may be drawn while
  // it is in use.
  const pad_art::ArtImage& img = textures.made[0];
  EXPECT_FALSE(img.premultiplied);
  EXPECT_EQ(img.width, 86u * 4) << "380 x 310.9 points shrunk to 86:85, 314.5 px, scale 4";
  EXPECT_EQ(img.height, 85u * 4);
}

}  // namespace
