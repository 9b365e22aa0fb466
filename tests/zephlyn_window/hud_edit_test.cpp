// The Move HUD editor's pointer handling over plain numbers, what it saves, and its pass painted on
// a surfaceless context and read back.
#include <gtest/gtest.h>

#include "gl_fixture.h"
#include "zephlyn/hud_edit/editor.h"
#include "zephlyn/menu/gui.h"
#include "zephlyn/window/layer.h"
#include "zephlyn/window/pass.h"

#include <optional>

namespace {

namespace gl = kelo_gfx::gl;

using zephlyn::hud_edit::DragKind;
using zephlyn::hud_edit::HudEdit;
using zephlyn::hud_edit::Rect;
using zephlyn::hud_edit::SavedOffset;
using zephlyn::settings::HudOffsets;

// A 1280 x 720 window showing a 4:3 picture (160..1120) at scale 3, the speed element near its
// bottom left and the radar at its bottom right.
HudEdit editor() {
  HudEdit e;
  e.screen_w = 1280;
  e.screen_h = 720;
  e.image = {160, 0, 1120, 720};
  e.scale = 3;
  e.slot_rects[1] = Rect{200, 600, 260, 640};
  e.slot_rects[6] = Rect{1000, 560, 1100, 700};
  return e;
}

TEST(HudEditDrag, MovesInN64PixelsAndStopsAtThePicturesEdge) {
  struct Case {
    const char* name;
    float dx, dy;                    // pointer movement, physical pixels
    std::pair<float, float> offset;  // of the speed element afterwards
  };
  const Case cases[] = {
      {"30 pixels right at scale 3", 30, 0, {10, 0}},
      {"up and left", -15, -60, {-5, -20}},
      {"past the left edge stops at it", -500, 0, {-40.0f / 3.0f, 0}},
      {"past the bottom edge stops at it", 0, 500, {0, 80.0f / 3.0f}},
  };
  for (const Case& c : cases) {
    HudEdit e = editor();
    e.drag_event(DragKind::Press, 230, 620);
    e.drag_event(DragKind::Move, 230 + c.dx, 620 + c.dy);
    e.drag_event(DragKind::Release, 230 + c.dx, 620 + c.dy);
    EXPECT_NEAR(e.offsets[1].first, c.offset.first, 1e-4) << c.name;
    EXPECT_NEAR(e.offsets[1].second, c.offset.second, 1e-4) << c.name;
    EXPECT_TRUE(e.dirty) << c.name;
    EXPECT_FALSE(e.active_drag) << c.name;
  }
}

TEST(HudEditDrag, PicksTheSmallestTargetUnderThePointerThenTheSmallestNearOne) {
  HudEdit e = editor();
  e.slot_rects[2] = Rect{990, 550, 1110, 710};  // larger, around the radar
  e.drag_event(DragKind::Press, 1050, 600);
  ASSERT_TRUE(e.active_drag);
  EXPECT_EQ(e.active_drag->slot, 6);
  e.drag_event(DragKind::Release, 0, 0);
  e.overlay_rect = Rect{1000, 580, 1100, 640};  // over the radar
  e.drag_event(DragKind::Press, 1050, 600);
  ASSERT_TRUE(e.active_drag);
  EXPECT_TRUE(e.active_drag->overlay);
  e.drag_event(DragKind::Move, 1050 - 500, 600 - 300);
  ASSERT_TRUE(e.overlay_position);
  EXPECT_NEAR(e.overlay_position->first, 500.0f / 1280.0f, 1e-6);
  EXPECT_NEAR(e.overlay_position->second, 280.0f / 720.0f, 1e-6);
  // Onto the Done button (x 654..766, y 12..52) from clear of both: refused.
  e.drag_event(DragKind::Move, 1050 - 300, 600 - 560);
  EXPECT_NEAR(e.overlay_position->first, 500.0f / 1280.0f, 1e-6);
  // A press far from everything picks nothing.
  e.drag_event(DragKind::Release, 0, 0);
  e.drag_event(DragKind::Press, 640, 400);
  EXPECT_FALSE(e.active_drag);
}

// At 1280 x 720 (a picture as wide as the window) the performance overlay in its top-right corner lies
// over most of the throttle glow there: a press on the glow takes the glow, a press on the overlay
// beside it the overlay, and one just outside either the nearest, so that each can be grabbed.
TEST(HudEditDrag, EachOfTwoTargetsLyingOverEachOtherCanBeGrabbed) {
  HudEdit e = editor();
  e.image = {0, 0, 1280, 720};
  e.slot_rects[3] = Rect{1131, 37, 1237, 144};  // the glow
  e.overlay_rect = Rect{1133, 6, 1275, 121};
  struct Case {
    const char* where;
    float x, y;
    bool overlay;
  };
  for (const Case& c :
       {Case{"the glow's middle, under the overlay", 1184, 90, false},
        Case{"the glow's top-left corner, under the overlay", 1140, 45, false},
        Case{"the overlay right of the glow", 1260, 60, true}, Case{"the overlay above the glow", 1184, 20, true},
        Case{"the overlay a few pixels above the glow", 1184, 31, true}, Case{"just under the glow", 1184, 150, false},
        Case{"just right of the overlay", 1280, 60, true}}) {
    SCOPED_TRACE(c.where);
    e.drag_event(DragKind::Press, c.x, c.y);
    ASSERT_TRUE(e.active_drag) << "nothing taken";
    EXPECT_EQ(e.active_drag->overlay, c.overlay);
    if (!c.overlay) {
      EXPECT_EQ(e.active_drag->slot, 3);
    }
    e.drag_event(DragKind::Release, c.x, c.y);
  }
}

TEST(HudEditDrag, ResetAndDoneButtons) {
  HudEdit e = editor();
  e.offsets[1] = {5, 5};
  e.overlay_position = {{0.5f, 0.5f}};
  // Reset: x 640 - 126 .. 640 - 14, y 12 .. 52 (grown by 4).
  EXPECT_FALSE(e.drag_event(DragKind::Press, 640 - 70, 10));
  EXPECT_EQ(e.offsets, HudOffsets{});
  EXPECT_FALSE(e.overlay_position);
  EXPECT_TRUE(e.drag_event(DragKind::Press, 640 + 70, 30));  // Done
  EXPECT_FALSE(e.drag_event(DragKind::Press, 640, 30));      // between them: nothing
}

// The line under the buttons by what can be dragged: HUD elements, only the overlay, nothing; in
// split-screen, whose views keep the game's HUD where it is, it says so instead of asking for a drag
// the HUD would not follow.
TEST(HudEditHint, SaysWhatCanBeDragged) {
  const std::string_view drag = "Drag the HUD to move it";
  const std::string_view none = "No HUD on screen: start a flight, then come back here";
  struct Case {
    bool split, elements, overlay;
    std::string_view hint;
  };
  for (const Case& c : {
           Case{false, true, false, drag},
           Case{false, true, true, drag},
           Case{false, false, true, drag},
           Case{false, false, false, none},
           Case{true, false, true,
                "Split-screen views keep the game's HUD in place: drag the performance overlay to move it"},
           Case{true, false, false, "Split-screen views keep the game's HUD in place"},
           // A HUD drawn outside the views (the game's menus in split-screen) moves as ever.
           Case{true, true, true, drag},
       }) {
    SCOPED_TRACE(testing::Message() << "split " << c.split << ", elements " << c.elements << ", overlay " << c.overlay);
    HudEdit e = editor();
    if (!c.elements) e.slot_rects = {};
    if (c.overlay) e.overlay_rect = Rect{20, 20, 200, 80};
    e.split_screen = c.split;
    EXPECT_EQ(zephlyn::hud_edit::hint(e), c.hint);
  }
}

class HudEditPass : public zephlyn_test::SurfacelessGl {};

// The editor grows with the window as the menu does: on a 1920 x 1080 and a 3840 x 2160 surface (and
// on one of 2 pixels per point) its pixels per point are the menu's, the Done button is drawn 112 x
// 40 points of them, its label grows with it, and the button's pointer zone is where it is drawn.
TEST_F(HudEditPass, TheEditorScalesAsTheMenuDoes) {
  struct Case {
    uint32_t w, h;
    float scale;
  };
  std::optional<float> label_per_point;
  for (const Case& c : {Case{1920, 1080, 1.0f}, Case{3840, 2160, 1.0f}, Case{2560, 1440, 2.0f}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.scale);
    gl::TexturePtr target = device_->texture("surface", c.w, c.h, 1, 1, gl::Format::Rgba8);
    device_->write_texture(*target, 0, c.w, c.h, std::vector<uint8_t>(size_t(c.w) * c.h * 4, 0));
    const zephlyn::window::PassTarget pass{*device_, *target, c.w, c.h, c.scale};
    HudEdit e;
    zephlyn::window::GuiLayer layer;
    zephlyn::hud_edit::draw_pass(e, layer, pass);
    const float ppp = zephlyn::menu::menu_zoom(float(c.h) / c.scale) * c.scale;
    EXPECT_FLOAT_EQ(e.ppp, ppp);
    const std::vector<uint8_t> rgba = device_->readback(*target);
    const auto at = [&](uint32_t x, uint32_t y) { return &rgba[(size_t(y) * c.w + x) * 4]; };
    // Done's fill (40, 90, 230) at alpha 230 over black, on the row through the button's middle, and
    // the rows of its label (white over the fill) inside the button.
    const uint32_t middle = uint32_t(32 * ppp);
    uint32_t left = c.w, right = 0, top = c.h, bottom = 0;
    for (uint32_t x = c.w / 2; x < c.w; ++x)
      if (const uint8_t* p = at(x, middle); p[2] > 150) left = std::min(left, x), right = std::max(right, x);
    for (uint32_t y = 0; y < uint32_t(60 * ppp); ++y)
      for (uint32_t x = left; x <= right && left <= right; ++x)
        if (at(x, y)[0] > 150) top = std::min(top, y), bottom = std::max(bottom, y);
    EXPECT_NEAR(float(right - left + 1), 112 * ppp, 2.0f) << "the Done button's width";
    const zephlyn::hud_edit::Rect zone = zephlyn::hud_edit::done_zone(e);
    EXPECT_NEAR(zone[0], float(left), 1.5f);
    EXPECT_NEAR(zone[2], float(right + 1), 1.5f);
    ASSERT_LT(top, bottom) << "no label";
    const float label = float(bottom - top + 1) / ppp;
    if (!label_per_point) label_per_point = label;
    EXPECT_NEAR(label, *label_per_point, 1.0f) << "the label's height in points";
  }
}

TEST(HudEditSave, ClampedToTheLoadersRangeAndRoundedToOneDecimal) {
  HudOffsets o{};
  o[1] = {400.0f, -1.04f};  // speed dragged past 320 in a wide window
  o[6] = {2.25f, -1000.0f};
  o[2] = {0, 0};  // not saved
  o[9] = {-0.04f, 0.05f};
  const std::vector<SavedOffset> want{{"messages", -0.0, 0.1}, {"radar", 2.3, -320.0}, {"speed", 320.0, -1.0}};
  EXPECT_EQ(zephlyn::hud_edit::saved_offsets(o), want);

  toml::table doc = toml::parse("[graphics]\nshow_fps = true\n[perf]\nfps = true\n[hud]\nfuel = [1, 1]\n");
  ASSERT_TRUE(zephlyn::hud_edit::put_layout(doc, o, std::pair{0.123456f, 1.0f}));
  EXPECT_FALSE(doc["hud"]["fuel"]);
  EXPECT_EQ(doc["hud"]["speed"][0].value<double>(), 320.0);
  EXPECT_EQ(doc["hud"]["radar"][1].value<double>(), -320.0);
  EXPECT_EQ(doc["perf"]["pos"][0].value<double>(), 0.1235);
  // Reset: hud and perf.pos removed, perf kept while it holds other keys, removed when empty.
  ASSERT_TRUE(zephlyn::hud_edit::put_layout(doc, HudOffsets{}, std::nullopt));
  EXPECT_FALSE(doc.contains("hud"));
  EXPECT_TRUE(doc["perf"]["fps"]);
  EXPECT_FALSE(doc["perf"]["pos"]);
  toml::table bare = toml::parse("[perf]\npos = [0.5, 0.5]\n");
  ASSERT_TRUE(zephlyn::hud_edit::put_layout(bare, HudOffsets{}, std::nullopt));
  EXPECT_FALSE(bare.contains("perf"));
  toml::table wrong = toml::parse("perf = 3\n");
  const kelo::Status refused = zephlyn::hud_edit::put_layout(wrong, o, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "[perf] is not a table in kelo.toml; not saved");
}

}  // namespace
