// The host run: options, state, hooks, the console OS loop and the end-of-run reports.
#include "zephlyn/hle/hle.h"

#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_gfx/capture.h"
#include "kelo_platform/pi_rom.h"
#include "kelo_sys/signals.h"
#include "zephlyn/audio/audio.h"
#include "zephlyn/env.h"
#include "zephlyn/hle/diag.h"
#include "zephlyn/input/split.h"
#include "zephlyn/input/splitscreen.h"
#include "zephlyn/link/exit.h"
#include "zephlyn/opts.h"
#include "zephlyn/packs/packs.h"
#include "zephlyn/settings/display.h"
#include "zephlyn/settings/render.h"
#include "zephlyn/settings/store.h"
#include "zephlyn/sys/sys.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace zephlyn::hle {

namespace {

// The run's texture pack: the folder KELO_TEX_PACKS names, else the graphics.texture_pack folder in
// the data folder's packs folder, else none; installed in the graphics interpreter's texture cache
// when there is a pack or KELO_DUMP_TEX asks for the texture dump.
void install_texture_pack(kelo_gfx::interp::Interp& interp) {
  std::optional<std::pair<std::string, std::filesystem::path>> chosen;
  // An empty variable counts as unset and lets the setting decide. A non-empty one wins even if
  // its folder turns out to be missing: there is no second try with the setting.
  if (std::optional<std::string> v = env::text("KELO_TEX_PACKS"); v && !v->empty())
    chosen.emplace("KELO_TEX_PACKS", std::filesystem::path(*v));
  else if (const auto& name = settings::SETTINGS->texture_pack)
    chosen.emplace("texture_pack", sys::data_dir() / "packs" / *name);
  packs::TexturePack pack;
  if (chosen) {
    std::error_code ec;
    // The error_code overload keeps a file system error from throwing; it then counts as not a
    // directory. The pack stays empty in that case, but the texture dump below can still be
    // installed.
    if (!std::filesystem::is_directory(chosen->second, ec))
      std::fputs(
          fmt::format("[packs] {}={}: not a directory - packs off\n", chosen->first, kelo::printable(chosen->second))
              .c_str(),
          stderr);
    else pack = packs::load(chosen->second);
  }
  const bool dump = env::present("KELO_DUMP_TEX");
  if (pack.empty() && !dump) return;
  interp.texture_cache.set_provider(packs::make_provider(std::move(pack), dump, write_png));
}

}  // namespace

namespace os = kelo_platform::os;
namespace hl = kelo_platform::headless;

// ---- options ------------------------------------------------------------------------------------

bool DumpSpec::selects(uint64_t retrace) const {
  // Retrace 0 is selected by every period, since 0 % every is 0. The test for a zero period comes
  // first because the remainder would otherwise divide by zero.
  switch (kind) {
    case Kind::Off: return false;
    case Kind::Every: return every != 0 && retrace % every == 0;
    case Kind::List:
      for (uint64_t n : list)
        if (n == retrace) return true;
      return false;
  }
  return false;
}

// A single number without a comma is a period: "60" selects retraces 0, 60, 120 and so on. A comma
// anywhere makes the text a list, even when only one number came out of it. No text, no numbers or
// a lone 0 leave the dumps off.
DumpSpec parse_dump_spec(std::optional<std::string_view> text) {
  DumpSpec spec;
  if (!text) return spec;
  std::vector<uint64_t> numbers;
  for (uint64_t n : opts::split_numbers(*text)) numbers.push_back(n);
  if (numbers.empty()) return spec;
  if (numbers.size() == 1 && text->find(',') == std::string_view::npos) {
    if (numbers[0] == 0) return spec;
    spec.kind = DumpSpec::Kind::Every;
    spec.every = numbers[0];
    return spec;
  }
  spec.kind = DumpSpec::Kind::List;
  spec.list = std::move(numbers);
  return spec;
}

std::optional<uint64_t> parse_retrace_limit(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return opts::parse_u64(*text);
}

std::optional<uint64_t> retrace_limit_option(std::optional<std::string_view> text) {
  std::optional<uint64_t> limit = parse_retrace_limit(text);
  // Warns only when a text was given and could not be read; a missing variable also means no
  // limit, but silently.
  if (text && !limit) opts::warn_not_understood("KELO_MAX_RETRACES", *text, "a number of retraces; no limit");
  return limit;
}

// Keeps the requested size when both sides fit, else shrinks it at the same aspect. Height 3000 at
// aspect 2 asks for 6000x3000; with a limit of 4096 the height becomes 4096 / 2 = 2048 and the
// width 4096.
DumpSize dump_size(uint32_t height, float aspect, uint32_t side_limit) {
  DumpSize d{dump_width(height, aspect), height, false};
  if (d.width <= side_limit && d.height <= side_limit) return d;
  d.lowered = true;
  d.height = std::min(height, side_limit);
  // Only a picture wider than it is high needs this second cap; otherwise capping the height
  // already holds the width, apart from rounding.
  if (aspect > 1.0f) d.height = std::min(d.height, static_cast<uint32_t>(static_cast<float>(side_limit) / aspect));
  // With height 200, aspect 1 and a limit of 101, the height is capped at 101 and the width rounds
  // up to 102, so the loop below steps down to 100x100.
  d.width = dump_width(d.height, aspect);
  // Rounding to an even width may pass the limit by one.
  while (d.height > 0 && d.width > side_limit) d.width = dump_width(--d.height, aspect);
  return d;
}

// Rounds half the width and doubles it, which keeps the result even: height 480 at 16:9 gives
// 426.67, rounded to 427, so 854.
uint32_t dump_width(uint32_t height, float aspect) {
  float w = std::round(static_cast<float>(height) * aspect * 0.5f);
  uint32_t half;
  // Written as a negated comparison so that a NaN aspect also ends up as 0. Both range checks must
  // come before the cast, because converting an out-of-range float to an integer is undefined.
  if (!(w > 0.0f)) half = 0;
  else if (w >= 4294967295.0f) half = 0xFFFFFFFFu;
  else half = static_cast<uint32_t>(w);
  // Doubled in 64 bits so that a large half saturates at the 32-bit maximum instead of wrapping to
  // a small width.
  uint64_t full = 2ull * half;
  return full > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(full);
}

namespace {
std::string profile_part(uint64_t nanos, uint64_t count, std::string_view label, std::string_view item) {
  double ms = static_cast<double>(nanos) / 1e6;
  // A count of zero divides by one, so a run without tasks prints 0.000 and not a NaN. For
  // example, 12,500,000 ns over 5 tasks gives 12.5 ms in total and 2.500 ms per task.
  double per = ms / static_cast<double>(count > 0 ? count : 1);
  return fmt::format("{:.1f} ms / {} {} ({:.3f} ms/{})", ms, count, label, per, item);
}
}  // namespace

std::string profile_line(uint64_t dl_nanos, uint64_t dl_tasks, uint64_t render_nanos, uint64_t render_calls) {
  return fmt::format("[profile] DL interpretation {}; GPU dump render {}",
                     profile_part(dl_nanos, dl_tasks, "gfx tasks", "task"),
                     profile_part(render_nanos, render_calls, "gfx tasks + dumps", "call"));
}

// No value means that no pacing of its own is asked for; a Monitor setting and a rate close to 60
// Hz both end that way.
std::optional<link::PresentPacing> headless_pacing(const opts::FpsSetting& fps) {
  switch (fps.kind) {
    case opts::FpsSetting::Kind::Monitor: return std::nullopt;
    case opts::FpsSetting::Kind::Uncapped: return link::PresentPacing::uncapped();
    case opts::FpsSetting::Kind::Hz: break;
  }
  // In thousandths of a hertz, the unit of the window below: 60 Hz becomes 60,000 and falls inside
  // it.
  const uint32_t rate = fps.hz * 1000u;
  if (rate >= 59'500 && rate <= 60'500) return std::nullopt;
  // A higher rate gives a shorter interval: 120 Hz gives 46,875,000,000 / 120,000 = 390,625. A
  // zero rate is replaced by 1 to avoid a division by zero, and the floor of 93,750 is reached at
  // 500 Hz, so faster settings are all paced alike.
  uint64_t interval = 46'875'000'000ull / (rate == 0 ? 1 : rate);
  if (interval < 93'750) interval = 93'750;
  return link::PresentPacing::fixed(interval);
}

// The flag is tested before it is raised, so a second borrow while the first is still active
// panics at the point of re-entry.
Borrow::Borrow(HleState& s) : s_(s) {
  if (s_.borrowed) kelo::panic("game host state borrowed twice (a hook re-entered)");
  s_.borrowed = true;
}

// ---- exit ---------------------------------------------------------------------------------------

void park_forever() {
  // Set before the wait, since this thread runs nothing more afterwards that could tell others it
  // has stopped.
  link::GAME_PARKED.store(true);
  for (;;) {
    // Parked for good: nothing ever notifies this wait.
    std::atomic<bool> never{false};
    // Blocks as long as the value equals the argument; both are false, and no other thread can
    // reach this local.
    never.wait(false);
  }
}

// Returns at once in a normal run, but never returns once EXITING is set, so a caller must not
// hold anything that the exit needs. It also serves as the pause hook.
void park_if_exiting() {
  if (link::EXITING.load()) park_forever();
}

// ---- the run ------------------------------------------------------------------------------------

namespace {

using kelo_sys::signals::write_stderr;

// Copies the options into the game module's own variables. Each pointer may be null, in which case
// that option is skipped. The module must be loaded already, and run() calls this before os::boot
// so that the game starts with the values in place.
void write_option_globals() {
  const kelo_game::dylib::GameModule* m = kelo_game::dylib::game_module();
  if (m == nullptr) kelo::panic("game module not loaded (kelo_game::dylib::load)");
  const settings::Settings& s = *settings::SETTINGS;
  opts::WidescreenSetting ws = opts::widescreen();
  // Widescreen off is written as an aspect of 0, not as 4:3.
  if (m->widescreen_aspect) *m->widescreen_aspect = ws.is_on() ? ws.aspect : 0.0f;
  if (m->fill_screen) *m->fill_screen = opts::fill_screen(ws.is_on()) ? 1 : 0;
  if (m->infinite_lod) *m->infinite_lod = opts::infinite_lod() ? 1 : 0;
  if (m->infinite_view_distance) *m->infinite_view_distance = opts::infinite_view_distance() ? 1 : 0;
  // Split-screen: each environment reader, else its [splitscreen] setting.
  if (m->split) *m->split = input::flag_or(input::env_splitscreen(), s.split_enabled) ? 1 : 0;
  if (m->split_collide) *m->split_collide = input::flag_or(input::env_flag("KELO_SPLIT_COLLIDE"), s.collisions) ? 1 : 0;
  if (m->split_share) *m->split_share = input::flag_or(input::env_flag("KELO_SPLIT_SHARE"), s.share_scores) ? 1 : 0;
  if (m->split_layout) *m->split_layout = static_cast<int32_t>(input::split_layout(s.layout));
  // The menu reads these back as the values in force.
  if (m->split_collide) SPLIT_OVERRIDES[SPLIT_COLLIDE].store(static_cast<uint8_t>(1 + *m->split_collide));
  // Stored one above the value, so off is 1 and on is 2, and neither flag is ever stored as 0.
  if (m->split_share) SPLIT_OVERRIDES[SPLIT_SHARE].store(static_cast<uint8_t>(1 + *m->split_share));
  if (m->split_layout) SPLIT_OVERRIDES[SPLIT_LAYOUT].store(static_cast<uint8_t>(1 + *m->split_layout));
}

}  // namespace

StopReason run(std::optional<FrameSink> sink, std::optional<link::PresentPacing> pacing,
               std::shared_ptr<link::PacingSlot> slot) {
  // Shared because the hooks below capture their own copies of the pointer: the state stays alive
  // for as long as a hook is installed, even after this function has returned.
  auto state = std::make_shared<HleState>();
  HleState& st = *state;

  // Dumps and shots.
  std::optional<std::string> dump_frames = env::text("KELO_DUMP_FRAMES");
  st.dump_spec = parse_dump_spec(dump_frames ? std::optional<std::string_view>(*dump_frames) : std::nullopt);
  st.shots_left = opts::env_u32("KELO_GFX_SHOTS", 0);
  st.fb_shots_left = opts::env_u32("KELO_FB_SHOTS", 0);
  // Framebuffer shots are left out on purpose of this test: asking for them alone does not bring
  // up the GPU.
  st.wants_renderer = st.dump_spec.kind != DumpSpec::Kind::Off || st.shots_left != 0;

  // Display options and the dump size.
  opts::WidescreenSetting ws = opts::widescreen();
  // Read in every run, renderer or not, so that a KELO_MSAA it does not understand is reported alike;
  // the renderer's options read it again (a warning is given once).
  opts::msaa();
  st.dump_height = opts::env_u32("KELO_DUMP_HEIGHT", 480);
  // Without widescreen the dump is 4:3, so the default height of 480 gives 640x480.
  st.dump_width = dump_width(st.dump_height, ws.is_on() ? ws.aspect : 4.0f / 3.0f);

  // The host renderer, only for dumps and graphics-task shots.
  if (st.wants_renderer && !env::present("KELO_NO_GPU")) {
    // The order matters: the context is stored in the state first, then gl_msaa_formats asks the
    // current context for its sample counts, and only then can the renderer be created with
    // options that fit them.
    if (kelo::Result<kelo_gfx::gl::Context> ctx = kelo_gfx::gl::Context::create_surfaceless()) {
      st.gl_context.emplace(std::move(*ctx));
      const kelo_gfx::renderer::RenderOptions ro = opts::render_options(gl_msaa_formats());
      if (auto r = kelo_gfx::renderer::Renderer::create(ro)) {
        st.renderer = std::move(*r);
        // The smaller of the fixed cap and the device's texture limit, since neither side of a
        // dump may exceed either one.
        const uint32_t side_limit = std::min(MAX_DUMP_SIDE, st.renderer->device().max_texture_size());
        if (DumpSize d = dump_size(st.dump_height, ws.is_on() ? ws.aspect : 4.0f / 3.0f, side_limit); d.lowered) {
          // Written before the state is updated, because the message quotes the requested size
          // next to the lowered one.
          write_stderr(
              fmt::format("[hle] KELO_DUMP_HEIGHT={} gives {}x{} dumps, above the largest side of {}; "
                          "dumping at {}x{}\n",
                          st.dump_height, st.dump_width, st.dump_height, side_limit, d.width, d.height));
          st.dump_width = d.width;
          st.dump_height = d.height;
        }
        st.renderer->set_resolution(st.dump_width, st.dump_height);
        write_stderr(fmt::format("[hle] GPU: {}, msaa {}×\n", st.gl_context->renderer(), ro.msaa));
      }
    }
  }
  // Also reached when KELO_NO_GPU skipped the setup or when the context or renderer could not be
  // created. The run goes on without a renderer.
  if (st.wants_renderer && !st.renderer) write_stderr("[hle] no GPU adapter: frame dumps disabled\n");

  // The display-list interpreter: the kit's wide-screen brackets, the draw-list dump when asked for and
  // the texture pack.
  st.interp.wide_bracketed = true;
  if (env::present("KELO_DUMP_DL")) st.interp.dump = std::string();
  kelo_gfx::capture::set_capture_list(kelo_gfx::capture::parse_capture_list(env::raw("KELO_CAPTURE_DL").value_or("")));
  install_texture_pack(st.interp);

  // Stopping at the milestone when asked for, and where finished frames go (the window or nowhere).
  st.stop_at_milestone = env::present("KELO_STOP_MILESTONE");
  st.sink = std::move(sink);

  // Clock and present pacing.
  const bool no_throttle = env::present("KELO_NO_THROTTLE");
  // An unthrottled run gets the deterministic clock unless KELO_WALL_CLOCK keeps the real one.
  // That variable changes only the clock: real_time below still follows KELO_NO_THROTTLE alone.
  if (no_throttle && !env::present("KELO_WALL_CLOCK")) os::time::set_deterministic();
  auto [mode, period] = link::present_rate(pacing);
  os::vi::set_present_rate(mode, period);
  st.present_mode = mode;

  // The graphics-task, framebuffer-copy, pixel-fill, retrace, present and pause hooks.
  hl::set_gfx_task_hook([state](const hl::RspTask& t) { gfx_task_hook(*state, t); });
  hl::set_fb_copy_hook([state](uint32_t dst, uint32_t src) { fb_copy_hook(*state, dst, src); });
  // The hook delivers 32-bit values; the count is made signed and only the low 16 bits of the
  // colour are kept.
  hl::set_fb_pixels_hook([state](uint32_t fb, const uint32_t* idx, uint32_t count, uint32_t colour) {
    fb_pixels_hook(*state, fb, idx, static_cast<int32_t>(count), static_cast<uint16_t>(colour));
  });
  // The slot is dereferenced at each retrace, so the caller must not pass a null one. The captured
  // copy keeps it alive alongside the state.
  os::set_retrace_hook([slot, state](const os::ViTick& t) { retrace_hook(*slot, *state, t); });
  os::set_present_hook([state](const os::ViTick& t) { present_hook(*state, t); });
  os::set_pause_hook(&park_if_exiting);

  // Volume, resampler table, output, and the audio state with its task and buffer hooks.
  const settings::Settings& settings = *settings::SETTINGS;
  audio::VOLUME.store(audio::volume_thousandths(settings.volume), std::memory_order_relaxed);
  std::optional<std::span<const uint8_t>> rom = kelo_platform::pi::rom_image();
  // Without a ROM image the table is built from an empty span.
  kelo_audio::abi::ResampleTable table = audio::resampler_table(rom ? *rom : std::span<const uint8_t>());
  audio::start_run_audio(std::move(table), audio::open_run_output(settings.no_audio));

  // Option globals, regions and the boot thread.
  write_option_globals();
  // Regions and option globals are in place before the boot call below hands control to the game's
  // boot procedure.
  kelo_game::memmap::register_regions();
  os::boot(kelo_game::dylib::call_bootproc, nullptr);

  // The loop.
  std::optional<std::string> max = env::text("KELO_MAX_RETRACES");
  os::RunOptions run_options;
  run_options.max_retraces = retrace_limit_option(max ? std::optional<std::string_view>(*max) : std::nullopt);
  run_options.real_time = !no_throttle;
  // Blocks for the whole run; everything after it is end-of-run work. The hooks, audio and boot
  // thread must be set up by now.
  StopReason reason = os::run(run_options);
  // Tests the state's sink, because the parameter was moved from above. Notices are printed here
  // only when no sink was given.
  if (!st.sink) print_notices();

  // End-of-run audio report.
  audio::end_run_audio();

  // Profile line.
  if (env::present("KELO_PROFILE_RETRACES") && profile_enabled())
    write_stderr(profile_line(PROFILE_DL_NANOS.load(), PROFILE_DL_TASKS.load(), PROFILE_RENDER_NANOS.load(),
                              PROFILE_RENDER_CALLS.load()) +
                 "\n");

  // Stop report, in one write.
  write_stderr(fmt::format("stopped: {}\n{}\n", os::stop_reason_name(reason), os::state_report()));
  return reason;
}

}  // namespace zephlyn::hle
