// The toast holder: its layout numbers, the fade of the last second, pruning, and one pass painted on
// a surfaceless context and read back.
#include <gtest/gtest.h>

#include "gl_fixture.h"
#include "zephlyn/toast.h"
#include "zephlyn/window/layer.h"
#include "zephlyn/window/pass.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

namespace {

namespace gl = kelo_gfx::gl;
using namespace std::chrono_literals;
using zephlyn::toast::Clock;
using zephlyn::toast::Placement;
using zephlyn::toast::Room;
using zephlyn::toast::Toasts;

const Clock::time_point T0 = Clock::time_point() + 1000s;

TEST(ToastLayout, CardsBelowToastsWithTheFixedSteps) {
  struct Case {
    const char* name;
    std::vector<size_t> card_lines;
    size_t toasts;
    std::vector<float> bottoms;  // cards first, then toasts
  };
  const Case cases[] = {
      {"three toasts", {}, 3, {12, 56, 100}},
      {"a welcome card and a toast", {3}, 1, {12, 108}},
      {"two cards step by their lines", {3, 1}, 2, {12, 108, 168, 212}},
      {"a card without lines", {0}, 1, {12, 54}},
  };
  for (const Case& c : cases) {
    Toasts t;
    for (size_t lines : c.card_lines) t.push_card("Title", std::vector<std::string>(lines, "a line"), 18, T0);
    for (size_t i = 0; i < c.toasts; ++i) t.push("same text", 6, T0);
    const std::vector<Placement> got = t.layout(Room{1280, 720, std::nullopt});
    ASSERT_EQ(got.size(), c.bottoms.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].card, i < c.card_lines.size()) << c.name << " #" << i;
      EXPECT_EQ(got[i].index, i < c.card_lines.size() ? i : i - c.card_lines.size()) << c.name << " #" << i;
      EXPECT_FLOAT_EQ(got[i].bottom, c.bottoms[i]) << c.name << " #" << i;
      EXPECT_FLOAT_EQ(got[i].left, 12) << c.name << " #" << i;
      EXPECT_FLOAT_EQ(got[i].column, 360) << c.name << " #" << i;
    }
  }
}

TEST(ToastLayout, TextsThatWrapPushTheEntriesAboveThemUp) {
  // A stand-in for the fonts: 16 points a line, a line every 20 characters.
  const zephlyn::toast::TextHeight height = [](std::string_view text, float, float) {
    return 16.0f * float(std::max<size_t>(1, (text.size() + 19) / 20));
  };
  const std::string one(12, 'x'), three(50, 'x');
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> cards;  // each card's lines
    std::vector<std::string> toasts;
    std::vector<float> bottoms;  // cards first, then toasts
  };
  const Case cases[] = {
      {"one-line toasts keep the fixed step", {}, {one, one, one}, {12, 56, 100}},
      {"a three-line toast lifts the next by two lines", {}, {three, one, one}, {12, 88, 132}},
      {"the newest toast's height moves nothing", {}, {one, three}, {12, 56}},
      {"a card line that wraps lifts the toasts", {{one, three}}, {one}, {12, 12 + 78 + 32}},
      {"a card of one-line texts keeps its estimate", {{one, one, one}}, {one}, {12, 108}},
  };
  for (const Case& c : cases) {
    Toasts t;
    for (const auto& lines : c.cards) t.push_card("Title", lines, 18, T0);
    for (const std::string& text : c.toasts) t.push(text, 6, T0);
    const std::vector<Placement> got = t.layout(Room{1280, 720, std::nullopt}, height);
    ASSERT_EQ(got.size(), c.bottoms.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i].bottom, c.bottoms[i]) << c.name << " #" << i;
  }
}

TEST(ToastLayout, TheColumnTakesTheRoomBesideTheMenusWindow) {
  struct Case {
    const char* name;
    float room;  // points between the margins
    std::optional<float> column;
  };
  const Case cases[] = {
      {"left of the Paused page on a screen 1280 points wide", 378, 360},
      {"exactly the whole column", 376, 360},
      {"left of the Paused page on a screen 1024 points wide", 250, 234},
      {"left of the wide Controls page on a screen 1280 points wide", 168, 152},
      {"exactly the narrowest column", 156, 140},
      {"narrower than that: no column there", 155.5f, std::nullopt},
      {"left of the Paused page on a screen 820 points wide", 148, std::nullopt},
      {"left of the wide Controls page on a screen 1024 points wide", 45, std::nullopt},
      {"a window wider than the screen", -32, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(zephlyn::toast::column_in(c.room), c.column) << c.name;
}

// With the menu open each entry stands in the first room beside its window where its panel fits
// whole: left of it, right of it, under it, above it, each filled from its bottom up; one that fits
// nowhere has no panel. A stand-in for the fonts: a text as many lines as it needs at 7 points a
// character, each as tall as its size.
TEST(ToastLayout, WithTheMenuOpenTheEntriesStandOnlyBesideItsWindowOrWait) {
  const zephlyn::toast::TextHeight height = [](std::string_view text, float points, float column) {
    const size_t per_line = std::max<size_t>(1, size_t(column / 7));
    return points * float(std::max<size_t>(1, (text.size() + per_line - 1) / per_line));
  };
  using zephlyn::toast::Box;
  const std::string one(30, 'x'), fifty(50, 'x');
  const std::vector<std::string> card{one, one, one};
  struct Case {
    const char* name;
    Room room;
    bool card;  // a card of three one-line texts first
    std::vector<std::string> toasts;
    std::vector<Placement> placed;
  };
  const Case cases[] = {
      {"the Paused page of a 1280 x 720 window: its whole column on the left",
       {1280, 720, Box{402, 72, 878, 648}},
       true,
       {fifty, one},
       {{true, 0, 12, 12, 360}, {false, 0, 12, 108, 360}, {false, 1, 12, 152, 360}}},
      {"the Paused page of a 1024 x 576 window: the narrower column left of it, a text wrapping there",
       {1024, 576, Box{274, 57.6f, 750, 518.4f}},
       true,
       {fifty, one},
       {{true, 0, 12, 12, 234}, {false, 0, 12, 108, 234}, {false, 1, 12, 166, 234}}},
      {"the wide Controls page of a 1024 x 576 window: one line under it and one above, the card waits",
       {1024, 576, Box{69, 57.6f, 955, 518.4f}},
       true,
       {one, one, one, std::string(60, 'x')},
       {{false, 0, 69, 12, 360}, {false, 1, 69, 530.4f, 360}}},
      {"every page of a 820 x 461 window: no room anywhere, everything waits",
       {820, 461, Box{172, 46.1f, 648, 414.9f}},
       true,
       {one},
       {}},
      {"a full column on the left: the next panel stands right of the window",
       {1280, 200, Box{402, 20, 878, 180}},
       false,
       {one, one, one, one, one},
       {{false, 0, 12, 12, 360},
        {false, 1, 12, 56, 360},
        {false, 2, 12, 100, 360},
        {false, 3, 12, 144, 360},
        {false, 4, 890, 12, 360}}},
  };
  for (const Case& c : cases) {
    Toasts t;
    if (c.card) t.push_card("Title", card, 18, T0);
    for (const std::string& text : c.toasts) t.push(text, 6, T0);
    const std::vector<Placement> got = t.layout(c.room, height);
    ASSERT_EQ(got.size(), c.placed.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(testing::Message() << c.name << " #" << i);
      EXPECT_EQ(got[i].card, c.placed[i].card);
      EXPECT_EQ(got[i].index, c.placed[i].index);
      EXPECT_FLOAT_EQ(got[i].left, c.placed[i].left);
      EXPECT_FLOAT_EQ(got[i].bottom, c.placed[i].bottom);
      EXPECT_FLOAT_EQ(got[i].column, c.placed[i].column);
    }
  }
}

TEST(ToastFade, FullStrengthUntilTheLastSecondThenLinear) {
  const Clock::time_point deadline = T0 + 6s;
  struct Case {
    Clock::duration at;
    float a;
    uint8_t fill, text;
  };
  const Case cases[] = {
      {0s, 1.0f, 190, 255},    {4900ms, 1.0f, 190, 255}, {5s, 1.0f, 190, 255}, {5500ms, 0.5f, 95, 127},
      {5750ms, 0.25f, 47, 63}, {6s, 0.0f, 0, 0},         {7s, 0.0f, 0, 0},
  };
  for (const Case& c : cases) {
    const float a = zephlyn::toast::fade(deadline, T0 + c.at);
    EXPECT_NEAR(a, c.a, 1e-4) << std::chrono::duration<double>(c.at).count();
    EXPECT_EQ(zephlyn::toast::fill_alpha(a), c.fill);
    EXPECT_EQ(zephlyn::toast::text_alpha(a), c.text);
  }
}

TEST(ToastPrune, AtOrAfterTheDeadlineKeepingPushOrder) {
  Toasts t;
  t.push("first", 6, T0);
  t.push("second", 10, T0);
  t.push("first", 6, T0 + 1s);
  t.push_card("Card", {"x"}, 8, T0);
  t.expire(T0 + 6s);  // exactly the first deadline: gone
  ASSERT_EQ(t.toasts.size(), 2u);
  EXPECT_EQ(t.toasts[0].text, "second");
  EXPECT_EQ(t.toasts[1].text, "first");
  EXPECT_EQ(t.cards.size(), 1u);
  t.expire(T0 + 10s);
  EXPECT_TRUE(t.toasts.empty());
  EXPECT_TRUE(t.cards.empty());
}

TEST(OverlayZoom, FollowsTheWindowHeightWithinItsBounds) {
  EXPECT_FLOAT_EQ(zephlyn::window::overlay_zoom(1440, 1.0f), 2.0f);
  EXPECT_FLOAT_EQ(zephlyn::window::overlay_zoom(2160, 1.0f), 2.5f);
  EXPECT_FLOAT_EQ(zephlyn::window::overlay_zoom(600, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(zephlyn::window::overlay_zoom(1440, 2.0f), 1.0f);
}

class ToastPass : public zephlyn_test::SurfacelessGl {};

TEST_F(ToastPass, PanelsStandAtTheirPlacesAndNothingRunsWhenEmpty) {
  const uint32_t w = 640, h = 480;
  gl::TexturePtr target = device_->texture("surface", w, h, 1, 1, gl::Format::Rgba8);
  const std::vector<uint8_t> black(size_t(w) * h * 4, 0);
  device_->write_texture(*target, 0, w, h, black);
  const zephlyn::window::PassTarget pass{*device_, *target, w, h, 1.0f};

  Toasts t;
  const Clock::time_point now = Clock::now();
  EXPECT_FALSE(t.draw(pass, now));
  t.push("Controller connected", 6, now);
  t.push("Settings saved", 6, now);
  ASSERT_TRUE(t.draw(pass, now));
  const std::vector<uint8_t> rgba = device_->readback(*target);
  auto at = [&](uint32_t x, uint32_t y) {
    const size_t i = (size_t(y) * w + x) * 4;
    return std::array<uint8_t, 3>{rgba[i], rgba[i + 1], rgba[i + 2]};
  };
  // The panel fill (15, 18, 24) at alpha 190 over black.
  const std::array<uint8_t, 3> panel{11, 13, 17};
  auto near = [](std::array<uint8_t, 3> a, std::array<uint8_t, 3> b) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(int(a[i]) - int(b[i])) > 2) return false;
    return true;
  };
  EXPECT_TRUE(near(at(14, h - 14), panel));        // inside the lowest panel's bottom-left corner
  EXPECT_TRUE(near(at(12 + 374, h - 14), panel));  // its right edge: 376 points wide
  EXPECT_EQ(at(10, h - 14), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(at(14, h - 10), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(at(12 + 378, h - 14), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_TRUE(near(at(14, h - 12 - 44 - 2), panel));  // the second toast, 44 points up
  // Some text pixels in the lowest panel.
  size_t bright = 0;
  for (uint32_t y = h - 12 - 40; y < h - 12; ++y)
    for (uint32_t x = 12; x < 12 + 376; ++x) bright += at(x, y)[0] > 120;
  EXPECT_GT(bright, 20u);
  EXPECT_FALSE(t.draw(pass, now + 6s));
}

// Beside the menu's window, given in the surface's pixels on a display of 2 pixels per point, the
// panel takes the room left of it in points and grows with its text wrapped to that column; without
// room there, it stands right of the window, or under it; without room anywhere nothing is drawn.
TEST_F(ToastPass, BesideTheMenusWindowThePanelNarrowsAndItsTextWraps) {
  const uint32_t w = 2048, h = 1152;  // 1024 x 576 points
  gl::TexturePtr target = device_->texture("surface", w, h, 1, 1, gl::Format::Rgba8);
  const zephlyn::window::PassTarget pass{*device_, *target, w, h, 2.0f};
  struct Box {
    uint32_t left = w, top = h, right = 0, bottom = 0;
  };
  const auto panel = [&](const std::optional<zephlyn::window::SurfaceRect>& menu) {
    device_->write_texture(*target, 0, w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0));
    Toasts t;
    const Clock::time_point now = Clock::now();
    t.push("Couldn't show the folder (xdg-open found no file manager). It is at /root/.local/share/Zephlyn", 6, now);
    EXPECT_TRUE(t.draw(pass, now, menu));
    const std::vector<uint8_t> rgba = device_->readback(*target);
    Box b;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        if (const uint8_t* p = &rgba[(size_t(y) * w + x) * 4]; p[0] + p[1] + p[2] > 0)
          b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x), std::max(b.bottom, y)};
    return b;
  };
  const Box whole = panel(std::nullopt);
  const Box beside = panel(zephlyn::window::SurfaceRect{548, 114, 1500, 1038});  // 274 points from the left
  EXPECT_EQ(whole.right - whole.left + 1, 376u * 2);
  EXPECT_EQ(beside.left, 24u);
  EXPECT_EQ(beside.right - beside.left + 1, 250u * 2);
  EXPECT_EQ(beside.bottom, whole.bottom);
  EXPECT_GE(whole.top, beside.top + 14 * 2) << "no more lines in the narrower column";
  // 20 points from the left edge, 762 points of the right one: the same column on the right.
  const Box right = panel(zephlyn::window::SurfaceRect{40, 114, 1500, 1038});
  EXPECT_EQ(right.left, (750u + 12) * 2);
  EXPECT_EQ(right.right - right.left + 1, 250u * 2);
  EXPECT_EQ(right.bottom, whole.bottom);
  // As wide as the screen but 126 points above its bottom: under the window, from its left edge, in
  // the whole column.
  const Box under = panel(zephlyn::window::SurfaceRect{40, 40, 2008, 900});
  EXPECT_EQ(under.left, 20u * 2);
  EXPECT_EQ(under.right - under.left + 1, 376u * 2);
  EXPECT_EQ(under.bottom, whole.bottom);
  EXPECT_GE(under.top, 900u + 12 * 2) << "the panel reaches up to the window";
  // Over the whole screen: nothing drawn.
  const Box none = panel(zephlyn::window::SurfaceRect{0, 0, 2048, 1152});
  EXPECT_GT(none.left, none.right) << "a panel drawn at " << none.left << ", " << none.top;
}

// A toast that has no room beside the open menu's window waits with its time held: drawn neither
// then nor while it keeps waiting, and never pruned then; once it has room (the menu closed) it shows
// for the whole time it had left when it began to wait, at full strength until its last second.
TEST_F(ToastPass, AnEntryWithoutRoomWaitsWithItsTimeHeld) {
  const uint32_t w = 640, h = 480;
  gl::TexturePtr target = device_->texture("surface", w, h, 1, 1, gl::Format::Rgba8);
  const zephlyn::window::PassTarget pass{*device_, *target, w, h, 1.0f};
  const auto drawn = [&](Toasts& t, Clock::time_point at, const std::optional<zephlyn::window::SurfaceRect>& menu) {
    device_->write_texture(*target, 0, w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0));
    t.draw(pass, at, menu);
    const std::vector<uint8_t> rgba = device_->readback(*target);
    size_t lit = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) lit += rgba[i] + rgba[i + 1] + rgba[i + 2] > 0;
    return lit;
  };
  const zephlyn::window::SurfaceRect everywhere{0, 0, float(w), float(h)};
  Toasts t;
  t.push("Zephlyn didn't close properly last time.", 6, T0);
  t.push_card("Welcome to Zephlyn", {"Esc, F10 or the settings button opens the menu"}, 18, T0);
  EXPECT_GT(drawn(t, T0 + 2s, std::nullopt), 0u) << "shown while the menu is closed";
  EXPECT_EQ(drawn(t, T0 + 3s, everywhere), 0u) << "drawn over the menu's window";
  EXPECT_EQ(drawn(t, T0 + 30s, everywhere), 0u);
  ASSERT_EQ(t.toasts.size(), 1u) << "pruned while waiting";
  ASSERT_EQ(t.cards.size(), 1u);
  t.expire(T0 + 40s);
  ASSERT_EQ(t.toasts.size(), 1u) << "pruned while waiting";
  // The menu closed at 40 s: 3 s of the toast's and 15 s of the card's were left.
  const Clock::time_point back = T0 + 40s;
  EXPECT_GT(drawn(t, back, std::nullopt), 0u);
  EXPECT_EQ(t.toasts[0].deadline, back + 3s);
  EXPECT_EQ(t.cards[0].deadline, back + 15s);
  EXPECT_FLOAT_EQ(zephlyn::toast::fade(t.toasts[0].deadline, back + 2s), 1.0f);
  EXPECT_GT(drawn(t, back + 2900ms, std::nullopt), 0u);
  t.expire(back + 3s);
  EXPECT_TRUE(t.toasts.empty());
  EXPECT_EQ(t.cards.size(), 1u);
}

TEST_F(ToastPass, AToastThatWrapsIsNotCoveredByTheNextOne) {
  const uint32_t w = 640, h = 480;
  gl::TexturePtr target = device_->texture("surface", w, h, 1, 1, gl::Format::Rgba8);
  device_->write_texture(*target, 0, w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0));
  const zephlyn::window::PassTarget pass{*device_, *target, w, h, 1.0f};
  Toasts t;
  const Clock::time_point now = Clock::now();
  t.push(
      "No graphics driver found, so Zephlyn uses gentler settings (60 fps, 75% resolution). Installing your "
      "graphics driver gives a smoother game.",
      10, now);
  t.push("Zephlyn didn't close properly last time.", 10, now);
  ASSERT_TRUE(t.draw(pass, now));
  const std::vector<uint8_t> rgba = device_->readback(*target);
  // Up the panels' left margin from the bottom: the lower panel, a gap of the picture, the upper
  // panel, and the picture above it.
  std::vector<std::pair<bool, uint32_t>> runs;  // (panel, rows)
  for (uint32_t y = h - 1; y > 0; --y) {
    const bool panel = rgba[(size_t(y) * w + 14) * 4 + 2] > 8;
    if (runs.empty() || runs.back().first != panel) runs.push_back({panel, 0});
    ++runs.back().second;
  }
  ASSERT_GE(runs.size(), 5u);
  EXPECT_FALSE(runs[0].first);
  EXPECT_TRUE(runs[1].first);
  EXPECT_GT(runs[1].second, 50u) << "the notice wraps to three lines";
  EXPECT_FALSE(runs[2].first);
  EXPECT_GE(runs[2].second, 8u) << "a gap between the panels";
  EXPECT_TRUE(runs[3].first);
  EXPECT_FALSE(runs[4].first);
}

}  // namespace
