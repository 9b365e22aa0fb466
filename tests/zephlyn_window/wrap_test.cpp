// Text wrapped for the GUI layers in their own fonts: lines break at spaces only, so a file name
// such as crash.log stays whole at every width, and nothing of the text is lost.
#include <gtest/gtest.h>

#include "zephlyn/toast.h"
#include "zephlyn/window/painter.h"
#include "zephlyn/window/wrap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace {

using zephlyn::window::wrap_at_spaces;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

class Wrap : public testing::Test {
 protected:
  // The sans face at 15 points (the toasts' nearest size, drawn at 14) built at a pixel scale.
  ImFont& font(float pixels_per_point) {
    context_.make_current();
    fonts_.ensure(ImGui::GetIO(), pixels_per_point);
    return *fonts_.font(0);
  }
  float width(ImFont& f, float size, const std::string& text) {
    return f.CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
  }

  zephlyn::window::GuiContext context_;
  zephlyn::window::GuiFonts fonts_;
};

const std::string NOTICE =
    "Zephlyn didn't close properly last time. If it crashed, crash.log in the save folder helps us fix it.";

TEST_F(Wrap, TheUncleanExitNoticeNeverSplitsCrashLogAtAnyWidth) {
  for (const float ppp : {1.0f, 1.5f, 2.0f}) {
    ImFont& f = font(ppp);
    for (const float size : {14.0f, 15.0f}) {
      for (float w = 90; w <= 420; w += 1) {
        SCOPED_TRACE(fmt::format("{} pixels per point, {} points, {} wide", ppp, size, w));
        const std::vector<std::string> lines = lines_of(wrap_at_spaces(f, size, NOTICE, w));
        std::string joined;
        bool named = false;
        for (const std::string& line : lines) {
          EXPECT_FALSE(line.empty());
          EXPECT_NE(line.front(), ' ');
          EXPECT_NE(line.back(), ' ');
          EXPECT_LE(width(f, size, line), w) << line;
          named = named || line.find("crash.log") != std::string::npos;
          joined += (joined.empty() ? "" : " ") + line;
        }
        EXPECT_TRUE(named) << "crash.log was split";
        EXPECT_EQ(joined, NOTICE) << "broken elsewhere than at a space";
      }
    }
  }
}

// The menu's key help: groups parted by three spaces. At every width where the widest group fits,
// the lines hold whole groups only ("Enter:" never ends a line with "Confirm" on the next).
TEST_F(Wrap, AGroupOfWordsPartedBySpacesStaysWholeWhereItFits) {
  const std::vector<std::string> groups = {"Up/Down: Select", "Left/Right: Change", "Enter / South button: Confirm",
                                           "Esc / East button: Back"};
  std::string help;
  for (const std::string& g : groups) help += (help.empty() ? "" : "   ") + g;
  ImFont& f = font(1.0f);
  float widest = 0;
  for (const std::string& g : groups) widest = std::max(widest, width(f, 13, g));
  int broken = 0;
  for (float w = std::ceil(widest); w <= width(f, 13, help) + 1; w += 1) {
    SCOPED_TRACE(fmt::format("{} wide", w));
    const std::vector<std::string> lines = lines_of(wrap_at_spaces(f, 13, help, w));
    broken += lines.size() > 1;
    std::string joined;
    for (const std::string& line : lines) {
      EXPECT_LE(width(f, 13, line), w) << line;
      for (size_t at = 0;;) {
        const size_t gap = line.find("   ", at);
        const std::string g = line.substr(at, gap == std::string::npos ? gap : gap - at);
        EXPECT_NE(std::find(groups.begin(), groups.end(), g), groups.end()) << "a group split: " << line;
        if (gap == std::string::npos) break;
        at = gap + 3;
      }
      joined += (joined.empty() ? "" : "   ") + line;
    }
    EXPECT_EQ(joined, help);
  }
  EXPECT_GT(broken, 0) << "no width broke the line";
}

TEST_F(Wrap, LineBreaksStayAndAWordWiderThanTheLineIsCutNotLost) {
  ImFont& f = font(1.0f);
  const std::string path = "/home/someone/.local/share/Zephlyn/packs/a-very-long-folder-name-indeed";
  const struct {
    std::string text;
    float width;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 100, {""}},
      {"one two", 1000, {"one two"}},
      {"one\ntwo", 1000, {"one", "two"}},
      {"one\n\ntwo", 1000, {"one", "", "two"}},
      {"one   two", 1000, {"one   two"}},  // spaces inside a line stay as written
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(wrap_at_spaces(f, 15, c.text, c.width)), c.lines) << c.text;

  // A path wider than the line: cut where it overflows, every character kept, each piece fitting.
  const std::string text = "It is at " + path + " now";
  const std::vector<std::string> lines = lines_of(wrap_at_spaces(f, 15, text, 200));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "It is at");
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(width(f, 15, line), 200) << line;
    joined += line;
  }
  std::erase(joined, ' ');
  EXPECT_EQ(joined, "Itisat" + path + "now");
  // Multi-byte characters are never cut in their middle.
  const std::string dashes = "Zephlyn\u2014" + std::string(40, 'x') + "\u2014\u2014\u2014\u2014";
  for (const std::string& line : lines_of(wrap_at_spaces(f, 15, dashes, 60)))
    EXPECT_NE(static_cast<unsigned char>(line.front()) & 0xC0, 0x80) << line;
}

}  // namespace
