// The game host: the one run of the game on the console OS, the hook closures through which the OS
// hands over graphics tasks, framebuffer copies, pixel fills, retraces and present ticks, the frame
// dumps and shots, and the game thread's parking at exit.
//
// Everything here runs on the one thread that owns the console OS (the main thread in headless runs,
// "kelo-game" in windowed ones). Only the frame sink, the pacing slot and the exit flags (zephlyn/link/)
// reach other threads.
#pragma once

#include "kelo_gfx/gl/context.h"
#include "kelo_gfx/interp.h"
#include "kelo_gfx/renderer/renderer.h"
#include "kelo_platform/headless.h"
#include "kelo_platform/os/os.h"
#include "zephlyn/hle/memory.h"
#include "zephlyn/link/mailbox.h"
#include "zephlyn/link/pacing.h"
#include "zephlyn/opts.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zephlyn::hle {

// ---- what the hooks hand on -----------------------------------------------------------------------

// The frame hand-off's types (zephlyn/link/mailbox.h).
using link::FbCommand;
using link::FrameSink;
using link::SharedDrawList;

// ---- options ------------------------------------------------------------------------------------

struct DumpSpec {
  enum class Kind { Off, Every, List };
  Kind kind = Kind::Off;
  uint64_t every = 0;          // Every: N >= 1
  std::vector<uint64_t> list;  // List: exactly these retraces
  bool selects(uint64_t retrace) const;
  bool operator==(const DumpSpec&) const = default;
};
// KELO_DUMP_FRAMES's text: one number without a comma = every Nth retrace (0: off); anything else
// with numbers = those retraces.
DumpSpec parse_dump_spec(std::optional<std::string_view> text);
// KELO_MAX_RETRACES's text: an optional "+" and decimal digits that fit 64 bits; anything else none.
std::optional<uint64_t> parse_retrace_limit(std::optional<std::string_view> text);
// The run's retrace limit from KELO_MAX_RETRACES's text: parse_retrace_limit, and a value that is set
// but not a number prints the option warning (the run then has no limit).
std::optional<uint64_t> retrace_limit_option(std::optional<std::string_view> text);
// Width of dumps for a height: 2 * round(height * aspect * 0.5), saturating.
uint32_t dump_width(uint32_t height, float aspect);

// The largest side of a frame dump: far above any screen, and within what GPUs (llvmpipe included)
// can render into; a larger KELO_DUMP_HEIGHT is lowered to fit.
inline constexpr uint32_t MAX_DUMP_SIDE = 8192;
struct DumpSize {
  uint32_t width = 0, height = 0;
  bool lowered = false;  // the height asked for did not fit
};
// The dump size for the height asked for: lowered until both sides are at most side_limit.
DumpSize dump_size(uint32_t height, float aspect, uint32_t side_limit);

// Once-cached: KELO_PROFILE_RETRACES present at the first query.
using kelo_platform::os::profile_enabled;
inline std::atomic<uint64_t> PROFILE_DL_NANOS{0}, PROFILE_DL_TASKS{0};
inline std::atomic<uint64_t> PROFILE_RENDER_NANOS{0}, PROFILE_RENDER_CALLS{0};
// "[profile] DL interpretation {}; GPU dump render {}".
std::string profile_line(uint64_t dl_nanos, uint64_t dl_tasks, uint64_t render_nanos, uint64_t render_calls);

// The present pacing of a headless run for the fps setting.
std::optional<link::PresentPacing> headless_pacing(const opts::FpsSetting& fps);

// ---- the run's state ----------------------------------------------------------------------------

// The last graphics task drawn into one framebuffer.
struct DrawnFrame {
  SharedDrawList list;
  uint32_t framebuffer = 0;
  std::string dl_text;
};

struct HleState {
  kelo_gfx::interp::Interp interp;
  kelo_gfx::interp::Interp pixel_interp;
  std::vector<FbCommand> pending;
  std::vector<uint32_t> drawn_unpresented;
  std::vector<DrawnFrame> known_framebuffers;
  std::vector<uint8_t> fb_shot_buffer;
  DumpSpec dump_spec;
  std::optional<uint32_t> last_present;
  uint32_t dump_width = 0, dump_height = 0;
  std::optional<FrameSink> sink;
  uint64_t task_count = 0;
  uint32_t shots_left = 0, fb_shots_left = 0;
  uint32_t shot_index = 0, fb_shot_index = 0;
  bool milestone_done = false;
  bool vi_logged = false;
  bool fb_milestone_done = false;
  bool stop_at_milestone = false;
  bool wants_renderer = false;  // dumps or graphics-task shots were asked for
  int64_t present_mode = -1;    // the console OS's present mode as last set by the host
  GameMemory memory;
  // The host's own renderer for dumps and shots, on its surfaceless context.
  std::optional<kelo_gfx::gl::Context> gl_context;
  std::unique_ptr<kelo_gfx::renderer::Renderer> renderer;
  // The borrow check of the hooks: a hook that finds the state in use is an internal fault.
  bool borrowed = false;
};

// A mutable borrow of the state for the length of one hook call.
class Borrow {
 public:
  explicit Borrow(HleState& s);
  ~Borrow() { s_.borrowed = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  HleState* operator->() { return &s_; }
  HleState& operator*() { return s_; }

 private:
  HleState& s_;
};

// A run without a window (no frame sink) has no toasts: the user notices pending for the window go to
// stderr instead, one "[notice] {}" line each.
void print_notices();

// ---- the hooks ----------------------------------------------------------------------------------

void gfx_task_hook(HleState& state, const kelo_platform::headless::RspTask& task);
void fb_pixels_hook(HleState& state, uint32_t fb, const uint32_t* indices, int32_t count, uint16_t colour);
void fb_copy_hook(HleState& state, uint32_t destination, uint32_t source);
void retrace_hook(link::PacingSlot& slot, HleState& state, const kelo_platform::os::ViTick& tick);
void present_hook(HleState& state, const kelo_platform::os::ViTick& tick);
// Appends fb to drawn_unpresented unless it is there.
void remember_framebuffer(HleState& state, uint32_t fb);
// The frame hand-off of a present (or of a retrace when present ticks are off).
void hand_off(HleState& state, const kelo_platform::os::ViTick& tick);
// The per-retrace frame diagnostics: the first VI line, frame dumps and framebuffer shots.
void vi_present(HleState& state, const kelo_platform::os::ViTick& tick);

// "[hle] gfx task #{}, ..." is printed for these task numbers.
constexpr bool logs_task(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }
// ", unimplemented opcodes: {0A, E4}" or empty.
std::string unimplemented_suffix(const std::set<uint8_t>& opcodes);

// ---- exit ---------------------------------------------------------------------------------------

// Sets GAME_PARKED and waits forever.
[[noreturn]] void park_forever();
// The pause hook: returns at once unless the program is exiting; then parks.
void park_if_exiting();

// ---- the run ------------------------------------------------------------------------------------

using StopReason = kelo_platform::os::StopReason;

// Plays the game until the retrace limit or a deadlock. The game module must be loaded.
StopReason run(std::optional<FrameSink> sink, std::optional<link::PresentPacing> pacing,
               std::shared_ptr<link::PacingSlot> slot);

// ---- PNG ----------------------------------------------------------------------------------------

// Writes RGBA8 pixels (rows from the top) as a PNG, creating missing folders; reports
// "[hle] wrote {}" on stdout, or "[hle] could not write {}: {}" or "[hle] PNG {}: {}" on stderr.
void write_png(const std::string& path, std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
// The same on the PNG writer's thread, which writes the pictures one at a time in the order given, so
// that the caller does not wait for the encoding. The thread starts with the first write.
void write_png_later(std::string path, std::vector<uint8_t> rgba, uint32_t width, uint32_t height);
// Waits until every picture given to write_png_later so far is written, at most `limit`; false when
// some are still waiting.
bool wait_for_png_writes(std::chrono::milliseconds limit);
// Reads the window's surface texture back (waiting for the GPU) and writes it as a PNG at path; with
// `later`, the writing is write_png_later's.
void window_shot(kelo_gfx::gl::Device& device, const kelo_gfx::gl::Texture& texture, const std::string& path,
                 bool later = false);

}  // namespace zephlyn::hle
