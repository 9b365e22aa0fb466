// The menu window over a headless ImGui context: its size and place by page and screen, the
// remembered heights, the dimming, the controller art's place, the rows under the pointer, the
// selected row kept in view and the help line's room.
#include "zephlyn/menu/gui.h"

#include <imgui_internal.h>

#include "zephlyn/menu/input.h"
#include "zephlyn_menu/menu_fixture.h"

namespace zephlyn::menu::test {
namespace {

using Kind = MenuRow::Kind;

// Draws a box for the picture and remembers where and how tall it could be.
class FakeArt : public ControllerArt {
 public:
  float draw(std::optional<std::string_view> slot, float max_height) override {
    max_heights.push_back(max_height);
    lit = slot ? std::optional<std::string>(*slot) : std::nullopt;
    at = ImGui::GetCursorScreenPos();
    const float h = std::min(max_height, 150.0f);
    ImGui::Dummy(ImVec2(180, h));
    return h;
  }
  std::vector<float> max_heights;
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
  ASSERT_EQ(art.max_heights.size(), 1u);
  EXPECT_EQ(art.max_heights[0], narrow - 68);
  EXPECT_EQ(art.at.y, window()->ContentRegionRect.Min.y);
  EXPECT_EQ(art.lit, "Z");
  m.selected = 18;  // Reset keyboard to defaults: nothing lit
  frame(1000, 720);
  ASSERT_EQ(art.max_heights.size(), 2u);
  EXPECT_EQ(art.max_heights[1], content().y);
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

TEST_F(MenuGuiTest, TheHeightStaysWhileTheScreenStaysAndComesBackWithThePage) {
  Menu& m = open();
  activate(MenuRow::of(Kind::DisplayPage));
  frame(1280, 1000);
  frame(1280, 1000);
  const float first = m.window_height;
  // A status line makes the page taller: the window keeps its height, the record takes the new one.
  m.start_resolution_prompt(host.t, opts::DisplayMode::Windowed, ResolutionChoice::desktop());
  frame(1280, 1000);
  frame(1280, 1000);
  EXPECT_EQ(m.window_height, first);
  const float grown = m.page_heights[1].height;
  EXPECT_GT(grown, first);
  // Leaving and coming back brings the latest measurement.
  m.reselect_row();
  frame(1280, 1000);
  activate(MenuRow::of(Kind::DisplayPage));
  EXPECT_EQ(m.window_height, grown);
  // So does a change of the screen.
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

// The scroll area of the current page's rows.
ImGuiWindow* rows_window(ImGuiWindow* page) {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->RootWindow == page && w->Active && std::string_view(w->Name).find("/rows_") != std::string_view::npos)
      return w;
  return nullptr;
}

// Where the selected row's highlight was drawn in the last pass (the one frame in the menu's blue,
// dimmed on a locked row), and the clip rectangle it was drawn in; none when the row was not drawn,
// as ImGui leaves out items outside their scroll area.
struct Highlight {
  float top = 0, bottom = 0;
  ImVec4 clip;
};
std::optional<Highlight> selection_highlight() {
  const ImU32 blue = ImGui::GetColorU32(ImGuiCol_Header) & ~IM_COL32_A_MASK;
  std::optional<Highlight> found;
  int quads = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      float top = FLT_MAX, bottom = -FLT_MAX;
      for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        const ImDrawVert& v = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(i)])];
        if ((v.col & ~IM_COL32_A_MASK) != blue) continue;
        top = std::min(top, v.pos.y);
        bottom = std::max(bottom, v.pos.y);
      }
      if (top > bottom) continue;
      ++quads;
      found = Highlight{top, bottom, cmd.ClipRect};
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

TEST(MenuZoom, FollowsTheHeightWithinItsLimits) {
  EXPECT_EQ(menu_zoom(720), 1.0f);
  EXPECT_EQ(menu_zoom(500), 1.0f);
  EXPECT_EQ(menu_zoom(1080), 1.5f);
  EXPECT_EQ(menu_zoom(5000), 2.5f);
}

}  // namespace
}  // namespace zephlyn::menu::test
