#include "zephlyn/toast.h"

#include "kelo_base/log.h"

#include <algorithm>

namespace zephlyn::toast {

void Toasts::push(std::string_view text, uint64_t seconds, Clock::time_point now) {
  kelo::log::info("zephlyn::toast", "toast: {}", text);
  toasts.push_back({std::string(text), now + std::chrono::seconds(seconds)});
}

void Toasts::expire(Clock::time_point now) {
  std::erase_if(toasts, [&](const Toast& t) { return t.deadline <= now; });
  std::erase_if(cards, [&](const Card& c) { return c.deadline <= now; });
}

}  // namespace zephlyn::toast
