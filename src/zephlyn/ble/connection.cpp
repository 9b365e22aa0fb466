// "kelo-pad": one Switch 2 controller's connection, its commands and its input reports.
#include "zephlyn/ble/ble.h"
#include "zephlyn/ble/internal.h"

#include <fmt/format.h>

#include <cstdio>

namespace zephlyn::ble {

namespace {

using kelo_sys::ble::AdapterEvent;
using kelo_sys::ble::Channel;
using kelo_sys::ble::Characteristic;
using kelo_sys::ble::Notification;
using kelo_sys::ble::Waker;

constexpr uint64_t MS = 1'000'000;
constexpr uint64_t LED_INTERVAL_NS = 300 * MS;
constexpr uint32_t LED_MAX_SENDS = 10;
constexpr uint64_t RETRY_PAUSE_NS = 3'000 * MS;
constexpr unsigned MAX_RETRIES = 5;

// Send state of the player LED command for one connection attempt. The count and time cover failed
// sends too, so a pad that refuses every write still uses up its ten tries.
struct LedState {
  uint32_t sends = 0;
  std::optional<uint64_t> last;
  bool acknowledged = false;
};

// The next item of the two streams, polled in turn (`notes_first` says which goes first); none when
// both have ended.
struct Item {
  // Exactly one of the two is set in a returned item.
  std::optional<Notification> note;
  std::optional<AdapterEvent> event;
};
std::optional<Item> next_item(Channel<Notification>& notes, Channel<AdapterEvent>& events, Waker& waker,
                              bool notes_first) {
  for (;;) {
    Item item;
    Notification n;
    AdapterEvent e;
    bool ended = true;
    for (int k = 0; k < 2; ++k) {
      // With notes_first true, round 0 polls the notes and round 1 the events; with it false, the
      // order is swapped.
      if ((k == 0) == notes_first) {
        const auto s = notes.poll(n);
        if (s == Channel<Notification>::State::Item) {
          item.note = std::move(n);
          return item;
        }
        ended &= s == Channel<Notification>::State::Ended;
      } else {
        const auto s = events.poll(e);
        if (s == Channel<AdapterEvent>::State::Item) {
          item.event = e;
          return item;
        }
        ended &= s == Channel<AdapterEvent>::State::Ended;
      }
    }
    // Both streams must report Ended in the same round. One ended stream leaves the other in use,
    // and the loop goes on waiting for it.
    if (ended) return std::nullopt;
    waker.wait();
  }
}

}  // namespace

// Runs one attempt from connect to end. An error comes only from setup and makes pad_thread retry;
// a missing input characteristic, a disconnect, the switch going off or the end of both streams
// returns success, which ends the thread. The caller's flag is only ever set, so it survives later
// attempts.
kelo::Status connection(Adapter& adapter, Peripheral& pad, PadKind kind, Clock& clock, bool* reported) {
  const std::string_view who = kind_text(kind);
  // Opened before the connect, so a disconnect during setup can already land in this stream.
  kelo::Result<std::shared_ptr<Channel<AdapterEvent>>> events = adapter.events();
  if (!events) return kelo::unexpected(events.error());
  if (kelo::Status st = pad.connect(); !st) return st;
  if (kelo::Status st = pad.discover_services(); !st) return st;

  const GattUuids& uuids = gatt_uuids();
  std::optional<Characteristic> input, command, response;
  for (const Characteristic& c : pad.characteristics()) {
    // The first characteristic with a given UUID wins; later duplicates are ignored.
    if (c.uuid == uuids.input && !input) input = c;
    if (c.uuid == uuids.command && !command) command = c;
    if (c.uuid == uuids.response && !response) response = c;
  }
  if (!input) {
    line(fmt::format("[ble] {}: no input-report characteristic; not connecting", who));
    return {};
  }
  // The subscription comes before any command is written, so an answer to one has somewhere to
  // arrive. Without this characteristic the LED is never acknowledged and its sends run to the
  // limit.
  if (response)
    if (kelo::Status st = pad.subscribe(*response); !st) return st;
  if (command) {
    if (kelo::Status st = pad.write_without_response(*command, FEATURE_COMMAND_1); !st) return st;
    if (kelo::Status st = pad.write_without_response(*command, FEATURE_COMMAND_2); !st) return st;
  }
  if (kelo::Status st = pad.subscribe(*input); !st) return st;
  kelo::Result<std::shared_ptr<Channel<Notification>>> notes = pad.notifications();
  if (!notes) return kelo::unexpected(notes.error());
  // A link that dropped during setup counts as an ordinary end, not as a failure to retry.
  kelo::Result<bool> connected = pad.is_connected();
  if (!connected) return kelo::unexpected(connected.error());
  if (!*connected) return {};

  line(fmt::format("[ble] {}: streaming input reports", who));
  const Address address = pad.address();
  StickTravel travel;
  travel.fill(INITIAL_TRAVEL);
  LedState led;

  const auto led_step = [&] {
    // Called for each input notification, so the pad's own reports set the pace. The first send
    // goes out at once and later ones at least 300 ms apart: with the first at 0 ms, the tenth
    // comes at 2700 ms or later. Testing now > last first keeps the unsigned subtraction from
    // wrapping.
    if (!command || led.acknowledged || led.sends >= LED_MAX_SENDS) return;
    const uint64_t now = clock.now_ns();
    const bool due = led.sends == 0 || !led.last || (now > *led.last && now - *led.last >= LED_INTERVAL_NS);
    if (!due) return;
    ++led.sends;
    led.last = now;
    (void)pad.write_without_response(*command, LED_COMMAND);  // a failed send is tried again when due
    if (led.sends == LED_MAX_SENDS) line(fmt::format("[ble] {}: player LED not acknowledged", who));
  };

  const auto waker = std::make_shared<Waker>();
  (*notes)->attach(waker);
  (*events)->attach(waker);
  bool notes_first = true;
  for (;;) {
    std::optional<Item> item = next_item(**notes, **events, *waker, notes_first);
    // Swapping the order on every item keeps a busy report stream from starving the disconnect
    // events.
    notes_first = !notes_first;
    if (!item) return {};
    // Seen only once an item arrives, and that item is dropped. A silent pad is woken by the event
    // that follows the disconnect in Discovery::pass_off.
    if (!BLE_ENABLED.load()) {
      line(fmt::format("[ble] {}: switched off", who));
      return {};
    }
    if (item->event) {
      // The adapter reports on other devices too, so the address has to match.
      if (item->event->kind == AdapterEvent::Kind::DeviceDisconnected && item->event->address == address) {
        line(fmt::format("[ble] {}: disconnected", who));
        return {};
      }
      continue;
    }
    const Notification& n = *item->note;
    if (n.uuid == uuids.input) {
      // A report that can't be read leaves the slot as it was, but still drives the LED step.
      if (const std::optional<Report> r = read_report(travel, n.value)) {
        if (r->sticks.grew)
          line(fmt::format("[ble] {}: stick travel -{} +{} (lx ly rx ry)", who, travel_text(travel, 0),
                           travel_text(travel, 1)));
        const Sticks& s = r->sticks;
        store_slot(kind, BleSlot{1, s.lx, s.ly, s.rx, s.ry, r->buttons});
        if (reported) *reported = true;
      }
      led_step();
    } else if (n.uuid == uuids.response) {
      if (!n.value.empty() && !led.acknowledged && n.value[0] == LED_ACK) {
        led.acknowledged = true;
        line(fmt::format("[ble] {}: player LED set (after {} send(s))", who, led.sends));
      }
    }
  }
}

void pad_thread(std::shared_ptr<Adapter> adapter, std::shared_ptr<Peripheral> pad, PadKind kind, LivePadsRef live_pads,
                Clock& clock) {
  unsigned failures = 0;
  bool reported = false;
  for (;;) {
    const kelo::Status result = connection(*adapter, *pad, kind, clock, &reported);
    // Cleared after every attempt, so the last stick and button values don't stay held through the
    // pause.
    store_slot(kind, BleSlot{});
    (void)pad->disconnect();
    if (result || !BLE_ENABLED.load()) break;
    ++failures;
    // Failures add up over the thread's life, even if an attempt streamed in between. Failures 1
    // to 5 each pause 3 s and retry; the sixth gives up.
    if (failures <= MAX_RETRIES) {
      line(fmt::format("[ble] {}: {}; retrying", kind_text(kind), result.error()));
      clock.sleep_ns(RETRY_PAUSE_NS);
      continue;
    }
    line(fmt::format("[ble] {}: giving up after {} failures: {}", kind_text(kind), failures, result.error()));
    break;
  }
  // One stored report in any attempt is enough for Served. An attempt that ended without error but
  // also without a report, such as a pad with no input characteristic, counts as Failed while the
  // switch is on.
  const PadEnd end = reported ? PadEnd::Served : BLE_ENABLED.load() ? PadEnd::Failed : PadEnd::SwitchedOff;
  // Comes last, since removing the entry lets discovery start a new thread for this address and
  // kind.
  live_pads->remove(pad->address(), end);
}

}  // namespace zephlyn::ble
