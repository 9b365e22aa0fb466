// The frame mailbox between the game thread and the main thread.
//
// The game thread deposits renderer commands and present records and sends `AppEvent::FrameReady`;
// the main thread takes everything at once. The game runs ahead of the window by up to
// `MAILBOX_BACKLOG` pending commands; beyond that each deposit waits, in steps of `MAILBOX_WAIT`,
// until the window takes (or the program is exiting).
#pragma once

#include "zephlyn/hle/hle.h"
#include "zephlyn/link/events.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zephlyn::window {

inline constexpr size_t MAILBOX_BACKLOG = 32;
inline constexpr std::chrono::milliseconds MAILBOX_WAIT{50};

// What one take moves out of the mailbox.
struct GameFrame {
  std::vector<hle::FbCommand> commands;  // in deposit order
  std::optional<uint32_t> present;       // the latest presented framebuffer since the last take
  uint32_t presents = 0;                 // present records since the last take
};

struct FrameMailbox {
  std::mutex lock;  // guards the next three fields
  std::vector<hle::FbCommand> pending;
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
void notify_frame(const EventProxy& proxy, FrameMailbox& mailbox, std::vector<hle::FbCommand> commands, bool present,
                  uint32_t framebuffer, const DrainWait& wait = wait_for_drain);

// The windowed run's FrameSink: notify_frame owning the proxy and a share of the mailbox.
hle::FrameSink frame_sink(EventProxy proxy, std::shared_ptr<FrameMailbox> mailbox, DrainWait wait = wait_for_drain);

}  // namespace zephlyn::window
