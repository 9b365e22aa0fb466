// Gamepads as the input thread sees them: the state of each pad the gamepad library has seen, the
// library behind the `GamepadBackend` interface (SDL's game controllers, or a scripted fake), and the
// three pure functions of every poll cycle that turn the pads into player states and the menu's
// navigation state.
#pragma once

#include "zephlyn/input/bindings.h"
#include "zephlyn/input/names.h"
#include "zephlyn/input/pad_state.h"
#include "zephlyn/input/registry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephlyn::input {

// Where a pad's mapping came from: the mapping database (built in or supplied through
// SDL_GAMECONTROLLERCONFIG), the driver's own description of the device, or nowhere. SDL keeps the
// mappings it makes from a driver's description beside the database's; such a mapping is known by
// carrying the system's name for the device.
enum class MappingSource : uint8_t { SdlMappings, Driver, None };
std::string_view mapping_source_text(MappingSource source);  // "SdlMappings", "Driver", "None"

// Axis roles. Every value lies in -1..1, positive x to the right and positive y upwards; an axis the
// pad's mapping lacks reads 0.
enum GamepadAxis : uint8_t { AXIS_LEFT_X, AXIS_LEFT_Y, AXIS_RIGHT_X, AXIS_RIGHT_Y, AXIS_DPAD_X, AXIS_DPAD_Y };
inline constexpr size_t GAMEPAD_AXIS_COUNT = 6;

// Analog buttons count as pressed from 0.75 up and as released again from 0.65 down.
inline constexpr float PRESS_THRESHOLD = 0.75f;
inline constexpr float RELEASE_THRESHOLD = 0.65f;

// One slot of the gamepad library: a pad it has seen, connected now or not. The slot's index is the
// pad's gamepad id; a pad that comes back gets a new slot.
struct GamepadState {
  std::string name;  // the display name: the mapping's name for database mappings, else the system's
  MappingSource source = MappingSource::SdlMappings;
  std::optional<uint16_t> vendor;  // USB vendor id, when the system gives one
  bool connected = false;
  uint32_t pressed = 0;                         // bit n: the library's pressed state of PadButton n
  uint32_t has_value = 0;                       // bit n: PadButton n has an analog value
  std::array<float, PAD_BUTTON_COUNT> value{};  // analog values of the buttons in has_value, 0..1
  std::array<float, GAMEPAD_AXIS_COUNT> axes{};

  bool is_pressed(uint16_t code) const { return code < PAD_BUTTON_COUNT && (pressed >> code & 1u) != 0; }
  std::optional<float> analog(uint16_t code) const {
    if (code >= PAD_BUTTON_COUNT || (has_value >> code & 1u) == 0) return std::nullopt;
    return value[code];
  }
};

// What the library reports between two looks.
struct GamepadEvent {
  enum class Kind : uint8_t { Connected, Disconnected, ButtonPressed };
  Kind kind = Kind::Connected;
  uint64_t id = 0;
  uint16_t button = 0;  // ButtonPressed: the PadButton code (0 for a button without one)
  bool operator==(const GamepadEvent&) const = default;
};

// The gamepad library, owned by the input thread.
class GamepadBackend {
 public:
  virtual ~GamepadBackend() = default;
  // The library's name for the ready line.
  virtual std::string name() const = 0;
  // The next event without waiting. When none is queued the library first looks at the devices once
  // (hot-plugging, button and axis states) and queues what changed; none when nothing did.
  virtual std::optional<GamepadEvent> next_event() = 0;
  // Every slot, in slot order; a slot's reference stays valid while the backend lives.
  virtual size_t slot_count() const = 0;
  virtual const GamepadState& pad(uint64_t id) const = 0;
};

// The library could not be set up: unsupported (the thread goes on with no pads) or failed.
struct GamepadInitError {
  bool unsupported = false;
  std::string text;
  std::string library;  // the library's name, for the ready line of an unsupported one
};

// One connected pad of a poll cycle.
struct ConnectedPad {
  uint64_t id = 0;
  const GamepadState* pad = nullptr;
};

// The pads the library reports connected, in slot order.
std::vector<ConnectedPad> connected_pads(const GamepadBackend& backend);
// The connected pads whose display name equals `pad`'s byte for byte, in slot order.
std::vector<ConnectedPad> pads_named_like(const GamepadBackend& backend, const GamepadState& pad);

// D-pad bits from the D-pad axes (D-right from x >= 0.5, D-left from x <= -0.5, likewise up and
// down; NaN gives nothing).
uint16_t dpad_axis_bits(const GamepadState& pad);
// One entry per pad, same order: the pad's player state through the gamepad binding map (triggers
// from their analog value 0.3, the D-pad also from its axes, the left stick or the bound stick
// directions, whichever is pushed further, and the C buttons from the right stick).
std::vector<GamepadEntry> poll_gamepads(const std::vector<ConnectedPad>& pads, const BindingMap& map);
// Writes into `out` (resized to the pads), for callers that keep the list between cycles.
void poll_gamepads(const std::vector<ConnectedPad>& pads, const BindingMap& map, std::vector<GamepadEntry>& out);
// The gamepads' part of the menu's navigation state, with fixed buttons whatever the bindings say.
PadState ui_state_from_gamepads(const std::vector<ConnectedPad>& pads);
// Element-wise equality of two entry lists of equal length: id, name bytes, buttons and stick.
bool same_pads(const std::vector<GamepadEntry>& a, const std::vector<GamepadEntry>& b);

}  // namespace zephlyn::input
