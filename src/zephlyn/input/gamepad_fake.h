// A gamepad library in memory, driven by its owner: pads are plugged in, pressed, moved and pulled
// out by calls, and every change a real library would report is queued as its event. For tests and
// benchmarks of the input thread; driven from the thread that runs the input cycles.
#pragma once

#include "zephlyn/input/gamepad.h"

#include <deque>

namespace zephlyn::input {

class FakeGamepads final : public GamepadBackend {
 public:
  explicit FakeGamepads(std::string name = "fake gamepads") : name_(std::move(name)) {}

  // Plugs in a new pad (a new slot, ids counting from 0) and queues its connect event.
  uint64_t connect(std::string name, std::optional<uint16_t> vendor = std::nullopt,
                   MappingSource source = MappingSource::SdlMappings);
  // Pulls a pad out and queues its disconnect event; its slot stays, marked disconnected.
  void disconnect(uint64_t id);
  // A button goes down (queuing its press event) or up; an analog value may come with it.
  void press(uint64_t id, uint16_t code);
  void release(uint64_t id, uint16_t code);
  void set_analog(uint64_t id, uint16_t code, std::optional<float> value);
  void set_axis(uint64_t id, GamepadAxis axis, float value);

  // Drops the queued events: the pads plugged in so far are there when the library starts.
  void forget_events() { events_.clear(); }
  // How many times next_event found nothing queued (each such call is one look at the devices).
  uint64_t looks() const;

  std::string name() const override { return name_; }
  std::optional<GamepadEvent> next_event() override;
  size_t slot_count() const override;
  const GamepadState& pad(uint64_t id) const override;

 private:
  GamepadState& slot(uint64_t id);

  std::string name_;
  std::deque<GamepadState> slots_;
  std::deque<GamepadEvent> events_;
  uint64_t looks_ = 0;
};

}  // namespace zephlyn::input
