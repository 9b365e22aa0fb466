// The checkers of the text keys: the display-option grammars, so that kelo.toml accepts exactly what
// the option readers later parse, and the split layout words.
#include "zephlyn/opts.h"
#include "zephlyn/settings/edit.h"
#include "zephlyn/settings/keys.h"
#include "zephlyn/settings/settings.h"

namespace zephlyn::settings {

bool check_scale_filter(std::string_view text) { return opts::parse_scale_filter(text).has_value(); }
bool check_texture_filter(std::string_view text) { return opts::parse_texture_filter(text).has_value(); }
bool check_display_mode(std::string_view text) { return opts::parse_display_mode(text).has_value(); }
bool check_resolution(std::string_view text) { return opts::parse_resolution(text).has_value(); }
bool widescreen_text_ok(std::string_view text) { return opts::parse_widescreen(text).has_value(); }
bool fps_text_ok(std::string_view text) { return opts::parse_fps(text).has_value(); }

// The split layout words, as the input side reads them.
bool check_split_layout(std::string_view text) { return opts::parse_split_layout(text).has_value(); }

std::string fps_text(const opts::FpsSetting& fps) {
  switch (fps.kind) {
    case opts::FpsSetting::Kind::Monitor: return "monitor";
    case opts::FpsSetting::Kind::Hz: return std::to_string(fps.hz);
    case opts::FpsSetting::Kind::Uncapped: return "0";
  }
  return "monitor";
}

}  // namespace zephlyn::settings
