/*
 * Turns the registry into the words that the controller ports hold. Key, focus, player 2 and
 * resume events edit shared state and then call publish, which merges the sources, refreshes the
 * menu's pad state, writes the ports through write_port and hands player 1's state to the
 * recorder. Beside that path, two lazily filled caches keep each device's override table with the
 * map built from it, and a separately locked pair remembers the last used pad and its label
 * family.
 */
#include "zephlyn/input/publish.h"

#include "kelo_platform/pad_port.h"
#include "zephlyn/input/flags.h"
#include "zephlyn/settings/store.h"

namespace zephlyn::input {
namespace {

using kelo_platform::PAD_POLL_COUNTER;
using kelo_platform::PAD_PORTS;
using kelo_platform::PadPort;

std::mutex P2_MUTEX;
std::optional<PlayerTwoInput> P2_INPUT;

std::mutex UI_MUTEX;
PadState UI_PAD_STATE;

// A withheld button leaves the mask as soon as the state no longer contains it. With mask 0x8000
// and buttons 0xC000 the port gets 0x4000; once A is up the mask is 0, and the next press of A
// gets through.
void write_port(PadPort& port, PadState s, uint16_t& mask) {
  mask = static_cast<uint16_t>(mask & s.buttons);
  const uint16_t b = static_cast<uint16_t>(s.buttons & ~mask);
  const uint32_t old = port.held.exchange(PadState{b, s.stick_x, s.stick_y}.word());
  // Only buttons going from up to down count: old 0x8000 and b 0xC000 give 0x4000.
  const uint32_t pressed = b & ~old & 0xFFFFu;
  if (pressed != 0) {
    // The stamp is stored before the latch bits, so a reader that acquires a new latch bit also
    // sees its stamp or a later one.
    port.stamp.store(PAD_POLL_COUNTER.load(), std::memory_order_relaxed);
    port.latch.fetch_or(pressed);
    port.release.fetch_or(pressed & port.delivered.load());
  }
}

void clear_latches() {
  for (PadPort& port : PAD_PORTS) {
    port.latch.store(0);
    port.release.store(0);
  }
}

struct BindingCache {
  std::mutex mutex;
  std::optional<std::pair<BindingTable, BindingMapRef>> filled;
};

BindingCache& gamepad_cache() {
  static BindingCache c;
  return c;
}
BindingCache& key_cache() {
  static BindingCache c;
  return c;
}

BindingMapRef build_gamepad(const BindingTable& t) {
  return std::make_shared<const BindingMap>(settings::parse_gamepad_bindings(t, settings_pad_button()));
}
BindingMapRef build_keys(const BindingTable& t) {
  return std::make_shared<const BindingMap>(settings::parse_keyboard_bindings(t));
}

// The lock stays held while building, so concurrent first callers build the map once. Callers
// share the map they get, which therefore outlives a later replace.
template <class Build>
BindingMapRef cached(BindingCache& c, const BindingTable& (*table)(), Build build) {
  std::lock_guard lock(c.mutex);
  if (!c.filled) {
    BindingTable copy = table();
    BindingMapRef map = build(copy);
    c.filled.emplace(std::move(copy), std::move(map));
  }
  return c.filled->second;
}

const BindingTable& settings_gamepad() { return settings::SETTINGS->gamepad; }
const BindingTable& settings_keyboard() { return settings::SETTINGS->keyboard; }

// Builds before locking, so readers wait only for the exchange. If this runs before the first use,
// cached never reads the settings table.
template <class Build>
void replace(BindingCache& c, BindingTable table, Build build) {
  BindingMapRef map = build(table);
  std::lock_guard lock(c.mutex);
  c.filled.emplace(std::move(table), std::move(map));
}

template <class Build>
BindingTable overrides(BindingCache& c, const BindingTable& (*table)(), Build build) {
  // Called only to fill the cache. It must release the mutex before the next line locks it again,
  // since std::mutex is not recursive.
  cached(c, table, build);
  std::lock_guard lock(c.mutex);
  return c.filled->first;
}

std::mutex LAST_NAME_MUTEX;
std::optional<std::pair<std::string, PadFamily>> LAST_NAME;
std::mutex LAST_ID_MUTEX;
std::optional<uint64_t> LAST_ID;

}  // namespace

std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

PadRegistry& registry() {
  static PadRegistry r;
  return r;
}

void publish(PadRegistry& reg) {
  const std::optional<PlayerTwoInput> p2 = active_p2_input();
  // The assignment is refreshed before the merge, which takes the registry as const and cannot do
  // it itself.
  refresh_assignment(reg, p2);
  const bool focused = WINDOW_FOCUSED.load();
  const auto [s1, s2] = merge_players(reg, p2, focused, *key_map());
  {
    // Computed before the menu check below, so the menu keeps receiving pad input while the game
    // gets none. Held keys and script states are not part of it.
    const PadState ui = focused ? PadState::merge(reg.gamepad_ui, reg.ble) : PadState{};
    std::lock_guard lock(UI_MUTEX);
    UI_PAD_STATE = ui;
  }
  // Returning before write_port leaves the held masks and the latches untouched; the recorder sees
  // a neutral pad.
  if (MENU_OPEN.load() || HUD_EDITING.load()) {
    PAD_PORTS[0].held.exchange(0);
    if (p2) PAD_PORTS[1].held.exchange(0);
    record_published(PadState{});
    return;
  }
  write_port(PAD_PORTS[0], s1, reg.held_mask1);
  if (p2) write_port(PAD_PORTS[1], s2, reg.held_mask2);
  record_published(PadState{static_cast<uint16_t>(s1.buttons & ~reg.held_mask1), s1.stick_x, s1.stick_y});
}

std::optional<KeyEffect> key_binding(uint8_t key) { return key_binding(key, *key_map()); }

void key_event(uint8_t key, bool pressed) {
  if (!key_binding(key)) return;
  std::lock_guard lock(registry_lock());
  PadRegistry& reg = registry();
  // Erasing first keeps the list free of duplicates when a press repeats, and makes the key the
  // newest: 4, 7 with 4 pressed again becomes 7, 4.
  std::erase(reg.held_keys, key);
  if (pressed) reg.held_keys.push_back(key);
  publish(reg);
}

void set_focus(bool focused) {
  // The lock ends with this block because release_all takes it again.
  if (WINDOW_FOCUSED.exchange(focused) != focused) {
    std::lock_guard lock(registry_lock());
    publish(registry());
  }
  if (!focused) release_all();
}

// MENU_OPEN and HUD_EDITING must already be false, or publish writes neutral ports. The masks are
// set first so that publish withholds what is held now. The latches are cleared last because the
// menu left the ports at zero: with keep_held, publish takes each held button for a new press and
// latches it.
void resume_game_input(bool keep_held) {
  std::lock_guard lock(registry_lock());
  PadRegistry& reg = registry();
  if (!keep_held) {
    const auto [s1, s2] = merge_players(reg, active_p2_input(), WINDOW_FOCUSED.load(), *key_map());
    reg.held_mask1 = s1.buttons;
    reg.held_mask2 = s2.buttons;
  }
  publish(reg);
  clear_latches();
}

// The caller must not hold the registry lock. Pad and script states stay as they are.
void release_all() {
  clear_latches();
  std::lock_guard lock(registry_lock());
  PadRegistry& reg = registry();
  if (!reg.held_keys.empty()) {
    reg.held_keys.clear();
    publish(reg);
  }
}

PadState ui_pad_state() {
  std::lock_guard lock(UI_MUTEX);
  return UI_PAD_STATE;
}

std::optional<PlayerTwoInput> active_p2_input() {
  std::lock_guard lock(P2_MUTEX);
  return P2_INPUT;
}

void set_p2_input(std::optional<PlayerTwoInput> input) {
  {
    // This mutex is released before the registry lock is taken: publish locks them in the opposite
    // order, and holding both here could deadlock.
    std::lock_guard lock(P2_MUTEX);
    P2_INPUT = std::move(input);
  }
  std::lock_guard lock(registry_lock());
  PadRegistry& reg = registry();
  reg.reassign = true;
  publish(reg);
}

uint16_t settings_pad_button() {
  // Resolved once per process, so later changes to the setting have no effect on it.
  static const uint16_t button = settings::resolve_settings_pad_button<uint16_t>(
      settings::SETTINGS->settings_pad_button, [](std::string_view t) { return parse_pad_button(t); },
      uint16_t{PAD_SELECT});
  return button;
}

BindingMapRef gamepad_map() { return cached(gamepad_cache(), settings_gamepad, build_gamepad); }
BindingMapRef key_map() { return cached(key_cache(), settings_keyboard, build_keys); }
void set_gamepad_overrides(BindingTable table) { replace(gamepad_cache(), std::move(table), build_gamepad); }
void set_key_overrides(BindingTable table) { replace(key_cache(), std::move(table), build_keys); }
BindingTable gamepad_overrides() { return overrides(gamepad_cache(), settings_gamepad, build_gamepad); }
BindingTable key_overrides() { return overrides(key_cache(), settings_keyboard, build_keys); }

std::vector<std::pair<std::string, std::string>> gamepad_binding_names() {
  return gamepad_binding_names(*gamepad_map());
}
std::vector<std::pair<std::string, std::string>> key_binding_names() { return key_binding_names(*key_map()); }
std::string key_binding_text(std::string_view slot) { return key_binding_text(*key_map(), slot); }

void family_on_connect(uint64_t id, const PadInfo& pad) {
  const PadFamily family = pad_family(pad.vendor, pad.name);
  {
    std::lock_guard lock(LAST_NAME_MUTEX);
    LAST_NAME.emplace(pad.name, family);
  }
  std::lock_guard lock(LAST_ID_MUTEX);
  LAST_ID = id;
}

void family_on_button(uint64_t id, const PadInfo& pad) {
  bool differs = false;
  {
    std::lock_guard lock(LAST_ID_MUTEX);
    // An empty LAST_ID differs from every id, so the first button after a reset also selects its
    // pad.
    differs = LAST_ID != id;
  }
  if (differs) family_on_connect(id, pad);
}

// Only the loss of the last used pad matters. With pads 3 and 5 connected and 5 used last, losing
// 3 changes nothing, while losing 5 falls back to 3.
void family_on_disconnect(uint64_t id, const std::optional<std::pair<uint64_t, PadInfo>>& first_connected) {
  {
    std::lock_guard lock(LAST_ID_MUTEX);
    if (LAST_ID != id) return;
  }
  {
    std::lock_guard lock(LAST_NAME_MUTEX);
    LAST_NAME.reset();
  }
  {
    std::lock_guard lock(LAST_ID_MUTEX);
    LAST_ID.reset();
  }
  if (first_connected) family_on_connect(first_connected->first, first_connected->second);
}

std::optional<std::pair<std::string, PadFamily>> last_pad_family() {
  std::lock_guard lock(LAST_NAME_MUTEX);
  return LAST_NAME;
}

}  // namespace zephlyn::input
