// The settings loader over arbitrary bytes: it never fails, and what it gives keeps its invariants.
// A document that parses is also put through an edit, and both the serialiser's text and the text
// edited in place must read back as the edited document. The edit depends on the input: values set
// away from their defaults, keys reset to their defaults down to empty tables (binding resets,
// Switch 2 off, the overlay's defaults), or a mix of both key by key. An edit that only removes keys
// must always be made in place.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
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
  // The texts that name a file or a folder hold no NUL, which would end them early for the system.
  for (const std::optional<std::string>& name : {s.rom_path, s.texture_pack})
    if (name && name->find('\0') != std::string::npos) std::abort();

  if (!zs::valid_utf8(text)) return 0;
  toml::table old;
  try {
    old = zs::parse_toml(text);
  } catch (const toml::parse_error&) {
    return 0;
  }
  // The edit's choices come from the input's bytes, so that each input always gets the same edit.
  std::uint64_t bits = 0xcbf29ce484222325u;
  for (std::uint8_t c : text) bits = (bits ^ c) * 0x100000001b3u;
  auto pick = [&](unsigned n) {
    bits = bits * 6364136223846793005u + 1442695040888963407u;
    return static_cast<unsigned>((bits >> 33) % n);
  };
  enum Mode { Sets, Removals, Mixed };
  const Mode mode = static_cast<Mode>(pick(3));
  // Whether the key is edited, and then whether it is set away from its default.
  auto edited = [&] { return mode != Mixed || pick(2) == 0; };
  auto away = [&] { return mode == Sets || (mode == Mixed && pick(2) == 0); };
  zs::SettingsEdit e;
  if (edited()) e.msaa = away() ? 4 : 1;
  if (edited()) e.scale = away() ? 0.85f : 1.0f;
  if (edited()) e.fps = away() ? "0" : "monitor";
  if (edited()) e.vsync = away();
  if (edited()) e.widescreen = away() ? "1" : "";
  if (edited()) e.fill_screen = away() ? zs::KeyEdit<bool>::set(true) : zs::KeyEdit<bool>::remove();
  if (edited()) e.texture_pack = away() ? zs::KeyEdit<std::string>::set("Pack") : zs::KeyEdit<std::string>::remove();
  if (edited()) e.pause_in_background = !away();
  if (edited()) e.drift = away();
  if (edited()) e.brightness = away() ? 0.85f : 1.0f;
  if (edited()) e.split_enabled = away();
  if (edited()) e.layout = away() ? "left_right" : "top_bottom";
  if (edited()) {
    e.perf = zs::PerfEdit{};
    if (away()) e.perf->pos = std::pair(0.5f, 0.25f);
  }
  if (edited()) e.keyboard = away() ? zs::BindingMap{{"A", "KeyX"}} : zs::BindingMap{};
  if (edited()) e.gamepad = away() ? zs::BindingMap{{"A", "East"}} : zs::BindingMap{};
  if (edited()) e.ble_enabled = away();
  // A software GPU has other defaults, so a reset edit keeps to the usual ones.
  const bool sw = mode != Removals && pick(3) == 0;
  toml::table doc = old;
  if (!zs::update_document(doc, e, sw)) return 0;
  if (auto out = zs::serialize(doc)) {
    // What the writer would save reads back as a settings file with the edited values.
    const zs::Settings back = zs::from_text(*out, [](const std::string&) {});
    if (e.msaa && back.msaa != (*e.msaa == 1 ? std::nullopt : e.msaa)) std::abort();
    if (e.pause_in_background && back.pause_in_background != *e.pause_in_background) std::abort();
    if (e.ble_enabled && back.ble_enabled.value_or(false) != *e.ble_enabled) std::abort();
    if (e.keyboard && back.keyboard.size() != e.keyboard->size()) std::abort();
  }
  // The same edit made in the text itself, when the editor takes it, reads back as the document.
  auto in_place = zs::edit_in_place(text, old, doc);
  if (!in_place) {
    if (mode == Removals) std::abort();
    return 0;
  }
  try {
    if (!zs::same_value(zs::parse_toml(*in_place), doc)) std::abort();
  } catch (const toml::parse_error&) {
    std::abort();
  }
  return 0;
}
