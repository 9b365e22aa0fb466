// The option grammars over arbitrary text: no crash, and every accepted value within its range.
#include "zephlyn/opts.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zephlyn::opts;
  std::string_view s(reinterpret_cast<const char*>(data), size);
  // Aborts in every build, whereas assert would vanish under NDEBUG.
  auto check = [](bool ok) {
    if (!ok) std::abort();
  };
  if (is_utf8(s)) {
    std::string_view t = trim(s);
    // Trimming must finish in one pass and must not cut through a multi-byte character.
    check(trim(t) == t);
    check(is_utf8(t));
  }
  // An aspect is checked only when widescreen is on; it must exceed roughly 4:3.
  if (auto w = parse_widescreen(s); w && w->is_on())
    check(std::isfinite(w->aspect) && w->aspect > 1.3334334f && w->aspect <= 8.0f);
  if (auto f = parse_fps(s); f && f->kind == FpsSetting::Kind::Hz) check(f->hz >= 30 && f->hz <= 1000);
  if (auto r = parse_resolution(s)) {
    check(r->width >= 1 && r->height >= 1);
    if (r->refresh_hz) check(*r->refresh_hz >= 1 && *r->refresh_hz <= 1000);
    // The printed form must parse back to an equal value, including whether a refresh rate is
    // present.
    check(parse_resolution(text(*r)) == r);
  }
  (void)parse_texture_filter(s);
  (void)parse_scale_filter(s);
  (void)parse_display_mode(s);
  for (uint64_t n : split_numbers(s)) (void)n;
  (void)parse_f32(s);
  return 0;
}
