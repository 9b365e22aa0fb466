/*
 * Passes rendered work from the game thread to the window and holds the game back when the window
 * falls behind. notify_frame waits for room, appends its commands and sends FrameReady; take moves
 * everything out but keeps it counted as in flight through a TakeHold. Releasing that hold lowers
 * the counts and wakes the waiting depositor.
 */
#include "zephlyn/link/mailbox.h"

#include "kelo_base/panic.h"
#include "kelo_sys/futex.h"
#include "zephlyn/link/exit.h"

#include <iterator>
#include <utility>

namespace zephlyn::link {

TakeHold& TakeHold::operator=(TakeHold&& other) noexcept {
  if (this != &other) {
    // The hold being replaced is let go first, otherwise its counts would stay in the mailbox and
    // block deposits.
    release();
    mailbox_ = std::exchange(other.mailbox_, nullptr);
    commands_ = other.commands_;
    presents_ = other.presents_;
  }
  return *this;
}

void TakeHold::release() {
  // Clearing the pointer makes a second release do nothing, so done() followed by the destructor
  // counts once. The pointer does not own the mailbox, which must outlive the hold.
  FrameMailbox* m = std::exchange(mailbox_, nullptr);
  if (!m) return;
  {
    std::lock_guard g(m->lock);
    m->taken_commands -= commands_;
    m->taken_presents -= presents_;
  }
  // Raised after the counts are lowered, so a depositor woken by the change finds the room already
  // there.
  m->drained.fetch_add(1);
  kelo_sys::wake_by_address_all(m->drained);
}

GameFrame FrameMailbox::take() {
  GameFrame frame;
  std::lock_guard g(lock);
  frame.commands = std::exchange(pending, {});
  frame.present = std::exchange(present, std::nullopt);
  frame.presents = std::exchange(presents, 0);
  taken_commands += frame.commands.size();
  taken_presents += frame.presents;
  // The old hold and the moved-from temporary are both empty, so their release() returns before
  // locking the mutex that is held here.
  frame.hold = TakeHold(*this, frame.commands.size(), frame.presents);
  return frame;
}

bool FrameMailbox::full(const std::unique_lock<std::mutex>& held) const {
  if (held.mutex() != &lock || !held.owns_lock()) kelo::panic("frame mailbox: full() without the mailbox's lock");
  // Pending and taken work are added together, so a take alone makes no room: 20 pending and 12
  // taken commands reach the limit of 32. The size of the new deposit is not considered, so one
  // deposit may go past the limit.
  return pending.size() + taken_commands >= MAILBOX_BACKLOG || presents + taken_presents >= MAILBOX_FRAMES_AHEAD;
}

void wait_for_drain(const std::atomic<uint32_t>& drained, uint32_t seen, std::chrono::milliseconds timeout) {
  kelo_sys::wait_on_address(drained, seen, static_cast<uint64_t>(std::chrono::nanoseconds(timeout).count()));
}

void notify_frame(const EventProxy& proxy, FrameMailbox& mailbox, std::vector<FbCommand> commands, bool present,
                  uint32_t framebuffer, const DrainWait& wait) {
  {
    std::unique_lock g(mailbox.lock);
    // Setting EXITING does not change drained, so it is the wait's timeout that brings a blocked
    // game thread back here to notice the exit.
    while (mailbox.full(g) && !EXITING.load()) {
      // Read under the lock: a take let go between the unlock and the wait changes the word, so the
      // wait returns at once.
      const uint32_t seen = mailbox.drained.load();
      g.unlock();
      wait(mailbox.drained, seen, MAILBOX_WAIT);
      g.lock();
    }
    if (mailbox.pending.empty()) {
      mailbox.pending = std::move(commands);
    } else {
      mailbox.pending.insert(mailbox.pending.end(), std::make_move_iterator(commands.begin()),
                             std::make_move_iterator(commands.end()));
    }
    if (present) {
      // A later present replaces the framebuffer, while the counter still records each one for the
      // frames-ahead limit.
      mailbox.present = framebuffer;
      ++mailbox.presents;
    }
  }
  (void)proxy.send(AppEvent::FrameReady{});
}

FrameSink frame_sink(EventProxy proxy, std::shared_ptr<FrameMailbox> mailbox, DrainWait wait) {
  return [proxy = std::move(proxy), mailbox = std::move(mailbox), wait = std::move(wait)](
             std::vector<FbCommand> commands, uint32_t presented, uint32_t framebuffer) {
    notify_frame(proxy, *mailbox, std::move(commands), presented != 0, framebuffer, wait);
  };
}

}  // namespace zephlyn::link
