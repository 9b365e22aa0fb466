/*
 * Turns the energy sums gathered in the shared MeterData into RMS levels on stderr. The object
 * holds only a reference, so short-lived instances can report and reset the same data.
 */
#include "zephlyn/audio/meter.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "kelo_sys/env.h"

namespace zephlyn::audio {

uint32_t Meter::bank_split() const {
  if (data_.seen_books.size() < 2) return 0xFFFFFFFF;
  std::vector<uint32_t> a(data_.seen_books.begin(), data_.seen_books.end());
  size_t best = 0;
  uint32_t gap = 0;
  for (size_t k = 0; k + 1 < a.size(); ++k) {
    // Relies on the addresses coming in ascending order. Books at 0x1000, 0x1200 and 0x9000 give
    // gaps of 0x200 and 0x7E00, so the split is 0x9000.
    const uint32_t g = a[k + 1] - a[k];
    if (g >= gap) gap = g, best = k;
  }
  return a[best + 1];
}

std::string Meter::report_text(bool final, bool per_book) const {
  const uint32_t split = bank_split();
  double md = 0, mw = 0, sd = 0, sw = 0;
  for (const auto& [addr, e] : data_.books) {
    if (addr < split) md += e[0], mw += e[1];
    else sd += e[0], sw += e[1];
  }
  // One sample count divides all the sums, which keeps the levels comparable; the floor of 1
  // avoids dividing by zero in an empty window.
  const double d = std::max(data_.aux_samples, 1.0);
  std::string out = fmt::format(
      "[audio] meter RMS: music dry {:.0f} wet {:.0f} | SFX dry {:.0f} wet {:.0f} | main dry {:.0f} + aux return "
      "{:.0f} "
      "(bank split {:#x})\n",
      std::sqrt(md / d), std::sqrt(mw / d), std::sqrt(sd / d), std::sqrt(sw / d), std::sqrt(data_.main_energy / d),
      std::sqrt(data_.aux_energy / d), split);
  if (final && per_book)
    for (const auto& [addr, e] : data_.books)
      out += fmt::format("[audio]   book {:#010x}: dry {:.0f} wet {:.0f} n {:.0f}\n", addr, std::sqrt(e[0] / d),
                         std::sqrt(e[1] / d), e[2]);
  return out;
}

void Meter::report(bool final) const {
  const bool per_book = final && kelo_sys::env::get("KELO_AUDIO_METER") == std::optional<std::string>("2");
  const std::string text = report_text(final, per_book);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void Meter::reset() {
  // seen_books is kept, so the bank split still draws on codebooks from earlier windows.
  data_.books.clear();
  data_.main_energy = data_.aux_energy = data_.aux_samples = 0;
}

}  // namespace zephlyn::audio
