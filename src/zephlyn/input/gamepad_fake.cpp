/*
 * Keeps the scripted pads in one deque and their queued events in another. A call that changes a
 * pad takes effect in its slot at once, while the events wait until next_event hands them out,
 * oldest first, so a reader can see a state whose event it has not taken yet. Slots are only ever
 * appended, which keeps each id equal to its index and references to slots valid.
 */
#include "zephlyn/input/gamepad_fake.h"

#include "kelo_base/panic.h"

#include <fmt/format.h>

namespace zephlyn::input {

GamepadState& FakeGamepads::slot(uint64_t id) {
  if (id >= slots_.size()) kelo::panic(fmt::format("fake gamepads: no slot {}", id));
  return slots_[id];
}

uint64_t FakeGamepads::connect(std::string name, std::optional<uint16_t> vendor, MappingSource source) {
  GamepadState& pad = slots_.emplace_back();
  pad.name = std::move(name);
  pad.vendor = vendor;
  pad.source = source;
  pad.connected = true;
  const uint64_t id = slots_.size() - 1;
  events_.push_back({GamepadEvent::Kind::Connected, id, 0});
  return id;
}

void FakeGamepads::disconnect(uint64_t id) {
  GamepadState& pad = slot(id);
  // The slot's value array keeps its old numbers; clearing has_value is enough for analog() to
  // return none.
  pad.connected = false;
  pad.pressed = 0;
  pad.has_value = 0;
  pad.axes = {};
  events_.push_back({GamepadEvent::Kind::Disconnected, id, 0});
}

void FakeGamepads::press(uint64_t id, uint16_t code) {
  GamepadState& pad = slot(id);
  if (code < PAD_BUTTON_COUNT) pad.pressed |= 1u << code;
  // Queued even for a code outside the mask or a button already down, so two presses without a
  // release give two events.
  events_.push_back({GamepadEvent::Kind::ButtonPressed, id, code});
}

void FakeGamepads::release(uint64_t id, uint16_t code) {
  if (code < PAD_BUTTON_COUNT) slot(id).pressed &= ~(1u << code);
}

void FakeGamepads::set_analog(uint64_t id, uint16_t code, std::optional<float> value) {
  // Looked up before the code is checked, so an unknown id panics even when the code would be
  // ignored.
  GamepadState& pad = slot(id);
  if (code >= PAD_BUTTON_COUNT) return;
  if (value) {
    pad.has_value |= 1u << code;
    pad.value[code] = *value;
  } else {
    pad.has_value &= ~(1u << code);
    pad.value[code] = 0;
  }
}

void FakeGamepads::set_axis(uint64_t id, GamepadAxis axis, float value) { slot(id).axes[axis] = value; }

uint64_t FakeGamepads::looks() const { return looks_; }

std::optional<GamepadEvent> FakeGamepads::next_event() {
  if (events_.empty()) {
    ++looks_;
    return std::nullopt;
  }
  GamepadEvent e = events_.front();
  events_.pop_front();
  return e;
}

size_t FakeGamepads::slot_count() const { return slots_.size(); }

const GamepadState& FakeGamepads::pad(uint64_t id) const {
  if (id >= slots_.size()) kelo::panic(fmt::format("fake gamepads: no slot {}", id));
  return slots_[id];
}

}  // namespace zephlyn::input
