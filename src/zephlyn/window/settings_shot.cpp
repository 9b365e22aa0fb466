#include "zephlyn/window/settings_shot.h"

#include "zephlyn/input/names.h"

#include <fmt/format.h>

namespace zephlyn::window {

std::vector<uint8_t> settings_keys(std::string_view text, const LineSink& out) {
  std::vector<uint8_t> keys;
  constexpr std::string_view blank = " \t\r\n\v\f";
  while (true) {
    const size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    const size_t first = piece.find_first_not_of(blank);
    piece = first == std::string_view::npos ? std::string_view{} : piece.substr(first, piece.find_last_not_of(blank) - first + 1);
    if (!piece.empty()) {
      if (const std::optional<uint8_t> code = input::parse_key(piece)) keys.push_back(*code);
      else out(fmt::format("[window] KELO_SETTINGS_KEYS: unknown key {}", piece));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return keys;
}

int settings_shot(bool readable, const std::function<void()>& write, const LineSink& out) {
  if (!readable) {
    out("[window] surface can't be read back; KELO_SETTINGS_SHOT capture skipped");
    return 1;
  }
  write();
  return 0;
}

}  // namespace zephlyn::window
