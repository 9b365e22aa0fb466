#include "zephlyn/link/mailbox.h"
#include "kelo_sys/futex.h"
#include "support/wait.h"
#include "zephlyn/link/events.h"
#include "zephlyn/link/exit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace zephlyn::link;
using zephlyn::link::FbCommand;
using zephlyn::link::FrameSink;

// The exit flags are process-wide and set for good by an exit. Some cases set them, so every case
// runs in this fixture, which clears them around it: cases sharing a process start alike (an
// EXITING left set would let a full mailbox take a deposit without waiting).
class ExitFlags : public testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    EXITING.store(false);
    GAME_PARKED.store(false);
  }
};
using Mailbox = ExitFlags;
using Events = ExitFlags;
using Exit = ExitFlags;

std::vector<FbCommand> frames(std::initializer_list<uint32_t> fbs) {
  std::vector<FbCommand> out;
  for (uint32_t fb : fbs) out.push_back({FbCommand::Kind::Frame, fb, 0, nullptr});
  return out;
}
std::vector<uint32_t> targets(const std::vector<FbCommand>& cs) {
  std::vector<uint32_t> out;
  for (const FbCommand& c : cs) out.push_back(c.framebuffer);
  return out;
}

// A wait for a deposit that must go in at once: a wait is a failure, and the deposit is let go in
// (as at the exit) so that the case goes on and fails instead of waiting for ever.
DrainWait must_not_wait(const char* why) {
  return [why](const std::atomic<uint32_t>&, uint32_t, std::chrono::milliseconds) {
    ADD_FAILURE() << "a deposit waited: " << why;
    EXITING.store(true);
  };
}

TEST_F(Mailbox, DepositsAndTakes) {
  auto queue = EventQueue::make();
  auto mailbox = FrameMailbox::make();
  FrameSink sink = frame_sink(queue->proxy(), mailbox, must_not_wait("the window is done with everything it took"));

  sink(frames({1, 2}), 0, 0x999);  // no present: the record stays empty
  sink(frames({3}), 1, 0x100);
  EXPECT_EQ(queue->drain().size(), 2u);  // one FrameReady per deposit

  GameFrame f = mailbox->take();
  EXPECT_EQ(targets(f.commands), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(f.present, 0x100u);
  EXPECT_EQ(f.presents, 1u);
  EXPECT_EQ(mailbox->drained.load(), 0u) << "a take counts once the window is done with it";
  f.done();
  f.done();
  EXPECT_EQ(mailbox->drained.load(), 1u);

  sink(frames({4}), 0, 0x100);
  {
    GameFrame g = mailbox->take();
    EXPECT_EQ(targets(g.commands), (std::vector<uint32_t>{4}));
    EXPECT_EQ(g.present, std::nullopt);
    EXPECT_EQ(g.presents, 0u);
    GameFrame moved = std::move(g);
  }  // dropped unapplied: let go once, by the frame it was moved to
  EXPECT_EQ(mailbox->drained.load(), 2u);
  f = mailbox->take();  // nothing pending: still counted, so a waiting depositor is released
  EXPECT_TRUE(f.commands.empty());
  f = GameFrame{};
  EXPECT_EQ(mailbox->drained.load(), 3u);
}

// A wait that records what it was asked and lets the test act in the window's place. The cases end
// the wait within a few calls; a deposit still waiting after LIMIT of them is a failure, and is let
// go in (as at the exit) so that the case ends.
struct ScriptedWait {
  static constexpr size_t LIMIT = 100;
  std::vector<uint32_t> seen;
  std::vector<std::chrono::milliseconds> timeouts;
  std::function<void(size_t call)> act;
  DrainWait fn() {
    return [this](const std::atomic<uint32_t>&, uint32_t s, std::chrono::milliseconds t) {
      seen.push_back(s);
      timeouts.push_back(t);
      if (seen.size() >= LIMIT) {
        ADD_FAILURE() << "the deposit still waited after " << LIMIT << " waits";
        EXITING.store(true);
        return;
      }
      act(seen.size());
    };
  }
};

// What is in flight, deposited and not yet taken or taken and not yet done with, holds the next
// deposit back: a presented frame, or MAILBOX_BACKLOG commands.
TEST_F(Mailbox, ADepositWaitsWhileAPresentedFrameOrAFullBacklogIsInFlight) {
  struct Case {
    const char* what;
    size_t taken_commands;
    bool taken_present;
    bool done;  // the window is done with what it took
    size_t pending_commands;
    bool pending_present;
    bool waits;
  } cases[] = {
      {"nothing in flight", 0, false, false, 0, false, false},
      {"31 commands pending", 0, false, false, 31, false, false},
      {"32 commands pending", 0, false, false, 32, false, true},
      {"20 commands being applied, 12 pending", 20, false, false, 12, false, true},
      {"20 commands applied, 12 pending", 20, false, true, 12, false, false},
      {"a presented frame pending", 0, false, false, 1, true, true},
      {"a presented frame being applied", 1, true, false, 0, false, true},
      {"a presented frame applied", 1, true, true, 0, false, false},
  };
  for (const Case& c : cases) {
    EXITING.store(false);
    auto queue = EventQueue::make();
    FrameMailbox mailbox;
    mailbox.pending = std::vector<FbCommand>(c.taken_commands);
    if (c.taken_present) mailbox.presents = 1;
    GameFrame taken = mailbox.take();
    if (c.done) taken.done();
    mailbox.pending = std::vector<FbCommand>(c.pending_commands);
    if (c.pending_present) mailbox.presents = 1;
    ScriptedWait w;
    w.act = [&](size_t) { EXITING.store(true); };  // ends the wait: the deposit goes in
    notify_frame(queue->proxy(), mailbox, frames({7}), false, 0, w.fn());
    EXPECT_EQ(!w.seen.empty(), c.waits) << c.what;
    EXPECT_EQ(mailbox.pending.size(), c.pending_commands + 1) << c.what;
  }
}

TEST_F(Mailbox, AFullMailboxWaitsInStepsUntilTheWindowIsDoneWithItsTake) {
  auto queue = EventQueue::make();
  FrameMailbox mailbox;
  mailbox.pending = std::vector<FbCommand>(1);
  mailbox.present = 0x200;
  mailbox.presents = 1;
  mailbox.drained = 7;
  GameFrame taken;
  ScriptedWait w;
  w.act = [&](size_t call) {
    if (mailbox.lock.try_lock()) mailbox.lock.unlock();
    else ADD_FAILURE() << "the mailbox stays locked while the depositor waits";
    if (call == 1) taken = mailbox.take();  // taken, but still being applied: the wait goes on
    if (call == 3) taken.done();
  };
  notify_frame(queue->proxy(), mailbox, frames({5}), true, 0x300, w.fn());
  EXPECT_EQ(w.seen, (std::vector<uint32_t>{7, 7, 7}));
  for (auto t : w.timeouts) EXPECT_EQ(t, std::chrono::milliseconds(50));
  EXPECT_EQ(mailbox.drained.load(), 8u);
  EXPECT_EQ(targets(mailbox.pending), (std::vector<uint32_t>{5}));
  EXPECT_EQ(mailbox.present, 0x300u);
  EXPECT_EQ(queue->drain().size(), 1u);
}

TEST_F(Mailbox, ExitingEndsTheWaitAndDepositsWhateverTheBacklog) {
  auto queue = EventQueue::make();
  FrameMailbox mailbox;
  mailbox.pending = std::vector<FbCommand>(40);
  ScriptedWait w;
  w.act = [&](size_t call) {
    if (call == 2) EXITING.store(true);
  };
  notify_frame(queue->proxy(), mailbox, frames({9}), true, 0x400, w.fn());
  EXPECT_EQ(w.seen.size(), 2u);
  EXPECT_EQ(mailbox.pending.size(), 41u);
  EXPECT_EQ(mailbox.pending.back().framebuffer, 9u);
  EXPECT_EQ(mailbox.presents, 1u);
  ASSERT_EQ(queue->drain().size(), 1u);
  // Once exiting, a full mailbox never holds a deposit back.
  notify_frame(queue->proxy(), mailbox, frames({10}), false, 0, w.fn());
  EXPECT_EQ(w.seen.size(), 2u);
  EXPECT_FALSE(GAME_PARKED.load()) << "the sink never parks";
}

TEST_F(Mailbox, TheWindowBeingDoneWithItsTakeWakesTheRealWait) {
  FrameMailbox mailbox;
  mailbox.pending = std::vector<FbCommand>(1);
  mailbox.presents = 1;
  std::atomic<pid_t> producer_tid{0};
  // The whole exchange has this long. The producer's real wait lasts until then unless the wake-up
  // reaches it; at the end the deposit is let go in (as at the exit), so a deposit that is held back
  // for good fails the case instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::atomic<bool> gave_up{false};
  std::thread producer([&] {
    producer_tid = gettid();
    notify_frame(EventProxy(), mailbox, frames({1}), false, 0,
                 [&](const std::atomic<uint32_t>& d, uint32_t seen, std::chrono::milliseconds) {
                   const auto left = deadline - std::chrono::steady_clock::now();
                   if (left <= std::chrono::nanoseconds(0)) {
                     gave_up = true;
                     EXITING.store(true);
                     return;
                   }
                   kelo_sys::wait_on_address(d, seen, static_cast<uint64_t>(std::chrono::nanoseconds(left).count()));
                 });
  });
  // The take once the producer waits on the count of finished takes (a wake-up before that would only
  // make the wait return at once), and the wake-up timed from the window's end with it.
  const bool waited = kelo_test::wait_until(
      [&] { return producer_tid != 0 && kelo_test::in_futex_wait(producer_tid, &mailbox.drained); },
      std::chrono::seconds(5));
  EXPECT_TRUE(waited) << "the producer never waited on the count of finished takes";
  GameFrame taken = mailbox.take();
  const auto t0 = std::chrono::steady_clock::now();
  taken.done();
  producer.join();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(gave_up) << "the deposit was still held back 10 s after the start, although the window was done "
                           "with its take";
  if (waited && !gave_up) {
    EXPECT_LT(took, std::chrono::seconds(3)) << "the window's end with its take did not wake the waiting deposit";
  }
  EXPECT_EQ(targets(mailbox.pending), (std::vector<uint32_t>{1}));
}

TEST_F(Events, SendsInOrderAndDropsOnceTheLoopIsGone) {
  int wakes = 0;
  auto queue = EventQueue::make([&] { ++wakes; });
  EventProxy proxy = queue->proxy();
  EventProxy clone = proxy.clone();
  EXPECT_EQ(proxy.send(AppEvent::FrameReady{}), std::nullopt);
  EXPECT_EQ(clone.send(AppEvent::GameStopped{"report", 1}), std::nullopt);
  EXPECT_EQ(proxy.send(AppEvent::Toast{"hello"}), std::nullopt);
  notify_setup(clone);
  EXPECT_EQ(wakes, 4);
  std::vector<AppEvent> got = queue->wait_and_drain(std::chrono::milliseconds(0));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].is<AppEvent::FrameReady>());
  EXPECT_EQ(got[1], AppEvent(AppEvent::GameStopped{"report", 1}));
  EXPECT_EQ(got[2].get<AppEvent::Toast>()->text, "hello");
  EXPECT_TRUE(got[3].is<AppEvent::SetupUpdate>());

  queue->close();
  std::optional<AppEvent> back = clone.send(AppEvent::GameStopped{"late", 1});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get<AppEvent::GameStopped>()->report, "late");
  notify_setup(clone);
  EXPECT_TRUE(queue->drain().empty());
  EXPECT_EQ(wakes, 4);

  queue.reset();  // the loop destroyed
  EXPECT_TRUE(proxy.send(AppEvent::FrameReady{}).has_value());
  EXPECT_TRUE(EventProxy().send(AppEvent::FrameReady{}).has_value());
}

TEST_F(Events, ADepositAfterTheLoopIsGoneIsKeptAndSilent) {
  auto mailbox = FrameMailbox::make();
  FrameSink sink;
  {
    auto queue = EventQueue::make();
    sink = frame_sink(queue->proxy(), mailbox);
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  sink(frames({1}), 1, 0x10);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(mailbox->presents, 1u);
}

TEST_F(Exit, WaitsForTheParkAtMostASecond) {
  struct Case {
    const char* what;
    int parks_after;  // sleeps before the game thread parks; -1 never
    bool parked;
    size_t sleeps;
  } cases[] = {
      {"parked before the exit", 0, true, 0},
      {"parks after three polls", 3, true, 3},
      {"never parks", -1, false, 500},
  };
  for (const Case& c : cases) {
    EXITING.store(false);
    GAME_PARKED.store(c.parks_after == 0);
    uint64_t now = 5'000;
    std::vector<uint64_t> sleeps;
    ExitClock clock{[&] { return now; },
                    [&](uint64_t ns) {
                      sleeps.push_back(ns);
                      now += ns;
                      if (c.parks_after > 0 && sleeps.size() == size_t(c.parks_after)) GAME_PARKED.store(true);
                    }};
    EXPECT_EQ(park_game(clock), c.parked) << c.what;
    EXPECT_TRUE(EXITING.load()) << c.what;
    EXPECT_EQ(sleeps.size(), c.sleeps) << c.what;
    for (uint64_t s : sleeps) ASSERT_EQ(s, 2'000'000u) << c.what;
  }
}

}  // namespace
