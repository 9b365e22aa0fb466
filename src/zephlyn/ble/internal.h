// What the Bluetooth side's own files share: the diagnostic line, and the discovery thread's park
// and unpark.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace zephlyn::ble {

// One diagnostic line on stderr, written whole.
inline void line(const std::string& text) {
  const std::string out = text + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// A wake that comes before the thread parks is not lost.
class Parker {
 public:
  // Waits until unparked or, when given, until ns nanoseconds have passed.
  void park(std::optional<uint64_t> ns) {
    std::unique_lock lock(mutex_);
    const auto woken = [&] { return token_; };
    if (ns) cv_.wait_for(lock, std::chrono::nanoseconds(*ns), woken);
    else cv_.wait(lock, woken);
    token_ = false;
  }
  void unpark() {
    {
      std::lock_guard lock(mutex_);
      token_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool token_ = false;
};

// The parker of "kelo-ble".
Parker& discovery_parker();

}  // namespace zephlyn::ble
