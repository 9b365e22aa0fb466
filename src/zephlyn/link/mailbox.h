// The frame mailbox between the game thread and the main thread, and what travels through it.
//
// The game thread deposits renderer commands and present records and sends `AppEvent::FrameReady`;
// the main thread takes everything at once. The game runs ahead of the window by up to
// `MAILBOX_BACKLOG` pending commands; beyond that each deposit waits, in steps of `MAILBOX_WAIT`,
// until the window takes (or the program is exiting).
#pragma once

#include "zephlyn/link/events.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

inline constexpr size_t MAILBOX_BACKLOG = 32;
inline constexpr std::chrono::milliseconds MAILBOX_WAIT{50};

// What one take moves out of the mailbox.
struct GameFrame {
  std::vector<FbCommand> commands;  // in deposit order
  std::optional<uint32_t> present;  // the latest presented framebuffer since the last take
  uint32_t presents = 0;            // present records since the last take
};

struct FrameMailbox {
  std::mutex lock;  // guards the next three fields
  std::vector<FbCommand> pending;
  std::optional<uint32_t> present;
  uint32_t presents = 0;
  // Incremented after every take; a depositor that waits for room waits on this word.
  std::atomic<uint32_t> drained{0};

  static std::shared_ptr<FrameMailbox> make() { return std::make_shared<FrameMailbox>(); }

  // The main thread's side: moves everything out, resets the present record, then counts the take
  // and wakes every waiting depositor (also when nothing was pending).
  GameFrame take();
};

// Waits until drained no longer holds seen, for at most timeout.
using DrainWait =
    std::function<void(const std::atomic<uint32_t>& drained, uint32_t seen, std::chrono::milliseconds timeout)>;
// The real wait: a futex wait on the counter.
void wait_for_drain(const std::atomic<uint32_t>& drained, uint32_t seen, std::chrono::milliseconds timeout);

// The frame sink's body, on the game thread: waits while MAILBOX_BACKLOG or more commands are pending
// (unless EXITING is set), appends the commands and, when present, the present record, then sends
// FrameReady (a failed send is dropped).
void notify_frame(const EventProxy& proxy, FrameMailbox& mailbox, std::vector<FbCommand> commands, bool present,
                  uint32_t framebuffer, const DrainWait& wait = wait_for_drain);

// The windowed run's FrameSink: notify_frame owning the proxy and a share of the mailbox.
FrameSink frame_sink(EventProxy proxy, std::shared_ptr<FrameMailbox> mailbox, DrainWait wait = wait_for_drain);

}  // namespace zephlyn::link
