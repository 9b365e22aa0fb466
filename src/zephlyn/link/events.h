// The messages other threads send to the main thread, and the channel they travel through.
//
// A sender holds an `EventProxy`, a cheap, copyable handle on the loop's end of the channel. Sending
// never blocks: the event is queued and the loop woken. Once the loop is gone (closed or destroyed)
// a send hands the event back, and every sender in the program drops it without a message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace zephlyn::link {

struct AppEvent {
  // Something waits in the frame mailbox.
  struct FrameReady {
    bool operator==(const FrameReady&) const = default;
  };
  // The game host returned: code 0 with an empty report after a clean end, code 1 with the console
  // OS's state report after a deadlock.
  struct GameStopped {
    std::string report;
    int32_t code = 0;
    bool operator==(const GameStopped&) const = default;
  };
  struct ToggleMenu {
    bool operator==(const ToggleMenu&) const = default;
  };
  struct Toast {
    std::string text;
    bool operator==(const Toast&) const = default;
  };
  struct AutoPause {
    bool operator==(const AutoPause&) const = default;
  };
  struct SetupUpdate {
    bool operator==(const SetupUpdate&) const = default;
  };
  // A screen's state changed on another thread (an opener that failed): draw the window again.
  struct Redraw {
    bool operator==(const Redraw&) const = default;
  };

  std::variant<FrameReady, GameStopped, ToggleMenu, Toast, AutoPause, SetupUpdate, Redraw> value;

  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, AppEvent>) AppEvent(T v)
      : value(std::move(v)) {}  // an event converts from each of its variants
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const AppEvent&) const = default;
};

// The loop's end of the channel.
class UserEvents {
 public:
  virtual ~UserEvents() = default;
  // Appends the event to the loop's queue and wakes the loop; false (the event left in place) when
  // the loop takes no more events.
  virtual bool push(AppEvent& event) = 0;
};

class EventProxy {
 public:
  EventProxy() = default;  // reaches no loop: every send fails
  explicit EventProxy(std::weak_ptr<UserEvents> loop) : loop_(std::move(loop)) {}

  EventProxy clone() const { return *this; }
  // Never blocks. Returns nothing when the event was queued, the event itself when the loop is gone.
  std::optional<AppEvent> send(AppEvent event) const;

 private:
  std::weak_ptr<UserEvents> loop_;
};

// The first-run worker's wake-up: sends SetupUpdate; a failed send is dropped.
void notify_setup(const EventProxy& proxy);

// EVENT_PROXY: the process-wide copy of the event loop's proxy, stored once by the window when its
// loop exists (a second store is ignored).
void set_event_proxy(const EventProxy& proxy);
// Sends through EVENT_PROXY; the event is dropped (false) while it is unset or the loop is gone. The
// input thread's toasts, auto-pause and menu toggles go this way.
bool send_event(AppEvent event);

// The in-process channel: a queue that the main thread drains, in sending order.
class EventQueue final : public UserEvents, public std::enable_shared_from_this<EventQueue> {
 public:
  // wake runs after every queued event, outside the queue's lock (a window loop posts its own
  // wake-up there); it may be empty.
  static std::shared_ptr<EventQueue> make(std::function<void()> wake = {});

  EventProxy proxy();
  bool push(AppEvent& event) override;
  // Every event queued so far, oldest first.
  std::vector<AppEvent> drain();
  // Waits up to timeout for at least one event, then drains.
  std::vector<AppEvent> wait_and_drain(std::chrono::milliseconds timeout);
  // The loop has ended: later sends fail and hand their event back.
  void close();

 private:
  explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<AppEvent> events_;
  bool closed_ = false;
};

}  // namespace zephlyn::link
