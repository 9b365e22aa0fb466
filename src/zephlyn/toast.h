// The window's notice holder: short toasts and the larger cards, each with its deadline. The toast
// pass over the game picture draws them; anything in the program may push one through the App.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zephlyn::toast {

using Clock = std::chrono::steady_clock;

struct Toast {
  std::string text;
  Clock::time_point deadline;
};

struct Card {
  std::string title;
  std::vector<std::string> lines;
  Clock::time_point deadline;
};

struct Toasts {
  std::vector<Toast> toasts;
  std::vector<Card> cards;
  Clock::time_point start = Clock::now();

  // Appends a toast shown for `seconds` from now (also logged at info level as "toast: {}").
  void push(std::string_view text, uint64_t seconds, Clock::time_point now = Clock::now());
  // Drops the toasts and cards whose deadline has passed.
  void expire(Clock::time_point now);
};

}  // namespace zephlyn::toast
