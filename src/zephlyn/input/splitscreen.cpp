/*
 * Switches split-screen on and off while the program runs and decides which player 2 choice
 * counts. The choice sits in the run-time slot while split-screen is on and in P2_PAGE_CHOICE
 * while it is off; follow_split carries it across under PAGE_MUTEX. start_splitscreen does the
 * same set-up once from the configuration, and the remaining functions answer questions about
 * controllers from the registry.
 */
#include "zephlyn/input/splitscreen.h"

#include "kelo_platform/pad_port.h"
#include "zephlyn/input/publish.h"
#include "zephlyn/input/scripts.h"
#include "zephlyn/settings/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace zephlyn::input {
namespace {

std::mutex PAGE_MUTEX;
std::optional<PlayerTwoInput> P2_PAGE_CHOICE;

void stderr_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

PlayerTwoInput configured_p2_input() { return configured_p2_input(settings::SETTINGS->p2_input); }
SplitLayout split_layout() { return split_layout(settings::SETTINGS->layout); }

PlayerTwoInput p2_input() {
  if (std::optional<PlayerTwoInput> active = active_p2_input()) return *active;
  {
    // The block ends the lock before the configured choice is looked up, which needs only the
    // environment and the settings.
    std::lock_guard lock(PAGE_MUTEX);
    if (P2_PAGE_CHOICE) return *P2_PAGE_CHOICE;
  }
  return configured_p2_input();
}

void set_configured_p2_input(PlayerTwoInput value) {
  // follow_split changes SPLITSCREEN_ACTIVE under this same lock, so the flag can't flip between
  // the test and the store and leave the choice in the wrong place.
  std::lock_guard lock(PAGE_MUTEX);
  if (SPLITSCREEN_ACTIVE.load()) set_p2_input(std::move(value));
  else P2_PAGE_CHOICE = std::move(value);
}

std::optional<PlayerTwoInput> page_p2_choice() {
  std::lock_guard lock(PAGE_MUTEX);
  return P2_PAGE_CHOICE;
}

void start_splitscreen() {
  if (!flag_or(env_splitscreen(), settings::SETTINGS->split_enabled)) return;
  SPLITSCREEN_ACTIVE.store(true);
  kelo_platform::PAD_PORT_COUNT.store(2);
  set_p2_input(configured_p2_input());
}

void follow_split(bool on) {
  {
    // The page's lock spans the whole switch, so a choice made on the page meanwhile lands either
    // before it (and is taken along) or after it (and goes where the new state puts it).
    std::lock_guard lock(PAGE_MUTEX);
    if (on) {
      std::optional<PlayerTwoInput> choice;
      // The swap empties the slot, so while split-screen runs the choice is held in one place
      // only.
      choice.swap(P2_PAGE_CHOICE);
      // This must not be p2_input(): that locks PAGE_MUTEX, which this thread already holds and
      // which is not recursive.
      if (!choice) choice = configured_p2_input();
      SPLITSCREEN_ACTIVE.store(true);
      kelo_platform::PAD_PORT_COUNT.store(2);
      set_p2_input(std::move(choice));
    } else {
      // The run-time choice has to be copied before set_p2_input(std::nullopt) clears it, or the
      // next start would fall back to the configured one.
      P2_PAGE_CHOICE = active_p2_input();
      SPLITSCREEN_ACTIVE.store(false);
      set_p2_input(std::nullopt);
      kelo_platform::PAD_PORT_COUNT.store(1);
    }
  }
  stderr_line(fmt::format("[input] split-screen {}", on ? "on" : "off"));
  // The variable outranks the saved setting at start-up, so nothing is saved while it decides. A
  // value that is not understood counts as unset, and the save goes ahead.
  if (env_splitscreen() != opts::Flag::Unset) return;
  settings::SettingsEdit edit;
  edit.split_enabled = on;
  if (kelo::Status saved = settings::save(std::move(edit)); !saved)
    stderr_line(fmt::format("[input] split-screen not saved: {}", saved.error()));
}

bool player_one_without_controller(const PlayerTwoInput& p2, bool gamepads, bool switch_pads) {
  return p2.kind == PlayerTwoInput::Kind::Keyboard && !gamepads && !switch_pads;
}

std::string split_started_without_controller() {
  return fmt::format("Split-screen started. {}", PLAYER_ONE_WITHOUT_CONTROLLER);
}

bool p2_controller_missing() {
  // Resolved before the registry lock is taken, because p2_input may lock PAGE_MUTEX, which comes
  // first in the lock order.
  const PlayerTwoInput p2 = p2_input();
  if (p2.kind == PlayerTwoInput::Kind::Ble) return false;
  const bool scripted = p2.is_gamepad() && has_script(1);
  std::lock_guard lock(registry_lock());
  const PadRegistry& reg = registry();
  if (p2.kind == PlayerTwoInput::Kind::Keyboard) return reg.assignment.empty();
  return !scripted &&
         std::none_of(reg.assignment.begin(), reg.assignment.end(), [](const AssignmentEntry& a) { return a.player2; });
}

std::vector<std::string> pad_names() {
  // The names are copied under the lock, so the caller can use them after the pads change.
  std::lock_guard lock(registry_lock());
  std::vector<std::string> names;
  for (const GamepadEntry& p : registry().pads) names.push_back(p.name);
  return names;
}

}  // namespace zephlyn::input
