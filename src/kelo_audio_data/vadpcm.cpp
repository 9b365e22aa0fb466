#include "kelo_audio_data/vadpcm.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "kelo_base/panic.h"

namespace kelo_audio_data::vadpcm {
namespace {

int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

void check(const Codebook& book) {
  if (book.order < 1 || book.order > 8) kelo::panic(fmt::format("VADPCM codebook order {}", book.order));
  if (book.predictors < 1 ||
      static_cast<size_t>(book.predictors) * static_cast<size_t>(book.order) * 8 > book.values.size()) {
    kelo::panic(fmt::format("VADPCM codebook of {} values cannot hold {} predictors of order {}", book.values.size(),
                            book.predictors, book.order));
  }
}

// One half of a frame: 8 outputs from 8 residuals (already shifted by the scale) and the history.
void decode_half(const int16_t* pred, int order, const int32_t* r, std::array<int16_t, 8>& h, int16_t* out) {
  const int16_t* last = pred + (order - 1) * 8;
  for (int i = 0; i < 8; ++i) {
    int64_t total = int64_t{r[i]} * 2048;
    for (int k = 0; k < order; ++k) total += int64_t{pred[k * 8 + i]} * h[8 - order + k];
    for (int j = 0; j < i; ++j) total += int64_t{last[i - 1 - j]} * r[j];
    out[i] = clamp16(total >> 11);
  }
  std::copy(out, out + 8, h.begin());
}

// The same with the order fixed at compile time (the interpreter's order 2), so that the loops unroll.
template <int N>
void decode_half_fixed(const int16_t* pred, const int32_t* r, std::array<int16_t, 8>& h, int16_t* out) {
  const int16_t* last = pred + (N - 1) * 8;
  int64_t hist[N];
  for (int k = 0; k < N; ++k) hist[k] = h[8 - N + k];
  for (int i = 0; i < 8; ++i) {
    int64_t total = int64_t{r[i]} * 2048;
    for (int k = 0; k < N; ++k) total += int64_t{pred[k * 8 + i]} * hist[k];
    for (int j = 0; j < i; ++j) total += int64_t{last[i - 1 - j]} * r[j];
    out[i] = clamp16(total >> 11);
  }
  std::copy(out, out + 8, h.begin());
}

int nibble(std::span<const uint8_t, 9> frame, int j) {
  const uint8_t b = frame[1 + j / 2];
  const int n = (j % 2 == 0) ? (b >> 4) : (b & 0xF);
  return n >= 8 ? n - 16 : n;
}

}  // namespace

std::array<int16_t, 16> decode_frame(const Codebook& book, std::span<const uint8_t, 9> frame,
                                     std::array<int16_t, 8>& history) {
  check(book);
  const int scale = frame[0] >> 4;
  const int p = std::min<int>(frame[0] & 0xF, book.predictors - 1);
  const int16_t* pred = book.values.data() + static_cast<size_t>(p) * static_cast<size_t>(book.order) * 8;
  int32_t r[16];
  for (int j = 0; j < 16; ++j) r[j] = static_cast<int32_t>(static_cast<uint32_t>(nibble(frame, j)) << scale);
  std::array<int16_t, 16> out{};
  if (book.order == 2) {
    decode_half_fixed<2>(pred, r, history, out.data());
    decode_half_fixed<2>(pred, r + 8, history, out.data() + 8);
  } else {
    decode_half(pred, book.order, r, history, out.data());
    decode_half(pred, book.order, r + 8, history, out.data() + 8);
  }
  return out;
}

std::array<uint8_t, 9> encode_frame(const Codebook& book, std::span<const int16_t, 16> samples,
                                    std::array<int16_t, 8>& history) {
  check(book);
  std::array<uint8_t, 9> best{};
  std::array<int16_t, 8> best_history = history;
  int64_t best_error = std::numeric_limits<int64_t>::max();
  for (int p = 0; p < std::min(book.predictors, 16); ++p) {
    const int16_t* pred = book.values.data() + static_cast<size_t>(p) * static_cast<size_t>(book.order) * 8;
    const int16_t* last = pred + (book.order - 1) * 8;
    for (int scale = 0; scale < 16; ++scale) {
      std::array<int16_t, 8> h = history;
      std::array<uint8_t, 9> frame{};
      frame[0] = static_cast<uint8_t>(scale << 4 | p);
      int64_t error = 0;
      for (int half = 0; half < 2; ++half) {
        int32_t r[8];
        int16_t out[8];
        for (int i = 0; i < 8; ++i) {
          // Choose each residual greedily against the exact reconstruction so far.
          int64_t base = 0;
          for (int k = 0; k < book.order; ++k) base += int64_t{pred[k * 8 + i]} * h[8 - book.order + k];
          for (int j = 0; j < i; ++j) base += int64_t{last[i - 1 - j]} * r[j];
          const int64_t want = samples[half * 8 + i];
          int best_n = 0;
          int64_t best_e = std::numeric_limits<int64_t>::max();
          for (int n = -8; n <= 7; ++n) {
            const int32_t rn = static_cast<int32_t>(static_cast<uint32_t>(n) << scale);
            const int64_t y = std::clamp<int64_t>((base + int64_t{rn} * 2048) >> 11, -32768, 32767);
            const int64_t e = (y - want) * (y - want);
            if (e < best_e) best_e = e, best_n = n;
          }
          r[i] = static_cast<int32_t>(static_cast<uint32_t>(best_n) << scale);
          const int j = half * 8 + i;
          const uint8_t nib = static_cast<uint8_t>(best_n & 0xF);
          frame[1 + j / 2] |= (j % 2 == 0) ? static_cast<uint8_t>(nib << 4) : nib;
          error += best_e;
        }
        decode_half(pred, book.order, r, h, out);
      }
      if (error < best_error) best_error = error, best = frame, best_history = h;
    }
  }
  history = best_history;
  return best;
}

}  // namespace kelo_audio_data::vadpcm
