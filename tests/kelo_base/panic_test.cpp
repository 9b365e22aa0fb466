/*
 * Checks that a panic reports its message, place and thread and then throws, and that a failure
 * nobody catches ends the process with the panic exit code. The in-process tests swap the hook or
 * read thread names; the death tests run in a child process, since the terminate handler ends it.
 * The last test covers the value-or-error results, apart from panics.
 */
#include "kelo_base/panic.h"
#include "kelo_base/expected.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

TEST(Panic, HookSeesLocationMessageAndThreadThenUnwinds) {
  std::vector<kelo::PanicInfo> seen;
  auto old = kelo::set_panic_hook([&](const kelo::PanicInfo& i) { seen.push_back(i); });
  try {
    kelo::panic("broken value 7");
    FAIL() << "panic returned";
  } catch (const kelo::PanicException& e) {
    EXPECT_EQ(e.info.message, "broken value 7");
  }
  // Put back before the ASSERT below, which returns on failure and would leave a hook referring to
  // the destroyed seen.
  kelo::set_panic_hook(old);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread, "main");
  EXPECT_NE(seen[0].file.find("panic_test.cpp"), std::string::npos);
  EXPECT_GT(seen[0].line, 0u);
}

TEST(Panic, ThreadNames) {
  std::string unnamed, named;
  std::thread([&] { unnamed = kelo::this_thread_name(); }).join();
  std::thread([&] {
    kelo::set_this_thread_name("kelo-game");
    named = kelo::this_thread_name();
  }).join();
  EXPECT_EQ(unnamed, "<unnamed>");
  EXPECT_EQ(named, "kelo-game");
}

TEST(PanicDeathTest, DefaultHookLineAndExitCode) {
  // The noexcept lambda turns the escaping panic into std::terminate, which runs the installed
  // handler; without it the exception would reach gtest instead.
  EXPECT_EXIT(
      []() noexcept {
        kelo::install_terminate_handler();
        kelo::panic("KELO_RELOC=OFF: expected off, on, alias or strict");
      }(),
      ::testing::ExitedWithCode(kelo::EXIT_PANIC),
      "thread 'main' panicked at tests/kelo_base/panic_test.cpp:[0-9]+:[0-9]+:\nKELO_RELOC=OFF: expected off, on, "
      "alias or strict\n");
}

TEST(PanicDeathTest, ForeignExceptionBecomesAFault) {
  // No noexcept is needed here: an exception that leaves a thread's function calls std::terminate
  // by itself.
  EXPECT_EXIT(
      {
        kelo::install_terminate_handler();
        std::thread([] {
          kelo::set_this_thread_name("kelo-input");
          throw std::runtime_error("boom");
        }).join();
      },
      ::testing::ExitedWithCode(kelo::EXIT_PANIC), "thread 'kelo-input' panicked at <uncaught exception>.*\nboom\n");
}

kelo::Result<int> half(int v) {
  if (v % 2) return kelo::unexpected(fmt::format("{} is odd", v));
  return v / 2;
}

TEST(Expected, ValueAndError) {
  auto a = half(8);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, 4);
  auto b = half(3);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "3 is odd");
  EXPECT_EQ(b.value_or(-1), -1);
  kelo::Status s = kelo::unexpected("writing kelo.toml: disk full");
  EXPECT_FALSE(s);
  EXPECT_EQ(s.error(), "writing kelo.toml: disk full");
  kelo::Result<std::string> moved = std::string("text");
  kelo::Result<std::string> copy = moved;
  EXPECT_EQ(*copy, "text");
}

}  // namespace
