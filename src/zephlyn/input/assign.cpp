/*
 * Decides which connected pads belong to player 2. refresh_assignment rebuilds the registry's
 * assignment from its pad list and the player 2 setting: from scratch while the reassign flag is
 * set, otherwise keeping each known pad with its player and placing only new ones. A setting that
 * names a pad is resolved by find_pad, which understands a trailing number such as "Pad #2" for
 * the second pad of that name.
 */
#include "kelo_base/ascii.h"
#include "kelo_base/utf8.h"
#include "zephlyn/input/registry.h"

#include "zephlyn/settings/edit.h"
#include "zephlyn/settings/settings.h"

#include <algorithm>
#include <limits>

namespace zephlyn::input {
namespace {

bool contains_lower(std::string_view hay, std::string_view needle) {
  return kelo::lowercase(hay).find(kelo::lowercase(needle)) != std::string::npos;
}

}  // namespace

// Only the last '#' counts, and only with nothing but digits after it: "Pad #2" gives "Pad" and 2,
// while "Pad#" and "Pad #x" stay whole names.
std::pair<std::string_view, std::optional<uint64_t>> split_pad_name(std::string_view text) {
  const size_t hash = text.rfind('#');
  if (hash == std::string_view::npos || hash + 1 == text.size()) return {text, std::nullopt};
  const std::string_view digits = text.substr(hash + 1);
  uint64_t n = 0;
  bool saturated = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return {text, std::nullopt};
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so a huge number sticks at the maximum instead of wrapping to a
    // small one that might match a pad. The loop still runs on, since a later non-digit makes the
    // whole text a name.
    if (!saturated && n > (std::numeric_limits<uint64_t>::max() - d) / 10) saturated = true;
    if (!saturated) n = n * 10 + d;
  }
  if (saturated) n = std::numeric_limits<uint64_t>::max();
  return {settings::trim(text.substr(0, hash)), n};
}

std::optional<size_t> find_pad(std::string_view text, const std::vector<std::string_view>& names) {
  const auto [name, ordinal] = split_pad_name(settings::trim(text));
  if (name.empty()) return std::nullopt;
  if (!ordinal) {
    // Exact names get a full pass before substrings, so "Pad" finds the pad called "Pad" even when
    // "Pad Pro" comes first.
    for (size_t i = 0; i < names.size(); ++i)
      if (kelo::ascii_iequals(settings::trim(names[i]), name)) return i;
    for (size_t i = 0; i < names.size(); ++i)
      if (contains_lower(names[i], name)) return i;
    return std::nullopt;
  }
  if (*ordinal == 0) return std::nullopt;
  uint64_t seen = 0;
  // Ordinals count from 1 and over exact matches only, ignoring case; the increment runs just for
  // those.
  for (size_t i = 0; i < names.size(); ++i)
    if (kelo::ascii_iequals(settings::trim(names[i]), name) && ++seen == *ordinal) return i;
  return std::nullopt;
}

std::vector<bool> default_p2_flags(size_t n) {
  std::vector<bool> flags(n, true);
  if (n > 0) flags[0] = false;
  return flags;
}

void refresh_assignment(PadRegistry& reg, const std::optional<PlayerTwoInput>& p2) {
  using Kind = PlayerTwoInput::Kind;
  auto all_player1 = [&] {
    reg.assignment.clear();
    for (const GamepadEntry& p : reg.pads) reg.assignment.push_back({p.id, false});
  };
  if (!p2 || !p2->is_gamepad()) {
    all_player1();
    return;
  }
  if (reg.reassign) {
    if (p2->kind == Kind::Gamepad) {
      // The flag stays set, so the first pads to appear still get a fresh placement.
      if (reg.pads.empty()) {
        reg.assignment.clear();
        return;
      }
      // A lone pad goes to player 2, where default_p2_flags would give it to player 1.
      const std::vector<bool> flags =
          reg.pads.size() == 1 ? std::vector<bool>{true} : default_p2_flags(reg.pads.size());
      reg.assignment.clear();
      for (size_t i = 0; i < reg.pads.size(); ++i) reg.assignment.push_back({reg.pads[i].id, flags[i]});
      reg.reassign = false;
      return;
    }
    std::vector<std::string_view> names;
    names.reserve(reg.pads.size());
    for (const GamepadEntry& p : reg.pads) names.push_back(p.name);
    const std::optional<size_t> hit = find_pad(p2->name, names);
    all_player1();
    if (hit) {
      // The index fits because all_player1 has just rebuilt the assignment in pad order. Without a
      // hit the flag stays set and the next call searches again.
      reg.assignment[*hit].player2 = true;
      reg.reassign = false;
    }
    return;
  }
  // Incremental: known pads keep their player, new pads are placed.
  std::vector<AssignmentEntry> next;
  next.reserve(reg.pads.size());
  for (const AssignmentEntry& a : reg.assignment)
    if (std::any_of(reg.pads.begin(), reg.pads.end(), [&](const GamepadEntry& p) { return p.id == a.id; }))
      next.push_back(a);
  for (const GamepadEntry& pad : reg.pads) {
    if (std::any_of(next.begin(), next.end(), [&](const AssignmentEntry& a) { return a.id == pad.id; })) continue;
    const bool some_p1 = std::any_of(next.begin(), next.end(), [](const AssignmentEntry& a) { return !a.player2; });
    const bool some_p2 = std::any_of(next.begin(), next.end(), [](const AssignmentEntry& a) { return a.player2; });
    bool to_p2 = false;
    if (p2->kind == Kind::Gamepad) {
      // Counts pads placed earlier in this loop: starting from none, the first goes to player 2,
      // the second to player 1 and the third to player 2.
      to_p2 = some_p1 || next.empty();
    } else if (!some_p2) {
      const std::string_view t = settings::trim(p2->name);
      const auto [name, ordinal] = split_pad_name(t);
      if (!name.empty()) {
        const std::string_view pad_name = settings::trim(pad.name);
        to_p2 = kelo::ascii_iequals(pad_name, name) || (!ordinal && contains_lower(pad.name, name));
      }
    }
    next.push_back({pad.id, to_p2});
  }
  auto pos = [&](uint64_t id) {
    for (size_t i = 0; i < reg.pads.size(); ++i)
      if (reg.pads[i].id == id) return i;
    return reg.pads.size();
  };
  // Kept entries were added before new ones, so this restores the order of reg.pads.
  std::stable_sort(next.begin(), next.end(),
                   [&](const AssignmentEntry& a, const AssignmentEntry& b) { return pos(a.id) < pos(b.id); });
  reg.assignment = std::move(next);
}

}  // namespace zephlyn::input
