// The stick mapping, the merge of two gamepads, the Switch 2 state, three held keys and a script
// into both players, one whole publication (assignment, merge, UI state, ports) under the lock, and
// one turn of the input thread over four gamepads: their poll to pad states and, when a stick moved,
// the publication (over the fake gamepad library and over SDL with four virtual joysticks; the
// turn's 4 ms sleep is skipped).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "zephlyn/input/gamepad_fake.h"
#include "zephlyn/input/gamepad_sdl.h"
#include "zephlyn/input/gamepad_thread.h"
#include "zephlyn/input/publish.h"

using namespace zephlyn::input;

namespace {

PadRegistry typical() {
  PadRegistry reg;
  reg.pads = {{"Xbox Controller", 1, {BTN_A, 40, -20}}, {"Pro Controller", 2, {BTN_Z, 0, 60}}};
  reg.held_keys = {*parse_key("KeyW"), *parse_key("KeyD"), *parse_key("Space")};
  reg.ble = {BTN_B, 0, 0};
  reg.script1 = {BTN_START, 0, 0};
  return reg;
}

void BM_MapStick(benchmark::State& state) {
  float x = 0.3f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map_stick(x, 0.6f));
    x = x > 0.9f ? -0.9f : x + 0.01f;
  }
}
BENCHMARK(BM_MapStick);

void BM_MergePlayers(benchmark::State& state) {
  set_key_overrides({});
  const BindingMapRef keys = key_map();
  const PadRegistry reg = typical();
  const std::optional<PlayerTwoInput> p2 = PlayerTwoInput::any_gamepad();
  for (auto _ : state) benchmark::DoNotOptimize(merge_players(reg, p2, true, *keys));
}
BENCHMARK(BM_MergePlayers);

void BM_Publish(benchmark::State& state) {
  set_key_overrides({});
  set_p2_input(PlayerTwoInput::any_gamepad());
  {
    std::lock_guard lock(registry_lock());
    registry() = typical();
  }
  uint16_t flip = 0;
  for (auto _ : state) {
    std::lock_guard lock(registry_lock());
    registry().pads[0].state.buttons = flip ^= BTN_A;
    publish(registry());
  }
}
BENCHMARK(BM_Publish);

std::unique_ptr<GamepadThread> start_turns(GamepadOpener open) {
  set_gamepad_overrides({});
  set_key_overrides({});
  set_p2_input(PlayerTwoInput::any_gamepad());
  InputThreadStart start;
  start.open = std::move(open);
  start.clock = {[] { return uint64_t{0}; }, [](uint64_t) {}};
  start.out = [](const std::string&) {};
  std::unique_ptr<GamepadThread> t = GamepadThread::start(std::move(start));
  t->turn();
  return t;
}

// Four pads with buttons held and sticks off centre, player 2 on any gamepad; with `moving` the first
// pad's stick moves every turn, so every turn publishes.
void fake_turns(benchmark::State& state, bool moving) {
  auto owned = std::make_unique<FakeGamepads>("bench");
  FakeGamepads* lib = owned.get();
  for (const char* name : {"Xbox Controller", "Pro Controller", "Xbox Controller", "Wireless Controller"}) {
    const uint64_t id = lib->connect(name);
    lib->press(id, PAD_SOUTH);
    lib->press(id, PAD_DPAD_UP);
    lib->set_analog(id, PAD_LEFT_TRIGGER2, 0.5f);
    lib->set_axis(id, AXIS_LEFT_X, 0.4f);
    lib->set_axis(id, AXIS_RIGHT_Y, -0.8f);
  }
  lib->forget_events();
  std::unique_ptr<GamepadThread> t =
      start_turns([&owned]() -> kelo::Expected<std::unique_ptr<GamepadBackend>, GamepadInitError> {
        return std::unique_ptr<GamepadBackend>(std::move(owned));
      });
  float x = 0.0f;
  for (auto _ : state) {
    if (moving) lib->set_axis(0, AXIS_LEFT_X, x = x > 0.9f ? -0.9f : x + 0.05f);
    t->turn();
  }
}
void BM_GamepadTurnPublishing(benchmark::State& state) { fake_turns(state, true); }
void BM_GamepadTurnIdle(benchmark::State& state) { fake_turns(state, false); }
BENCHMARK(BM_GamepadTurnPublishing);
BENCHMARK(BM_GamepadTurnIdle);

// The same over SDL: four virtual game controllers (mapped by SDL from their description), A and a
// stick held on each, the first pad's stick moving every turn.
void BM_SdlGamepadTurnPublishing(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (!init_sdl_gamepads(false)) {
    state.SkipWithError("SDL's game controllers could not be set up");
    return;
  }
  std::vector<SDL_Joystick*> sticks;
  for (Uint16 product = 1; product <= 4; ++product) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    d.vendor_id = 0x1234;
    d.product_id = product;
    d.name = "Bench Pad";
    SDL_Joystick* j = SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&d));
    SDL_JoystickSetVirtualButton(j, 0, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(j, 1, -20000);
    sticks.push_back(j);
  }
  std::unique_ptr<GamepadThread> t = start_turns(
      []() -> kelo::Expected<std::unique_ptr<GamepadBackend>, GamepadInitError> { return open_sdl_gamepads(); });
  Sint16 x = 0;
  for (auto _ : state) {
    SDL_JoystickSetVirtualAxis(sticks[0], 0, x = static_cast<Sint16>(x > 30000 ? -30000 : x + 1000));
    t->turn();
  }
  t.reset();
  for (SDL_Joystick* j : sticks) {
    const SDL_JoystickID instance = SDL_JoystickInstanceID(j);
    SDL_JoystickClose(j);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == instance) SDL_JoystickDetachVirtual(i);
  }
}
BENCHMARK(BM_SdlGamepadTurnPublishing);

}  // namespace

BENCHMARK_MAIN();
