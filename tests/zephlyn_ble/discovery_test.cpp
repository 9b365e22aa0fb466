// The discovery loop step by step over the in-memory central, with the pad threads recorded instead
// of started (or, in the last case, run to their end between two passes).
#include "support.h"

#include <gtest/gtest.h>

namespace {

using namespace ble_test;

struct Spawned {
  std::shared_ptr<Adapter> adapter;
  std::shared_ptr<Peripheral> pad;
  PadKind kind;
};

class Discover : public testing::Test {
 protected:
  void SetUp() override { BLE_ENABLED = true; }

  // One step; its stderr lines.
  std::vector<std::string> step() {
    testing::internal::CaptureStderr();
    wait_ = discovery_.step();
    return lines_of(testing::internal::GetCapturedStderr());
  }
  // A pad thread ends.
  void finish(const Spawned& s, PadEnd end = PadEnd::Served) { discovery_.live_pads()->remove(s.pad->address(), end); }

  FakeCentral central_;
  std::vector<Spawned> spawned_;
  std::optional<std::string> spawn_error_;
  Discovery discovery_{
      central_,
      [this](std::shared_ptr<Adapter> a, std::shared_ptr<Peripheral> p, PadKind k, LivePadsRef) -> kelo::Status {
        if (spawn_error_) return kelo::unexpected(*spawn_error_);
        spawned_.push_back({a, p, k});
        return {};
      }};
  std::optional<uint64_t> wait_;
};

TEST_F(Discover, WaitsForTheSwitchThenLooksUpAdapters) {
  BLE_ENABLED = false;
  EXPECT_TRUE(step().empty());
  EXPECT_EQ(wait_, std::nullopt);
  EXPECT_EQ(BLE_ADAPTER_STATUS.load(), 0);
  BLE_ENABLED = true;
  EXPECT_EQ(step(), (std::vector<std::string>{"[ble] no Bluetooth adapter"}));
  EXPECT_EQ(wait_, 10'000 * MS);
  EXPECT_EQ(BLE_ADAPTER_STATUS.load(), 2);
  central_.adapters_error = "org.bluez.Error.Failed";
  EXPECT_EQ(step(), (std::vector<std::string>{"[ble] no Bluetooth adapter: org.bluez.Error.Failed"}));
  EXPECT_EQ(wait_, 10'000 * MS);
  central_.adapters_error.reset();
  auto a = central_.add_adapter();
  EXPECT_TRUE(step().empty());
  EXPECT_EQ(BLE_ADAPTER_STATUS.load(), 1);
  EXPECT_EQ(wait_, 3'000 * MS);
  EXPECT_TRUE(a->scanning());
}

TEST_F(Discover, APadIsAnnouncedUnderItsNameOrItsKindsDefault) {
  auto a = central_.add_adapter();
  a->add(pad(1, std::nullopt, 0x2069));
  a->add(pad(2, "Joy-Con 2 (R)"));
  a->add(pad(3, "Headphones"));
  a->add(pad(4, "Joy-Con 2 \"L\"\x1b[2J", 0x2067));
  auto hidden = pad(5, "Joy-Con 2 (L)");
  hidden->properties_error = "gone";
  a->add(hidden);
  EXPECT_EQ(step(), (std::vector<std::string>{
                        "[ble] connecting to \"Pro Controller 2\" (Pro)",
                        "[ble] connecting to \"Joy-Con 2 (R)\" (JoyConR)",
                        "[ble] connecting to \"Joy-Con 2 \\\"L\\\"\\x1b[2J\" (JoyConL)",
                    }));
  ASSERT_EQ(spawned_.size(), 3u);
  EXPECT_EQ(spawned_[0].kind, PadKind::Pro);
  EXPECT_EQ(spawned_[2].pad->address(), addr(4));
  // Listed pads are passed over on later passes.
  EXPECT_TRUE(step().empty());
  EXPECT_EQ(spawned_.size(), 3u);
  EXPECT_EQ(a->scan_starts(), 1);
}

TEST_F(Discover, OnePadOnTwoAdaptersGetsOneConnection) {
  auto p = pad(1, "Pro Controller 2");
  auto a = central_.add_adapter();
  auto b = central_.add_adapter();
  a->add(p);
  b->add(p);
  EXPECT_EQ(step().size(), 1u);
  EXPECT_EQ(step().size(), 0u);
  ASSERT_EQ(spawned_.size(), 1u);
  EXPECT_EQ(spawned_[0].adapter.get(), a.get());
  // Once its thread has ended it is connected again, through the first adapter that lists it.
  finish(spawned_[0]);
  EXPECT_EQ(step().size(), 1u);
  EXPECT_EQ(spawned_.size(), 2u);
}

TEST_F(Discover, AFourthPadWaitsForItsKindAndIsLoggedOnce) {
  auto a = central_.add_adapter();
  a->add(pad(1, "Joy-Con 2 (L)"));
  a->add(pad(2, "Joy-Con 2 (R)"));
  auto first = pad(3, "Pro Controller 2");
  a->add(first);
  a->add(pad(4, "Pro Controller 2"));
  EXPECT_EQ(step(),
            (std::vector<std::string>{"[ble] connecting to \"Joy-Con 2 (L)\" (JoyConL)",
                                      "[ble] connecting to \"Joy-Con 2 (R)\" (JoyConR)",
                                      "[ble] connecting to \"Pro Controller 2\" (Pro)",
                                      "[ble] \"Pro Controller 2\" (Pro) waits: a Pro pad is connected already"}));
  EXPECT_TRUE(step().empty()) << "the waiting pad was logged twice";
  EXPECT_EQ(spawned_.size(), 3u);
  // The first Pro pad's connection ends and it goes out of range: the waiting one takes the slot.
  first->properties_error = "gone";
  finish(spawned_[2]);
  EXPECT_EQ(step(), (std::vector<std::string>{"[ble] connecting to \"Pro Controller 2\" (Pro)"}));
  ASSERT_EQ(spawned_.size(), 4u);
  EXPECT_EQ(spawned_[3].pad->address(), addr(4));
}

TEST_F(Discover, PadsWhoseThreadsFailTakeTurnsBehindTheOthersOfTheirKind) {
  auto a = central_.add_adapter();
  for (uint8_t n = 1; n <= 3; ++n) a->add(pad(n, "Pro Controller 2"));
  a->add(pad(4, "Joy-Con 2 (R)"));
  // The thread of each pass ends as given; the pads connected, pass by pass.
  struct Pass {
    PadEnd end;
    uint8_t pro;
  } passes[] = {
      {PadEnd::Failed, 1},      {PadEnd::Failed, 2},  // the ones not failed yet, in listing order
      {PadEnd::SwitchedOff, 3},                       // a switch-off notes nothing: 3 has not failed
      {PadEnd::Failed, 3},      {PadEnd::Failed, 1}, {PadEnd::Served, 2},  // then the oldest failure
      {PadEnd::Failed, 2},                                                 // served, 2 went back to the front
      {PadEnd::Failed, 3},
  };
  step();
  ASSERT_EQ(spawned_.size(), 2u);
  EXPECT_EQ(spawned_[1].kind, PadKind::JoyConR) << "the other kind goes on";
  spawned_.erase(spawned_.begin() + 1);
  for (size_t i = 0; i < std::size(passes); ++i) {
    ASSERT_EQ(spawned_.size(), i + 1) << "pass " << i;
    EXPECT_EQ(spawned_[i].pad->address(), addr(passes[i].pro)) << "pass " << i;
    finish(spawned_[i], passes[i].end);
    step();
  }
}

TEST_F(Discover, AThreadThatCannotStartKeepsItsPadButNotItsKind) {
  auto a = central_.add_adapter();
  a->add(pad(1, "Pro Controller 2"));
  spawn_error_ = "Resource temporarily unavailable";
  EXPECT_EQ(step(), (std::vector<std::string>{"[ble] connecting to \"Pro Controller 2\" (Pro)",
                                              "[ble] could not start pad thread: Resource temporarily unavailable"}));
  spawn_error_.reset();
  EXPECT_TRUE(step().empty()) << "the pad was tried again";
  a->add(pad(2, "Pro Controller 2"));
  EXPECT_EQ(step(), (std::vector<std::string>{"[ble] connecting to \"Pro Controller 2\" (Pro)"}));
}

TEST_F(Discover, ScanAndListFailuresAreReported) {
  auto a = central_.add_adapter();
  a->add(pad(1, "Pro Controller 2"));
  a->scan_error = "org.bluez.Error.NotReady";
  EXPECT_EQ(step(), (std::vector<std::string>{"[ble] scan: org.bluez.Error.NotReady",
                                              "[ble] connecting to \"Pro Controller 2\" (Pro)"}));
  a->scan_error.reset();
  a->list_error = "no reply";
  EXPECT_EQ(step(), (std::vector<std::string>{"[ble] scan: no reply"}));
  EXPECT_EQ(a->scan_starts(), 2) << "the scan is started again on the next pass";
}

TEST_F(Discover, SwitchingOffStopsScansAndDisconnectsUntilThePadThreadsEnd) {
  auto a = central_.add_adapter();
  auto b = central_.add_adapter();
  auto p = pad(1, "Pro Controller 2");
  a->add(p);
  b->stop_error = "org.bluez.Error.Failed";
  step();
  ASSERT_EQ(spawned_.size(), 1u);
  BLE_ENABLED = false;
  EXPECT_EQ(step(), (std::vector<std::string>{"[ble] stop scan: org.bluez.Error.Failed"}));
  EXPECT_FALSE(a->scanning());
  EXPECT_EQ(p->disconnects(), 1);
  EXPECT_EQ(wait_, 500 * MS);
  EXPECT_TRUE(step().empty()) << "a stopped scan is not stopped twice";
  EXPECT_EQ(p->disconnects(), 2);
  finish(spawned_[0]);
  EXPECT_TRUE(step().empty());
  EXPECT_EQ(wait_, std::nullopt);
  BLE_ENABLED = true;
  step();
  EXPECT_TRUE(a->scanning());
  EXPECT_EQ(spawned_.size(), 2u);
}

// The pad threads over the in-memory central, each run to its end between two passes: a pad that
// advertises as a Pro controller and never resolves its services, listed first, does not keep the
// real one out.
TEST(DiscoverWithThreads, APadThatNeverAnswersLetsTheNextOfItsKindConnect) {
  BLE_ENABLED = true;
  FakeCentral central;
  auto a = central.add_adapter();
  a->end_events();  // a connection whose reports end then ends too
  auto silent = full_pad(1, "Pro Controller 2");
  silent->discover_error = "le-connection-abort-by-local";
  auto real = full_pad(2, "Pro Controller 2");
  real->notes->push(input_note(report(0x08)));
  real->notes->close();
  a->add(silent);
  a->add(real);
  ManualClock clock;
  std::vector<std::function<void()>> started;
  Discovery discovery(
      central,
      [&](std::shared_ptr<Adapter> ad, std::shared_ptr<Peripheral> p, PadKind k, LivePadsRef live) -> kelo::Status {
        started.push_back([=, &clock] { pad_thread(ad, p, k, live, clock); });
        return {};
      });
  testing::internal::CaptureStderr();
  int passes = 0;
  while (real->connects() == 0 && passes < 6) {
    discovery.step();
    ++passes;
    EXPECT_LE(started.size(), 1u) << "two connection threads for one kind";
    for (const auto& thread : std::exchange(started, {})) thread();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(real->connects(), 1) << err;
  EXPECT_EQ(passes, 2) << err;
  EXPECT_EQ(silent->connects(), 6);
  EXPECT_NE(err.find("[ble] Pro: streaming input reports"), std::string::npos) << err;
  // Served, the real pad keeps its turn ahead of the one that failed.
  discovery.step();
  ASSERT_EQ(started.size(), 1u);
  started[0]();
  EXPECT_EQ(real->connects(), 2);
  EXPECT_EQ(silent->connects(), 6);
}

}  // namespace
