// Present pacing as the window decides it and the game host applies it: the pacing value, its
// debug text, the console OS's present rate for it, and the slot through which the window publishes
// a new pacing to the game thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zephlyn::link {

// How presents are paced; none = native 60 Hz retraces.
struct PresentPacing {
  enum class Kind { Fixed, Uncapped, Display };
  Kind kind = Kind::Uncapped;
  uint64_t interval = 0;  // count ticks per present (Fixed) or the fallback interval (Display)
  static PresentPacing fixed(uint64_t interval) { return {Kind::Fixed, interval}; }
  static PresentPacing uncapped() { return {Kind::Uncapped, 0}; }
  static PresentPacing display(uint64_t fallback) { return {Kind::Display, fallback}; }
  bool operator==(const PresentPacing&) const = default;
};
// "Fixed { interval: N }", "Uncapped", "Display { fallback_interval: N }".
std::string debug_text(const PresentPacing& p);
// "None" or "Some(...)".
std::string debug_text(const std::optional<PresentPacing>& p);
// The (mode, period) pair of kelo_platform::os::vi::set_present_rate.
std::pair<int64_t, uint64_t> present_rate(const std::optional<PresentPacing>& p);

// The slot through which the window publishes a new pacing; the retrace hook takes it.
class PacingSlot {
 public:
  static std::shared_ptr<PacingSlot> make() { return std::make_shared<PacingSlot>(); }
  void publish(std::optional<PresentPacing> pacing);
  // The value published since the last take, if any (outer optional: something new).
  std::optional<std::optional<PresentPacing>> take();

 private:
  std::mutex mutex_;
  std::optional<std::optional<PresentPacing>> value_;
};

}  // namespace zephlyn::link
