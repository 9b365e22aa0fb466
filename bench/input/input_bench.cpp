// The stick mapping, the merge of two gamepads, the Switch 2 state, three held keys and a script
// into both players, and one whole publication (assignment, merge, UI state, ports) under the lock.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
