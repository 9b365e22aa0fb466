// The frame mailbox between the game thread and the main thread, and what travels through it.
//
// The game thread deposits renderer commands and present records and sends `AppEvent::FrameReady`;
// the main thread takes everything at once and applies it. A deposit stays in flight until the window
// is done with it (has applied it, or dropped it without a window), and a new deposit waits, in steps
// of `MAILBOX_WAIT`, while `MAILBOX_FRAMES_AHEAD` presented frames or `MAILBOX_BACKLOG` commands are
// in flight (unless the program is exiting). So the game runs at most one frame ahead of what the
// window has applied: a renderer slower than the game slows the game down, as a frame that overruns
// does on the console, instead of leaving the picture and the input further and further behind.
#pragma once

#include "zephlyn/link/events.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kelo_gfx {
struct DrawList;
}

namespace zephlyn::link {

// A finished draw list: immutable and shared, so the window draws it while the game goes on.
using SharedDrawList = std::shared_ptr<const kelo_gfx::DrawList>;

// A framebuffer operation for a renderer, addresses masked with 0x1fffffff.
struct FbCommand {
  enum class Kind { Frame, Pixels, Copy };
  Kind kind = Kind::Frame;
  uint32_t framebuffer = 0;  // the target (Frame, Pixels) or the destination (Copy)
  uint32_t source = 0;       // Copy only
  SharedDrawList list;       // Frame and Pixels
};

// Takes the queued commands, the presented flag (0 or 1) and the presented framebuffer.
using FrameSink = std::function<void(std::vector<FbCommand>, uint32_t presented, uint32_t framebuffer)>;

inline constexpr size_t MAILBOX_BACKLOG = 32;        // commands in flight
inline constexpr uint32_t MAILBOX_FRAMES_AHEAD = 1;  // presented frames in flight
inline constexpr std::chrono::milliseconds MAILBOX_WAIT{50};

struct FrameMailbox;

// What a take moved out stays in flight until its hold is let go; letting go counts the take as
// drained and wakes every waiting depositor. Destroying the hold lets go too, so a take is never
// left in flight for good.
class TakeHold {
 public:
  TakeHold() = default;
  TakeHold(FrameMailbox& mailbox, size_t commands, uint32_t presents)
      : mailbox_(&mailbox), commands_(commands), presents_(presents) {}
  TakeHold(TakeHold&& other) noexcept { *this = std::move(other); }
  TakeHold& operator=(TakeHold&& other) noexcept;
  TakeHold(const TakeHold&) = delete;
  TakeHold& operator=(const TakeHold&) = delete;
  ~TakeHold() { release(); }
  void release();

 private:
  FrameMailbox* mailbox_ = nullptr;
  size_t commands_ = 0;
  uint32_t presents_ = 0;
};

// What one take moves out of the mailbox.
struct GameFrame {
  std::vector<FbCommand> commands;  // in deposit order
  std::optional<uint32_t> present;  // the latest presented framebuffer since the last take
  uint32_t presents = 0;            // present records since the last take
  TakeHold hold;                    // let go once the commands are applied (or dropped)

  // The window is done with this frame: the game may deposit again.
  void done() { hold.release(); }
};

struct FrameMailbox {
  std::mutex lock;  // guards the next five fields
  std::vector<FbCommand> pending;
  std::optional<uint32_t> present;
  uint32_t presents = 0;
  // Taken and not yet done with.
  size_t taken_commands = 0;
  uint32_t taken_presents = 0;
  // Incremented each time the window is done with a take; a depositor that waits for room waits on
  // this word.
  std::atomic<uint32_t> drained{0};

  static std::shared_ptr<FrameMailbox> make() { return std::make_shared<FrameMailbox>(); }

  // The main thread's side: moves everything out and resets the present record. What it took stays
  // in flight until the frame's hold is let go (`GameFrame::done`, or the frame's end), also when
  // nothing was pending.
  GameFrame take();
  // Whether a deposit must wait for the window; `held` is the caller's hold of `lock`.
  bool full(const std::unique_lock<std::mutex>& held) const;
};

// Waits until drained no longer holds seen, for at most timeout.
using DrainWait =
    std::function<void(const std::atomic<uint32_t>& drained, uint32_t seen, std::chrono::milliseconds timeout)>;
// The real wait: a futex wait on the counter.
void wait_for_drain(const std::atomic<uint32_t>& drained, uint32_t seen, std::chrono::milliseconds timeout);

// The frame sink's body, on the game thread: waits while the mailbox is full (unless EXITING is set),
// appends the commands and, when present, the present record, then sends FrameReady (a failed send
// is dropped).
void notify_frame(const EventProxy& proxy, FrameMailbox& mailbox, std::vector<FbCommand> commands, bool present,
                  uint32_t framebuffer, const DrainWait& wait = wait_for_drain);

// The windowed run's FrameSink: notify_frame owning the proxy and a share of the mailbox.
FrameSink frame_sink(EventProxy proxy, std::shared_ptr<FrameMailbox> mailbox, DrainWait wait = wait_for_drain);

}  // namespace zephlyn::link
