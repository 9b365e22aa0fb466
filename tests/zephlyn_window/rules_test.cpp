// The window's rules over plain inputs, with the numbers their users rely on.
#include <gtest/gtest.h>

#include "zephlyn/hle/hle.h"
#include "zephlyn/window/rules.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zephlyn::window;
using namespace zephlyn::link;
using zephlyn::opts::FpsSetting;

// The window takes 80% of the monitor's height in logical units (pixels over the scale) and gets
// its width from the aspect. A width beyond the screen is cut to the whole screen width and the
// height worked out again from it. The smallest result is 160x120, and without a monitor it is
// 960x720.
TEST(StartSize, FollowsTheMonitorAndTheAspect) {
  struct Case {
    // Width and height are in physical pixels and the last number is the scale, so 2560x1440 at
    // 1.5 is about 1707x960 logical. A scale of 0 counts as 100%, which avoids a division by zero.
    std::optional<Monitor> monitor;
    double aspect;
    uint32_t width, height;
    const char* line;
  };
  // Traced: 1080 x 0.8 = 864 high, and 864 x 16 / 9 = 1536 wide. On the upright 1080x1920 screen
  // 80% would be 1536 high and 2048 wide at 4:3, too wide, so the width becomes 1080 and the
  // height 1080 / 1.333 = 810. At 150%, 960 x 0.8 = 768 high gives 1365.33 wide, shown as 1365.
  const Case cases[] = {
      {Monitor{1920, 1080, 1.0}, 16.0 / 9.0, 1536, 864,
       "[window] start size 1536x864 logical (aspect 1.778, monitor 1920x1080 @ 100%)"},
      {Monitor{1920, 1080, 1.0}, 4.0 / 3.0, 1152, 864,
       "[window] start size 1152x864 logical (aspect 1.333, monitor 1920x1080 @ 100%)"},
      {Monitor{1080, 1920, 1.0}, 4.0 / 3.0, 1080, 810,
       "[window] start size 1080x810 logical (aspect 1.333, monitor 1080x1920 @ 100%)"},
      {Monitor{2560, 1440, 1.5}, 16.0 / 9.0, 1365, 768,
       "[window] start size 1365x768 logical (aspect 1.778, monitor 2560x1440 @ 150%)"},
      // 21:9 on a 1280 x 720 screen: 549 high (1280 / 2.333 rounded up), the width kept to the screen's.
      {Monitor{1280, 720, 1.0}, 21.0 / 9.0, 1280, 549,
       "[window] start size 1280x549 logical (aspect 2.333, monitor 1280x720 @ 100%)"},
      {Monitor{200, 100, 1.0}, 4.0 / 3.0, 160, 120,
       "[window] start size 160x120 logical (aspect 1.333, monitor 200x100 @ 100%)"},
      // A screen narrower than the smallest window: the smallest window.
      {Monitor{120, 100, 1.0}, 4.0 / 3.0, 160, 120,
       "[window] start size 160x120 logical (aspect 1.333, monitor 120x100 @ 100%)"},
      {Monitor{1920, 1080, 0.0}, 4.0 / 3.0, 1152, 864,
       "[window] start size 1152x864 logical (aspect 1.333, monitor 1920x1080 @ 100%)"},
      {std::nullopt, 4.0 / 3.0, 960, 720, "[window] start size 960x720 logical (aspect 1.333, monitor ?)"},
  };
  for (const Case& c : cases) {
    const StartSize s = start_size(c.monitor, c.aspect);
    EXPECT_EQ(s.width, c.width) << c.line;
    EXPECT_EQ(s.height, c.height) << c.line;
    EXPECT_EQ(start_size_line(s, c.aspect, c.monitor), c.line);
  }
}

// The arguments are the monitor's corner, its size, then the window's size. Half of the spare room
// is added to the corner, and negative room counts as none, so a window larger than its monitor
// still starts at that monitor's edge.
TEST(StartSize, CentringClampsAtTheMonitorCorner) {
  // The extra parentheses around each pair keep the commas of its template arguments and braces
  // from splitting the macro's arguments.
  EXPECT_EQ(centred_position(0, 0, 1920, 1080, 1152, 864), (std::pair<int32_t, int32_t>{384, 108}));
  // The window is 21 wider than the monitor, so x stays at the corner, 1920. The height leaves
  // 1920 - 841 = 1079, and half of that rounds down to 539.
  EXPECT_EQ(centred_position(1920, 0, 1080, 1920, 1101, 841), (std::pair<int32_t, int32_t>{1920, 539}));
  // A monitor left of the origin has a negative corner: (101 - 50) / 2 = 25, so x is -10 + 25 = 15
  // and y is 5 + 25 = 30.
  EXPECT_EQ(centred_position(-10, 5, 101, 100, 50, 50), (std::pair<int32_t, int32_t>{15, 30}));
}

// These lists live at namespace scope because the cases hold only spans over them, which own
// nothing. This one lacks Mailbox, so it drives the rows where another mode has to stand in for
// it.
constexpr std::array<PresentMode, 2> GL{PresentMode::Fifo, PresentMode::Immediate};
constexpr std::array<PresentMode, 3> MAILBOX{PresentMode::Fifo, PresentMode::Immediate, PresentMode::Mailbox};
constexpr std::array<PresentMode, 1> FIFO_ONLY{PresentMode::Fifo};

// An interval is 46,875,000 divided by the rate, rounded down: 60 Hz gives 781250 and 144 Hz gives
// 325520. Vsync comes first and ignores the frame rate setting: it follows the display, in Fifo,
// and assumes 60 Hz when the refresh is unknown. Without vsync, a rate of 60 needs no pacing of
// its own and yields none with AutoVsync.
TEST(Pacing, TheRuleWithItsNumbers) {
  struct Case {
    const char* what;
    bool vsync;
    FpsSetting fps;
    bool found;
    // The refresh is in thousandths of a hertz. A value of 0 means unknown even when a monitor was
    // found, so it must never reach the division that makes an interval.
    uint32_t mhz;
    std::span<const PresentMode> offered;
    std::optional<PresentPacing> pacing;
    // Mailbox is taken for a fixed rate when offered. Otherwise a chosen rate goes to Immediate
    // only when it outruns a known refresh by more than about 1 Hz: 145 on 144 stays in Fifo, 146
    // does not. If Immediate isn't offered either, Fifo remains. Following the monitor stays in
    // Fifo, even at 20 Hz where the rate is raised to 30.
    PresentMode mode;
    // True in the rows where a fixed or uncapped pacing had to do without Mailbox, whichever mode
    // replaced it. It stays false for native pacing and for vsync, which do not ask for Mailbox.
    bool fallback;
  };
  // clang-format off
  const Case cases[] = {
      {"monitor 144 Hz, mailbox offered", false, FpsSetting::monitor(), true, 144000, MAILBOX,
       PresentPacing::fixed(325520), PresentMode::Mailbox, false},
      {"monitor 144 Hz on GL", false, FpsSetting::monitor(), true, 144000, GL, PresentPacing::fixed(325520),
       PresentMode::Fifo, true},
      {"monitor 60 Hz", false, FpsSetting::monitor(), true, 60000, GL, std::nullopt, PresentMode::AutoVsync, false},
      {"monitor 59 Hz", false, FpsSetting::monitor(), true, 59000, GL, PresentPacing::fixed(794491), PresentMode::Fifo,
       true},
      {"monitor unknown", false, FpsSetting::monitor(), false, 0, GL, std::nullopt, PresentMode::AutoVsync, false},
      {"monitor reporting 0 Hz is unknown", false, FpsSetting::monitor(), true, 0, GL, std::nullopt,
       PresentMode::AutoVsync, false},
      {"vsync on 0 Hz", true, FpsSetting::monitor(), true, 0, GL, PresentPacing::display(781250), PresentMode::Fifo,
       false},
      {"Hz with the refresh at 0 Hz", false, FpsSetting::rate(240), true, 0, GL, PresentPacing::fixed(195312),
       PresentMode::Fifo, true},
      {"monitor 20 Hz clamps to 30", false, FpsSetting::monitor(), true, 20000, GL, PresentPacing::fixed(1562500),
       PresentMode::Fifo, true},
      {"vsync on 165 Hz", true, FpsSetting::rate(240), true, 165000, MAILBOX, PresentPacing::display(284090),
       PresentMode::Fifo, false},
      {"vsync on unknown", true, FpsSetting::uncapped(), false, 0, GL, PresentPacing::display(781250),
       PresentMode::Fifo, false},
      {"240 on 144 outruns", false, FpsSetting::rate(240), true, 144000, GL, PresentPacing::fixed(195312),
       PresentMode::Immediate, true},
      {"240 on 144, FIFO only", false, FpsSetting::rate(240), true, 144000, FIFO_ONLY, PresentPacing::fixed(195312),
       PresentMode::Fifo, true},
      {"144 on 144", false, FpsSetting::rate(144), true, 144000, GL, PresentPacing::fixed(325520), PresentMode::Fifo,
       true},
      {"145 on 144", false, FpsSetting::rate(145), true, 144000, GL, PresentPacing::fixed(323275), PresentMode::Fifo,
       true},
      {"146 on 144", false, FpsSetting::rate(146), true, 144000, GL, PresentPacing::fixed(321061),
       PresentMode::Immediate, true},
      {"Hz with the refresh unknown", false, FpsSetting::rate(240), false, 0, GL, PresentPacing::fixed(195312),
       PresentMode::Fifo, true},
      {"1000 Hz is floored", false, FpsSetting::rate(1000), true, 60000, GL, PresentPacing::fixed(93750),
       PresentMode::Immediate, true},
      {"60 Hz stays native", false, FpsSetting::rate(60), true, 144000, GL, std::nullopt, PresentMode::AutoVsync,
       false},
      {"uncapped", false, FpsSetting::uncapped(), true, 60000, GL, PresentPacing::uncapped(), PresentMode::Immediate,
       true},
      {"uncapped with nothing offered", false, FpsSetting::uncapped(), true, 60000, {}, PresentPacing::uncapped(),
       PresentMode::Fifo, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The fastest interval is 93750, which is 500 a second: a setting of 1000 Hz would give 46875
    // and is held at that floor.
    const PacingChoice got = choose_pacing(c.vsync, c.fps, c.found, c.mhz, c.offered);
    EXPECT_EQ(got.pacing, c.pacing) << c.what << ": " << debug_text(got.pacing);
    EXPECT_EQ(got.mode, c.mode) << c.what << ": " << present_mode_name(got.mode);
    EXPECT_EQ(got.mailbox_fallback, c.fallback) << c.what;
  }
}

// The order here is setting, monitor found, refresh, vsync, whereas choose_pacing takes vsync
// first. Both flags are plain bools, so swapping them would still compile.
TEST(Pacing, TheCreationLine) {
  const PacingChoice native{std::nullopt, PresentMode::AutoVsync, false};
  EXPECT_EQ(pacing_line(FpsSetting::rate(60), false, 0, false, native),
            "[window] fps Hz(60) (monitor ? Hz) vsync off → present tick None, AutoVsync");
  // A refresh of 0 prints as a question mark just like a monitor that was not found, matching how
  // choose_pacing treats it.
  EXPECT_EQ(pacing_line(FpsSetting::monitor(), true, 0, false, native),
            "[window] fps Monitor (monitor ? Hz) vsync off → present tick None, AutoVsync");
  const PacingChoice fixed{PresentPacing::fixed(325520), PresentMode::Fifo, true};
  // The line prints the choice it is handed without checking it: vsync on beside a fixed interval
  // is accepted here, though choose_pacing answers vsync with a display pacing. The refresh keeps
  // its three decimals, 143856 becoming 143.856.
  EXPECT_EQ(pacing_line(FpsSetting::monitor(), true, 143856, true, fixed),
            "[window] fps Monitor (monitor 143.856 Hz) vsync on → present tick Some(Fixed { interval: 325520 }), Fifo");
}

// Two kinds of empty must stay apart: nothing decided yet, and decided to have no pacing. If they
// were equal, the first publish of none would be dropped as a repeat and the slot's reader would
// never hear of it.
TEST(Pacing, PublishingTheSameValueTwiceWritesTheSlotOnce) {
  PacingSlot slot;
  PublishedPacing last;  // not yet decided
  // Only one capture of stderr can be open at a time in GoogleTest, so this one is read back
  // before the second one starts below.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(publish_pacing(slot, last, std::nullopt));  // undecided: none is news
  EXPECT_FALSE(publish_pacing(slot, last, std::nullopt));
  EXPECT_TRUE(publish_pacing(slot, last, PresentPacing::uncapped()));
  EXPECT_FALSE(publish_pacing(slot, last, PresentPacing::uncapped()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[window] present rate → present tick None\n[window] present rate → present tick Some(Uncapped)\n");
  // Only the last value waits in the slot; a take leaves nothing new.
  EXPECT_EQ(slot.take(), std::optional<std::optional<PresentPacing>>(PresentPacing::uncapped()));
  // The outer optional says whether there is news and the inner one whether there is a pacing, so
  // an empty outer value is the only sign that nothing was published since the last take.
  EXPECT_FALSE(slot.take().has_value());
  // Decided at creation (no slot write), then the same value: nothing happens.
  PublishedPacing created = std::optional<PresentPacing>(PresentPacing::fixed(794491));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(publish_pacing(slot, created, PresentPacing::fixed(794491)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(slot.take().has_value());
}

// AutoVsync and Fifo count as equal, so going from one to the other is no change of swap
// behaviour. Any pair where only one side waits in that way, such as Fifo and Mailbox, is a
// change.
TEST(Pacing, SwapBehaviourCountsAutoAsFifo) {
  EXPECT_TRUE(same_swap_behaviour(PresentMode::AutoVsync, PresentMode::Fifo));
  EXPECT_FALSE(same_swap_behaviour(PresentMode::AutoVsync, PresentMode::Immediate));
  EXPECT_FALSE(same_swap_behaviour(PresentMode::Fifo, PresentMode::Mailbox));
}

// The mode picks the shape: 0 is 4:3, 1 the surface's own, 2 the aspect passed in. The largest
// picture of that shape inside the surface is then scaled, with the scale kept between one half
// and whatever makes the longer side reach the largest texture.
TEST(RenderSize, FitsTheAspectScalesAndCaps) {
  struct Case {
    uint32_t w, h, mode;
    float aspect;
    uint32_t max_side;
    float scale;
    uint32_t rw, rh;
  };
  // Traced: 1920x1080 at 4:3 fits 1440x1080. Scale 0.2 is raised to 0.5, giving 720x540. Scale 10
  // is lowered to 8192 / 1440, about 5.69, so the height becomes 6144. For 4000x3000 with a limit
  // of 1000, half would still be 2000 wide, so the limit's 0.25 wins. At scale 1 the 10000x3000
  // surface has only its width cut. An empty surface still yields 1x1, since a texture needs a
  // side of at least one.
  const Case cases[] = {
      {1920, 1080, 0, 0, 8192, 1.0f, 1440, 1080},  // 4:3 in 16:9
      {1920, 1080, 2, 16.0f / 9.0f, 8192, 0.75f, 1440, 810},
      {1920, 1080, 1, 0, 8192, 1.0f, 1920, 1080},  // the surface's own aspect
      {1080, 1920, 0, 0, 8192, 1.0f, 1080, 810},   // portrait: letterboxed
      {1152, 864, 0, 0, 8192, 0.75f, 864, 648},
      {0, 0, 0, 0, 8192, 1.0f, 1, 1},
      {0, 0, 2, 2.0f, 8192, 0.75f, 1, 1},
      {10000, 3000, 1, 0, 8192, 1.0f, 8192, 3000},  // scale 1 still caps at the largest texture
      {1920, 1080, 0, 0, 8192, 0.2f, 720, 540},     // at least half
      {1920, 1080, 0, 0, 8192, 10.0f, 8192, 6144},  // at most the largest texture
      {4000, 3000, 0, 0, 1000, 0.75f, 1000, 750},   // the bounds cross: the largest texture wins
  };
  for (const Case& c : cases) {
    const auto [rw, rh] = render_size(c.w, c.h, c.mode, c.aspect, c.max_side, c.scale);
    EXPECT_EQ(rw, c.rw) << c.w << "x" << c.h << " scale " << c.scale;
    EXPECT_EQ(rh, c.rh) << c.w << "x" << c.h << " scale " << c.scale;
  }
}

// The software adapter's notice and its stderr line name what is in effect: its gentler defaults only
// where the player set nothing of their own.
TEST(SoftwareNotice, NamesTheGentlerDefaultsOnlyWhereThePlayerSetNothing) {
  // Each value is followed by a flag telling whether the player set it. The two flags choose among
  // four wordings: both defaults, both kept, and one of each in either direction.
  const struct {
    SoftwareSettings in_use;
    std::string text, line;
  } cases[] = {
      {{FpsSetting::rate(60), false, 0.75f, false},
       "No graphics driver found, so Zephlyn uses gentler settings (60 fps, 75% resolution). Installing your "
       "graphics driver gives a smoother game.",
       "frame rate 60 fps (its default), render resolution 75% (its default)"},
      {{FpsSetting::rate(47), true, 0.6f, true},
       "No graphics driver found. Zephlyn keeps your settings (47 fps, 60% resolution). Installing your graphics "
       "driver gives a smoother game.",
       "frame rate 47 fps (set by the player), render resolution 60% (set by the player)"},
      {{FpsSetting::rate(120), true, 1.5f, true},
       "No graphics driver found. Zephlyn keeps your settings (120 fps, 150% resolution). Installing your graphics "
       "driver gives a smoother game.",
       "frame rate 120 fps (set by the player), render resolution 150% (set by the player)"},
      {{FpsSetting::rate(47), true, 0.75f, false},
       "No graphics driver found, so Zephlyn uses a gentler resolution (75%), with your frame rate (47 fps). "
       "Installing your graphics driver gives a smoother game.",
       "frame rate 47 fps (set by the player), render resolution 75% (its default)"},
      {{FpsSetting::rate(60), false, 0.6f, true},
       "No graphics driver found, so Zephlyn uses a gentler frame rate (60 fps), with your resolution (60%). "
       "Installing your graphics driver gives a smoother game.",
       "frame rate 60 fps (its default), render resolution 60% (set by the player)"},
      {{FpsSetting::uncapped(), true, 0.625f, true},
       "No graphics driver found. Zephlyn keeps your settings (uncapped, 63% resolution). Installing your graphics "
       "driver gives a smoother game.",
       "frame rate uncapped (set by the player), render resolution 63% (set by the player)"},
      {{FpsSetting::monitor(), true, 0.75f, false},
       "No graphics driver found, so Zephlyn uses a gentler resolution (75%), with your frame rate (the "
       "monitor's). Installing your graphics driver gives a smoother game.",
       "frame rate the monitor's (set by the player), render resolution 75% (its default)"},
  };
  // Percentages round to the nearest whole number with halves going up: 0.625 is 62.5% and reads
  // 63% in both texts. The notice and the stderr line are built from the same settings, so they
  // must agree on it.
  for (const auto& c : cases) {
    EXPECT_EQ(software_notice_text(c.in_use), c.text);
    EXPECT_EQ(software_line("llvmpipe (LLVM 15.0.6, 256 bits)", c.in_use),
              "[window] software GPU (llvmpipe (LLVM 15.0.6, 256 bits)): " + c.line);
  }
  // The adapter's name is the driver's: shown escaped.
  EXPECT_EQ(software_line("soft\x1b[2Jpipe", {FpsSetting::rate(60), false, 0.75f, false}),
            "[window] software GPU (soft\\x1b[2Jpipe): frame rate 60 fps (its default), render resolution 75% (its "
            "default)");
}

// Only modes of exactly the asked size compete. Among them the nearest refresh wins, then the
// deeper colour, then the earlier place in the list. Without a target the refresh plays no part.
TEST(DisplayModes, TheBestExclusiveMode) {
  // Each entry is width, height, bits per pixel, refresh in thousandths of a hertz, and index. The
  // index equals the place in this list, so a failed expectation points straight at the wrong
  // entry.
  const std::vector<VideoMode> modes = {
      {2560, 1440, 32, 60000, 0},  {1920, 1080, 32, 60000, 1}, {1920, 1080, 32, 120000, 2},
      {1920, 1080, 32, 144000, 3}, {1920, 1080, 16, 60000, 4}, {2560, 1440, 24, 144000, 5},
      {2560, 1440, 32, 144000, 6}, {1280, 720, 16, 60000, 7},  {1280, 720, 32, 60000, 8},
  };
  struct Case {
    uint32_t w, h;
    std::optional<uint32_t> target;
    std::optional<int> index;
  };
  // For 1920x1080 at 100 Hz the distances are 40 for 60 Hz, 20 for 120 Hz and 44 for 144 Hz, so
  // index 2 wins. At 2560x1440 and 144 Hz, entries 5 and 6 tie on refresh and 32 bits beat 24. A
  // size that isn't listed gives no mode at all rather than a near one.
  const Case cases[] = {
      {2560, 1440, 144000, 6},  // nearest refresh, deepest colour: the desktop's own
      {1920, 1080, 144000, 3},
      {1920, 1080, 120000, 2},
      {1920, 1080, 100000, 2},        // distance 20 beats 40
      {1280, 720, 60000, 8},          // 32 bits over 16
      {1280, 720, std::nullopt, 8},   // without a target only the depth orders
      {1920, 1080, std::nullopt, 1},  // equal depths keep the listing order
      {1234, 567, 60000, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<VideoMode> best = best_video_mode(modes, c.w, c.h, c.target);
    // This has to be an ASSERT: it ends the test when only one side has a value, so the
    // dereference of the expected index below never meets an empty optional.
    ASSERT_EQ(best.has_value(), c.index.has_value()) << c.w << "x" << c.h;
    if (best) {
      EXPECT_EQ(best->index, *c.index) << c.w << "x" << c.h;
    }
  }
}

// What of the mode asked for the monitor lacks is said one way: the size, or the rate with the mode
// used instead; a mode of unknown rate (listed at 0 Hz) is not known to lack one.
TEST(DisplayModes, WhatTheMonitorLacksIsSaidOneWay) {
  const VideoMode at60{1920, 1080, 32, 60000, 1}, unknown{1920, 1080, 32, 0, 2};
  // The asked rate is in whole hertz here, while the mode's own is in thousandths: 144 is compared
  // with 60000 / 1000 = 60. Asking for no rate can't be disappointed, so that gives false.
  EXPECT_TRUE(lacks_refresh(at60, 144));
  EXPECT_FALSE(lacks_refresh(at60, 60));
  EXPECT_FALSE(lacks_refresh(at60, std::nullopt));
  EXPECT_FALSE(lacks_refresh(unknown, 144));
  EXPECT_EQ(no_video_mode_text(1024, 576, std::nullopt, std::nullopt),
            "1024×576 isn't offered by this monitor, using borderless fullscreen.");
  EXPECT_EQ(no_video_mode_text(1024, 576, 144, std::nullopt),
            "1024×576 at 144 Hz isn't offered by this monitor, using borderless fullscreen.");
  // With a replacement mode the sentence ends in its size and rate; without one it ends in
  // borderless fullscreen. An asked rate is mentioned only when there was one.
  EXPECT_EQ(no_video_mode_text(1920, 1080, 144, at60),
            "1920×1080 at 144 Hz isn't offered by this monitor, using 1920×1080 at 60 Hz.");
}

// The count starts at 1. The first five failures are logged, then each multiple of 600, so a
// surface that keeps failing stays visible in the log without flooding it.
TEST(Redraw, AcquireFailuresLoggedAtFirstThenRarely) {
  std::vector<uint32_t> logged;
  for (uint32_t n = 1; n <= 1800; ++n)
    if (logs_acquire_failure(n)) logged.push_back(n);
  EXPECT_EQ(logged, (std::vector<uint32_t>{1, 2, 3, 4, 5, 600, 1200, 1800}));
}

// The call takes a shot whose frame has been reached out of the list and returns that shot's own
// number, not the current frame: 5 comes back at frame 6. Several due shots need several calls,
// and a late one is still taken.
TEST(Redraw, DueShotsOnePerCallEachUnderItsNumber) {
  std::vector<uint64_t> frames = {5, 3, 9};
  EXPECT_EQ(take_due_shot(frames, 2), std::nullopt);
  EXPECT_EQ(take_due_shot(frames, 6), 5u);  // first in list order; the last entry takes its place
  EXPECT_EQ(frames, (std::vector<uint64_t>{9, 3}));
  // The list is now 9 then 3. The 9 is passed over as not yet due and stays, which is why the next
  // call finds nothing.
  EXPECT_EQ(take_due_shot(frames, 6), 3u);
  EXPECT_EQ(take_due_shot(frames, 6), std::nullopt);
  // The number is padded with zeros to five digits so that files sort by frame; a longer number is
  // written whole, never cut.
  EXPECT_EQ(win_shot_path(30), "tmp/win_00030.png");
  EXPECT_EQ(win_shot_path(123456), "tmp/win_123456.png");
}

// Frames are divided by the seconds they took and rounded to nearest: 59 / 1.002 is 58.88, shown
// as 59, where cutting off the fraction would show 58.
TEST(Redraw, TitleRate) {
  EXPECT_EQ(fps_title(59, 1.002), "Zephlyn (59 fps)");
  EXPECT_EQ(fps_title(61, 1.0), "Zephlyn (61 fps)");
  EXPECT_EQ(fps_title(0, 1.5), "Zephlyn (0 fps)");
}

}  // namespace

namespace {

using zephlyn::window::data_folder_hint;
using zephlyn::window::HintInputs;

// A hint appears in two situations: data in the per-user folder with a kelo.toml beside the
// program, or data beside the program with a save in the per-user folder. The rows that silence a
// hint are tested with files that could otherwise raise one, so the order of the checks matters.
TEST(DataFolderHint, TheFirstMatchingRowDecides) {
  namespace fs = std::filesystem;
  // The second path is the folder holding the program and the third the per-user folder. Which of
  // them a case uses as its data folder decides whether the copy counts as portable or per-user.
  const fs::path exe = "/opt/zephlyn/zephlyn", e = "/opt/zephlyn", a = "/home/p/.local/share/Zephlyn";
  struct Case {
    const char* what;
    bool variable;
    std::optional<fs::path> exe, appdata;
    fs::path data;
    std::vector<fs::path> files;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"KELO_DATA_DIR set", true, exe, a, a, {e / "kelo.eep"}, std::nullopt},
      {"a build folder",
       false,
       fs::path("/src/target/release/zephlyn"),
       a,
       a,
       {"/src/target/release/kelo.eep"},
       std::nullopt},
      {"no executable path", false, std::nullopt, a, a, {e / "kelo.eep"}, std::nullopt},
      {"no per-user folder", false, exe, std::nullopt, e, {}, std::nullopt},
      {"installed in the per-user folder", false, a / "zephlyn", a, a, {a / "kelo.eep"}, std::nullopt},
      {"a save where the data is", false, exe, a, a, {a / "kelo.eep", e / "kelo.eep"}, std::nullopt},
      // An unwritable program folder is told by the start's own notice.
      {"a save left beside an unwritable copy", false, exe, a, a, {e / "kelo.eep", e / "portable.txt"}, std::nullopt},
      {"portable but unwritable", false, exe, a, a, {e / "portable.txt"}, std::nullopt},
      {"portable but unwritable, with a kelo.toml",
       false,
       exe,
       a,
       a,
       {e / "portable.txt", e / "kelo.toml"},
       std::nullopt},
      {"a kelo.toml beside the program",
       false,
       exe,
       a,
       a,
       {e / "kelo.toml"},
       "The kelo.toml next to Zephlyn isn't used. Your settings file is in /home/p/.local/share/Zephlyn (Settings, "
       "Open save folder)."},
      {"per-user and nothing beside", false, exe, a, a, {}, std::nullopt},
      {"portable with a per-user save",
       false,
       exe,
       a,
       e,
       {a / "kelo.eep"},
       "Found a save in /home/p/.local/share/Zephlyn. This copy keeps its files in its own folder (portable.txt). To "
       "play that save here, copy kelo.eep from there into /opt/zephlyn."},
      {"portable alone", false, exe, a, e, {}, std::nullopt},
      {"elsewhere", false, exe, a, "/mnt/saves", {a / "kelo.eep"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The file check is a lookup in the case's own list, so the test never touches the disk. It
    // holds the case by reference, which is fine because the inputs do not outlive this pass of
    // the loop.
    HintInputs in{c.variable, c.exe, c.appdata, c.data,
                  [&](const fs::path& p) { return std::find(c.files.begin(), c.files.end(), p) != c.files.end(); }};
    EXPECT_EQ(data_folder_hint(in), c.hint) << c.what;
  }
}

TEST(WelcomeCard, LinesWithAndWithoutAPad) {
  // With no pad name the card has three lines, and the Z label of the pad, a question mark here,
  // appears in none of them. The keys are shown by the names passed in, while Esc and F11 are part
  // of the text itself.
  zephlyn::window::WelcomeInputs in{std::nullopt, "?", "Space", "KeyX", "KeyZ / ShiftLeft", "Enter", "F10", "Select"};
  const std::vector<std::string> keys_only = zephlyn::window::welcome_lines(in);
  EXPECT_EQ(keys_only, (std::vector<std::string>{
                           "Keyboard: move with W A S D · A = Space · B = KeyX · Z = KeyZ / ShiftLeft · Start = Enter",
                           "C buttons (camera): I J K L · F11: fullscreen",
                           "Esc, F10 or Select: settings, controls and quit",
                       }));
  // Naming a pad adds one line at the front and brings the pad's Z label into use; the keyboard
  // lines remain, since both can be used.
  in.pad_name = "Xbox Wireless Controller";
  in.z_label = "LT / RB";
  const std::vector<std::string> with_pad = zephlyn::window::welcome_lines(in);
  ASSERT_EQ(with_pad.size(), 4u);
  EXPECT_EQ(with_pad[0], "Controller: Xbox Wireless Controller. It works like an N64 controller: Z is LT / RB.");
  // A device's own name is shown escaped.
  in.pad_name = "Pad\x1b[2J\n\xe2\x80\xae";
  // Escaping works byte by byte: the newline becomes \x0a and the three bytes after it become
  // three separate escapes, so the name stays on one line.
  EXPECT_EQ(zephlyn::window::welcome_lines(in)[0],
            "Controller: Pad\\x1b[2J\\x0a\\xe2\\x80\\xae. It works like an N64 controller: Z is LT / RB.");
}

// The graphics driver's name for its adapter, as the fatal text shows it: escaped.
TEST(GraphicsDevice, TheTextNamesTheAdapterEscaped) {
  // The adapter's name goes in the first parentheses and the reason for the failure in the last.
  EXPECT_EQ(zephlyn::window::no_device_text("GPU\x1b[2J\n\xe2\x80\xae", "no context"),
            "Zephlyn could not set up the graphics device (GPU\\x1b[2J\\x0a\\xe2\\x80\\xae). Updating your graphics "
            "driver may help. (no context)");
  EXPECT_EQ(zephlyn::window::no_device_text("", "no context"),
            "Zephlyn could not set up the graphics device (unknown adapter). Updating your graphics driver may help. "
            "(no context)");
}

TEST(SettingsKeys, SplitsTrimsAndSkips) {
  const auto parse = [](std::string_view n) -> std::optional<uint8_t> {
    if (n == "ArrowDown") return 1;
    if (n == "Enter") return 2;
    return std::nullopt;
  };
  testing::internal::CaptureStderr();
  // Order and repeats are kept, giving 1, 1, 2, and the empty piece between the two commas is
  // dropped without a message.
  EXPECT_EQ(zephlyn::window::settings_keys("ArrowDown, ArrowDown,, Enter", parse), (std::vector<uint8_t>{1, 1, 2}));
  // An unknown name is logged, already trimmed, and skipped; the names after it still count.
  EXPECT_EQ(zephlyn::window::settings_keys(" Nope ,Enter,", parse), (std::vector<uint8_t>{2}));
  EXPECT_EQ(zephlyn::window::settings_keys("", parse), (std::vector<uint8_t>{}));
  // A name of the variable's own is shown escaped: it cannot end the line or forge another.
  EXPECT_EQ(zephlyn::window::settings_keys("Up\nFORGED: x\x1b[2J", parse), (std::vector<uint8_t>{}));
  // The capture spans all the calls above, so this exact text also shows that empty pieces log
  // nothing. The last input has no comma and is therefore one single unknown name, newline
  // included.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[window] KELO_SETTINGS_KEYS: unknown key Nope\n"
            "[window] KELO_SETTINGS_KEYS: unknown key Up\\x0aFORGED: x\\x1b[2J\n");
}

}  // namespace
