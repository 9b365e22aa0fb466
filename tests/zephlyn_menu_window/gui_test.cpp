// The menu window over a headless ImGui context: its size and place by page and screen, the
// remembered heights, the dimming, the controller art's place, the rows under the pointer, the
// selected row kept in view, the help line's room and the labels' lines, broken at spaces.
#include "zephlyn/menu/gui.h"

#include <imgui_internal.h>

#include <functional>
#include <memory>

#include "zephlyn/menu/input.h"
#include "zephlyn/menu/setting_rows.h"
#include "zephlyn/pad_art.h"
#include "zephlyn_menu/menu_fixture.h"

namespace zephlyn::menu::test {
namespace {

using Kind = MenuRow::Kind;

// Draws a box for the picture as large as the real one would be, and remembers where and how tall
// it could be.
class FakeArt : public ControllerArt {
 public:
  float draw(std::optional<std::string_view> slot, float max_height) override {
    max_heights.push_back(max_height);
    lit = slot ? std::optional<std::string>(*slot) : std::nullopt;
    at = ImGui::GetCursorScreenPos();
    const ImVec2 size = pad_art::art_size(ImGui::GetContentRegionAvail().x, max_height);
    ImGui::Dummy(size);
    height = size.y;
    return size.y;
  }
  std::vector<float> max_heights;
  float height = 0;
  std::optional<std::string> lit;
  ImVec2 at;
};

class MenuGuiTest : public MenuTest {
 protected:
  void frame(std::uint32_t w, std::uint32_t h) {
    time += 1.0 / 60;
    gui.frame(*menu, host, &art, w, h, 1.0f, time);
  }
  ImGuiWindow* window() const {
    ImGui::SetCurrentContext(gui.context());
    return ImGui::FindWindowByName(std::string(page_title(menu->page)).c_str());
  }
  ImVec2 content() const {
    const ImRect r = window()->ContentRegionRect;
    return ImVec2(r.GetWidth(), r.GetHeight());
  }
  ImVec2 centre() const {
    return ImVec2(window()->Pos.x + window()->Size.x / 2, window()->Pos.y + window()->Size.y / 2);
  }
  // The middle of row i of a page drawn as rows only (Paused), in points.
  ImVec2 row_at(std::uint64_t i) const {
    const float pitch = ROW_SIZE + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 min = window()->ContentRegionRect.Min;
    return ImVec2(min.x + 40, min.y + float(i) * pitch + ROW_SIZE / 2);
  }
  void click(ImVec2 p) {
    gui.push_moved(p.x, p.y);
    gui.events.push_back({PointerEvent::Kind::Button, p.x, p.y, true});
    gui.events.push_back({PointerEvent::Kind::Button, p.x, p.y, false});
  }

  MenuGui gui;
  FakeArt art;
  double time = 0;
};

TEST_F(MenuGuiTest, PausedAt1280x720StartsAt430ThenTakesItsContentsHeight) {
  Menu& m = open();
  frame(1280, 720);
  EXPECT_EQ(content().x, 460);
  EXPECT_EQ(content().y, 430);
  // ImGui puts windows on whole points, so an odd size centres to within half a point.
  EXPECT_NEAR(centre().x, 640, 0.5);
  EXPECT_NEAR(centre().y, 360, 0.5);
  const float chrome = m.chrome_height;
  EXPECT_EQ(chrome, window()->Size.y - 430);
  frame(1280, 720);
  const float limit = 0.8f * 720 - chrome;
  EXPECT_NE(m.window_height, 430);
  EXPECT_LE(m.window_height, limit);
  EXPECT_GT(m.window_height, MIN_HEIGHT);
  EXPECT_EQ(content().y, m.window_height);
  EXPECT_NEAR(centre().y, 360, 0.5);
  // With the chrome of a fresh menu the limit is 0.8 x 720 - 64 = 512.
  m.chrome_height = 64;
  m.window_height = 5000;
  frame(1280, 720);
  EXPECT_EQ(content().y, 512);
}

TEST_F(MenuGuiTest, WidthsByPageAndScreen) {
  struct Case {
    std::uint32_t w;
    MenuPage page;
    float width;
  };
  for (const Case& c :
       {Case{400, MenuPage::Paused, 368}, Case{400, MenuPage::Controls, 368}, Case{999, MenuPage::Controls, 460},
        Case{1000, MenuPage::Controls, 850}, Case{2000, MenuPage::Controls, 880}, Case{2000, MenuPage::Display, 460},
        Case{1280, MenuPage::Overlay, 460}}) {
    SCOPED_TRACE(testing::Message() << c.w << " page " << int(c.page));
    open();
    go(c.page);
    frame(c.w, 720);
    EXPECT_EQ(content().x, c.width);
    EXPECT_NEAR(centre().x, c.w / 2.0f, 0.5);
  }
}

TEST_F(MenuGuiTest, ControlsArtStandsAboveTheRowsBelow1000AndBesideThemFrom1000) {
  Menu& m = open();
  go(MenuPage::Controls);
  m.selected = 2;  // the keyboard's Z row
  frame(999, 720);
  const float narrow = content().y;
  // Above the rows the art takes at most 40 % of what the fixed area under them leaves.
  ASSERT_EQ(art.max_heights.size(), 1u);
  ASSERT_TRUE(gui.layout().under_rows);
  const PassLayout::Box under = *gui.layout().under_rows;
  const float fixed = under.max.y - under.min.y + ImGui::GetStyle().ItemSpacing.y;
  EXPECT_FLOAT_EQ(art.max_heights[0], 0.4f * (narrow - NARROW_GAP - fixed));
  EXPECT_EQ(art.at.y, window()->ContentRegionRect.Min.y);
  EXPECT_NEAR(gui.layout().rows.min.y, art.at.y + art.height + NARROW_GAP, 1.0f);
  EXPECT_EQ(art.lit, "Z");
  m.selected = 18;  // Reset keyboard to defaults: nothing lit
  art.max_heights.clear();
  frame(1000, 720);  // (the rows scroll to the row in a second pass, the one the frame shows)
  ASSERT_FALSE(art.max_heights.empty());
  EXPECT_EQ(art.max_heights.back(), content().y);
  EXPECT_FALSE(art.lit);
  const float rows_width = std::min((850.0f - 8) * 0.62f, 440.0f);
  EXPECT_EQ(art.at.x, window()->ContentRegionRect.Min.x + rows_width + 8);
  EXPECT_EQ(art.at.y, window()->ContentRegionRect.Min.y);
}

TEST_F(MenuGuiTest, ALowScreenGivesTheSmallestHeight) {
  Menu& m = open();
  frame(1280, 150);
  frame(1280, 150);
  EXPECT_EQ(m.window_height, 120);
  EXPECT_EQ(content().y, 120);
}

TEST_F(MenuGuiTest, TheHeightGrowsWithItsPageStaysWhileTheScreenStaysAndComesBackWithThePage) {
  Menu& m = open();
  activate(MenuRow::of(Kind::DisplayPage));
  frame(1280, 1000);
  frame(1280, 1000);
  const float first = m.window_height;
  // A status line makes the page taller: the window grows to take it (the screen has room), and the
  // record takes the new height.
  m.start_resolution_prompt(host.t, opts::DisplayMode::Windowed, ResolutionChoice::desktop());
  frame(1280, 1000);
  frame(1280, 1000);
  const float grown = m.page_heights[1].height;
  EXPECT_GT(grown, first);
  EXPECT_EQ(m.window_height, grown);
  // When the line goes the window keeps its height while the screen stays; the record takes the
  // smaller one.
  m.prompt.reset();
  frame(1280, 1000);
  frame(1280, 1000);
  EXPECT_EQ(m.window_height, grown);
  EXPECT_EQ(m.page_heights[1].height, first);
  // Leaving and coming back brings the latest measurement.
  m.reselect_row();
  frame(1280, 1000);
  activate(MenuRow::of(Kind::DisplayPage));
  EXPECT_EQ(m.window_height, first);
  // So does a change of the screen.
  m.start_resolution_prompt(host.t, opts::DisplayMode::Windowed, ResolutionChoice::desktop());
  frame(1280, 1000);
  frame(1280, 1000);
  EXPECT_EQ(m.window_height, grown);
  m.prompt.reset();
  frame(1280, 999);
  EXPECT_EQ(m.window_height, first);
}

TEST_F(MenuGuiTest, TheScreenIsDimmedBelowTheWindow) {
  open();
  frame(1280, 720);
  const ImDrawData* data = ImGui::GetDrawData();
  ASSERT_GT(data->CmdListsCount, 1);
  const ImDrawList& background = *data->CmdLists[0];
  ASSERT_EQ(background.VtxBuffer.Size, 4);
  for (const ImDrawVert& v : background.VtxBuffer) {
    EXPECT_EQ(v.col, IM_COL32(0, 0, 0, 140));
    EXPECT_TRUE(v.pos.x == 0 || v.pos.x == 1280);
    EXPECT_TRUE(v.pos.y == 0 || v.pos.y == 720);
  }
}

TEST_F(MenuGuiTest, TheMovingPointerSelectsAndARestingOneLeavesTheKeyboardsChoice) {
  Menu& m = open();
  frame(1280, 720);
  frame(1280, 720);
  gui.push_moved(2, 2);  // the pointer enters the screen away from the window
  frame(1280, 720);
  const ImVec2 r0 = row_at(0);
  m.selected = 3;
  gui.push_moved(r0.x, r0.y);
  frame(1280, 720);
  EXPECT_EQ(m.selected, 0u);
  m.selected = 3;
  frame(1280, 720);
  frame(1280, 720);
  EXPECT_EQ(m.selected, 3u);
  gui.push_moved(r0.x + 1, r0.y);
  frame(1280, 720);
  EXPECT_EQ(m.selected, 0u);
}

// The window goes fullscreen under a resting pointer: the menu is zoomed anew, and the window says
// again where the pointer is, at the pixel it said last, which at the new zoom stands over another
// row. That placement leaves the keyboard's choice in place (the row under it is only hovered); the
// next movement selects as ever.
TEST_F(MenuGuiTest, APointerPlacedAnewByTheWindowLeavesTheKeyboardsChoice) {
  Menu& m = open();
  activate(MenuRow::of(Kind::DisplayPage));
  auto frame_at = [&](std::uint32_t w, std::uint32_t h, float ppp) {
    time += 1.0 / 60;
    gui.set_zoom(ppp);
    m.pixels_per_point = ppp;
    gui.frame(m, host, &art, w, h, ppp, time);
  };
  // A window of 1536 x 864 pixels at 1.2 pixels per point.
  frame_at(1536, 864, 1.2f);
  frame_at(1536, 864, 1.2f);
  // The pointer enters away from the menu and comes to rest over the fifth row; then the keyboard
  // takes the selection.
  push_pointer_moved(m, gui, 2, 2);
  frame_at(1536, 864, 1.2f);
  const ImVec2 at(800, row_at(5).y * 1.2f);
  push_pointer_moved(m, gui, at.x, at.y);
  frame_at(1536, 864, 1.2f);
  ASSERT_EQ(m.selected, 5u);
  for (int i = 0; i < 3; ++i) m.move_selection(+1);
  frame_at(1536, 864, 1.2f);
  ASSERT_EQ(m.selected, 8u);
  // Fullscreen: 1920 x 1080 pixels at 1.5 pixels per point; the pixel the window says again is over
  // another row now.
  frame_at(1920, 1080, 1.5f);
  frame_at(1920, 1080, 1.5f);
  const ImVec2 p(at.x / 1.5f, at.y / 1.5f);
  ASSERT_TRUE(window()->InnerRect.Contains(p)) << "the pointer is not over the window";
  push_pointer_placed(m, gui, at.x, at.y);
  frame_at(1920, 1080, 1.5f);
  frame_at(1920, 1080, 1.5f);
  EXPECT_EQ(m.selected, 8u) << "the row under the pointer took the selection";
  push_pointer_moved(m, gui, at.x + 1, at.y);
  frame_at(1920, 1080, 1.5f);
  EXPECT_NE(m.selected, 8u) << "a movement selects the row under the pointer";
  EXPECT_NE(m.selected, 5u) << "the row under the pointer before";
}

TEST_F(MenuGuiTest, AClickSelectsAndPerformsTheRowInOneFrame) {
  Menu& m = open();
  frame(1280, 720);
  frame(1280, 720);
  click(row_at(1));  // Controls ›
  frame(1280, 720);
  EXPECT_EQ(m.page, MenuPage::Controls);
}

TEST_F(MenuGuiTest, AClickOnALockedRowDoesNothing) {
  host.disabled = true;  // Unlock everything is locked
  Menu& m = open();
  ASSERT_EQ(m.rows().at(8), MenuRow::of(Kind::Unlock));
  frame(1280, 720);
  frame(1280, 720);
  click(row_at(8));
  frame(1280, 720);
  EXPECT_EQ(m.selected, 0u);
  EXPECT_TRUE(host.calls.empty());
  click(row_at(7));  // the row above it still takes clicks
  frame(1280, 720);
  EXPECT_EQ(m.selected, 7u);
}

TEST_F(MenuGuiTest, TheCloseButtonClearsTheOpenFlag) {
  Menu& m = open();
  frame(1280, 720);
  frame(1280, 720);
  const ImGuiWindow* w = window();
  const float bar = w->TitleBarHeight();
  click(ImVec2(w->Pos.x + w->Size.x - ImGui::GetStyle().FramePadding.x - TITLE_SIZE / 2, w->Pos.y + bar / 2));
  frame(1280, 720);
  EXPECT_FALSE(m.open);
}

// The area of the current page whose name holds `part`: "/rows_", the rows' scroll area; "/above rows_",
// the fixed area above it.
ImGuiWindow* page_area(ImGuiWindow* page, std::string_view part) {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->RootWindow == page && w->Active && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
  return nullptr;
}
ImGuiWindow* rows_window(ImGuiWindow* page) { return page_area(page, "/rows_"); }

// Where the selected row's highlight was drawn in the last pass (the one frame in the menu's blue,
// dimmed on a locked row), and the clip rectangle it was drawn in; none when the row was not drawn,
// as ImGui leaves out items outside their scroll area.
struct Highlight {
  float top = 0, bottom = 0, left = 0, right = 0;
  ImVec4 clip;
  // The columns it lights on the screen: its frame within its clip rectangle.
  std::pair<float, float> shown_columns() const { return {std::max(left, clip.x), std::min(right, clip.z)}; }
};
std::optional<Highlight> selection_highlight() {
  const ImU32 blue = ImGui::GetColorU32(ImGuiCol_Header) & ~IM_COL32_A_MASK;
  std::optional<Highlight> found;
  int quads = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      float top = FLT_MAX, bottom = -FLT_MAX, left = FLT_MAX, right = -FLT_MAX;
      for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        const ImDrawVert& v = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(i)])];
        if ((v.col & ~IM_COL32_A_MASK) != blue) continue;
        top = std::min(top, v.pos.y);
        bottom = std::max(bottom, v.pos.y);
        left = std::min(left, v.pos.x);
        right = std::max(right, v.pos.x);
      }
      if (top > bottom) continue;
      ++quads;
      found = Highlight{top, bottom, left, right, cmd.ClipRect};
    }
  }
  if (quads > 1) ADD_FAILURE() << quads << " highlighted rows";
  return found;
}

// Down (by key, and by the move the pad's down makes) through every row of a page taller than its
// window, and on round to the first row: after each move the selected row is drawn whole inside the
// scroll area, also once the menu is older than the half second in which it keeps the selection in
// view anyway.
TEST_F(MenuGuiTest, MovesKeepTheSelectedRowInViewOnPagesTallerThanTheWindow) {
  struct Case {
    MenuPage page;
    std::uint32_t w, h;
  };
  for (const Case& c : {Case{MenuPage::Controls, 1280, 720}, Case{MenuPage::Controls, 333, 200},
                        Case{MenuPage::Display, 333, 200}, Case{MenuPage::Paused, 333, 200}}) {
    SCOPED_TRACE(testing::Message() << page_title(c.page) << " at " << c.w << "x" << c.h);
    menu.reset();
    MenuGui g;
    auto frame = [&] {
      time += 1.0 / 60;
      g.frame(*menu, host, &art, c.w, c.h, 1.0f, time);
    };
    Menu& m = open();
    go(c.page);
    host.t += std::chrono::seconds(1);
    frame();
    frame();
    ImGuiWindow* rows = rows_window(ImGui::FindWindowByName(std::string(page_title(c.page)).c_str()));
    ASSERT_NE(rows, nullptr);
    ASSERT_GT(rows->ScrollMax.y, 0.0f) << "the page fits its window";
    const std::size_t n = m.rows().size();
    for (std::size_t i = 1; i <= n; ++i) {
      if (i % 2 == 0) handle_key(m, host, KEY_DOWN, false, true, 0);
      else m.move_selection(+1);
      frame();
      frame();
      SCOPED_TRACE(testing::Message() << "row " << m.selected);
      const std::optional<Highlight> lit = selection_highlight();
      ASSERT_TRUE(lit) << "the selected row was not drawn";
      // (The frame reaches half the item spacing beyond the row, which the first row's may leave.)
      const float reach = ImGui::GetStyle().ItemSpacing.y / 2 + 0.5f;
      EXPECT_GE(lit->top, lit->clip.y - reach);
      EXPECT_LE(lit->bottom, lit->clip.w + reach);
    }
    EXPECT_EQ(m.selected, 0u);
    EXPECT_FALSE(m.scroll_to_selection) << "the request was done with";
  }
}

// The help line holds the longest help of its page: whichever row is selected, the page's content
// is as tall as with any other, and a page that fits its window never needs its scroll bar. At
// 1280 x 720 and, in points the same screen, at 1920 x 1080 with its larger fonts.
TEST_F(MenuGuiTest, TheHelpLineTakesTheSameHeightForEveryRowOfItsPage) {
  struct Case {
    MenuPage page;
    std::uint32_t w, h;
    float ppp;
  };
  for (const Case& c : {Case{MenuPage::Paused, 1280, 720, 1.0f}, Case{MenuPage::Paused, 1920, 1080, 1.5f},
                        Case{MenuPage::Display, 1280, 720, 1.0f}, Case{MenuPage::Display, 1920, 1080, 1.5f},
                        Case{MenuPage::SplitScreen, 1280, 720, 1.0f}, Case{MenuPage::Overlay, 1920, 1080, 1.5f}}) {
    SCOPED_TRACE(testing::Message() << page_title(c.page) << " at " << c.w << "x" << c.h);
    menu.reset();
    MenuGui g;
    g.set_zoom(c.ppp);
    auto frame = [&] {
      time += 1.0 / 60;
      g.frame(*menu, host, &art, c.w, c.h, c.ppp, time);
    };
    Menu& m = open();
    go(c.page);
    frame();
    frame();
    ImGuiWindow* rows = rows_window(ImGui::FindWindowByName(std::string(page_title(c.page)).c_str()));
    ASSERT_NE(rows, nullptr);
    const float content = rows->ContentSize.y;
    const bool fits = rows->ScrollMax.y == 0.0f;
    for (std::size_t i = 0; i < m.rows().size(); ++i) {
      m.selected = i;
      frame();
      frame();
      EXPECT_EQ(rows->ContentSize.y, content) << "row " << i;
      if (fits) {
        EXPECT_EQ(rows->ScrollMax.y, 0.0f) << "row " << i;
      }
    }
    if (c.page == MenuPage::Paused) {
      EXPECT_TRUE(fits) << "the Paused page fits a 720-point screen";
    }
  }
}

// The screens the menu is looked at on: physical pixels and pixels per point (1920 x 1080 is the
// same screen in points as 1280 x 720, with fonts half as large again).
struct Screen {
  std::uint32_t w, h;
  float ppp;
};
constexpr Screen SCREENS[] = {{1024, 576, 1.0f}, {1280, 720, 1.0f}, {1920, 1080, 1.5f}};
// Windows narrower than 1000 points, where the Controls page is narrow: the one a 1024 x 576 screen
// starts with, and two small ones.
constexpr Screen NARROW_WINDOWS[] = {{820, 461, 1.0f}, {800, 450, 1.0f}, {640, 480, 1.0f}};

std::ostream& operator<<(std::ostream& os, const Screen& s) { return os << s.w << "x" << s.h; }

// A box inside another, to within half a point (or `slack`: a glyph's quad reaches a little beyond
// its line).
::testing::AssertionResult inside(const PassLayout::Box& box, const PassLayout::Box& in, float slack = 0.5f) {
  if (box.min.y >= in.min.y - slack && box.max.y <= in.max.y + slack && box.min.x >= in.min.x - slack &&
      box.max.x <= in.max.x + slack)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << box.min.x << ", " << box.min.y << ")-(" << box.max.x << ", "
                                       << box.max.y << ") is not inside (" << in.min.x << ", " << in.min.y << ")-("
                                       << in.max.x << ", " << in.max.y << ")";
}

PassLayout::Box content_box(const ImGuiWindow* w) { return {w->ContentRegionRect.Min, w->ContentRegionRect.Max}; }

// The box around the vertices of one colour (its alpha left out) in a window's own draw list.
std::optional<PassLayout::Box> drawn_in(const ImGuiWindow* w, ImU32 colour) {
  std::optional<PassLayout::Box> box;
  for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
    if ((v.col & ~IM_COL32_A_MASK) != (colour & ~IM_COL32_A_MASK)) continue;
    if (!box) box = PassLayout::Box{v.pos, v.pos};
    box->min = ImVec2(std::min(box->min.x, v.pos.x), std::min(box->min.y, v.pos.y));
    box->max = ImVec2(std::max(box->max.x, v.pos.x), std::max(box->max.y, v.pos.y));
  }
  return box;
}

class MenuGuiScreens : public MenuGuiTest {
 protected:
  // A fresh menu on `page` at `screen`, older than the half second in which it keeps the selection
  // in view anyway, its window settled.
  Menu& open_at(const Screen& screen, MenuPage page) {
    at = screen;
    menu.reset();
    g = std::make_unique<MenuGui>();
    g->set_zoom(at.ppp);
    Menu& m = open();
    go(page);
    host.t += std::chrono::seconds(1);
    draw(3);
    return m;
  }
  void draw(int frames = 2) {
    for (int i = 0; i < frames; ++i) {
      time += 1.0 / 60;
      g->frame(*menu, host, &art, at.w, at.h, at.ppp, time);
    }
  }
  // Down by key until `row` is selected, each move drawn.
  void walk_to(const MenuRow& row) {
    const std::vector<MenuRow> rows = menu->rows();
    const auto i = std::find(rows.begin(), rows.end(), row);
    ASSERT_NE(i, rows.end());
    while (menu->selected != std::uint64_t(i - rows.begin())) {
      handle_key(*menu, host, KEY_DOWN, false, true, 0);
      draw();
    }
  }
  ImGuiWindow* page_window() const {
    ImGui::SetCurrentContext(g->context());
    return ImGui::FindWindowByName(std::string(page_title(menu->page)).c_str());
  }
  ImGuiWindow* rows() const { return rows_window(page_window()); }
  void click_at(ImVec2 p) {
    g->push_moved(p.x, p.y);
    g->events.push_back({PointerEvent::Kind::Button, p.x, p.y, true});
    g->events.push_back({PointerEvent::Kind::Button, p.x, p.y, false});
  }

  Screen at{};
  std::unique_ptr<MenuGui> g;
};

// The help line, the key hints and the version line stand in a fixed area under the rows' scroll
// area, inside the window, the same for every row of the page (as tall as its longest help) and
// however far the rows scrolled, while the selected row is in view: on every page at each screen
// and in small windows (where the Controls page is narrow). They are drawn in
// the window that holds the rows, not in their scroll area.
TEST_F(MenuGuiScreens, TheHelpHintsAndVersionStayInViewUnderTheRows) {
  struct Case {
    MenuPage page;
    Screen screen;
  };
  std::vector<Case> cases;
  std::vector<Screen> screens(std::begin(SCREENS), std::end(SCREENS));
  screens.insert(screens.end(), std::begin(NARROW_WINDOWS), std::end(NARROW_WINDOWS));
  for (const Screen& sc : screens)
    for (MenuPage p :
         {MenuPage::Paused, MenuPage::Display, MenuPage::Controls, MenuPage::SplitScreen, MenuPage::Overlay})
      cases.push_back({p, sc});
  cases.push_back({MenuPage::Controls, Screen{999, 720, 1.0f}});
  // (A failed case ends itself, not the others.)
  auto check = [&](const Case& c) {
    SCOPED_TRACE(testing::Message() << page_title(c.page) << " at " << c.screen);
    Menu& m = open_at(c.screen, c.page);
    ASSERT_TRUE(g->layout().under_rows) << "no fixed area under the rows";
    const PassLayout::Box under = *g->layout().under_rows;
    const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    for (std::size_t i = 0; i < m.rows().size(); ++i) {
      SCOPED_TRACE(testing::Message() << "row " << m.selected);
      const PassLayout& l = g->layout();
      ASSERT_TRUE(l.under_rows);
      EXPECT_EQ(l.under_rows->min.y, under.min.y);
      EXPECT_EQ(l.under_rows->max.y, under.max.y);
      EXPECT_GE(l.under_rows->min.y, l.rows.max.y);
      EXPECT_TRUE(inside(*l.under_rows, content_box(page_window())));
      ASSERT_TRUE(l.selected);
      EXPECT_TRUE(inside(*l.selected, l.rows));
      const std::optional<PassLayout::Box> text = drawn_in(rows()->ParentWindow, weak);
      ASSERT_TRUE(text) << "no help drawn beside the rows";
      EXPECT_TRUE(inside(*text, *l.under_rows, 1.5f)) << "the weak text";
      EXPECT_GT(text->max.y - text->min.y, 3 * NOTE_SIZE) << "the help, the hints and the version line";
      handle_key(m, host, KEY_DOWN, false, true, 0);
      draw();
    }
  };
  for (const Case& c : cases) check(c);
}

// On the narrow Controls page the art gives way to the rows and the fixed area under them: in
// windows from the lowest up, the fixed area stands under the rows wherever the rows keep their
// smallest height beside it; the art stands above the rows where it can be a picture worth showing
// while the rows keep most of the height and room for five binding rows, else beside them (in the
// column right of the rows, as on the wide page) where it can be that tall there, else nowhere (in a
// window too narrow for such a column beside the rows); and nothing overlaps.
TEST_F(MenuGuiScreens, TheNarrowControlsArtGivesWayToTheHelpUnderTheRows) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float five_rows = ROW_SIZE + spacing + 5 * (ROW_SIZE + NOTE_SIZE + 2 * spacing);
  int above = 0, beside = 0, nowhere = 0;
  for (const std::uint32_t w : {200u, 640u, 999u}) {
    open_at(Screen{w, 720, 1.0f}, MenuPage::Controls);
    ASSERT_TRUE(g->layout().under_rows);
    const float fixed = g->layout().under_rows->max.y - g->layout().under_rows->min.y + spacing;
    auto check = [&](std::uint32_t h) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      open_at(Screen{w, h, 1.0f}, MenuPage::Controls);
      art.max_heights.clear();
      draw(1);
      const PassLayout& l = g->layout();
      const PassLayout::Box content = content_box(page_window());
      const float avail = content.max.y - content.min.y, width = content.max.x - content.min.x;
      const float room = avail - NARROW_GAP - fixed;
      const float art_above = std::min(0.4f * room, room - five_rows);
      const float rows_width = (width - 8) * 0.62f;
      if (art_above >= NARROW_ART_LEAST) {
        ++above;
        ASSERT_EQ(art.max_heights.size(), 1u) << "no art";
        ASSERT_TRUE(l.under_rows) << "the help scrolls with the rows";
        EXPECT_FLOAT_EQ(art.max_heights[0], art_above);
        EXPECT_EQ(art.at.y, content.min.y);
        // (ImGui puts the rows' scroll area on a whole point.)
        EXPECT_GE(l.rows.min.y, art.at.y + art.height + NARROW_GAP - 1.0f) << "the art reaches into the rows";
        EXPECT_GE(l.rows.max.y - l.rows.min.y, five_rows - 0.5f);
        EXPECT_GE(l.rows.max.y - l.rows.min.y, art.height) << "the art takes most of the height";
      } else if (std::min(width - rows_width - 8, avail) >= NARROW_ART_LEAST) {
        ++beside;
        ASSERT_EQ(art.max_heights.size(), 1u) << "no art";
        EXPECT_FLOAT_EQ(art.max_heights[0], avail);
        EXPECT_EQ(art.at.y, content.min.y);
        EXPECT_NEAR(art.at.x, content.min.x + rows_width + 8, 1.0f);
        EXPECT_EQ(l.rows.min.y, content.min.y);
        EXPECT_LE(l.rows.max.x, art.at.x) << "the rows reach into the art";
      } else {
        ++nowhere;
        EXPECT_TRUE(art.max_heights.empty()) << "an art of at most " << art.max_heights.front() << " points";
        EXPECT_EQ(l.rows.min.y, content.min.y);
      }
      if (l.under_rows) {
        EXPECT_GE(l.rows.max.y - l.rows.min.y, MIN_SCROLL - 0.5f);
        EXPECT_GE(l.under_rows->min.y, l.rows.max.y);
        EXPECT_TRUE(inside(*l.under_rows, content));
      } else {
        EXPECT_EQ(l.rows.max.y, content.max.y) << "the rows do not take the window's height";
      }
    };
    for (std::uint32_t h = 150; h <= 1400; h += 10) check(h);
  }
  EXPECT_GT(above, 0);
  EXPECT_GT(beside, 0);
  EXPECT_GT(nowhere, 0);
}

// The Controls page shows at least five of its binding rows whole at once, unscrolled, in every
// window from the smallest a 1024 x 576 screen starts with (820 x 461) up, wide or narrow, whatever
// the controller art takes.
TEST_F(MenuGuiScreens, TheControlsPageShowsFiveBindingsAtOnce) {
  std::vector<Screen> screens(std::begin(SCREENS), std::end(SCREENS));
  screens.insert(screens.end(), std::begin(NARROW_WINDOWS), std::end(NARROW_WINDOWS));
  screens.insert(screens.end(), {{960, 720, 1.0f}, {999, 1400, 1.0f}, {1152, 864, 1.2f}, {3840, 2160, 2.5f}});
  for (const Screen& sc : screens) {
    SCOPED_TRACE(testing::Message() << sc);
    Menu& m = open_at(sc, MenuPage::Controls);
    for (std::uint64_t i = 0; i < 5; ++i) {
      m.selected = i;  // the keyboard's A, B, Z, R and Start rows, selected without a move
      draw(1);
      ASSERT_TRUE(g->layout().selected) << "row " << i << " not drawn";
      EXPECT_TRUE(inside(*g->layout().selected, g->layout().rows)) << "row " << i;
      EXPECT_EQ(rows()->Scroll.y, 0.0f) << "the rows scrolled to row " << i;
    }
  }
}

// The glyphs of a scroll area that its clip cuts: in a draw command, a glyph that reaches more than a
// point over the top or the bottom of what the command shows (the line of a row drawn in part). A
// glyph is a textured quad; the frames and fills ImGui draws with one texel are left out.
int cut_glyphs(const ImGuiWindow* w) {
  int cut = 0;
  const ImDrawList& list = *w->DrawList;
  for (const ImDrawCmd& cmd : list.CmdBuffer)
    for (unsigned i = cmd.IdxOffset; i + 2 < cmd.IdxOffset + cmd.ElemCount; i += 3) {
      const ImDrawVert* v[3];
      for (unsigned k = 0; k < 3; ++k) v[k] = &list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(i + k)])];
      const auto same_uv = [](const ImDrawVert* a, const ImDrawVert* b) {
        return a->uv.x == b->uv.x && a->uv.y == b->uv.y;
      };
      if (same_uv(v[0], v[1]) && same_uv(v[1], v[2])) continue;
      const float top = std::min({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y});
      const float bottom = std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y});
      for (const float edge : {cmd.ClipRect.y, cmd.ClipRect.w}) cut += top < edge - 1 && bottom > edge + 1;
    }
  return cut;
}

// A status line that comes with what the player did (the restart banner with its row, a
// confirmation, a result, the resolution prompt) is brought into view with the selected row, the
// help under the rows stays as it was, and the rows' scroll bar neither comes nor takes room: on a
// screen of 720 points the window grows to take the line, on a lower one the rows scroll to it. The
// lines at the head of the Display page stand above the rows. The window stays where it stood (it
// grows downwards), and in every pass the rows show whole rows and lines only, also on a 21:9 window
// too low for the Paused page with its lines.
TEST_F(MenuGuiScreens, AStatusLineThatAppearsIsBroughtIntoView) {
  put(host.dir / "kelo.eep.before-unlock", "x");  // Restore is offered
  struct Case {
    const char* name;
    MenuPage page;
    MenuRow row;
    std::function<void(Menu&)> act;
    StatusLine line;
  };
  const Case cases[] = {
      {"Anti-aliasing", MenuPage::Display, MenuRow::setting(SettingId::AntiAliasing),
       [&](Menu& m) { handle_key(m, host, KEY_ENTER, false, true, 0); }, StatusLine::Restart},
      {"Widescreen", MenuPage::Display, MenuRow::setting(SettingId::Widescreen),
       [&](Menu& m) { handle_key(m, host, KEY_RIGHT, false, true, 0); }, StatusLine::Restart},
      // The window starts the prompt after the pass in which the row was confirmed.
      {"Keep this resolution?", MenuPage::Display, MenuRow::setting(SettingId::Resolution),
       [&](Menu& m) { m.start_resolution_prompt(host.t, opts::DisplayMode::Windowed, ResolutionChoice::desktop()); },
       StatusLine::Prompt},
      {"Unlock", MenuPage::Paused, MenuRow::of(Kind::Unlock),
       [&](Menu& m) { handle_key(m, host, KEY_ENTER, false, true, 0); }, StatusLine::UnlockConfirm},
      {"Restore", MenuPage::Paused, MenuRow::of(Kind::Restore),
       [&](Menu& m) { handle_key(m, host, KEY_ENTER, false, true, 0); }, StatusLine::RestoreConfirm},
      // The window hands the export's outcome to the menu between passes.
      {"Export", MenuPage::Paused, MenuRow::of(Kind::ExportSave),
       [&](Menu& m) {
         m.transfer_status = Menu::TransferStatus{"Save exported to /home/player/Documents/zephlyn-save.eep.", false};
       },
       StatusLine::Transfer},
  };
  std::vector<Screen> screens(std::begin(SCREENS), std::end(SCREENS));
  screens.push_back({1280, 549, 1.0f});
  for (const Screen& sc : screens)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << sc);
      Menu& m = open_at(sc, c.page);
      walk_to(c.row);
      draw(3);
      const PassLayout before = g->layout();
      ASSERT_TRUE(before.under_rows);
      const float width = rows()->ContentRegionRect.GetWidth();
      const ImVec2 place = page_window()->Pos;
      c.act(m);
      for (int frame = 1; frame <= 3; ++frame) {
        draw(1);
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        EXPECT_EQ(page_window()->Pos.x, place.x) << "the window moved";
        EXPECT_EQ(page_window()->Pos.y, place.y) << "the window moved";
        EXPECT_EQ(cut_glyphs(rows()), 0) << "a row or a line is cut at the edge of the rows";
      }
      const PassLayout& l = g->layout();
      const auto line =
          std::find_if(l.status.begin(), l.status.end(), [&](const auto& s) { return s.first == c.line; });
      ASSERT_NE(line, l.status.end()) << "the line is not on the page";
      if (c.page == MenuPage::Display) {
        ASSERT_TRUE(l.above_rows);
        EXPECT_TRUE(inside(line->second, *l.above_rows)) << "the line";
        EXPECT_TRUE(inside(*l.above_rows, content_box(page_window())));
        EXPECT_LE(l.above_rows->max.y, l.rows.min.y);
      } else {
        EXPECT_TRUE(inside(line->second, l.rows)) << "the line";
      }
      ASSERT_TRUE(l.selected);
      EXPECT_EQ(m.rows().at(m.selected), c.row);
      EXPECT_TRUE(inside(*l.selected, l.rows)) << "the selected row";
      ASSERT_TRUE(l.under_rows);
      EXPECT_EQ(l.under_rows->max.y - l.under_rows->min.y, before.under_rows->max.y - before.under_rows->min.y);
      EXPECT_TRUE(inside(*l.under_rows, content_box(page_window())));
      EXPECT_EQ(rows()->ContentRegionRect.GetWidth(), width) << "the rows' width changed";
      if (sc.h / sc.ppp >= 720) {
        EXPECT_EQ(rows()->ScrollMax.y, 0.0f) << "the window did not grow to take the line";
      }
    }
}

// The Unlock confirmation's lines show whole in the very frame they appear in, in a window that
// keeps its place: the window grows before that frame is drawn (its rows would hide the lines cut at
// their bottom edge otherwise), and where it cannot grow enough the rows scroll to them.
TEST_F(MenuGuiScreens, TheUnlockConfirmationShowsInTheFrameItAppears) {
  const ImU32 yellow = IM_COL32(YELLOW.r, YELLOW.g, YELLOW.b, 255);
  for (const Screen& sc : {Screen{1280, 549, 1.0f}, Screen{1280, 720, 1.0f}, Screen{1920, 1080, 1.5f}}) {
    SCOPED_TRACE(testing::Message() << sc);
    Menu& m = open_at(sc, MenuPage::Paused);
    walk_to(MenuRow::of(Kind::Unlock));
    draw(3);
    const ImVec2 place = page_window()->Pos;
    handle_key(m, host, KEY_ENTER, false, true, 0);
    draw(1);
    const PassLayout& l = g->layout();
    const auto line = std::find_if(l.status.begin(), l.status.end(),
                                   [](const auto& s) { return s.first == StatusLine::UnlockConfirm; });
    ASSERT_NE(line, l.status.end());
    EXPECT_TRUE(inside(line->second, l.rows)) << "the lines";
    // The lines' glyphs, each inside the clip of its draw command or out of it.
    int shown = 0, hidden = 0;
    const ImDrawList& list = *rows()->DrawList;
    for (const ImDrawCmd& cmd : list.CmdBuffer)
      for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        const ImDrawVert& v = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(i)])];
        if ((v.col & ~IM_COL32_A_MASK) != (yellow & ~IM_COL32_A_MASK)) continue;
        ++(v.pos.y >= cmd.ClipRect.y - 1.5f && v.pos.y <= cmd.ClipRect.w + 1.5f ? shown : hidden);
      }
    EXPECT_GT(shown, 0) << "the lines are not drawn";
    EXPECT_EQ(hidden, 0) << "the lines are hidden";
    EXPECT_EQ(cut_glyphs(rows()), 0);
    EXPECT_EQ(page_window()->Pos.y, place.y) << "the window moved";
  }
}

// A window that grew in place keeps the screen's margin free under it, and stands in the centre again
// on the next page (one seen before too) and on another screen, as at each opening: never at a place
// it had on another.
TEST_F(MenuGuiScreens, AWindowThatGrewInPlaceIsCentredAgainOnTheNextPageAndScreen) {
  const auto centre = [&] {
    const ImGuiWindow* w = page_window();
    return w->Pos.y + w->Size.y / 2;
  };
  const auto grown = [&] {
    Menu& m = open_at(Screen{1280, 549, 1.0f}, MenuPage::Paused);
    // The Display page seen once, and back.
    walk_to(MenuRow::of(Kind::DisplayPage));
    handle_key(m, host, KEY_ENTER, false, true, 0);
    draw(3);
    handle_key(m, host, KEY_ESCAPE, false, true, 0);
    draw(3);
    EXPECT_EQ(m.page, MenuPage::Paused);
    walk_to(MenuRow::of(Kind::Unlock));
    draw(3);
    const float before = page_window()->Size.y;
    handle_key(m, host, KEY_ENTER, false, true, 0);
    draw(2);
    EXPECT_GT(page_window()->Size.y, before) << "the window did not grow";
    EXPECT_LE(page_window()->Pos.y + page_window()->Size.y, at.h - SCREEN_MARGIN / 2 + 0.5f) << "no margin under it";
    return &m;
  };
  Menu* m = grown();
  walk_to(MenuRow::of(Kind::DisplayPage));
  handle_key(*m, host, KEY_ENTER, false, true, 0);
  draw(3);
  ASSERT_EQ(m->page, MenuPage::Display);
  EXPECT_NEAR(centre(), at.h / 2.0f, 1.0f) << "the next page";
  grown();
  at = Screen{1920, 1080, 1.0f};
  draw(3);
  EXPECT_NEAR(centre(), at.h / 2.0f, 1.0f) << "another screen";
}

// The restart banner at the head of the Display page grows with each restart row the player
// changes, to two lines: it stays whole above the rows, drawn beside them and not in their scroll
// area, and the selected row stays whole in view, also when the banner grows over a row clicked at
// the bottom of the rows, when the window gets lower and while the rows scroll under it. A walk down
// the page changing Widescreen, Anti-aliasing and Infinite view distance by key and Infinite LOD by
// a click, then up round the page and down again, in the windows a 1024 x 576, a 1280 x 720, a
// 1920 x 1080 and a 3840 x 2160 screen start with.
TEST_F(MenuGuiScreens, TheRestartBannerStaysAboveTheRowsAndTheSelectionInView) {
  const ImU32 orange = IM_COL32(ORANGE.r, ORANGE.g, ORANGE.b, 255);
  // (In a window as low as the last, the rows would keep too little height beside the banner of two
  // lines: it scrolls with them. In the narrow window of a 310 x 576 screen the banner wraps beside
  // the rows' scroll bar where it would not without it.)
  for (const Screen& sc : {Screen{820, 461, 1.0f}, Screen{1024, 576, 1.0f}, Screen{1536, 864, 1.2f},
                           Screen{3072, 1728, 2.4f}, Screen{310, 576, 1.0f}, Screen{640, 300, 1.0f}}) {
    const bool low = sc.h == 300;
    Menu& m = open_at(sc, MenuPage::Display);
    // The columns the first selected row lights: every selected row lights the same, Restart now above
    // the rows too.
    std::optional<std::pair<float, float>> lit_columns;
    auto check = [&](std::string_view after) {
      SCOPED_TRACE(testing::Message() << "at " << sc << " after " << after);
      const PassLayout& l = g->layout();
      // Restart now stands with the banner.
      const bool restart_now = m.rows().at(m.selected) == MenuRow::of(Kind::RestartNow);
      ASSERT_TRUE(l.selected);
      EXPECT_TRUE(inside(*l.selected, restart_now && l.above_rows ? *l.above_rows : l.rows)) << "the selected row";
      EXPECT_EQ(page_window()->Scroll.y, 0.0f);
      const std::optional<Highlight> lit = selection_highlight();
      ASSERT_TRUE(lit) << "the selected row was not drawn";
      if (!lit_columns) lit_columns = lit->shown_columns();
      EXPECT_NEAR(lit->shown_columns().first, lit_columns->first, 0.5f) << "the selected row's left edge";
      EXPECT_NEAR(lit->shown_columns().second, lit_columns->second, 0.5f) << "the selected row's right edge";
      if (!l.above_rows) {
        EXPECT_TRUE(low) << "the banner scrolls with the rows";
        return;
      }
      const auto banner =
          std::find_if(l.status.begin(), l.status.end(), [](const auto& s) { return s.first == StatusLine::Restart; });
      ASSERT_NE(banner, l.status.end()) << "no banner";
      EXPECT_TRUE(inside(banner->second, *l.above_rows)) << "the banner";
      EXPECT_LE(l.above_rows->max.y, l.rows.min.y);
      // (In an area of its own, or else in the page's window.)
      const ImGuiWindow* head = page_area(page_window(), "/above rows_");
      const std::optional<PassLayout::Box> text = drawn_in(head ? head : rows()->ParentWindow, orange);
      ASSERT_TRUE(text) << "the banner is drawn in the rows' scroll area";
      EXPECT_TRUE(inside(*text, *l.above_rows, 1.5f)) << "the banner's text";
    };
    auto step = [&](SettingId id) {
      walk_to(MenuRow::setting(id));
      handle_key(m, host, KEY_RIGHT, false, true, 0);
      draw(3);
      check(setting_row(id).label);
    };
    step(SettingId::Widescreen);
    step(SettingId::AntiAliasing);
    // Infinite LOD makes the banner two lines. Where the rows scroll far enough, they are scrolled so
    // that its row is the last one in view; it is clicked there.
    walk_to(MenuRow::setting(SettingId::InfiniteLod));
    draw(3);
    if (const float to = rows()->Scroll.y + g->layout().selected->max.y - g->layout().rows.max.y;
        to >= 0 && to <= rows()->ScrollMax.y) {
      ImGui::SetScrollY(rows(), to);
      draw(2);
      ASSERT_NEAR(g->layout().selected->max.y, g->layout().rows.max.y, 0.5f);
    }
    const PassLayout::Box bottom = *g->layout().selected;
    ASSERT_TRUE(g->layout().above_rows);
    const float above = g->layout().above_rows->max.y;
    click_at(ImVec2(bottom.min.x + 40, (bottom.min.y + bottom.max.y) / 2));
    draw(3);
    ASSERT_TRUE(m.infinite_lod);
    check("a click on Infinite LOD");
    // The pointer leaves the menu, so that no row is lit as hovered under it.
    g->push_moved(1, 1);
    if (low) EXPECT_FALSE(g->layout().above_rows);
    else EXPECT_GT(g->layout().above_rows->max.y, above) << "the banner did not grow";
    step(SettingId::InfiniteViewDistance);
    // The window gets lower with the selected row at the bottom of the rows.
    walk_to(MenuRow::of(Kind::Back));
    at.h = at.h * 9 / 10;
    draw(3);
    check("a lower window");
    for (std::uint8_t key : {KEY_UP, KEY_DOWN})
      for (std::size_t i = 0; i < m.rows().size(); ++i) {
        handle_key(m, host, key, false, true, 0);
        draw(3);
        check(key == KEY_UP ? "up" : "down");
      }
  }
}

// A click that opens another page more than half a second after the menu opened keeps that page's
// request to scroll for its first pass: the Back row clicked on a sub-page selects the row that led
// there, which the Paused page, scrolled to its top while the screen was larger, shows below its
// first screen, and the row comes into view.
TEST_F(MenuGuiScreens, ABackClickBringsTheRowThatLedToThePageIntoView) {
  Menu& m = open_at(Screen{1280, 720, 1.0f}, MenuPage::Paused);
  ASSERT_EQ(rows()->Scroll.y, 0.0f);
  const MenuRow link = MenuRow::of(Kind::OverlayPage);
  walk_to(link);
  draw(3);
  ASSERT_EQ(rows()->Scroll.y, 0.0f) << "the Paused page fits a 720-point screen";
  const PassLayout::Box link_box = *g->layout().selected;
  click_at(ImVec2(link_box.min.x + 40, (link_box.min.y + link_box.max.y) / 2));
  draw(1);
  ASSERT_EQ(m.page, MenuPage::Overlay);
  // The window gets low; on the Overlay page Up goes round to Back, which scrolls into view.
  at = Screen{1280, 300, 1.0f};
  draw(3);
  handle_key(m, host, KEY_UP, false, true, 0);
  draw(3);
  ASSERT_EQ(m.rows().at(m.selected), MenuRow::of(Kind::Back));
  const PassLayout::Box back = *g->layout().selected;
  ASSERT_TRUE(inside(back, g->layout().rows));
  click_at(ImVec2(back.min.x + 40, (back.min.y + back.max.y) / 2));
  draw(1);
  ASSERT_EQ(m.page, MenuPage::Paused);
  ASSERT_EQ(m.rows().at(m.selected), link);
  draw(3);
  ASSERT_TRUE(g->layout().selected);
  EXPECT_TRUE(inside(*g->layout().selected, g->layout().rows)) << "the row that led to the page is out of view";
  EXPECT_GT(rows()->Scroll.y, 0.0f);
  // That row clicked again on the screen the Overlay page was left on, scrolled to its Back row: the
  // page comes up with its first row selected, which its request brings into view (nothing else
  // would: neither the area nor its rows changed height).
  const PassLayout::Box again = *g->layout().selected;
  click_at(ImVec2(again.min.x + 40, (again.min.y + again.max.y) / 2));
  draw(1);
  ASSERT_EQ(m.page, MenuPage::Overlay);
  ASSERT_EQ(m.selected, 0u);
  draw(3);
  ASSERT_TRUE(g->layout().selected);
  EXPECT_TRUE(inside(*g->layout().selected, g->layout().rows)) << "the page's first row is out of view";
  EXPECT_EQ(rows()->Scroll.y, 0.0f);
}

// The rows get lower while their scroll area keeps its height: the capture notice at the head of the
// Controls page goes while the selected row stands at the top of the view, with the notice above it
// out of view. The selected row is kept whole in view.
TEST_F(MenuGuiScreens, TheSelectedRowStaysInViewWhenOnlyTheRowsGetLower) {
  Menu& m = open_at(Screen{999, 600, 1.0f}, MenuPage::Controls);
  m.capture_message = "No button pressed. Select the row to try again.";
  m.selected = 6;
  draw(3);
  ASSERT_TRUE(g->layout().selected);
  ImGui::SetScrollY(rows(), rows()->Scroll.y + g->layout().selected->min.y - g->layout().rows.min.y);
  draw(2);
  const auto line = [&] {
    const PassLayout& l = g->layout();
    return std::find_if(l.status.begin(), l.status.end(), [](const auto& s) { return s.first == StatusLine::Capture; });
  };
  ASSERT_NE(line(), g->layout().status.end());
  ASSERT_LE(line()->second.max.y, g->layout().rows.min.y) << "the notice is in view";
  ASSERT_NEAR(g->layout().selected->min.y, g->layout().rows.min.y, 0.5f);
  m.capture_message.reset();
  draw(2);
  ASSERT_EQ(line(), g->layout().status.end());
  ASSERT_TRUE(g->layout().selected);
  EXPECT_TRUE(inside(*g->layout().selected, g->layout().rows)) << "the selected row is out of view";
}

// The Display page comes up with Restart now selected, which stands above the rows, and with the
// texture packs folder's failure under its row below the rows' first screen: with no selected row
// among the rows, that line is brought into view.
TEST_F(MenuGuiScreens, APagesStatusLineComesIntoViewWithoutASelectedRowAmongTheRows) {
  Menu& m = open_at(Screen{1280, 480, 1.0f}, MenuPage::Paused);
  m.msaa = 4;
  m.folder_status = Menu::FolderStatus{Kind::OpenPacksFolder,
                                       "Couldn't show the folder (xdg-open found no file "
                                       "manager). It is at /root/.local/share/Zephlyn/packs"};
  walk_to(MenuRow::of(Kind::DisplayPage));
  handle_key(m, host, KEY_ENTER, false, true, 0);
  ASSERT_EQ(m.page, MenuPage::Display);
  ASSERT_EQ(m.rows().at(m.selected), MenuRow::of(Kind::RestartNow));
  draw(3);
  const PassLayout& l = g->layout();
  ASSERT_TRUE(l.above_rows);
  ASSERT_TRUE(l.selected);
  EXPECT_TRUE(inside(*l.selected, *l.above_rows)) << "Restart now";
  const auto line =
      std::find_if(l.status.begin(), l.status.end(), [](const auto& s) { return s.first == StatusLine::Folder; });
  ASSERT_NE(line, l.status.end());
  EXPECT_TRUE(inside(line->second, l.rows)) << "the folder's line is out of view";
  EXPECT_GT(rows()->Scroll.y, 0.0f) << "the line was in view anyway";
}

// The glyphs drawn in one colour in a window's draw list, counted per line of `size` points from
// `top` (a glyph is one quad; spaces draw none).
std::vector<std::size_t> glyphs_per_line(const ImGuiWindow* w, ImU32 colour, float top, float size) {
  std::vector<std::size_t> lines;
  const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
  for (int i = 0; i + 3 < v.Size; ++i) {
    if (v[i].col != colour) continue;
    const float middle = (v[i].pos.y + v[i + 2].pos.y) / 2;
    const auto line = static_cast<std::size_t>(std::max((middle - top) / size, 0.0f));
    if (lines.size() <= line) lines.resize(line + 1);
    ++lines[line];
    i += 3;
  }
  return lines;
}

// A status line breaks only at spaces: a path or a file name in it stays whole (Dear ImGui's own
// wrapping also breaks after a dot, inside "/root/.local" or "kelo.eep"), and its room is as tall as
// the lines drawn. Over a range of window widths on the Paused page, every drawn line ends where a
// word of the text ends.
TEST_F(MenuGuiScreens, AStatusLineBreaksOnlyAtSpaces) {
  struct Case {
    const char* name;
    MenuRow row;
    std::function<void(Menu&)> set;
    std::string text;
    StatusLine line;
    Rgb colour;
  };
  const std::string folder =
      "Couldn't show the folder (xdg-open found no file manager). It is at /root/.local/share/Zephlyn";
  const std::string saved = "Save exported to /home/player/Documents/saves/kelo.eep.";
  const Case cases[] = {
      {"folder", MenuRow::of(Kind::OpenSaveFolder),
       [&](Menu& m) {
         m.folder_status = Menu::FolderStatus{Kind::OpenSaveFolder, folder};
       },
       folder, StatusLine::Folder, LIGHT_RED},
      {"export", MenuRow::of(Kind::ExportSave),
       [&](Menu& m) {
         m.transfer_status = Menu::TransferStatus{saved, false};
       },
       saved, StatusLine::Transfer, LIGHT_GREEN},
  };
  for (const Case& c : cases) {
    // The glyph counts at the ends of the text's words.
    std::vector<std::size_t> word_ends;
    std::size_t glyphs = 0;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      if (c.text[i] == ' ') continue;
      ++glyphs;
      if (i + 1 == c.text.size() || c.text[i + 1] == ' ') word_ends.push_back(glyphs);
    }
    std::size_t wrapped = 0;
    auto check = [&](std::uint32_t w) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << w << "x720");
      Menu& m = open_at(Screen{w, 720, 1.0f}, MenuPage::Paused);
      walk_to(c.row);
      c.set(m);
      draw(3);
      const PassLayout& l = g->layout();
      const auto line =
          std::find_if(l.status.begin(), l.status.end(), [&](const auto& s) { return s.first == c.line; });
      ASSERT_NE(line, l.status.end()) << "the line is not on the page";
      ASSERT_TRUE(inside(line->second, l.rows)) << "the line is out of view";
      // Every word fits a line (a wider one would be cut, as the only way to show it).
      const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
      ASSERT_EQ(font.FontSize, ROW_SIZE);
      float longest = 0;
      for (std::size_t at = 0; at < c.text.size();) {
        const std::size_t end = std::min(c.text.find(' ', at), c.text.size());
        longest = std::max(longest, font.CalcTextSizeA(ROW_SIZE, FLT_MAX, 0, &c.text[at], c.text.data() + end).x);
        at = end + 1;
      }
      ASSERT_LE(longest, rows()->WorkRect.GetWidth()) << "a word wider than the line";
      const std::vector<std::size_t> lines =
          glyphs_per_line(rows(), IM_COL32(c.colour.r, c.colour.g, c.colour.b, 255), line->second.min.y, ROW_SIZE);
      std::size_t end = 0;
      for (std::size_t n : lines) {
        end += n;
        EXPECT_NE(std::find(word_ends.begin(), word_ends.end(), end), word_ends.end())
            << "a line ends inside a word, after " << end << " of " << glyphs << " glyphs";
      }
      EXPECT_EQ(end, glyphs) << "glyphs drawn";
      EXPECT_EQ(line->second.max.y - line->second.min.y, float(lines.size()) * ROW_SIZE) << "the line's room";
      if (lines.size() > 1) ++wrapped;
    };
    for (std::uint32_t w = 340; w <= 500; w += 2) check(w);
    EXPECT_GT(wrapped, 0u) << c.name << " never wrapped";
  }
}

// The frames of the rows in the menu's blue in the last pass, with their alpha.
struct Lit {
  float top, bottom;
  int alpha;
};
std::vector<Lit> lit_rows() {
  const ImU32 blue = ImGui::GetColorU32(ImGuiCol_Header) & ~IM_COL32_A_MASK;
  std::vector<Lit> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    // Each frame is one quad: four vertices of the one colour in a row.
    for (int v = 0; v + 3 < list.VtxBuffer.Size; ++v) {
      const ImDrawVert& a = list.VtxBuffer[v];
      if ((a.col & ~IM_COL32_A_MASK) != blue) continue;
      Lit lit{a.pos.y, a.pos.y, int(a.col >> IM_COL32_A_SHIFT)};
      for (int k = 1; k < 4; ++k) {
        lit.top = std::min(lit.top, list.VtxBuffer[v + k].pos.y);
        lit.bottom = std::max(lit.bottom, list.VtxBuffer[v + k].pos.y);
      }
      out.push_back(lit);
      v += 3;
    }
  }
  return out;
}

// A row under a resting pointer while the keyboard moved the selection away is lit much fainter
// than the selected row, so it never looks like a second selection; the selected row keeps its own
// frame under the pointer, and a locked row (greyed) is lit as strongly when selected.
TEST_F(MenuGuiTest, AHoveredRowIsLitFainterThanTheSelectedOne) {
  host.disabled = true;  // Unlock everything (row 8) is locked
  Menu& m = open();
  frame(1280, 720);
  frame(1280, 720);
  const ImVec2 r0 = row_at(0);
  gui.push_moved(r0.x, r0.y);
  frame(1280, 720);
  frame(1280, 720);
  ASSERT_EQ(m.selected, 0u);
  const std::vector<Lit> alone = lit_rows();
  ASSERT_EQ(alone.size(), 1u);
  const int selected_alpha = alone[0].alpha;
  for (int i = 0; i < 3; ++i) m.move_selection(+1);
  frame(1280, 720);
  frame(1280, 720);
  const std::vector<Lit> both = lit_rows();
  ASSERT_EQ(both.size(), 2u);
  const Lit& hovered = both[0].top < both[1].top ? both[0] : both[1];
  const Lit& selected = both[0].top < both[1].top ? both[1] : both[0];
  EXPECT_LE(hovered.top, r0.y);
  EXPECT_GE(hovered.bottom, r0.y);
  EXPECT_EQ(selected.alpha, selected_alpha);
  EXPECT_LE(hovered.alpha * 2, selected.alpha)
      << "the hovered row is lit " << hovered.alpha << " of " << selected.alpha;
  EXPECT_GT(hovered.alpha, 0);
  for (int i = 0; i < 5; ++i) m.move_selection(+1);
  ASSERT_EQ(m.rows().at(m.selected), MenuRow::of(Kind::Unlock));
  frame(1280, 720);
  frame(1280, 720);
  const std::vector<Lit> locked = lit_rows();
  ASSERT_EQ(locked.size(), 2u);
  EXPECT_NEAR(std::max(locked[0].alpha, locked[1].alpha), selected_alpha, 1) << "the locked row's selection";
}

TEST(MenuZoom, FollowsTheHeightWithinItsLimits) {
  EXPECT_EQ(menu_zoom(720), 1.0f);
  EXPECT_EQ(menu_zoom(500), 1.0f);
  EXPECT_EQ(menu_zoom(1080), 1.5f);
  EXPECT_EQ(menu_zoom(5000), 2.5f);
}

}  // namespace
}  // namespace zephlyn::menu::test
