// The settings loader over arbitrary bytes: it never fails, and what it gives keeps its invariants.
// A document that parses is also put through an edit, and both the serialiser's text and the text
// edited in place must read back as the edited document.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zephlyn/settings/edit.h"
#include "zephlyn/settings/internal.h"
#include "zephlyn/settings/settings.h"
#include "zephlyn/settings/toml_text.h"

namespace zs = zephlyn::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 0;
  const zs::Settings s = zs::from_text(text, [&](const std::string&) { ++lines; });
  // Every line of a load that read the file names one ignored key; a failed read prints one line.
  if (!s.ignored_keys.empty() && s.ignored_keys.size() != lines) std::abort();
  if (s.msaa && *s.msaa != 1 && *s.msaa != 4 && *s.msaa != 8) std::abort();
  if (s.scale && !(std::isfinite(*s.scale) && *s.scale >= 0.5f)) std::abort();
  if (!(s.volume >= 0.0f && s.volume <= 1.0f)) std::abort();
  if (s.pos && !(s.pos->first >= 0.0f && s.pos->first <= 1.0f && s.pos->second >= 0.0f && s.pos->second <= 1.0f))
    std::abort();
  for (const auto& h : s.hud_offsets)
    if (!zs::is_hud_element(h.name) || std::fabs(h.dx) > 320.0f || std::fabs(h.dy) > 320.0f) std::abort();

  if (!zs::valid_utf8(text)) return 0;
  toml::table old;
  try {
    old = zs::parse_toml(text);
  } catch (const toml::parse_error&) {
    return 0;
  }
  toml::table doc = old;
  zs::SettingsEdit e;
  e.msaa = 4;
  e.scale = 0.85f;
  e.fps = "0";
  e.fill_screen = zs::KeyEdit<bool>::remove();
  e.pause_in_background = false;
  e.perf = zs::PerfEdit{};
  e.perf->pos = std::pair(0.5f, 0.25f);
  e.keyboard = zs::BindingMap{{"A", "KeyX"}};
  e.ble_enabled = size % 2 == 0;
  if (zs::update_document(doc, e, size % 3 == 0)) {
    auto out = zs::serialize(doc);
    if (out) {
      // What the writer would save reads back as a settings file with the edited values.
      const zs::Settings back = zs::from_text(*out, [](const std::string&) {});
      if (back.msaa != 4u || back.fill_screen || back.pause_in_background) std::abort();
    }
    // The same edit made in the text itself, when the editor takes it, reads back as the document.
    if (auto edited = zs::edit_in_place(text, old, doc)) {
      try {
        if (!zs::same_value(zs::parse_toml(*edited), doc)) std::abort();
      } catch (const toml::parse_error&) {
        std::abort();
      }
    }
  }
  return 0;
}
