#include "zephlyn/input/gamepad_sdl.h"

#include "kelo_base/printable.h"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace zephlyn::input {
namespace {

// SDL's buttons and the PadButton codes they stand for.
constexpr std::pair<SDL_GameControllerButton, uint16_t> BUTTONS[] = {
    {SDL_CONTROLLER_BUTTON_A, PAD_SOUTH},
    {SDL_CONTROLLER_BUTTON_B, PAD_EAST},
    {SDL_CONTROLLER_BUTTON_X, PAD_WEST},
    {SDL_CONTROLLER_BUTTON_Y, PAD_NORTH},
    {SDL_CONTROLLER_BUTTON_BACK, PAD_SELECT},
    {SDL_CONTROLLER_BUTTON_GUIDE, PAD_MODE},
    {SDL_CONTROLLER_BUTTON_START, PAD_START},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, PAD_LEFT_THUMB},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, PAD_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PAD_LEFT_TRIGGER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_RIGHT_TRIGGER},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_DPAD_RIGHT},
};

constexpr std::pair<SDL_GameControllerAxis, uint16_t> TRIGGERS[] = {
    {SDL_CONTROLLER_AXIS_TRIGGERLEFT, PAD_LEFT_TRIGGER2},
    {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, PAD_RIGHT_TRIGGER2},
};

float unit(Sint16 raw) { return std::clamp(static_cast<float>(raw) / 32767.0f, -1.0f, 1.0f); }

class SdlGamepads final : public GamepadBackend {
 public:
  SdlGamepads() {
    SDL_version v;
    SDL_GetVersion(&v);
    name_ = fmt::format("SDL {}.{}.{}", v.major, v.minor, v.patch);
    look(false);
  }
  ~SdlGamepads() override {
    for (Open& o : open_)
      if (o.gc) SDL_GameControllerClose(o.gc);
  }

  std::string name() const override { return name_; }

  std::optional<GamepadEvent> next_event() override {
    if (events_.empty()) look(true);
    if (events_.empty()) return std::nullopt;
    GamepadEvent e = events_.front();
    events_.pop_front();
    return e;
  }

  size_t slot_count() const override { return slots_.size(); }
  const GamepadState& pad(uint64_t id) const override { return slots_.at(id); }

 private:
  struct Open {
    SDL_GameController* gc = nullptr;  // null once the pad has gone
    SDL_Joystick* joystick = nullptr;
    SDL_JoystickID instance = -1;
    // Where the mapping puts each trigger: an axis of the device (a value with travel), a button or a
    // hat direction (pressed or released only), or nothing.
    SDL_GameControllerButtonBind trigger[2] = {};
    std::vector<Sint16> raw;  // the device's own axes, buttons and hats at the last read
  };

  // One look at the devices; `report` queues the events of what changed.
  void look(bool report) {
    SDL_GameControllerUpdate();
    for (size_t id = 0; id < open_.size(); ++id) {
      Open& o = open_[id];
      if (!o.gc || SDL_GameControllerGetAttached(o.gc)) continue;
      SDL_GameControllerClose(o.gc);
      o.gc = nullptr;
      GamepadState& pad = slots_[id];
      pad.connected = false;
      pad.pressed = pad.has_value = 0;
      pad.value = {};
      pad.axes = {};
      if (report) events_.push_back({GamepadEvent::Kind::Disconnected, id, 0});
    }
    for (size_t id = 0; id < open_.size(); ++id) {
      if (!open_[id].gc) continue;
      const uint32_t before = slots_[id].pressed;
      read(id);
      const uint32_t down = slots_[id].pressed & ~before;
      if (report)
        for (uint16_t code = 1; code < PAD_BUTTON_COUNT; ++code)
          if (down >> code & 1u) events_.push_back({GamepadEvent::Kind::ButtonPressed, id, code});
    }
    const int n = SDL_NumJoysticks();
    for (int index = 0; index < n; ++index) {
      const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
      if (instance < 0 ||
          std::any_of(open_.begin(), open_.end(), [&](const Open& o) { return o.gc && o.instance == instance; }))
        continue;
      if (!SDL_IsGameController(index)) continue;
      SDL_GameController* gc = SDL_GameControllerOpen(index);
      if (!gc) continue;
      const uint64_t id = slots_.size();
      Open& o = open_.emplace_back();
      o.gc = gc;
      o.joystick = SDL_GameControllerGetJoystick(gc);
      o.instance = instance;
      for (size_t k = 0; k < 2; ++k) o.trigger[k] = SDL_GameControllerGetBindForAxis(gc, TRIGGERS[k].first);
      GamepadState& pad = slots_.emplace_back();
      // A mapping SDL makes from what the driver reports carries the system's name; the database's
      // mappings carry their own.
      const char* mapped = SDL_GameControllerName(gc);
      const char* system = SDL_JoystickName(o.joystick);
      pad.name = mapped ? mapped : system ? system : "";
      pad.source = system && pad.name == system ? MappingSource::Driver : MappingSource::SdlMappings;
      if (const Uint16 vendor = SDL_GameControllerGetVendor(gc); vendor != 0) pad.vendor = vendor;
      pad.connected = true;
      read(id);
      if (report) events_.push_back({GamepadEvent::Kind::Connected, id, 0});
    }
  }

  // Whether the device's own state changed since the last read (reading it is much cheaper than
  // reading the controller through its mapping, which the state is a function of).
  bool device_changed(Open& o) {
    raw_.clear();
    const int axes = SDL_JoystickNumAxes(o.joystick), buttons = SDL_JoystickNumButtons(o.joystick),
              hats = SDL_JoystickNumHats(o.joystick);
    for (int i = 0; i < axes; ++i) raw_.push_back(SDL_JoystickGetAxis(o.joystick, i));
    for (int i = 0; i < buttons; ++i) raw_.push_back(SDL_JoystickGetButton(o.joystick, i));
    for (int i = 0; i < hats; ++i) raw_.push_back(SDL_JoystickGetHat(o.joystick, i));
    if (raw_ == o.raw) return false;
    o.raw.swap(raw_);
    return true;
  }

  void read(uint64_t id) {
    if (!device_changed(open_[id])) return;
    const Open& o = open_[id];
    SDL_GameController* gc = o.gc;
    GamepadState& pad = slots_[id];
    uint32_t pressed = 0;
    for (const auto& [button, code] : BUTTONS)
      if (SDL_GameControllerGetButton(gc, button)) pressed |= 1u << code;
    uint32_t has_value = 0;
    for (size_t k = 0; k < 2; ++k) {
      const uint16_t code = TRIGGERS[k].second;
      const SDL_GameControllerButtonBind& bind = o.trigger[k];
      float v = 0;
      if (bind.bindType == SDL_CONTROLLER_BINDTYPE_AXIS) {
        v = std::max(unit(SDL_GameControllerGetAxis(gc, TRIGGERS[k].first)), 0.0f);
        const bool was = pad.is_pressed(code);
        if (v >= PRESS_THRESHOLD || (was && v > RELEASE_THRESHOLD)) pressed |= 1u << code;
      } else if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON || bind.bindType == SDL_CONTROLLER_BINDTYPE_HAT) {
        // A trigger on a button (many pads' mappings put it there) is fully pressed or released, so
        // that bindings that read the trigger's travel work on these pads too.
        const bool down = bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON
                              ? SDL_JoystickGetButton(o.joystick, bind.value.button) != 0
                              : (SDL_JoystickGetHat(o.joystick, bind.value.hat.hat) & bind.value.hat.hat_mask) != 0;
        v = down ? 1.0f : 0.0f;
        if (down) pressed |= 1u << code;
      } else {
        continue;  // not on the pad: no value, never pressed
      }
      has_value |= 1u << code;
      pad.value[code] = v;
    }
    pad.pressed = pressed;
    pad.has_value = has_value;
    pad.axes[AXIS_LEFT_X] = unit(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX));
    pad.axes[AXIS_LEFT_Y] = -unit(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY));
    pad.axes[AXIS_RIGHT_X] = unit(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTX));
    pad.axes[AXIS_RIGHT_Y] = -unit(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTY));
    // SDL reports the D-pad as buttons only; its axes stay 0.
  }

  std::string name_;
  std::deque<GamepadState> slots_;  // by id; references stay valid as slots are added
  std::vector<Open> open_;          // by id
  std::deque<GamepadEvent> events_;
  std::vector<Sint16> raw_;  // scratch of device_changed
};

}  // namespace

kelo::Status init_sdl_gamepads(bool event_loop_follows) {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // Only the input thread updates the controllers; the window's event pump leaves them alone.
  SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
  if (!event_loop_follows) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return kelo::unexpected(kelo::printable(SDL_GetError()));
  // The input thread looks at the devices itself; SDL's controller events would pile up unread.
  SDL_JoystickEventState(SDL_IGNORE);
  SDL_GameControllerEventState(SDL_IGNORE);
  return {};
}

std::unique_ptr<GamepadBackend> open_sdl_gamepads() { return std::make_unique<SdlGamepads>(); }

InputThreadStart sdl_input_start(bool event_loop_follows) {
  InputThreadStart start;
  kelo::Status init = init_sdl_gamepads(event_loop_follows);
  start.open = [init]() -> kelo::Expected<std::unique_ptr<GamepadBackend>, GamepadInitError> {
    if (!init) return kelo::unexpected(GamepadInitError{false, init.error(), "SDL"});
    return open_sdl_gamepads();
  };
  if (event_loop_follows) start.events = link::send_event;
  return start;
}

}  // namespace zephlyn::input
