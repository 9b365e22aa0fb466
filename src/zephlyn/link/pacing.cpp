/*
 * Turns a pacing into debug text and into a numeric mode and period pair, and passes new pacings
 * from one thread to another through a mutex-guarded slot that holds one value.
 */
#include "zephlyn/link/pacing.h"

#include <fmt/format.h>

namespace zephlyn::link {

std::string debug_text(const PresentPacing& p) {
  switch (p.kind) {
    case PresentPacing::Kind::Fixed: return fmt::format("Fixed {{ interval: {} }}", p.interval);
    case PresentPacing::Kind::Uncapped: return "Uncapped";
    case PresentPacing::Kind::Display: return fmt::format("Display {{ fallback_interval: {} }}", p.interval);
  }
  return "Uncapped";
}

std::string debug_text(const std::optional<PresentPacing>& p) {
  return p ? fmt::format("Some({})", debug_text(*p)) : std::string("None");
}

std::pair<int64_t, uint64_t> present_rate(const std::optional<PresentPacing>& p) {
  if (!p) return {-1, 0};
  switch (p->kind) {
    case PresentPacing::Kind::Fixed: return {0, p->interval};
    case PresentPacing::Kind::Uncapped: return {1, 0};
    case PresentPacing::Kind::Display: return {2, p->interval};
  }
  return {-1, 0};
}

void PacingSlot::publish(std::optional<PresentPacing> pacing) {
  std::lock_guard lock(mutex_);
  // An empty pacing still fills the outer optional, so take then returns a value holding none,
  // which differs from nothing new. A second publish before a take replaces the first.
  value_ = pacing;
}

std::optional<std::optional<PresentPacing>> PacingSlot::take() {
  std::lock_guard lock(mutex_);
  std::optional<std::optional<PresentPacing>> v = value_;
  value_.reset();
  return v;
}

}  // namespace zephlyn::link
