// The program's sort orders: each family is one operation that sorts its records in place with a
// fixed comparison, stable unless said otherwise, so that every list the user sees and every table
// built by sorting comes out the same.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zephlyn::opts {

// Video modes of a monitor, nearest refresh rate to `wanted_mhz` first, ties by greater bit depth;
// without a wanted rate only the bit depth orders them. A mode is any record with unsigned
// `refresh_mhz` (millihertz) and `bit_depth` fields.
template <class Mode>
void sort_video_modes(std::vector<Mode>& modes, std::optional<std::uint32_t> wanted_mhz) {
  auto distance = [&](const Mode& m) -> std::uint64_t {
    if (!wanted_mhz) return 0;
    const std::uint32_t r = m.refresh_mhz;
    return r > *wanted_mhz ? std::uint64_t(r - *wanted_mhz) : std::uint64_t(*wanted_mhz - r);
  };
  std::stable_sort(modes.begin(), modes.end(), [&](const Mode& a, const Mode& b) {
    const std::uint64_t da = distance(a), db = distance(b);
    if (da != db) return da < db;
    return a.bit_depth > b.bit_depth;
  });
}

}  // namespace zephlyn::opts

namespace zephlyn::settings {

// Texture pack names in ASCII case-insensitive byte order.
void sort_texture_pack_names(std::vector<std::string>& names);

// (slot name, binding text) pairs by slot name in byte order.
void sort_binding_entries(std::vector<std::pair<std::string, std::string>>& entries);

// (key, value) pairs by key in byte order; the value plays no part.
template <class V>
void sort_named_entries(std::vector<std::pair<std::string, V>>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return std::string_view(a.first) < std::string_view(b.first); });
}

// The rank of a binding slot's name on the Controls page: A 0, B 1, Z 2, R 3, START 4, C_UP 5,
// C_DOWN 6, C_LEFT 7, C_RIGHT 8, the four STICK_ slots 9, every other name 10.
std::uint8_t slot_rank(std::string_view name);

// Row indices into a slot table by the rank of the row's slot name; a slot table is any indexable
// list of records with a `name` convertible to std::string_view.
template <class SlotTable>
void sort_binding_rows(std::vector<std::uint64_t>& rows, const SlotTable& table) {
  std::stable_sort(rows.begin(), rows.end(), [&](std::uint64_t a, std::uint64_t b) {
    return slot_rank(std::string_view(table[a].name)) < slot_rank(std::string_view(table[b].name));
  });
}

// A display mode of the resolution list: width, height, refresh in whole hertz.
struct DisplayModeEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  bool operator==(const DisplayModeEntry&) const = default;
};
// Largest first: width, then height, then refresh, all descending.
void sort_display_modes(std::vector<DisplayModeEntry>& modes);

}  // namespace zephlyn::settings
