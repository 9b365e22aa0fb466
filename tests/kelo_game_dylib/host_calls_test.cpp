// The demo module's C code calling the host through the shim (this binary runs with KELO_TRACE_OS).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelo_base/panic.h"
#include "kelo_game/dylib.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/crt.h"
#include "test_lookup.h"

namespace {

std::string boot_demo() {
  kelo_game::memmap::init();
  auto r = kelo_game::dylib::load(KELO_DEMO_MODULE, &kelo_test::test_lookup);
  if (!r) return "load failed: " + r.error();
  testing::internal::CaptureStderr();
  kelo_game::dylib::call_bootproc(nullptr);
  return testing::internal::GetCapturedStderr();
}

// The boot thread then creates and starts the game's main thread (which runs under the scheduler).
constexpr const char* STARTS_MAIN_THREAD =
    "[os] create thread id 2 pri 10 on slot 0x80810000..0x80910000\n"
    "[os] start thread id 2\n";

std::string expected_checks() {
  const auto pow_bits = std::bit_cast<std::uint32_t>(kelo_platform::crt::powf(1.5f, 2.5f));
  return fmt::format(
      "[os] osInitialize\n"
      "[c] demo: bootproc (0x1)\n"
      "[c] demo: copied (0x4030201)\n"
      "[swap] w 2h 4b stride 12 count 1\n"
      "[c] demo: swapped word (0x12345678)\n"
      "[c] demo: swapped halves (0xdef09abc)\n"
      "[c] demo: ldiv quot (0xfffffffd)\n"
      "[c] demo: ldiv rem (0xffffffff)\n"
      "[c] demo: strlen (0x4)\n"
      "[c] demo: powf (0x{:x})\n"
      "[c] demo: sqrtf (0x3fb504f3)\n"
      "[c] demo: mio0 (0x42414241)\n",
      pow_bits);
}

TEST(HostCalls, DemoBootprocReachesTheHostThroughTheShim) {
  unsetenv("KELO_START");
  EXPECT_EQ(boot_demo(), expected_checks() + STARTS_MAIN_THREAD);
}

TEST(HostCalls, DemoBootprocTakesTheDirectStartRequest) {
  setenv("KELO_START", "a:hg:2:kiwi", 1);
  EXPECT_EQ(boot_demo(), expected_checks() +
                             "[start] KELO_START=a:hg:2:kiwi \u2192 Start { file: 0, class: 1, vehicle: 0, test: 1, "
                             "pilot: 3 }\n"
                             "[c] demo: direct start test (0x1)\n" +
                             STARTS_MAIN_THREAD);
}

TEST(HostCalls, FixtureBootprocTranslatesItsOwnAddress) {
  kelo_game::memmap::init();
  ASSERT_TRUE(kelo_game::dylib::load(KELO_FIXTURES "/ok/kelogame.so", &kelo_test::test_lookup).has_value());
  const auto split = reinterpret_cast<std::uintptr_t>(kelo_game::dylib::game_module()->split);
  testing::internal::CaptureStderr();
  kelo_game::dylib::call_bootproc(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fmt::format("[c] fixture: bootproc (0x{:x})\n", split - 0x80000000u));
  EXPECT_EQ(*kelo_game::dylib::game_module()->split_hint, 1);
}

}  // namespace

namespace {

void panicking_log(const char* msg, std::uint32_t value) {
  kelo::panic(fmt::format("host fault under {} ({:#x})", msg, value));
}

void* lookup_with_panicking_log(const char* name) {
  if (std::string_view(name) == "kelo_log") return reinterpret_cast<void*>(&panicking_log);
  return kelo_test::test_lookup(name);
}

// A host fault raised below C frames unwinds through them (the module keeps its unwind tables and
// the thunks build no frames) to the code that called into the module.
TEST(HostCalls, HostFaultsUnwindThroughTheCFrames) {
  kelo_game::memmap::init();
  ASSERT_TRUE(kelo_game::dylib::load(KELO_FIXTURES "/ok/kelogame.so", &lookup_with_panicking_log).has_value());
  auto old = kelo::set_panic_hook([](const kelo::PanicInfo&) {});
  std::string caught;
  try {
    kelo_game::dylib::call_bootproc(nullptr);
  } catch (const kelo::PanicException& e) {
    caught = e.info.message.value_or("");
  }
  kelo::set_panic_hook(old);
  const auto split = reinterpret_cast<std::uintptr_t>(kelo_game::dylib::game_module()->split);
  EXPECT_EQ(caught, fmt::format("host fault under fixture: bootproc ({:#x})", split - 0x80000000u));
  EXPECT_EQ(*kelo_game::dylib::game_module()->split_hint, 0) << "the C code went on after the fault";
}

}  // namespace
