// The sort families that are not templates.
#include "zephlyn/settings/sort.h"
#include "kelo_base/ascii.h"

#include <cstring>

namespace zephlyn::settings {

// Names that differ only in ASCII case compare equal, so "Foo" and "foo" keep their incoming
// order.
void sort_texture_pack_names(std::vector<std::string>& names) {
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, sort after ASCII even where char is
  // signed.
  auto lower = [](char c) { return static_cast<unsigned char>(kelo::ascii_lower(c)); };
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return lower(x) < lower(y); });
  });
}

void sort_binding_entries(std::vector<std::pair<std::string, std::string>>& entries) { sort_named_entries(entries); }

std::uint8_t slot_rank(std::string_view name) {
  // The stick slots share a rank, so the stable sort_binding_rows leaves them in their incoming
  // order.
  static constexpr std::pair<std::string_view, std::uint8_t> ranks[] = {
      {"A", 0},          {"B", 1},          {"Z", 2},          {"R", 3},       {"START", 4},
      {"C_UP", 5},       {"C_DOWN", 6},     {"C_LEFT", 7},     {"C_RIGHT", 8}, {"STICK_UP", 9},
      {"STICK_DOWN", 9}, {"STICK_LEFT", 9}, {"STICK_RIGHT", 9}};
  for (const auto& [n, r] : ranks)
    if (n == name) return r;
  // Above every listed rank, so unmatched names, "a" included, sort last.
  return 10;
}

// An unstable sort is enough: modes that compare equal match in all three fields, so their order
// can't be seen.
void sort_display_modes(std::vector<DisplayModeEntry>& modes) {
  std::sort(modes.begin(), modes.end(), [](const DisplayModeEntry& a, const DisplayModeEntry& b) {
    if (a.width != b.width) return a.width > b.width;
    if (a.height != b.height) return a.height > b.height;
    return a.refresh_hz > b.refresh_hz;
  });
}

}  // namespace zephlyn::settings
