/*
 * Carries events from any holder of a proxy to the queue's reader: push appends under the mutex,
 * then wakes the reader, which takes everything queued in order.
 */
#include "zephlyn/window/events.h"

namespace zephlyn::window {

std::optional<AppEvent> EventProxy::send(AppEvent event) const {
  std::shared_ptr<UserEvents> loop = loop_.lock();
  if (!loop || !loop->push(event)) return event;
  return std::nullopt;
}

void notify_setup(const EventProxy& proxy) { (void)proxy.send(AppEvent::SetupUpdate{}); }

std::shared_ptr<EventQueue> EventQueue::make(std::function<void()> wake) {
  return std::shared_ptr<EventQueue>(new EventQueue(std::move(wake)));
}

EventProxy EventQueue::proxy() { return EventProxy(weak_from_this()); }

bool EventQueue::push(AppEvent& event) {
  {
    std::lock_guard g(mutex_);
    // Refused before the move, so send can hand the event back intact.
    if (closed_) return false;
    events_.push_back(std::move(event));
  }
  cv_.notify_all();
  // Called with the mutex released, so the callback may itself drain.
  if (wake_) wake_();
  return true;
}

std::vector<AppEvent> EventQueue::drain() {
  std::lock_guard g(mutex_);
  std::vector<AppEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

std::vector<AppEvent> EventQueue::wait_and_drain(std::chrono::milliseconds timeout) {
  {
    std::unique_lock g(mutex_);
    cv_.wait_for(g, timeout, [&] { return !events_.empty(); });
  }
  // drain locks the mutex itself, hence the inner scope above.
  return drain();
}

void EventQueue::close() {
  std::lock_guard g(mutex_);
  // Events already queued can still be drained.
  closed_ = true;
}

}  // namespace zephlyn::window
