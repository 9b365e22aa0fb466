// The menu's choice lists and the binding rows' texts.
#include "zephlyn/menu/lists.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "kelo_base/ascii.h"
#include "kelo_base/printable.h"
#include "zephlyn/input/bindings.h"
#include "zephlyn/input/split.h"
#include "zephlyn/packs/packs.h"
#include "zephlyn/settings/sort.h"

namespace zephlyn::menu {

// ---- widescreen and texture packs ----

bool choice_is_on(const Choice& choice) {
  // An empty choice is the Off entry, so it counts as off without being parsed; a text that
  // doesn't parse counts as off too.
  if (!choice) return false;
  const std::optional<opts::WidescreenSetting> w = opts::parse_widescreen(*choice);
  return w && w->is_on();
}

namespace {

// `std::to_chars` without a precision writes the fewest digits that read back as the same float,
// so 2.0f gives "2". It adds no terminating zero, which is why the string ends at `r.ptr`.
std::string shortest_text(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::size_t select_widescreen(std::vector<Choice>& list, bool on, float aspect) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // An empty entry is turned into the off setting here, so an empty `w` means only that the
    // entry's text didn't parse.
    const std::optional<opts::WidescreenSetting> w =
        list[i] ? opts::parse_widescreen(*list[i]) : std::optional(opts::WidescreenSetting::off());
    if (!on && !(w && w->is_on())) return i;
    // The ratios are compared as exact floats, so an aspect that differs from a listed one only in
    // its last digits gets an entry of its own.
    if (on && w && w->is_on() && w->aspect == aspect) return i;
  }
  // The new entry goes at the end, so indices already held into the list stay valid.
  list.push_back(on ? Choice(shortest_text(aspect)) : Choice());
  return list.size() - 1;
}

std::pair<std::vector<Choice>, std::size_t> widescreen_choices(bool on, float aspect) {
  std::vector<Choice> list = {Choice(), Choice("16:9"), Choice("21:9")};
  // This call may append to `list`, so it has to run before the list is moved into the result.
  const std::size_t index = select_widescreen(list, on, aspect);
  return {std::move(list), index};
}

std::pair<std::vector<Choice>, std::size_t> texture_pack_choices(const std::filesystem::path& packs_folder,
                                                                 const std::optional<std::string>& current) {
  std::vector<std::string> names = packs::list_subfolders(packs_folder);
  settings::sort_texture_pack_names(names);
  std::vector<Choice> list = {Choice()};
  for (std::string& n : names) list.emplace_back(std::move(n));
  if (!current) return {std::move(list), 0};
  // The search starts at 1 because entry 0 is the empty Off choice, which must not be
  // dereferenced.
  for (std::size_t i = 1; i < list.size(); ++i)
    if (*list[i] == *current) return {std::move(list), i};
  // The missing pack goes after the sorted names and isn't sorted in among them.
  list.emplace_back(*current);
  // `std::move` is only a cast here, and the pair's constructor takes both arguments by reference,
  // so the size is read before the vector is emptied.
  return {std::move(list), list.size() - 1};
}

// ---- frame rates and resolutions ----

std::pair<std::vector<opts::FpsSetting>, std::size_t> frame_rate_choices(const opts::FpsSetting& current) {
  using opts::FpsSetting;
  std::vector<FpsSetting> list = {FpsSetting::monitor(), FpsSetting::rate(30),  FpsSetting::rate(60),
                                  FpsSetting::rate(120), FpsSetting::rate(144), FpsSetting::rate(165),
                                  FpsSetting::rate(240), FpsSetting::uncapped()};
  if (std::find(list.begin(), list.end(), current) == list.end()) {
    // For example, 75 Hz is appended last and then sorted between 60 and 120, which gives index 3.
    list.push_back(current);
    // The sort key puts Monitor (0) before the rates and Uncapped (the largest value) after them.
    auto key = [](const FpsSetting& f) -> std::uint32_t {
      switch (f.kind) {
        case FpsSetting::Kind::Monitor: return 0;
        case FpsSetting::Kind::Hz: return f.hz;
        case FpsSetting::Kind::Uncapped: break;
      }
      return std::numeric_limits<std::uint32_t>::max();
    };
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  }
  // Looked up again because the sort may have moved the entry. It is always found, since a missing
  // one was just added.
  const auto at = std::find(list.begin(), list.end(), current);
  return {list, static_cast<std::size_t>(at - list.begin())};
}

// Adding 500 before the division rounds to the nearest: 59940 gives 60440 / 1000 = 60. The sum is
// made in 64 bits so that it can't wrap for values near the top of the 32-bit range.
std::uint32_t whole_hz(std::uint32_t mhz) { return static_cast<std::uint32_t>((std::uint64_t{mhz} + 500) / 1000); }

std::string desktop_label(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> refresh_mhz) {
  // A reported rate of 0 is treated as unknown, like a missing one.
  if (!refresh_mhz || *refresh_mhz == 0) return "Desktop";
  return fmt::format("Desktop ({}×{} @ {} Hz)", width, height, whole_hz(*refresh_mhz));
}

std::pair<std::vector<ResolutionChoice>, std::size_t> resolution_choices(const std::vector<VideoMode>& modes,
                                                                         const ResolutionChoice& applied) {
  std::vector<settings::DisplayModeEntry> triples;
  // Rates are rounded before duplicates are dropped, so modes of one size at 59940 and 60000 mHz
  // both become 60 Hz and leave one entry.
  for (const VideoMode& m : modes) triples.push_back({m.width, m.height, whole_hz(m.refresh_mhz)});
  // The sort must come before `std::unique`, which only drops equal entries that are next to each
  // other.
  settings::sort_display_modes(triples);
  triples.erase(std::unique(triples.begin(), triples.end()), triples.end());
  std::vector<ResolutionChoice> list = {ResolutionChoice::desktop()};
  // A mode listed at 0 Hz has an unknown rate: it is offered by its size alone.
  for (const auto& t : triples)
    list.push_back(t.refresh_hz > 0 ? ResolutionChoice::size_at(t.width, t.height, t.refresh_hz)
                                    : ResolutionChoice::size(t.width, t.height));
  // Index 0 is Desktop. An applied size that the monitor doesn't list falls back to it and isn't
  // appended, unlike a missing texture pack or frame rate.
  std::size_t index = 0;
  if (applied.tag != ResolutionChoice::Tag::Desktop)
    if (auto at = std::find(list.begin(), list.end(), applied); at != list.end())
      index = static_cast<std::size_t>(at - list.begin());
  return {std::move(list), index};
}

std::string resolution_label(const ResolutionChoice& r, std::string_view desktop) {
  switch (r.tag) {
    case ResolutionChoice::Tag::Size: return fmt::format("{}×{}", r.width, r.height);
    case ResolutionChoice::Tag::SizeAt: return fmt::format("{}×{} @ {} Hz", r.width, r.height, r.refresh_hz);
    case ResolutionChoice::Tag::Desktop: break;
  }
  return std::string(desktop);
}

// ---- player 2 ----

namespace {

using Kind = input::PlayerTwoInput::Kind;

// The name matters only for a named gamepad; the other kinds match by kind alone.
bool selects(const input::PlayerTwoInput& entry, const input::PlayerTwoInput& input) {
  if (entry.kind != input.kind) return false;
  return entry.kind != Kind::NamedGamepad || entry.name == input.name;
}

// Gives an index into `pads`, not into the source list, and none when `current` isn't a named pad.
// The views point into `pads` and are used only during the call.
std::optional<std::size_t> connected_pad(const std::vector<std::string>& pads, const input::PlayerTwoInput& current) {
  if (current.kind != Kind::NamedGamepad) return std::nullopt;
  std::vector<std::string_view> views(pads.begin(), pads.end());
  return input::find_pad(current.name, views);
}

}  // namespace

std::vector<PlayerTwoSource> player_two_sources(const std::vector<std::string>& pads,
                                                const input::PlayerTwoInput& current) {
  // "All gamepads" takes entry 0, so pad i stands at entry i + 1; `player_two_index` relies on
  // this offset.
  std::vector<PlayerTwoSource> list = {{"All gamepads", input::PlayerTwoInput::any_gamepad()}};
  for (std::size_t i = 0; i < pads.size(); ++i) {
    // `n` counts all pads with this name and `k` is this pad's place among them, from 1. Two pads
    // called "Pad" are shown as "Pad (1)" and "Pad (2)"; a single one keeps its plain name.
    const auto n = static_cast<std::size_t>(std::count(pads.begin(), pads.end(), pads[i]));
    const auto k =
        static_cast<std::uint64_t>(std::count(pads.begin(), pads.begin() + static_cast<long>(i), pads[i])) + 1;
    std::string name = n == 1 ? kelo::printable(pads[i]) : fmt::format("{} ({})", kelo::printable(pads[i]), k);
    // The stored input is built from the raw name and `k`; only the shown text goes through
    // `kelo::printable`.
    list.push_back({std::move(name), input::PlayerTwoInput::gamepad(input::pad_label(pads[i], k))});
  }
  // Keeps the configured pad in the list while it is unplugged, so that `find_source` can still
  // select it. It stands after the connected pads, which leaves their offset intact.
  if (current.kind == Kind::NamedGamepad && !connected_pad(pads, current))
    list.push_back({fmt::format("{} (not connected)", kelo::printable(current.name)), current});
  list.push_back({"Keyboard", input::PlayerTwoInput::keyboard()});
  list.push_back({"Switch 2 (Bluetooth)", input::PlayerTwoInput::ble()});
  return list;
}

std::optional<std::size_t> find_source(const std::vector<PlayerTwoSource>& list, const input::PlayerTwoInput& input) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (selects(list[i].input, input)) return i;
  return std::nullopt;
}

std::size_t player_two_index(const std::vector<PlayerTwoSource>& list, const std::vector<std::string>& pads,
                             const input::PlayerTwoInput& current) {
  // A connected pad is resolved through `input::find_pad` first, and the + 1 skips "All gamepads".
  // This holds only if `list` was built from the same `pads`.
  if (std::optional<std::size_t> i = connected_pad(pads, current)) return *i + 1;
  // Everything else is matched by its entry, and "All gamepads" is the fallback.
  return find_source(list, current).value_or(0);
}

// ---- binding rows ----

std::vector<std::size_t> binding_row_order(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Indices are sorted and the entries stay where they are. Entries whose slots rank 2, 0, 1 give
  // the order {1, 2, 0}.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return input::slot_order(entries[a].first) < input::slot_order(entries[b].first);
  });
  return order;
}

namespace {

struct SlotText {
  std::string_view slot, name, role;
};
constexpr std::string_view UNUSED = "Not used in this game";
// The table serves only for lookup by slot name; the order of the rows comes from
// `input::slot_order`.
constexpr SlotText SLOT_TEXTS[] = {
    {"A", "A", "Confirm · thrust, flap, jump, fire"},
    {"B", "B", "Back · gentle thrust, parachute"},
    {"Z", "Z", "Hold to aim camera/missile, release to shoot"},
    {"L", "L", UNUSED},
    {"R", "R", "Change camera view"},
    {"START", "Start", "Pause · confirm"},
    {"UP", "D-Pad Up", UNUSED},
    {"DOWN", "D-Pad Down", UNUSED},
    {"LEFT", "D-Pad Left", UNUSED},
    {"RIGHT", "D-Pad Right", UNUSED},
    {"C_UP", "C Up", "Look around"},
    {"C_DOWN", "C Down", "Look around"},
    {"C_LEFT", "C Left", "Look around"},
    {"C_RIGHT", "C Right", "Look around"},
    {"STICK_UP", "Stick Up", "Steer · move in menus"},
    {"STICK_DOWN", "Stick Down", "Steer · move in menus"},
    {"STICK_LEFT", "Stick Left", "Steer · move in menus"},
    {"STICK_RIGHT", "Stick Right", "Steer · move in menus"},
};

// The match is exact, including case; an unknown slot gives null, which both callers check.
const SlotText* slot_text(std::string_view slot) {
  for (const SlotText& t : SLOT_TEXTS)
    if (t.slot == slot) return &t;
  return nullptr;
}

}  // namespace

// An unknown slot is shown under its own name. The view returned is then the caller's, so it lives
// only as long as the text passed in.
std::string_view slot_display_name(std::string_view slot) {
  const SlotText* t = slot_text(slot);
  return t ? t->name : slot;
}

std::string_view slot_role(std::string_view slot) {
  const SlotText* t = slot_text(slot);
  return t ? t->role : std::string_view();
}

std::string pad_button_display_name(std::string_view button, input::PadFamily family) {
  // A name that parses gets the label for the pad's family; any other text is still shown, split
  // into words.
  if (std::optional<std::uint16_t> code = input::parse_pad_button(button))
    return std::string(input::button_label(*code, family));
  return split_camel_case(button);
}

}  // namespace zephlyn::menu
