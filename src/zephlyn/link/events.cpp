/*
 * Carries events from other threads to the main loop. An EventProxy holds only a weak reference,
 * so a sender never keeps the queue alive; EventQueue stores events under its mutex until the loop
 * drains them. send_event uses one process-wide proxy, which set_event_proxy must have stored
 * first.
 */
#include "zephlyn/link/events.h"

#include <atomic>
#include <mutex>

namespace zephlyn::link {

std::optional<AppEvent> EventProxy::send(AppEvent event) const {
  std::shared_ptr<UserEvents> loop = loop_.lock();
  // push takes the event by reference and moves from it only when it accepts it, so after a
  // refusal it is still whole and can be handed back.
  if (!loop || !loop->push(event)) return event;
  return std::nullopt;
}

void notify_setup(const EventProxy& proxy) { (void)proxy.send(AppEvent::SetupUpdate{}); }

namespace {

// Written once before the flag is raised; read without a lock afterwards.
EventProxy g_event_proxy;
std::atomic<bool> g_event_proxy_set{false};
std::once_flag g_event_proxy_once;

}  // namespace

void set_event_proxy(const EventProxy& proxy) {
  std::call_once(g_event_proxy_once, [&] {
    g_event_proxy = proxy;
    // The release store pairs with the acquire load in send_event: a thread that sees the flag
    // also sees the finished proxy.
    g_event_proxy_set.store(true, std::memory_order_release);
  });
}

bool send_event(AppEvent event) {
  if (!g_event_proxy_set.load(std::memory_order_acquire)) return false;
  return !g_event_proxy.send(std::move(event)).has_value();
}

std::shared_ptr<EventQueue> EventQueue::make(std::function<void()> wake) {
  return std::shared_ptr<EventQueue>(new EventQueue(std::move(wake)));
}

EventProxy EventQueue::proxy() { return EventProxy(weak_from_this()); }

bool EventQueue::push(AppEvent& event) {
  {
    std::lock_guard g(mutex_);
    if (closed_) return false;
    events_.push_back(std::move(event));
  }
  cv_.notify_all();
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
    // The predicate is tested before sleeping, so an event queued earlier returns at once and a
    // spurious wake-up does not end the wait.
    cv_.wait_for(g, timeout, [&] { return !events_.empty(); });
  }
  // drain locks the mutex itself, so the wait's lock is released first. After a timeout the result
  // is normally empty.
  return drain();
}

void EventQueue::close() {
  std::lock_guard g(mutex_);
  // Events queued before the close stay in the queue and can still be drained.
  closed_ = true;
}

}  // namespace zephlyn::link
