/*
 * Checks small pieces of the headless runner one at a time, by calling them directly with fixed
 * inputs instead of starting a game. The parsers, size rules and path rules run from tables of
 * cases, with the input usually streamed into the failure message so that a bad row can be told
 * from its neighbours. The hand-off test passes its own state and a recording sink through the
 * hooks, so the order of its calls is part of what it checks. The PNG tests write into a scratch
 * folder named after the process id and compare both the files and the printed lines. Output
 * captures and the exit flags belong to the whole process, so each capture has to be closed before
 * the next one of its kind.
 */
#include "zephlyn/hle/hle.h"
#include "kelo_platform/vaddr.h"
#include "zephlyn/link/exit.h"
#include "zephlyn/sys/sys.h"

#include <gtest/gtest.h>
#include "support/program.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using zephlyn::hle::DumpSpec;
using zephlyn::link::PresentPacing;

// A comma decides the kind: "5" selects multiples of 5, while "5," is a list holding just 5. Zero
// follows the same split, as "0" turns dumping off but "0," lists retrace 0. Text that is not a
// number gives Off, the same as an unset variable.
TEST(DumpSpec, Grammar) {
  using K = DumpSpec::Kind;
  struct Case {
    // Optional, so that an unset variable and an empty one are separate cases.
    std::optional<std::string_view> text;
    K kind;
    uint64_t every;
    std::vector<uint64_t> list;
    // clang-format off
  } cases[] = {
      {std::nullopt, K::Off, 0, {}},   {"", K::Off, 0, {}},         {"0", K::Off, 0, {}},
      {"5", K::Every, 5, {}},          {" 60 ", K::Every, 60, {}},  {"5,", K::List, 0, {5}},
      {"10,20,30", K::List, 0, {10, 20, 30}}, {"x", K::Off, 0, {}}, {"0,", K::List, 0, {0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    DumpSpec d = zephlyn::hle::parse_dump_spec(c.text);
    EXPECT_EQ(d.kind, c.kind) << c.text.value_or("(unset)");
    EXPECT_EQ(d.every, c.every) << c.text.value_or("(unset)");
    EXPECT_EQ(d.list, c.list) << c.text.value_or("(unset)");
  }
  DumpSpec every = zephlyn::hle::parse_dump_spec("60");
  // With every = 60, 120 is selected as a multiple and 121 is not. The list form below matches
  // exactly, so "60," takes 60 and leaves 120.
  EXPECT_TRUE(every.selects(120));
  EXPECT_FALSE(every.selects(121));
  DumpSpec list = zephlyn::hle::parse_dump_spec("60,");
  EXPECT_TRUE(list.selects(60));
  EXPECT_FALSE(list.selects(120));
}

// The whole text must be a number that fits 64 bits. The largest such value is accepted and a
// longer one is rejected, not clamped or wrapped. A leading plus is allowed but a leading space is
// not, unlike the dump grammar, which accepts " 60 ".
TEST(RetraceLimit, Grammar) {
  using zephlyn::hle::parse_retrace_limit;
  EXPECT_EQ(parse_retrace_limit("+100"), 100u);
  EXPECT_EQ(parse_retrace_limit("0"), 0u);
  EXPECT_EQ(parse_retrace_limit("18446744073709551615"), UINT64_MAX);
  for (std::string_view bad : {"-1", "1e3", "", "99999999999999999999", " 5"})
    EXPECT_EQ(parse_retrace_limit(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_retrace_limit(std::nullopt), std::nullopt);
}

// Unset and malformed both end as no limit, so the message on stderr is what tells them apart. An
// unset variable must stay silent.
TEST(RetraceLimit, AValueThatIsNotANumberWarnsAndMeansNoLimit) {
  using zephlyn::hle::retrace_limit_option;
  const struct {
    std::optional<std::string_view> text;
    std::optional<uint64_t> limit;
    std::string err;
  } cases[] = {
      {"600", 600u, ""},
      {std::nullopt, std::nullopt, ""},
      {"abc", std::nullopt,
       "[kelo] KELO_MAX_RETRACES=\"abc\" not understood (a number of retraces; no limit); ignoring\n"},
      {" 5", std::nullopt,
       "[kelo] KELO_MAX_RETRACES=\" 5\" not understood (a number of retraces; no limit); ignoring\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(retrace_limit_option(c.text), c.limit) << c.text.value_or("(unset)");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
  }
}

// The longer side is brought down to 8192 and the other follows the aspect. A height of 6145 at
// 4:3 would need a width of about 8193.3, so it becomes 8192 by 6144. At aspect 8, 4000 would be
// 32000 wide, and 8192 / 8 leaves a height of 1024.
TEST(DumpSize, AHeightAboveTheLargestSideIsLowered) {
  using zephlyn::hle::dump_size;
  const struct {
    uint32_t height;
    float aspect;
    uint32_t width_out, height_out;
    bool lowered;
  } cases[] = {
      {480, 4.0f / 3.0f, 640, 480, false},
      {6144, 4.0f / 3.0f, 8192, 6144, false},  // exactly the limit
      {6145, 4.0f / 3.0f, 8192, 6144, true},
      {12288, 4.0f / 3.0f, 8192, 6144, true},
      {100000, 16.0f / 9.0f, 8192, 4608, true},
      {9000, 0.5f, 4096, 8192, true},  // a tall picture: the height is the long side
      {4000, 8.0f, 8192, 1024, true},
  };
  for (const auto& c : cases) {
    const auto d = dump_size(c.height, c.aspect, 8192);
    EXPECT_EQ(d.width, c.width_out) << c.height << " at " << c.aspect;
    EXPECT_EQ(d.height, c.height_out) << c.height << " at " << c.aspect;
    EXPECT_EQ(d.lowered, c.lowered) << c.height << " at " << c.aspect;
    EXPECT_LE(std::max(d.width, d.height), 8192u);
  }
}

TEST(DumpSize, WidthFollowsAspect) {
  EXPECT_EQ(zephlyn::hle::dump_width(480, 4.0f / 3.0f), 640u);
  // 480 * 16 / 9 is about 853.3 and gives 854, so the width is not simply rounded to nearest.
  EXPECT_EQ(zephlyn::hle::dump_width(480, 16.0f / 9.0f), 854u);
  EXPECT_EQ(zephlyn::hle::dump_width(720, 16.0f / 9.0f), 1280u);
  EXPECT_EQ(zephlyn::hle::dump_width(720, 4.0f / 3.0f), 960u);
  EXPECT_EQ(zephlyn::hle::dump_width(0, 4.0f / 3.0f), 0u);
}

// No value means the headless run gets no pacing of its own, which is the result for both the
// monitor setting and 60.
TEST(HeadlessPacing, FromFps) {
  using zephlyn::hle::headless_pacing;
  using zephlyn::opts::FpsSetting;
  EXPECT_EQ(headless_pacing(FpsSetting::monitor()), std::nullopt);
  EXPECT_EQ(headless_pacing(FpsSetting::rate(60)), std::nullopt);
  EXPECT_EQ(headless_pacing(FpsSetting::uncapped()), PresentPacing::uncapped());
  // The intervals are 46,875,000 divided by the rate: 30 gives 1,562,500, and 61 gives 768,442.6,
  // cut to 768,442. A rate of 1000 would give 46,875 but yields 93,750, the interval of 500, so
  // high rates are held there.
  EXPECT_EQ(headless_pacing(FpsSetting::rate(30)), PresentPacing::fixed(1'562'500));
  EXPECT_EQ(headless_pacing(FpsSetting::rate(61)), PresentPacing::fixed(768'442));
  EXPECT_EQ(headless_pacing(FpsSetting::rate(1000)), PresentPacing::fixed(93'750));
  EXPECT_EQ(zephlyn::link::debug_text(std::optional<PresentPacing>()), "None");
  EXPECT_EQ(zephlyn::link::debug_text(std::optional<PresentPacing>(PresentPacing::fixed(5))),
            "Some(Fixed { interval: 5 })");
  EXPECT_EQ(zephlyn::link::debug_text(std::optional<PresentPacing>(PresentPacing::display(7))),
            "Some(Display { fallback_interval: 7 })");
}

// The outer optional says whether something was published since the last take, and the inner one
// is the pacing itself. Publishing an empty pacing therefore still counts as news, once.
TEST(PacingSlot, TakesOnce) {
  auto slot = zephlyn::link::PacingSlot::make();
  EXPECT_FALSE(slot->take().has_value());
  slot->publish(std::nullopt);
  auto v = slot->take();
  ASSERT_TRUE(v.has_value());
  EXPECT_FALSE(v->has_value());
  EXPECT_FALSE(slot->take().has_value());
}

TEST(ZipCheck, Components) {
  using zephlyn::sys::path_components;
  // The root becomes a single backslash, letters are lowered, and doubled or trailing slashes
  // vanish. The "." and ".." parts stay as they are; nothing is resolved.
  EXPECT_EQ(path_components("/Tmp//A/./b/../C.ZIP/"),
            (std::vector<std::string>{"\\", "tmp", "a", ".", "b", "..", "c.zip"}));
  // A byte that is not valid UTF-8 turns into the replacement character U+FFFD. The literal is
  // split because "\xffA" would be read as one longer hex escape.
  EXPECT_EQ(path_components(std::string("/x/\xff"
                                        "A")),
            (std::vector<std::string>{"\\", "x",
                                      "\xEF\xBF\xBD"
                                      "a"}));
}

// What counts is the part of the path below the temp folder given as the second argument. The same
// Temp1_game.zip folder is refused under /tmp and accepted under /home, and /tmp alone is
// accepted.
TEST(ZipCheck, ArchiveFolders) {
  using zephlyn::sys::running_from_zip;
  struct Case {
    const char* exe;
    bool refused;
  } cases[] = {
      {"/tmp/Temp1_game.zip/zephlyn", true},
      {"/TMP/temp1_game.zip/zephlyn", true},
      {"/tmp/tools/zephlyn", false},
      {"/tmp/zephlyn", false},
      {"/tmp/7zOabc", true},
      {"/tmp/7zo", true},
      {"/tmp/a.zip/x", true},
      {"/tmp/Rar$EXa1/zephlyn", true},
      {"/home/Temp1_game.zip/zephlyn", false},
      {"/tmp", false},
      {"/tmp/rar$e/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(running_from_zip(c.exe, "/tmp"), c.refused) << c.exe;
}

TEST(Hooks, Bookkeeping) {
  EXPECT_TRUE(zephlyn::hle::logs_task(1));
  EXPECT_TRUE(zephlyn::hle::logs_task(8));
  EXPECT_FALSE(zephlyn::hle::logs_task(9));
  EXPECT_FALSE(zephlyn::hle::logs_task(0));
  EXPECT_EQ(zephlyn::hle::unimplemented_suffix({}), "");
  // The opcodes print in ascending order as two hex digits, whatever order they were given in.
  EXPECT_EQ(zephlyn::hle::unimplemented_suffix({0xE4, 0x0A}), ", unimplemented opcodes: {0A, E4}");
  // 1,500,000 ns over 2 tasks is 0.750 ms each. The dump half has a count of zero and must print
  // 0.000 instead of dividing by it.
  EXPECT_EQ(zephlyn::hle::profile_line(1'500'000, 2, 0, 0),
            "[profile] DL interpretation 1.5 ms / 2 gfx tasks (0.750 ms/task); GPU dump render 0.0 ms / 0 gfx "
            "tasks + dumps (0.000 ms/call)");
}

// A sink that records what it is handed.
struct Handed {
  size_t commands;
  // presented is 1 when the hand-off shows a framebuffer and 0 when it carries commands alone.
  uint32_t presented, fb;
};

TEST(Hooks, HandOffPresentsEachDrawnFramebufferOnce) {
  zephlyn::hle::HleState s;
  std::vector<Handed> handed;
  s.sink = [&](std::vector<zephlyn::hle::FbCommand> c, uint32_t p, uint32_t fb) {
    handed.push_back({c.size(), p, fb});
  };
  static uint16_t fb_a[4];
  const uint64_t host = reinterpret_cast<uint64_t>(&fb_a[0]);
  // The hooks name the same buffer in two ways: hand_off takes the host pointer, while commands
  // and last_present hold this masked address. The test needs both to see that they are matched.
  const uint32_t a = kelo_platform::vaddr::to_vaddr(fb_a) & 0x1fffffff;
  zephlyn::hle::fb_copy_hook(s, a, 0x100);
  ASSERT_EQ(s.pending.size(), 1u);
  EXPECT_EQ(s.pending[0].framebuffer, a);
  EXPECT_EQ(s.pending[0].source, 0x100u);

  zephlyn::hle::hand_off(s, {1, 0, 0});     // no framebuffer: nothing
  zephlyn::hle::hand_off(s, {2, host, 1});  // black: nothing
  EXPECT_TRUE(handed.empty());
  // The two calls above left the copy command pending, so this first real present carries it
  // along.
  zephlyn::hle::hand_off(s, {3, host, 0});
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].commands, 1u);
  EXPECT_EQ(handed[0].presented, 1u);
  EXPECT_EQ(s.last_present, a);
  zephlyn::hle::hand_off(s, {4, host, 0});  // shown again, nothing waiting
  EXPECT_EQ(handed.size(), 1u);
  // This copy draws to 0x200, not to the buffer on screen. The next hand-off must pass the command
  // on without presenting again, and 0x200 stays listed as drawn but not yet shown.
  zephlyn::hle::fb_copy_hook(s, 0x200, 0x100);
  zephlyn::hle::hand_off(s, {5, host, 0});  // commands waiting: handed, not presented
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1].presented, 0u);
  EXPECT_EQ(s.drawn_unpresented, (std::vector<uint32_t>{0x200}));
}

using kelo_test::read_png;

TEST(WritePng, RoundTripAndErrors) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zephlyn_png_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // Six pixels with differing alpha, including 0, so the exact comparison also shows that colours
  // are not altered by alpha.
  std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 9, 8, 7, 6, 5, 4, 3, 2};
  std::string path = (dir / "a" / "b.png").string();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  zephlyn::hle::write_png(path, rgba, 3, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[hle] wrote " + path + "\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  uint32_t w = 0, h = 0;
  EXPECT_EQ(read_png(path, w, h), rgba);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  // Written again over the first: the new picture whole, and no temporary file left beside it.
  std::vector<uint8_t> wide(6 * 2 * 4, 0x7F);
  testing::internal::CaptureStdout();
  zephlyn::hle::write_png(path, wide, 6, 2);
  // The text is not needed, but the capture must be ended before another stdout capture can start.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_png(path, w, h), wide);
  EXPECT_EQ(w, 6u);
  const auto files_in = [](const fs::path& folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file();
    return n;
  };
  EXPECT_EQ(files_in(dir / "a"), 1u);

  // A folder where the file should be: the file cannot be created.
  fs::create_directories(dir / "c.png");
  testing::internal::CaptureStderr();
  zephlyn::hle::write_png((dir / "c.png").string(), rgba, 3, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[hle] could not write " + (dir / "c.png").string() + ": Is a directory\n");

  // Too few bytes for the size: the encoder's error.
  testing::internal::CaptureStderr();
  // 30 by 2 needs 240 bytes and rgba has 24. Only the start of the message is compared, leaving
  // the encoder's own wording free.
  zephlyn::hle::write_png((dir / "d.png").string(), rgba, 30, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[hle] PNG " + (dir / "d.png").string() + ": ", 0), 0u);
  // Counts regular files directly in dir, so the folders "a" and "c.png" do not add to it.
  EXPECT_EQ(files_in(dir), 0u) << "a failed write left a temporary file";
  fs::remove_all(dir);
}

TEST(WritePng, LaterOnTheWritersThreadInTheOrderGiven) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zephlyn_png_later_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  testing::internal::CaptureStdout();
  std::vector<std::vector<uint8_t>> pictures;
  std::string expected;
  for (uint8_t i = 0; i < 4; ++i) {
    // Each picture is one flat value, 0, 40, 80 or 120, so pictures swapped between files would be
    // noticed.
    pictures.push_back(std::vector<uint8_t>(64 * 48 * 4, uint8_t(40 * i)));
    const std::string path = (dir / ("shot_" + std::to_string(i) + ".png")).string();
    zephlyn::hle::write_png_later(path, pictures.back(), 64, 48);
    expected += "[hle] wrote " + path + "\n";
  }
  // Must come before the output and the files are read, since the writer's thread may still be
  // producing both.
  EXPECT_TRUE(zephlyn::hle::wait_for_png_writes(std::chrono::seconds(120)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  for (size_t i = 0; i < pictures.size(); ++i) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(read_png(dir / ("shot_" + std::to_string(i) + ".png"), w, h), pictures[i]) << i;
    EXPECT_EQ(w, 64u);
  }
  // With no work queued even a zero timeout succeeds, so false means that writes are still
  // outstanding.
  EXPECT_TRUE(zephlyn::hle::wait_for_png_writes(std::chrono::milliseconds(0))) << "nothing left";
  fs::remove_all(dir);
}

TEST(Exit, PauseHookReturnsWhileNotExiting) {
  // Returning at all is the first check, as a hook that parked this thread would leave the test
  // hanging here. It depends on EXITING still being unset in this process.
  zephlyn::hle::park_if_exiting();
  EXPECT_FALSE(zephlyn::link::GAME_PARKED.load());
  EXPECT_FALSE(zephlyn::link::EXITING.load());
}

}  // namespace
