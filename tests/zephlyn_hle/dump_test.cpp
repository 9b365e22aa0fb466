// Headless runs of the built program over the demo game with the frame diagnostics on: the files and
// lines they write and how they relate, and the demo's own frame at retrace 60 against its goldens.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/program.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using kelo_test::Outcome;
using kelo_test::read_png;
using kelo_test::slurp;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class Dumps : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zephlyn_dumps_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cwd");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A headless demo run of `retraces` in the scratch folder, with vars.
  Outcome run(int retraces, const std::map<std::string, std::string>& vars) {
    std::map<std::string, std::string> all = {{"KELO_HEADLESS", "1"},
                                              {"KELO_NO_THROTTLE", "1"},
                                              {"KELO_NO_AUDIO", "1"},
                                              {"KELO_MAX_RETRACES", std::to_string(retraces)},
                                              {"KELO_GAME_DLL", DEMO_MODULE}};
    for (auto& [k, v] : vars) all[k] = v;
    return kelo_test::run_program(dir_, ZEPHLYN_EXE, {DEMO_ROM}, all);
  }

  fs::path tmp() const { return dir_ / "cwd" / "tmp"; }
  fs::path dir_;
};

bool has_line(const std::string& err, const std::string& line) {
  return ("\n" + err).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(Dumps, DrawListsPixelTraceAndHudRedraw) {
  constexpr uint32_t X = 101, Y = 203;
  Outcome o = run(130, {{"KELO_DUMP_FRAMES", "60"},
                        {"KELO_DUMP_DL", "1"},
                        {"KELO_DUMP_PIXEL", std::to_string(X) + "," + std::to_string(Y)},
                        {"KELO_DUMP_HUD_REDRAW", "speed=0,0; bogus=1,1"},
                        {"KELO_DUMP_RDRAM", ""},
                        {"KELO_MSAA", "4"}});
  ASSERT_EQ(o.code, 0) << o.err;
  if (has_line(o.err, "[hle] no GPU adapter: frame dumps disabled")) GTEST_SKIP() << "no GL";

  // The usable sample count: 4, or lower with the message that says so.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.err, m, std::regex("\n\\[hle\\] GPU: [^\n]+, msaa (\\d)×\n"))) << o.err;
  if (m[1] != "4") {
    EXPECT_TRUE(has_line(o.err, "[kelo] MSAA 4× not supported for Rgba8 here; using " + m[1].str() + "×"));
  }

  // Each dumped retrace: the skipped test item and the bounds line on stderr, the frame on stdout.
  const std::regex bounds(
      "\n\\[hud\\] KELO_HUD_OFFSETS: skipped \"bogus=1,1\" \\(use name=dx,dy\\)\n"
      "\\[hud\\] retrace (\\d+) bounds (\\d+:\\[-?\\d+, -?\\d+, -?\\d+, -?\\d+\\]( |(?=\n)))*\n");
  std::vector<std::string> retraces;
  for (auto it = std::sregex_iterator(o.err.begin(), o.err.end(), bounds); it != std::sregex_iterator(); ++it)
    retraces.push_back((*it)[1].str());
  EXPECT_EQ(retraces, (std::vector<std::string>{"60", "120"})) << o.err;
  EXPECT_EQ(o.out, "[hle] wrote tmp/frame_00060.png\n[hle] wrote tmp/frame_00120.png\n");
  EXPECT_EQ(fs::file_size(tmp() / "frame_00060.rdram"), 8u << 20);

  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> png = read_png(tmp() / "frame_00120.png", w, h);
  ASSERT_EQ(w, 640u);
  ASSERT_EQ(h, 480u);

  const std::string text = slurp(tmp() / "frame_00120_dl.txt");
  const std::vector<std::string> lines = lines_of(text);
  const std::regex draw(
      "draw (\\d+): verts (\\d+)\\+(\\d+) 3d=(true|false) wide (Fixed|Extend|Stretch\\(\\[[-0-9.e]+, [-0-9.e]+\\]\\)) "
      "(Left|Centre|Right) hud (true|false) elem \\d+ scissor \\[[^\\]]+\\] PipelineKey \\{ .* \\} "
      "tex \\[(Some\\(\\d+\\)|None), (Some\\(\\d+\\)|None)\\] prim \\[[^\\]]+\\] env \\[[^\\]]+\\] blend "
      "\\[[^\\]]+\\]");
  size_t i = 0;
  uint64_t next_vertex = 0;
  for (; i < lines.size() && std::regex_match(lines[i], m, draw); ++i) {
    EXPECT_EQ(m[1].str(), std::to_string(i));
    EXPECT_EQ(std::stoull(m[2].str()), next_vertex) << lines[i];  // draws are consecutive runs of vertices
    next_vertex += std::stoull(m[3].str());
  }
  const size_t draws = i;
  ASSERT_GT(draws, 0u) << text;

  // The trace: increasing draw numbers from -1, and its last value is the frame's pixel.
  const std::regex pixel("pixel \\(101,203\\) after draw (-?\\d+): \\[(\\d+), (\\d+), (\\d+), (\\d+)\\]");
  long last_draw = -2;
  std::vector<int> value = {0, 0, 0, 0};
  for (; i < lines.size() && std::regex_match(lines[i], m, pixel); ++i) {
    const long k = std::stol(m[1].str());
    EXPECT_GT(k, last_draw) << lines[i];
    EXPECT_LT(k, static_cast<long>(draws)) << lines[i];
    last_draw = k;
    value = {std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
  }
  const size_t at = (size_t(Y) * w + X) * 4;
  EXPECT_EQ(value, (std::vector<int>{png[at], png[at + 1], png[at + 2], png[at + 3]}));

  // Then a blank line and the task's display-list text.
  ASSERT_LT(i + 1, lines.size()) << text;
  EXPECT_EQ(lines[i], "");
  EXPECT_FALSE(lines[i + 1].empty());
}

// The demo's own frame at retrace 60: its draw list and display list (the frame's draw-list text)
// against the checked-in text, its picture against the checked-in reference within a small
// tolerance. KELO_UPDATE_GOLDEN=1 rewrites both from this run.
TEST_F(Dumps, DemoFrameMatchesItsGoldens) {
  Outcome o = run(60, {{"KELO_DUMP_FRAMES", "60"}, {"KELO_DUMP_DL", "1"}, {"KELO_MSAA", "1"}});
  ASSERT_EQ(o.code, 0) << o.err;
  if (has_line(o.err, "[hle] no GPU adapter: frame dumps disabled")) GTEST_SKIP() << "no GL";
  const fs::path golden = fs::path(KELO_SOURCE_DIR) / "tests" / "zephlyn_hle" / "golden";
  const std::string text = slurp(tmp() / "frame_00060_dl.txt");
  ASSERT_FALSE(text.empty());
  if (std::getenv("KELO_UPDATE_GOLDEN")) {
    fs::create_directories(golden);
    for (const char* name : {"_dl.txt", ".png"})
      fs::copy_file(tmp() / (std::string("frame_00060") + name), golden / (std::string("demo_frame_00060") + name),
                    fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(text, slurp(golden / "demo_frame_00060_dl.txt")) << "draw list of retrace 60 differs";

  uint32_t w = 0, h = 0, gw = 0, gh = 0;
  const std::vector<uint8_t> got = read_png(tmp() / "frame_00060.png", w, h);
  const std::vector<uint8_t> want = read_png(golden / "demo_frame_00060.png", gw, gh);
  ASSERT_EQ(std::make_pair(w, h), std::make_pair(gw, gh));
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  size_t worst_at = 0, differing = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const int d = std::abs(int(got[i]) - int(want[i]));
    differing += d != 0;
    if (d > worst) worst = d, worst_at = i;
  }
  EXPECT_LE(worst, 3) << differing << " channels differ; the worst at (" << (worst_at / 4) % w << ", "
                      << (worst_at / 4) / w << ") channel " << worst_at % 4;
}

// A rectangle of target pixels, x1 and y1 exclusive.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool holds(int x, int y, int margin) const {
    return x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin;
  }
};

// The HUD slots of the bounds line of `retrace` ("[hud] retrace N bounds 1:[x0, y0, x1, y1] ...").
std::map<int, Box> bounds_line(const std::string& err, int retrace) {
  std::map<int, Box> out;
  std::smatch m;
  if (!std::regex_search(err, m, std::regex("\n\\[hud\\] retrace " + std::to_string(retrace) + " bounds ([^\n]*)\n")))
    return out;
  const std::string items = m[1].str();
  const std::regex item("(\\d+):\\[(-?\\d+), (-?\\d+), (-?\\d+), (-?\\d+)\\]");
  for (auto it = std::sregex_iterator(items.begin(), items.end(), item); it != std::sregex_iterator(); ++it)
    out[std::stoi((*it)[1])] = {std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5])};
  return out;
}

// Every HUD element the demo tags, moved by KELO_HUD_OFFSETS alone, moves in the frame dump: the
// frame differs from the unmoved one, only where the element was and where it went, and an element
// drawn opaque shows there as it was. The moves keep each element on the sky, clear of the cube.
TEST_F(Dumps, EveryDemoHudElementMovesByItsOffset) {
  // The unmoved frame and the bounds of its elements (redrawn with zero test offsets).
  Outcome o = run(60, {{"KELO_DUMP_FRAMES", "60"}, {"KELO_DUMP_HUD_REDRAW", "speed=0,0"}, {"KELO_MSAA", "1"}});
  ASSERT_EQ(o.code, 0) << o.err;
  if (has_line(o.err, "[hle] no GPU adapter: frame dumps disabled")) GTEST_SKIP() << "no GL";
  const std::map<int, Box> bounds = bounds_line(o.err, 60);
  std::vector<int> slots;
  for (const auto& [slot, box] : bounds) slots.push_back(slot);
  ASSERT_EQ(slots, (std::vector<int>{1, 2, 3, 4})) << o.err;
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> still = read_png(tmp() / "frame_00060.png", w, h);
  ASSERT_EQ(still.size(), size_t(w) * h * 4);
  const int scale = int(h) / 240;  // target pixels per console pixel (no letterbox at 4:3)
  ASSERT_GT(scale, 0);

  struct Element {
    const char* name;
    int slot;
    int dx, dy;   // console pixels
    bool opaque;  // drawn without blending: its pixels move as they are
  } elements[] = {
      {"speed", 1, 100, -6, true},     // the held-buttons bar
      {"timer", 2, 60, 10, true},      // the marks bar
      {"throttle", 3, -60, 0, false},  // the glow
      {"fuel", 4, 0, -60, true},       // the sliding square
  };
  for (const Element& e : elements) {
    SCOPED_TRACE(e.name);
    fs::remove_all(tmp());
    const std::string offsets = std::string(e.name) + "=" + std::to_string(e.dx) + "," + std::to_string(e.dy);
    Outcome moved_run = run(60, {{"KELO_DUMP_FRAMES", "60"}, {"KELO_HUD_OFFSETS", offsets}, {"KELO_MSAA", "1"}});
    ASSERT_EQ(moved_run.code, 0) << moved_run.err;
    uint32_t mw = 0, mh = 0;
    const std::vector<uint8_t> moved = read_png(tmp() / "frame_00060.png", mw, mh);
    ASSERT_EQ(std::make_pair(mw, mh), std::make_pair(w, h));
    const Box from = bounds.at(e.slot);
    const int sx = e.dx * scale, sy = e.dy * scale;
    const Box to{from.x0 + sx, from.y0 + sy, from.x1 + sx, from.y1 + sy};
    size_t differing = 0, elsewhere = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const size_t at = (size_t(y) * w + x) * 4;
        if (std::equal(&still[at], &still[at + 4], &moved[at])) continue;
        ++differing;
        elsewhere += !from.holds(int(x), int(y), 2) && !to.holds(int(x), int(y), 2);
      }
    EXPECT_GT(differing, 0u) << offsets << " left the frame as it was";
    EXPECT_EQ(elsewhere, 0u) << offsets << " changed pixels away from the element";
    if (!e.opaque) continue;
    size_t unlike = 0;
    for (int y = from.y0; y < from.y1; ++y)
      for (int x = from.x0; x < from.x1; ++x) {
        const size_t a = (size_t(y) * w + x) * 4, b = (size_t(y + sy) * w + (x + sx)) * 4;
        unlike += !std::equal(&still[a], &still[a + 4], &moved[b]);
      }
    EXPECT_EQ(unlike, 0u) << offsets << ": the element does not show shifted by " << sx << "," << sy;
  }
}

TEST_F(Dumps, NothingExtraWithoutTheirSwitches) {
  // Without KELO_DUMP_DL the pixel trace has no effect, and without KELO_DUMP_HUD_REDRAW no bounds.
  Outcome o = run(60, {{"KELO_DUMP_FRAMES", "60"}, {"KELO_DUMP_PIXEL", "10,20"}});
  ASSERT_EQ(o.code, 0) << o.err;
  if (has_line(o.err, "[hle] no GPU adapter: frame dumps disabled")) GTEST_SKIP() << "no GL";
  EXPECT_TRUE(has_line(o.out, "[hle] wrote tmp/frame_00060.png")) << o.out;
  EXPECT_TRUE(std::regex_search(o.err, std::regex("\n\\[hle\\] GPU: [^\n]+, msaa 1×\n"))) << o.err;
  EXPECT_FALSE(fs::exists(tmp() / "frame_00060_dl.txt"));
  EXPECT_FALSE(fs::exists(tmp() / "frame_00060.rdram"));
  EXPECT_EQ(o.err.find("[hud]"), std::string::npos) << o.err;
}

}  // namespace
