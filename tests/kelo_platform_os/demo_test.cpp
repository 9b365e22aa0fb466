// The demo game module on the console OS, driven the way the game host will drive it.
#include "../../demo/include/demo_rom_layout.h"
#include "driver.h"
#include "kelo_formats/uvbt.h"
#include "kelo_game/dylib.h"
#include "kelo_platform/ai.h"
#include "kelo_rom/form.h"

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using namespace kelo_test;
namespace os = kelo_platform::os;

namespace {

TEST(DemoModule, SixHundredDeterministicRetraces) {
  DriveOptions o;
  o.module = KELO_DEMO_MODULE_PATH;
  o.run = {.max_retraces = 600, .real_time = false};
  o.log_hooks = true;
  kelo::Result<DriveResult> r = drive(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reason, os::StopReason::RetraceLimit);

  std::vector<std::string> tasks, retraces, ai;
  for (const std::string& l : r->log) {
    if (l.starts_with("gfx") || l.starts_with("audio")) tasks.push_back(l);
    else if (l.starts_with("retrace")) retraces.push_back(l);
    else if (l.starts_with("ai")) ai.push_back(l);
  }
  EXPECT_EQ(retraces.size(), 600u);
  EXPECT_EQ(retraces.back().substr(0, 12), "retrace 600 ");
  // One frame per retrace: each graphics task, started by the graphics thread (id 3), stays parked
  // when its start returns; the graphics thread then wakes the audio thread (priority 20), and the
  // scheduler runs the parked task before it resumes that thread and its audio task.
  // The first frame mixes a reserve buffer besides its own.
  ASSERT_GE(tasks.size(), 2 * 599u + 1);
  const std::regex gfx("gfx 0x[0-9a-f]+ fb 0x[0-9a-f]+ from the scheduler");
  ASSERT_TRUE(std::regex_match(tasks[0], gfx)) << tasks[0];
  ASSERT_TRUE(tasks[1].starts_with("audio ")) << tasks[1];
  for (size_t i = 2; i + 1 < tasks.size(); i += 2) {
    ASSERT_TRUE(tasks[i].starts_with("audio ")) << i << ": " << tasks[i];
    ASSERT_TRUE(std::regex_match(tasks[i + 1], gfx)) << i + 1 << ": " << tasks[i + 1];
  }
  // Two display lists and two framebuffers take turns.
  EXPECT_NE(tasks[0], tasks[3]);
  EXPECT_EQ(tasks[0], tasks[5]);
  EXPECT_NE(retraces[10].substr(retraces[10].find(" fb ")), retraces[11].substr(retraces[11].find(" fb ")));
  // The reserve of 400 stereo frames, then buffers of 528, 528 and 544 frames at the rate 32 kHz
  // gives (one retrace of playback each); one buffer always waits behind the playing one, so none
  // arrives late and none is refused.
  ASSERT_EQ(ai.size(), 601u);
  EXPECT_EQ(ai[0], "ai 800 32006");
  EXPECT_EQ(ai[1], "ai 1056 32006");
  EXPECT_EQ(ai[2], "ai 1056 32006");
  EXPECT_EQ(ai[3], "ai 1088 32006");
  const kelo_platform::ai::AiState st = kelo_platform::ai::stats();
  EXPECT_EQ(st.buffers, 601u);
  EXPECT_EQ(st.late, 0u);
  EXPECT_EQ(st.lost, 0u);
  EXPECT_EQ(st.restarts, 0u);
  // The game saved its first boot and no buttons: file 1 a save file with its record at byte 52 and
  // the sum of bytes 0-254 last, file 2 an empty one.
  ASSERT_GE(r->save.size(), 512u);
  EXPECT_EQ(std::vector<uint8_t>(r->save.begin(), r->save.begin() + 2), (std::vector<uint8_t>{'H', 'V'}));
  EXPECT_EQ(std::vector<uint8_t>(r->save.begin() + 52, r->save.begin() + 62),
            (std::vector<uint8_t>{'Z', 'D', 'S', 'V', 2, 0, 0, 1, 0, 0}));
  EXPECT_EQ(r->save[255], uint8_t('H' + 'V' + 'Z' + 'D' + 'S' + 'V' + 2 + 1));
  EXPECT_EQ(std::vector<uint8_t>(r->save.begin() + 256, r->save.begin() + 258), (std::vector<uint8_t>{'h', 'v'}));
}

// The pictures as the host's own UVBT reader decodes them, in plain rows.
std::vector<uint8_t> plain_rows(const std::vector<uint8_t>& rom, uint32_t at) {
  auto form = kelo_rom::form::walk(rom, at);
  EXPECT_TRUE(form) << form.error().text();
  if (!form) return {};
  auto uvbt = kelo_formats::uvbt::parse(*form);
  EXPECT_TRUE(uvbt) << uvbt.error();
  if (!uvbt) return {};
  const std::vector<uint8_t> pixels = uvbt->deinterleave();
  const size_t bytes_per_texel = uvbt->depth / 8;
  std::vector<uint8_t> out(size_t(uvbt->width) * uvbt->height * bytes_per_texel);
  for (const auto& t : uvbt->tiles)
    for (size_t r = 0; r < t.height; ++r)
      std::copy_n(pixels.begin() + std::ptrdiff_t(t.offset + r * t.width * bytes_per_texel), t.width * bytes_per_texel,
                  out.begin() + std::ptrdiff_t(((t.y + r) * uvbt->width + t.x) * bytes_per_texel));
  return out;
}

TEST(DemoModule, DecodesItsPicturesFromTheRom) {
  DriveOptions o;
  o.module = KELO_DEMO_MODULE_PATH;
  o.run = {.max_retraces = 2, .real_time = false};
  kelo::Result<DriveResult> r = drive(o);
  ASSERT_TRUE(r) << r.error();
  // The module exports only what the host binds: find the arrays in its linker map.
  std::ifstream map_file(kelo_game::dylib::map_path());
  const std::string map((std::istreambuf_iterator<char>(map_file)), {});
  auto address_of = [&map](const std::string& name) -> const uint8_t* {
    std::smatch m;
    if (!std::regex_search(map, m,
                           std::regex("\\n\\s*([0-9a-f]+)\\s+[0-9a-f]+\\s+[0-9a-f]+\\s+\\d+\\s+" + name + "\\n")))
      return nullptr;
    return reinterpret_cast<const uint8_t*>(std::stoull(m[1], nullptr, 16));
  };
  std::ifstream in(KELO_DEMO_ROM_PATH, std::ios::binary);
  const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), {});
  struct Case {
    const char* symbol;
    uint32_t at;
    size_t bytes;
  } cases[] = {
      {"demo_checker_texels", DEMO_ASSET_CHECKER_TEX, 32 * 32 * 2},  // one tile, RGBA16
      {"demo_glow_texels", DEMO_ASSET_GLOW_TEX, 64 * 64},            // four tiles, IA8, MIO0-packed
  };
  for (const Case& c : cases) {
    const uint8_t* texels = address_of(c.symbol);
    ASSERT_NE(texels, nullptr) << c.symbol;
    const std::vector<uint8_t> expected = plain_rows(rom, c.at);
    ASSERT_EQ(expected.size(), c.bytes) << c.symbol;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), texels)) << c.symbol;
  }
}

TEST(DemoModule, AThreadThatWaitsForeverEndsInADeadlock) {
  DriveOptions o;
  o.module = KELO_DEMO_DEADLOCK_MODULE_PATH;
  o.run = {.max_retraces = std::nullopt, .real_time = false};
  kelo::Result<DriveResult> r = drive(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reason, os::StopReason::Deadlock);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r->report, m,
                                std::regex("  thread id  7 pri  10 @ 0x([0-9a-f]+): waiting to receive on queue "
                                           "0x([0-9a-f]+)\n")))
      << r->report;
  // The thread record and the queue are the module's own data.
  const auto* mod = kelo_game::dylib::game_module();
  for (int i = 1; i <= 2; ++i) {
    const uint64_t a = std::stoull(m[i], nullptr, 16);
    EXPECT_GE(a, mod->image_start);
    EXPECT_LT(a, mod->image_end);
  }
  EXPECT_THAT(r->report, ::testing::HasSubstr("  thread id -1 pri   1 @ 0x1: Dead\n"));
  EXPECT_THAT(r->report, ::testing::MatchesRegex("(.|\n)*  thread id  2 pri   0 @ 0x[0-9a-f]+: Ready\n(.|\n)*"));
  EXPECT_THAT(r->report, ::testing::HasSubstr("  VI retraces 0, present ticks 0, count "));
}

}  // namespace
