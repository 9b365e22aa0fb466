// One pad's connection over the in-memory central: the commands it is sent, its player LED, its
// reports in the slot, the ways a connection ends and the pad thread's retries.
#include "support.h"

#include <gtest/gtest.h>

namespace {

using namespace ble_test;
using kelo_sys::ble::Uuid;

// Makes an owned copy that can be compared with the bytes of a recorded write.
std::vector<uint8_t> bytes_of(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

// Runs a pad's whole thread body on the test's own thread. A test queues notifications on a fake
// pad, calls pace to tie the manual clock to them, then calls run and checks the lines, writes and
// counts left behind. Since nothing runs alongside, the queue must be closed, or the connection
// ended in some other way, or run would have nothing to bring it back.
class Connection : public testing::Test {
 protected:
  void SetUp() override {
    // Set for each test, as some of them switch it off.
    BLE_ENABLED = true;
    adapter_ = central_.add_adapter();
    adapter_->end_events();  // a connection whose notifications end then ends too
    live_ = std::make_shared<LivePads>();
  }

  // Input reports are taken 100 ms apart; `at_report` runs as the n-th input report (1-based) is taken.
  void pace(const std::shared_ptr<FakePeripheral>& p, std::function<void(int)> at_report = {}) {
    // The clock moves only when an input report is taken; responses cost no time. The callback
    // runs before the report is handled, so at the n-th call the slot still shows the state after
    // report n - 1.
    p->notes->on_take([this, at_report](const kelo_sys::ble::Notification& n) {
      if (n.uuid == gatt_uuids().input) {
        clock_.now += 100 * MS;
        ++taken_;
        if (at_report) at_report(taken_);
      }
    });
    // A write of 16 bytes is taken as the LED command; the feature commands must have other
    // lengths to stay out of led_at_.
    p->on_write = [this](const Write& w) {
      if (w.bytes.size() == 16) led_at_.push_back(taken_);
    };
  }

  // Runs the pad's thread body to its end on this thread; its stderr lines.
  std::vector<std::string> run(const std::shared_ptr<FakePeripheral>& p, PadKind kind = PadKind::Pro) {
    adapter_->add(p);
    // Listed beforehand so that the check after the thread body proves that the body itself
    // removed the address.
    live_->add(p->address(), kind);
    testing::internal::CaptureStderr();
    pad_thread(adapter_, p, kind, live_, clock_);
    std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
    EXPECT_FALSE(live_->contains(p->address())) << "the pad's address stayed listed";
    EXPECT_EQ(slots()[size_t(kind)].connected, 0u) << "the slot stayed connected";
    return lines;
  }

  FakeCentral central_;
  std::shared_ptr<FakeAdapter> adapter_;
  LivePadsRef live_;
  ManualClock clock_;
  // Input reports only, counted over the whole test and not reset by run.
  int taken_ = 0;
  std::vector<int> led_at_;  // the report count at each LED send
};

TEST_F(Connection, FeatureCommandsThenTheLedEvery300MsAtMostTenTimes) {
  auto p = full_pad(1, "Pro Controller 2");
  // The tenth send falls on report 28, so an eleventh would show at report 31; 40 reports leave
  // room to catch it.
  for (int i = 0; i < 40; ++i) p->notes->push(input_note(report(0)));
  p->notes->close();
  pace(p);
  const auto lines = run(p);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[ble] Pro: streaming input reports", "[ble] Pro: player LED not acknowledged"}));
  const std::vector<Write> w = p->writes();
  // Two feature commands and ten LED sends.
  ASSERT_EQ(w.size(), 12u);
  EXPECT_EQ(w[0].uuid, gatt_uuids().command);
  EXPECT_EQ(w[0].bytes, bytes_of(FEATURE_COMMAND_1));
  EXPECT_EQ(w[1].bytes, bytes_of(FEATURE_COMMAND_2));
  EXPECT_EQ(w[0].bytes.size(), 12u);
  for (size_t i = 2; i < w.size(); ++i) EXPECT_EQ(w[i].bytes, bytes_of(LED_COMMAND)) << i;
  // With the first report, then with every third one (reports 100 ms apart), ten times.
  EXPECT_EQ(led_at_, (std::vector<int>{1, 4, 7, 10, 13, 16, 19, 22, 25, 28}));
  // The response characteristic is subscribed before the commands, the input one after them.
  EXPECT_EQ(p->subscriptions(), (std::vector<Uuid>{gatt_uuids().response, gatt_uuids().input}));
  EXPECT_EQ(p->disconnects(), 1);
  EXPECT_EQ(p->connects(), 1);
}

// The 0x0c response after report 5 must not stop the sends at 7 and 10. The 0x09 one comes after
// report 10, so the send due at 13 is left out. The empty response has no first byte to look at,
// and the second 0x09 must not print the line again.
TEST_F(Connection, OnlyAResponseStartingWith09AcknowledgesTheLed) {
  auto p = full_pad(1, std::nullopt);
  for (int i = 0; i < 5; ++i) p->notes->push(input_note(report(0)));
  p->notes->push(response_note({0x0c, 0x91}));
  for (int i = 0; i < 5; ++i) p->notes->push(input_note(report(0)));
  p->notes->push(response_note({0x09, 0x91}));
  p->notes->push(response_note({}));
  p->notes->push(response_note({0x09}));
  for (int i = 0; i < 10; ++i) p->notes->push(input_note(report(0)));
  p->notes->close();
  pace(p);
  const auto lines = run(p);
  EXPECT_EQ(lines, (std::vector<std::string>{"[ble] Pro: streaming input reports",
                                             "[ble] Pro: player LED set (after 4 send(s))"}));
  EXPECT_EQ(led_at_, (std::vector<int>{1, 4, 7, 10}));
}

TEST_F(Connection, WithoutResponseCharacteristicTheLedGivesUpNamingTheKind) {
  // The pad has a command characteristic but no response one, so the LED is sent with no way to be
  // acknowledged; 30 reports are enough for the tenth send at 28.
  auto p = full_pad(3, "Joy-Con 2 (L)", true, false);
  for (int i = 0; i < 30; ++i) p->notes->push(input_note(report(0)));
  p->notes->close();
  pace(p);
  const auto lines = run(p, PadKind::JoyConL);
  EXPECT_EQ(lines.back(), "[ble] JoyConL: player LED not acknowledged");
  EXPECT_EQ(p->writes().size(), 12u);
  EXPECT_EQ(p->subscriptions(), (std::vector<Uuid>{gatt_uuids().input}));
}

TEST_F(Connection, WithoutCommandCharacteristicNothingIsWrittenAndReportsStream) {
  auto p = full_pad(1, "Pro Controller 2", false, false);
  // With 2048 as the centre, 3098 is a travel of 1050, which already reads as full deflection,
  // 1.0. The second report's 3148 widens the travel to 1100 on that side of lx alone, as the last
  // line shows.
  p->notes->push(input_note(report(0x08, 3098)));
  p->notes->push(input_note(report(0x08 | 0x200, 3148)));
  p->notes->close();
  BleSlot seen;
  pace(p, [&](int n) {
    if (n == 2) seen = slots()[size_t(PadKind::Pro)];  // the first report's state
  });
  const auto lines = run(p);
  EXPECT_TRUE(p->writes().empty());
  EXPECT_EQ(seen.connected, 1u);
  EXPECT_EQ(seen.buttons, 0x08u);
  EXPECT_EQ(seen.lx, 1.0f);
  EXPECT_EQ(lines, (std::vector<std::string>{"[ble] Pro: streaming input reports",
                                             "[ble] Pro: stick travel -[1050, 1050, 1050, 1050] +[1100, 1050, "
                                             "1050, 1050] (lx ly rx ry)"}));
}

TEST_F(Connection, AShortReportLeavesTheSlotButCountsForTheLed) {
  auto p = full_pad(1, "Pro Controller 2");
  p->notes->push(input_note(report(0x08, 2048, 2048, 15)));
  p->notes->push(input_note(report(0x08)));
  p->notes->close();
  // Starts with 9 in its fields, so a callback that did not run would fail the check for 0 too.
  BleSlot seen{9, 0, 0, 0, 0, 9};
  pace(p, [&](int n) {
    if (n == 2) seen = slots()[size_t(PadKind::Pro)];
  });
  run(p);
  EXPECT_EQ(seen.connected, 0u) << "a 15-byte report reached the slot";
  // The LED goes out with the short report itself; the next one comes only 100 ms later, before a
  // resend is due.
  EXPECT_EQ(led_at_, (std::vector<int>{1}));
}

TEST_F(Connection, NoInputCharacteristicEndsWithoutRetry) {
  auto p = pad(1, "Pro Controller 2", 0x2069);
  // Only the command characteristic is present. The lack of an input one is final, so there is one
  // connection attempt and not even the feature commands are sent.
  p->with(gatt_uuids().command);
  const auto lines = run(p);
  EXPECT_EQ(lines, (std::vector<std::string>{"[ble] Pro: no input-report characteristic; not connecting"}));
  EXPECT_EQ(p->connects(), 1);
  EXPECT_TRUE(p->writes().empty());
}

TEST_F(Connection, NotConnectedAfterSetupEndsSilently) {
  auto p = full_pad(1, "Pro Controller 2");
  // The setup succeeds but the pad then reports itself as not connected, which counts neither as a
  // failure to retry nor as something to print.
  p->connected_after_setup = false;
  EXPECT_TRUE(run(p).empty());
  EXPECT_EQ(p->connects(), 1);
}

// Each case breaks a different step of the connection, and all must end in the same way: five
// retries, each after a 3 s wait, then giving up without a sixth wait.
TEST_F(Connection, FiveFailuresRetryThenTheSixthGivesUp) {
  struct Case {
    const char* what;
    std::function<void(FakePeripheral&)> break_it;
  } cases[] = {
      {"connect", [](FakePeripheral& p) { p.connect_error = "le-connection-abort-by-local"; }},
      {"discover", [](FakePeripheral& p) { p.discover_error = "le-connection-abort-by-local"; }},
      {"subscribe", [](FakePeripheral& p) { p.subscribe_error = "le-connection-abort-by-local"; }},
      {"write", [](FakePeripheral& p) { p.write_error = "le-connection-abort-by-local"; }},
      {"notifications", [](FakePeripheral& p) { p.notifications_error = "le-connection-abort-by-local"; }},
      {"connected query", [](FakePeripheral& p) { p.connected_error = "le-connection-abort-by-local"; }},
  };
  for (const Case& c : cases) {
    auto p = full_pad(1, "Pro Controller 2");
    c.break_it(*p);
    // The clock is shared by the cases, so earlier waits would be counted again.
    clock_.sleeps.clear();
    const auto lines = run(p);
    std::vector<std::string> want(5, "[ble] Pro: le-connection-abort-by-local; retrying");
    want.push_back("[ble] Pro: giving up after 6 failures: le-connection-abort-by-local");
    EXPECT_EQ(lines, want) << c.what;
    EXPECT_EQ(clock_.sleeps, std::vector<uint64_t>(5, 3000 * MS)) << c.what;
    EXPECT_EQ(p->connects(), 6) << c.what;
    // Each attempt is followed by a disconnect, even when connecting itself was what failed.
    EXPECT_EQ(p->disconnects(), 6) << c.what;
  }
  // The adapter's event stream is the first step.
  adapter_->events_error = "no events";
  auto p = full_pad(2, "Pro Controller 2");
  EXPECT_EQ(run(p).back(), "[ble] Pro: giving up after 6 failures: no events");
  // The event stream is opened before connecting, so its failure leaves the pad untouched.
  EXPECT_EQ(p->connects(), 0);
}

TEST_F(Connection, AFailureWhileSwitchedOffIsNotRetried) {
  auto p = full_pad(1, "Pro Controller 2");
  p->connect_error = "le-connection-abort-by-local";
  // Switched off before the start, the pad is still tried once, but the failure ends the thread
  // with no retry and no line.
  BLE_ENABLED = false;
  EXPECT_TRUE(run(p).empty());
  EXPECT_EQ(p->connects(), 1);
}

TEST_F(Connection, SwitchOffMidStreamEndsAtTheNextItem) {
  BLE_STARTED = true;
  auto p = full_pad(1, "Pro Controller 2");
  // The queue is left open, so only the switch can end this stream.
  for (int i = 0; i < 6; ++i) p->notes->push(input_note(report(0x08)));
  BleSlot before, after;
  pace(p, [&](int n) {
    if (n == 3) {
      before = slots()[size_t(PadKind::Pro)];
      set_enabled(false);
      // Read in the same callback, which shows that set_enabled clears the slot at once and does
      // not wait for the thread to notice.
      after = slots()[size_t(PadKind::Pro)];
    }
  });
  const auto lines = run(p);
  EXPECT_EQ(before.connected, 1u);
  EXPECT_EQ(after.connected, 0u);
  // Three reports remain queued; the stream stops without taking the fourth.
  EXPECT_EQ(taken_, 3) << "the report taken after the switch was handled";
  EXPECT_EQ(lines, (std::vector<std::string>{"[ble] Pro: streaming input reports", "[ble] Pro: switched off"}));
  EXPECT_EQ(p->connects(), 1) << "a switch-off is not retried";
}

TEST_F(Connection, OnlyItsOwnDisconnectEventEndsTheConnection) {
  // The fixture's first adapter has its events ended, which would end the connection by another
  // path. The notification queue is not closed either, so only a disconnect event can finish the
  // run.
  adapter_ = central_.add_adapter();  // one whose events go on
  auto p = full_pad(1, "Pro Controller 2");
  auto other = full_pad(2, "Pro Controller 2");
  adapter_->add(other);
  p->notes->push(input_note(report(0)));
  pace(p, [&](int n) {
    if (n == 1) {
      // Another pad's event must be passed over; the report pushed next is taken only if the
      // stream goes on, and it then triggers the pad's own disconnection.
      adapter_->device_disconnected(other->address());
      p->notes->push(input_note(report(0)));
    }
    if (n == 2) adapter_->device_disconnected(p->address());
  });
  const auto lines = run(p);
  EXPECT_EQ(taken_, 2);
  EXPECT_EQ(lines, (std::vector<std::string>{"[ble] Pro: streaming input reports", "[ble] Pro: disconnected"}));
}

}  // namespace
