// The GUI painter on a surfaceless context: the clear colour, a label with the special glyphs, and
// straight against premultiplied textures, all read back.
#include <gtest/gtest.h>

#include "gl_fixture.h"
#include "zephlyn/hle/hle.h"
#include "zephlyn/window/painter.h"

#include <imgui.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

namespace gl = kelo_gfx::gl;
using zephlyn::window::GuiFonts;
using zephlyn::window::GuiPainter;

// Holds seven of the eight code points that the glyph test looks up; U+2192 is checked there only.
constexpr const char* SPECIAL = "5 × 3 · wait… ‹back› −2 — ok";

// Adds an ImGui context and the GUI fonts to the surfaceless device. A test builds its draw data
// with frame(), hands it to a GuiPainter and checks the pixels read back from an offscreen
// texture.
class Painter : public zephlyn_test::SurfacelessGl {
 protected:
  void SetUp() override {
    SurfacelessGl::SetUp();
    // A failed ASSERT in the base only returns from the base's SetUp, so it has to be asked about
    // here. imgui_ then stays null, which TearDown allows for.
    if (HasFatalFailure()) return;
    imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_);
  }
  void TearDown() override {
    if (imgui_) ImGui::DestroyContext(imgui_);
    // Painters and textures are locals of the test bodies, so they are already gone when the
    // device goes, and the GL context outlives them all.
    device_.reset();
  }

  // One frame of the context at w x h points and `scale` pixels per point.
  void frame(uint32_t w, uint32_t h, float scale, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    // Has to come before NewFrame, which locks the font atlas until the frame is rendered.
    fonts_.ensure(io, scale);
    // ImGui lays out in points: 480 x 96 pixels at scale 1.5 become 320 x 64 points, and the
    // framebuffer scale carries them back to pixels.
    io.DisplaySize = ImVec2(float(w) / scale, float(h) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    io.DeltaTime = 1.0f / 60.0f;
    // Keeps ImGui from reading or writing a settings file, so no run depends on an earlier one.
    io.IniFilename = nullptr;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("layer", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    // The draw data made here is valid until the next NewFrame, so paint before calling frame()
    // again.
    ImGui::Render();
  }

  ImGuiContext* imgui_ = nullptr;
  GuiFonts fonts_;
};

// The RGBA bytes at column x of row y in tightly packed rows; the caller keeps x and y inside the
// image. At width 64, pixel (16, 16) starts at byte 4160.
std::array<uint8_t, 4> pixel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y) {
  const size_t i = (size_t(y) * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

TEST_F(Painter, EverySpecialGlyphIsInTheFonts) {
  fonts_.ensure(ImGui::GetIO(), 1.0f);
  for (size_t i = 0; i < zephlyn::window::GUI_FONT_SIZES.size(); ++i) {
    ImFont* font = fonts_.font(i);
    ASSERT_NE(font, nullptr);
    // The lookup without fallback returns null for a missing glyph; the ordinary one would return
    // the replacement glyph and hide the gap.
    for (ImWchar c : {0x00D7, 0x00B7, 0x2026, 0x2039, 0x203A, 0x2212, 0x2014, 0x2192})
      EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "font " << i << " lacks U+" << std::hex << c;
  }
  // A rebuild happens only when the scale changes.
  EXPECT_FALSE(fonts_.ensure(ImGui::GetIO(), 1.0f));
  EXPECT_TRUE(fonts_.ensure(ImGui::GetIO(), 2.0f));
  EXPECT_FLOAT_EQ(fonts_.font(0)->FontSize, 30.0f);  // 15 points at 2 pixels per point
}

TEST_F(Painter, ClearColourAndALabelWithTheSpecialGlyphs) {
  const uint32_t w = 480, h = 96;
  gl::TexturePtr target = device_->texture("target", w, h, 1, 1, gl::Format::Rgba8);
  GuiPainter painter;
  frame(w, h, 1.5f, [] {
    ImGui::SetCursorPos(ImVec2(10, 10));
    ImGui::TextUnformatted(SPECIAL);
  });
  painter.paint(*device_, ImGui::GetIO(), *ImGui::GetDrawData(), *target, zephlyn::window::SCREEN_CLEAR);
  const std::vector<uint8_t> rgba = device_->readback(*target);
  // Set the variable to a path to keep the picture for viewing.
  if (const char* keep = std::getenv("KELO_KEEP_PAINTER_PNG")) zephlyn::hle::write_png(keep, rgba, w, h);
  EXPECT_EQ(pixel(rgba, w, 0, 0), (std::array<uint8_t, 4>{9, 13, 20, 255}));
  EXPECT_EQ(pixel(rgba, w, w - 1, h - 1), (std::array<uint8_t, 4>{9, 13, 20, 255}));
  // The label: bright text pixels in its line, none outside it.
  size_t bright_in = 0, bright_out = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool bright = pixel(rgba, w, x, y)[0] > 200;
      // The cursor's 10 points at scale 1.5 put the line's top at row 15; the band is 20 points,
      // or 30 rows, high.
      const bool in_line = y >= 15 && y < 15 + 30;
      (in_line ? bright_in : bright_out) += bright;
    }
  EXPECT_GT(bright_in, 300u);
  EXPECT_EQ(bright_out, 0u);
}

TEST_F(Painter, StraightAndPremultipliedTexturesBlendAlike) {
  const uint32_t w = 64, h = 32;
  gl::TexturePtr target = device_->texture("target", w, h, 1, 1, gl::Format::Rgba8);
  // Red at half coverage, once as straight alpha and once premultiplied.
  gl::TexturePtr straight = device_->texture("straight", 1, 1, 1, 1, gl::Format::Rgba8);
  gl::TexturePtr premultiplied = device_->texture("premultiplied", 1, 1, 1, 1, gl::Format::Rgba8);
  // Both give red 128 over black: the straight one is scaled by its alpha while blending, 255 *
  // 128 / 255, the other already holds the product.
  const uint8_t s[] = {255, 0, 0, 128}, p[] = {128, 0, 0, 128};
  device_->write_texture(*straight, 0, 1, 1, s);
  device_->write_texture(*premultiplied, 0, 1, 1, p);
  GuiPainter painter;
  ImTextureID a = painter.add_texture(straight, false), b = painter.add_texture(premultiplied, true);
  frame(w, h, 1.0f, [&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddImage(a, ImVec2(0, 0), ImVec2(32, 32));
    list->AddImage(b, ImVec2(32, 0), ImVec2(64, 32));
  });
  const std::array<float, 4> black{0, 0, 0, 1};
  painter.paint(*device_, ImGui::GetIO(), *ImGui::GetDrawData(), *target, black);
  const std::vector<uint8_t> rgba = device_->readback(*target);
  for (uint32_t x : {16u, 48u}) {
    const auto c = pixel(rgba, w, x, 16);
    EXPECT_NEAR(c[0], 128, 2) << "x " << x;
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[2], 0);
  }
  // Painting again without a clear keeps what is there: the halves grow brighter.
  frame(w, h, 1.0f, [&] { ImGui::GetWindowDrawList()->AddImage(a, ImVec2(0, 0), ImVec2(32, 32)); });
  painter.paint(*device_, ImGui::GetIO(), *ImGui::GetDrawData(), *target, std::nullopt);
  const std::vector<uint8_t> again = device_->readback(*target);
  // The second layer adds 128 to what the first leaves showing: 128 + 128 * (1 - 128 / 255) is
  // about 191. The right half is not drawn again and stays at 128.
  EXPECT_NEAR(pixel(again, w, 16, 16)[0], 191, 2);
  EXPECT_NEAR(pixel(again, w, 48, 16)[0], 128, 2);
  EXPECT_EQ(painter.texture_count(), 3u);  // the two and the font atlas
}

}  // namespace
