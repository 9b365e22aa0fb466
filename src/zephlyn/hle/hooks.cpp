// The hook closures' bodies: graphics tasks, pixel fills, framebuffer copies, retraces and presents,
// and the per-retrace frame diagnostics.
#include "kelo_base/panic.h"
#include "kelo_game/dylib.h"
#include "kelo_gfx/capture.h"
#include "kelo_platform/vaddr.h"
#include "zephlyn/env.h"
#include "zephlyn/hle/hle.h"
#include "zephlyn/input/scripts.h"
#include "zephlyn/input/splitscreen.h"
#include "zephlyn/link/exit.h"

#include "kelo_platform/eeprom.h"
#include "kelo_sys/signals.h"
#include "zephlyn/hle/diag.h"
#include "zephlyn/settings/hud.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

namespace zephlyn::hle {

namespace os = kelo_platform::os;
namespace hl = kelo_platform::headless;
namespace vaddr = kelo_platform::vaddr;

namespace {

// Framebuffers are compared by masked address, so 0x80200000 and 0xA0200000 both become
// 0x00200000. Addresses used to read game memory keep their upper bits.
constexpr uint32_t PHYS_MASK = 0x1fffffff;
constexpr uint32_t FB_WIDTH = 320, FB_HEIGHT = 240;

using kelo_sys::signals::write_stderr;

// Both streams are flushed before exit_now, so what was printed does not depend on how the process
// ends.
[[noreturn]] void stop_at_milestone() {
  write_stderr("[hle] KELO_STOP_MILESTONE: stopping at the milestone\n");
  std::fflush(stderr);
  std::fflush(stdout);
  kelo::exit_now(0);
}

// The game's split-screen state against the input side's: the switch when they differ, and the hint
// that player 2's controller is missing while split-screen runs. The settings row writes
// kelo_split_req from the window thread.
void split_follow_up() {
  const kelo_game::dylib::GameModule* m = kelo_game::dylib::game_module();
  const bool on = m != nullptr && m->split != nullptr && *m->split != 0;
  // A missing module, a missing request field or a negative value means no switch is waiting. The
  // load is atomic because the window thread writes the same word.
  if (m == nullptr || m->split_req == nullptr || std::atomic_ref<int32_t>(*m->split_req).load() < 0)
    SPLIT_PENDING.store(0);
  // follow_split runs only when the two sides differ; on other retraces this costs one comparison.
  if (on != input::SPLITSCREEN_ACTIVE.load()) input::follow_split(on);
  if (on && m->split_hint != nullptr)
    std::atomic_ref<int32_t>(*m->split_hint).store(input::p2_controller_missing() ? 1 : 0);
}

uint64_t now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// A console address seen through the host's translation: the low 32 bits of a host pointer the OS
// passed on.
uint32_t console_address(uint64_t host) {
  // Zero stays zero, so callers can still read it as "no framebuffer".
  if (host == 0) return 0;
  return vaddr::to_vaddr(reinterpret_cast<const void*>(host));
}

// The framebuffer image in game memory widened to RGBA8.
std::vector<uint8_t> framebuffer_rgba(GameMemory& memory, uint32_t fb) {
  // 320 * 240 * 2 = 153600 bytes. A range that cannot be read comes back as zeros, which gives an
  // opaque black picture rather than a failure.
  std::vector<uint8_t> halves(FB_WIDTH * FB_HEIGHT * 2);
  memory.read_halves(fb, halves);
  std::vector<uint8_t> rgba(FB_WIDTH * FB_HEIGHT * 4);
  for (size_t i = 0; i < FB_WIDTH * FB_HEIGHT; ++i) {
    // read_halves gives high byte first.
    uint16_t v = static_cast<uint16_t>((halves[2 * i] << 8) | halves[2 * i + 1]);
    // Five bits each of red, green and blue, with the lowest bit dropped. Adding a quarter of the
    // value stretches 0..31 to the full 0..255: 0xF801 has r = 31, giving 31 * 8 + 7 = 255, with g
    // and b 0.
    uint32_t r = v >> 11, g = (v >> 6) & 31, b = (v >> 1) & 31;
    rgba[4 * i] = static_cast<uint8_t>(r * 8 + r / 4);
    rgba[4 * i + 1] = static_cast<uint8_t>(g * 8 + g / 4);
    rgba[4 * i + 2] = static_cast<uint8_t>(b * 8 + b / 4);
    rgba[4 * i + 3] = 255;
  }
  return rgba;
}

// Needs fb_shots_left above zero, since the unsigned count would wrap; vi_present checks that
// before both calls. The index rises before it is used, so the first file is fb_001.png.
void write_fb_shot(HleState& s, const std::vector<uint8_t>& rgba) {
  --s.fb_shots_left;
  ++s.fb_shot_index;
  write_png(fmt::format("tmp/fb_{:03}.png", s.fb_shot_index), rgba, FB_WIDTH, FB_HEIGHT);
}

// The HUD redraw of a dumped retrace: the framebuffer redrawn with the test offsets (the frame dump
// then shows them), the renderer's own offsets kept, and the HUD bounds of the redrawn image.
void redraw_with_hud_test(HleState& s, uint32_t fb, const std::string& text, uint64_t retrace) {
  // The renderer must exist; vi_present checks it before calling this and dump_frame.
  kelo_gfx::renderer::Renderer& r = *s.renderer;
  const kelo_gfx::renderer::HudOffsets saved = r.options.hud_offsets;
  r.options.hud_offsets = settings::parse_hud_offsets(text);
  r.redraw(fb);
  // Only the option is put back here. The redrawn pixels stay in the framebuffer until dump_frame
  // has read them and redraws it.
  r.options.hud_offsets = saved;
  if (const kelo_gfx::renderer::ColorImage* image = r.framebuffer(fb))
    write_stderr(hud_bounds_line(retrace, image->hud_bounds) + "\n");
}

// Writes a file whole; a failure is ignored, as for every raw and text dump.
void write_file(const std::string& path, const void* data, size_t size) {
  // No folder is made here. dump_frame calls this after write_png, which has already tried to
  // create the same tmp folder.
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

// The frame dump of a selected retrace: the framebuffer's image, and on request the RDRAM and the
// draw-list text with its pixel trace.
void dump_frame(HleState& s, uint32_t fb, bool hud_test, uint64_t retrace) {
  kelo_gfx::renderer::Renderer& r = *s.renderer;
  const bool timed = profile_enabled();
  const uint64_t t0 = timed ? now_ns() : 0;
  // Only this readback counts as render time; encoding the PNG and writing the text are left out
  // of the profile.
  std::optional<std::vector<uint8_t>> image = r.read_framebuffer(fb);
  if (timed) {
    PROFILE_RENDER_CALLS.fetch_add(1, std::memory_order_relaxed);
    PROFILE_RENDER_NANOS.fetch_add(now_ns() - t0, std::memory_order_relaxed);
  }
  if (!image) return;
  // The image keeps the test offsets; the framebuffer shows the game's own HUD again.
  if (hud_test) r.redraw(fb);
  auto [w, h] = r.size();
  write_png(fmt::format("tmp/frame_{:05}.png", retrace), *image, w, h);
  // 8u << 20 is 8 MiB, written from console address 0x80000000 just as it lies in host memory, so
  // its words are in the host's little-endian order.
  if (env::present("KELO_DUMP_RDRAM"))
    write_file(fmt::format("tmp/frame_{:05}.rdram", retrace), kelo_to_host(0x80000000u), 8u << 20);

  auto known = std::find_if(s.known_framebuffers.begin(), s.known_framebuffers.end(),
                            [fb](const DrawnFrame& f) { return f.framebuffer == fb; });
  // The text is empty when the interpreter's dump was off during the task, so then only the
  // picture is written. Both addresses compared above are already masked.
  if (known == s.known_framebuffers.end() || known->dl_text.empty() || !known->list) return;
  const kelo_gfx::DrawList& list = *known->list;
  std::string text = draw_lines(list);
  const std::optional<std::string> pixel = env::text("KELO_DUMP_PIXEL");
  const uint32_t dw = s.dump_width, dh = s.dump_height;
  // The trace renders its partial draw lists at the same width and height that traced_pixel was
  // given, so the pixel's coordinates fit those pictures.
  if (auto xy = traced_pixel(pixel ? std::optional<std::string_view>(*pixel) : std::nullopt, dw, dh)) {
    text += pixel_trace(list, xy->first, xy->second, dw,
                        [&](const kelo_gfx::DrawList& prefix) { return r.screenshot(prefix, dw, dh); });
  }
  text += '\n';
  text += known->dl_text;
  write_file(fmt::format("tmp/frame_{:05}_dl.txt", retrace), text.data(), text.size());
}

}  // namespace

std::string unimplemented_suffix(const std::set<uint8_t>& opcodes) {
  if (opcodes.empty()) return {};
  std::string out = ", unimplemented opcodes: {";
  bool first = true;
  for (uint8_t op : opcodes) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{:02X}", op);
  }
  out += "}";
  return out;
}

// Keeping entries unique lets hand_off remove a framebuffer by erasing a single entry. The order
// of the list carries no meaning.
void remember_framebuffer(HleState& s, uint32_t fb) {
  if (std::find(s.drawn_unpresented.begin(), s.drawn_unpresented.end(), fb) == s.drawn_unpresented.end())
    s.drawn_unpresented.push_back(fb);
}

void gfx_task_hook(HleState& state, const hl::RspTask& task) {
  Borrow s(state);
  s->task_count += 1;
  const uint32_t dl = console_address(task.data_ptr);

  const bool timed = profile_enabled();
  const uint64_t t0 = timed ? now_ns() : 0;
  // The list is shared, not copied: the renderer's command, the sink's pending command and
  // known_framebuffers all refer to this one object.
  auto list = std::make_shared<kelo_gfx::DrawList>(kelo_gfx::capture::interpret_task(s->interp, s->memory, dl));
  if (timed) {
    PROFILE_DL_TASKS.fetch_add(1, std::memory_order_relaxed);
    PROFILE_DL_NANOS.fetch_add(now_ns() - t0, std::memory_order_relaxed);
  }

  // A command takes 8 bytes, so a data_size of 800 counts as 100 commands. This is the size the
  // task states, not the number interpreted.
  const uint64_t commands = task.data_size / 8;
  const size_t draws = list->draws.size();
  const size_t tris = list->vertices.size() / 3;
  if (logs_task(s->task_count))
    write_stderr(
        fmt::format("[hle] gfx task #{}, {} commands, {} draws, {} tris\n", s->task_count, commands, draws, tris));

  const uint32_t target = console_address(task.framebuffer);
  if (!s->milestone_done) {
    s->milestone_done = true;
    write_stderr(fmt::format(
        "[milestone] first gfx task interpreted: dlist {:#x} ({} commands), {} draws, {} tris, {} textures, "
        "target fb {:#x}{}\n",
        dl, commands, draws, tris, list->textures.size(), target, unimplemented_suffix(s->interp.warned)));
    // Stopping here ends the process before this task's shot is taken or its frame is queued.
    if (s->stop_at_milestone) stop_at_milestone();
  }

  // The shot is rendered from this task's list at the dump size and does not wait for the
  // framebuffer to be presented.
  if (s->shots_left > 0 && s->renderer) {
    --s->shots_left;
    ++s->shot_index;
    std::vector<uint8_t> image = s->renderer->screenshot(*list, s->dump_width, s->dump_height);
    write_png(fmt::format("tmp/gfx_{:03}.png", s->shot_index), image, s->dump_width, s->dump_height);
  }

  const uint32_t fb = target & PHYS_MASK;
  SharedDrawList shared = std::move(list);
  if (s->renderer) {
    const uint64_t r0 = timed ? now_ns() : 0;
    s->renderer->apply(kelo_gfx::FbCommand{kelo_gfx::FbCommand::Frame{fb, shared}});
    if (timed) {
      PROFILE_RENDER_CALLS.fetch_add(1, std::memory_order_relaxed);
      PROFILE_RENDER_NANOS.fetch_add(now_ns() - r0, std::memory_order_relaxed);
    }
  }
  // Commands are queued only when there is a sink, because hand_off empties the queue only for a
  // sink; otherwise it would grow for the whole run.
  if (s->sink) s->pending.push_back(FbCommand{FbCommand::Kind::Frame, fb, 0, shared});
  remember_framebuffer(*s, fb);

  std::string text = s->interp.dump ? *s->interp.dump : std::string();
  // An older entry for the same framebuffer goes first, so each framebuffer keeps just its latest
  // task and the old list can be released.
  std::erase_if(s->known_framebuffers, [fb](const DrawnFrame& f) { return f.framebuffer == fb; });
  s->known_framebuffers.push_back(DrawnFrame{std::move(shared), fb, std::move(text)});
}

void fb_pixels_hook(HleState& state, uint32_t fb, const uint32_t* indices, int32_t count, uint16_t colour) {
  Borrow s(state);
  std::vector<uint8_t> bytes;
  // A negative count becomes zero; cast directly to size_t it would turn into a huge span length.
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  const uint32_t start = kelo_gfx::pixel_fill_list(bytes, fb, std::span<const uint32_t>(indices, n), colour);
  kelo_gfx::memory::ByteMemory memory(std::move(bytes));
  // The fill is built as a small display list in its own byte buffer and read by pixel_interp, so
  // the state of the interpreter used for game tasks is not touched.
  auto list = std::make_shared<kelo_gfx::DrawList>(kelo_gfx::interp::build_draw_list(s->pixel_interp, memory, start));
  for (kelo_gfx::Draw& d : list->draws) {
    d.kind = kelo_gfx::DrawKind::FullWidth;
    d.band_x = {10.0f, 310.0f};
    d.band_y = {8.0f, 222.0f};
  }
  fb &= PHYS_MASK;
  if (s->renderer) {
    const bool timed = profile_enabled();
    const uint64_t t0 = timed ? now_ns() : 0;
    // This must come before the list is moved into the pending command below.
    s->renderer->draw_over(fb, *list);
    if (timed) {
      PROFILE_RENDER_CALLS.fetch_add(1, std::memory_order_relaxed);
      PROFILE_RENDER_NANOS.fetch_add(now_ns() - t0, std::memory_order_relaxed);
    }
  }
  if (s->sink) s->pending.push_back(FbCommand{FbCommand::Kind::Pixels, fb, 0, std::move(list)});
  remember_framebuffer(*s, fb);
}

void fb_copy_hook(HleState& state, uint32_t destination, uint32_t source) {
  Borrow s(state);
  destination &= PHYS_MASK;
  source &= PHYS_MASK;
  if (s->renderer) s->renderer->copy_framebuffer(destination, source);
  if (s->sink) s->pending.push_back(FbCommand{FbCommand::Kind::Copy, destination, source, nullptr});
  // The destination now counts as freshly drawn, so showing it is a new present even though no
  // graphics task drew into it.
  remember_framebuffer(*s, destination);
}

void hand_off(HleState& s, const os::ViTick& tick) {
  // A blank tick leaves the pending commands queued; they go out with a later hand-off.
  if (tick.framebuffer == 0 || tick.black) return;
  const uint32_t fb = console_address(tick.framebuffer) & PHYS_MASK;
  uint32_t presented = 0;
  auto it = std::find(s.drawn_unpresented.begin(), s.drawn_unpresented.end(), fb);
  if (it != s.drawn_unpresented.end()) {
    *it = s.drawn_unpresented.back();
    // The last entry has taken the removed one's place: with [A, B, C] and A shown, [C, B]
    // remains.
    s.drawn_unpresented.pop_back();
    s.last_present = fb;
    presented = 1;
  }
  // Pending commands go out even when the shown framebuffer is not newly drawn, with presented 0.
  // Nothing is sent when the same picture stays up and nothing is queued.
  if (s.sink && (presented == 1 || !s.pending.empty())) {
    std::vector<FbCommand> commands = std::move(s.pending);
    s.pending.clear();
    (*s.sink)(std::move(commands), presented, fb);
  }
}

void present_hook(HleState& state, const os::ViTick& tick) {
  // Checked before the borrow is taken: parking never returns, so a borrow held here would never
  // be released.
  if (link::EXITING.load()) park_forever();
  Borrow s(state);
  hand_off(*s, tick);
}

void retrace_hook(link::PacingSlot& slot, HleState& state, const os::ViTick& tick) {
  if (link::EXITING.load()) park_forever();
  // Scripted and recorded input, before the game reads the controller again.
  input::on_retrace(tick.number);
  split_follow_up();
  // The outer optional tells whether a new setting has arrived; the inner one is that setting and
  // may itself be no pacing.
  if (std::optional<std::optional<link::PresentPacing>> next = slot.take()) {
    auto [mode, period] = link::present_rate(*next);
    kelo_platform::os::vi::set_present_rate(mode, period);
    state.present_mode = mode;
    write_stderr(fmt::format("[window] monitor rate → {}\n", link::debug_text(*next)));
  }
  Borrow s(state);
  if (!s->sink) print_notices();
  // Frames go at retraces unless present ticks run: a pacing is set and the game listens for them.
  // A game that never registers for present ticks still shows its frames.
  if (s->present_mode == -1 || kelo_present_active() == 0) hand_off(*s, tick);
  // Runs after the hand-off so that last_present already includes a frame handed over on this
  // retrace.
  vi_present(*s, tick);
}

void print_notices() {
  for (const std::string& text : kelo_platform::headless::take_notices())
    write_stderr(fmt::format("[notice] {}\n", text));
}

void vi_present(HleState& s, const os::ViTick& tick) {
  if (tick.framebuffer == 0) return;
  // Left unmasked, because framebuffer_rgba reads game memory through this console address.
  const uint32_t fb = console_address(tick.framebuffer);
  if (!s.vi_logged) {
    s.vi_logged = true;
    write_stderr(fmt::format("[hle] first VI present: retrace {} latches fb {:#x} (black={})\n", tick.number, fb,
                             tick.black ? "true" : "false"));
  }
  if (tick.black) return;

  const std::optional<std::string> hud_test = env::text("KELO_DUMP_HUD_REDRAW");
  // The dump shows last_present, the newest drawn framebuffer that was handed off, which need not
  // be the one this tick shows.
  if (s.renderer && s.last_present && s.dump_spec.selects(tick.number)) {
    if (hud_test) redraw_with_hud_test(s, *s.last_present, *hud_test, tick.number);
    dump_frame(s, *s.last_present, hud_test.has_value(), tick.number);
  }

  // Reading and widening 76800 pixels is skipped once the milestone is done and no shots are left.
  if (!s.fb_milestone_done || s.fb_shots_left > 0) {
    std::vector<uint8_t> rgba = framebuffer_rgba(s.memory, fb);
    if (!s.fb_milestone_done) {
      s.fb_milestone_done = true;
      write_stderr(
          fmt::format("[milestone] first framebuffer present at retrace {}: fb {:#x} is not black\n", tick.number, fb));
      // Kept for comparison, so later shots are written only when the picture changes and a still
      // screen does not use them up.
      s.fb_shot_buffer = rgba;
      if (s.fb_shots_left > 0) write_fb_shot(s, rgba);
      // Comes after the shot, which write_png finishes before returning, so a requested first
      // picture is written before the process ends.
      if (s.stop_at_milestone) stop_at_milestone();
    } else if (s.fb_shot_buffer != rgba) {
      // Written before the move below empties rgba. A shot is surely left here, since the
      // milestone is already done and the outer test passed.
      write_fb_shot(s, rgba);
      s.fb_shot_buffer = std::move(rgba);
    }
  }
}

}  // namespace zephlyn::hle
