// The pad-to-player assignment's sort order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zephlyn::input {

// A pad in the pad-to-player assignment: its identity and a flag byte carried along.
struct PadEntry {
  std::uint64_t id = 0;
  std::uint8_t flag = 0;
  bool operator==(const PadEntry&) const = default;
};

// Entries whose identity is absent from the reference list first, in input order, then the others
// in the order of their first position in the list. `id_of` gives a reference record's identity.
template <class Ref, class IdOf>
void sort_by_reference_order(std::vector<PadEntry>& pads, std::span<const Ref> reference, IdOf id_of) {
  auto position = [&](std::uint64_t id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < reference.size(); ++i)
      if (id_of(reference[i]) == id) return i;
    return std::nullopt;
  };
  std::vector<std::pair<std::optional<std::size_t>, PadEntry>> keyed;
  keyed.reserve(pads.size());
  for (const PadEntry& p : pads) keyed.emplace_back(position(p.id), p);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (!a.first) return b.first.has_value();
    return b.first && *a.first < *b.first;
  });
  for (std::size_t i = 0; i < pads.size(); ++i) pads[i] = keyed[i].second;
}

inline void sort_by_reference_order(std::vector<PadEntry>& pads, std::span<const std::uint64_t> reference) {
  sort_by_reference_order(pads, reference, [](std::uint64_t id) { return id; });
}

}  // namespace zephlyn::input
