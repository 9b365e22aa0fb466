#include "kelo_audio_data/vadpcm.h"

#include <emmintrin.h>  // SSE2, part of the x86-64 baseline
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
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

// One half of an order-2 frame in SSE2, 8 outputs at once, from the 8 signed nibbles n[i] (the
// residuals before their scale shift s), with the same results as decode_half. The total of output i
// is 2^s * A[i] + H[i] with
//   A[i] = 2048 n[i] + sum over j < i of last[i-1-j] n[j]   (below 2^21 in magnitude)
//   H[i] = pred[i] h[6] + pred[8+i] h[7] = 2048 Hh + Hl     (0 <= Hl < 2048; H itself may need 33 bits)
// and floor(total / 2048) = Hh + ((A + (Hl >> s)) >> (11 - s)) for s <= 11, or Hh + (A << (s - 11))
// above: every step fits in 32 bits, and the signed pack saturates like clamp16.
struct Order2Weights {
  // Weight pairs (w[d], w[d+1]) of w = {2048, last[0], ..., last[6]} in every lane, d = 0, 2, 4, 6.
  __m128i residual[4];
  // (pred[i], pred[8+i]) for i = 0..3 and i = 4..7.
  __m128i history_lo, history_hi;

  explicit Order2Weights(const int16_t* pred) {
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + 8));
    const __m128i w = _mm_insert_epi16(_mm_slli_si128(last, 2), 2048, 0);
    residual[0] = _mm_shuffle_epi32(w, 0x00);
    residual[1] = _mm_shuffle_epi32(w, 0x55);
    residual[2] = _mm_shuffle_epi32(w, 0xAA);
    residual[3] = _mm_shuffle_epi32(w, 0xFF);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred));
    history_lo = _mm_unpacklo_epi16(first, last);
    history_hi = _mm_unpackhi_epi16(first, last);
  }
};

void decode_half_order2(const Order2Weights& w, __m128i n, int s, std::array<int16_t, 8>& h, int16_t* out) {
  // Lane i of n shifted by d lanes holds n[i-d] (zero below d); pairs of such shifts meet pairs of
  // weights in pmaddwd.
  __m128i a_lo = _mm_setzero_si128(), a_hi = _mm_setzero_si128();
  __m128i shifted = n;  // n[i - d] for d = 0
  for (int q = 0; q < 4; ++q) {
    const __m128i next = _mm_slli_si128(shifted, 2);
    a_lo = _mm_add_epi32(a_lo, _mm_madd_epi16(_mm_unpacklo_epi16(shifted, next), w.residual[q]));
    a_hi = _mm_add_epi32(a_hi, _mm_madd_epi16(_mm_unpackhi_epi16(shifted, next), w.residual[q]));
    shifted = _mm_slli_si128(next, 2);
  }
  const __m128i h6 = _mm_set1_epi32(static_cast<uint16_t>(h[6]));
  const __m128i h7 = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(h[7])) << 16));
  // The two history products apart (each fits in 32 bits), their sum as 2048 Hh + Hl.
  auto combine = [s](__m128i a, __m128i p0, __m128i p1) {
    const __m128i mask = _mm_set1_epi32(2047);
    const __m128i rest = _mm_add_epi32(_mm_and_si128(p0, mask), _mm_and_si128(p1, mask));
    const __m128i hh =
        _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(p0, 11), _mm_srai_epi32(p1, 11)), _mm_srli_epi32(rest, 11));
    if (s > 11) return _mm_add_epi32(hh, _mm_sll_epi32(a, _mm_cvtsi32_si128(s - 11)));
    const __m128i hl = _mm_srl_epi32(_mm_and_si128(rest, mask), _mm_cvtsi32_si128(s));
    return _mm_add_epi32(hh, _mm_sra_epi32(_mm_add_epi32(a, hl), _mm_cvtsi32_si128(11 - s)));
  };
  const __m128i y_lo = combine(a_lo, _mm_madd_epi16(w.history_lo, h6), _mm_madd_epi16(w.history_lo, h7));
  const __m128i y_hi = combine(a_hi, _mm_madd_epi16(w.history_hi, h6), _mm_madd_epi16(w.history_hi, h7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(y_lo, y_hi));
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
  std::array<int16_t, 16> out{};
  if (book.order == 2) {
    // The 16 nibbles in order as signed 16-bit lanes: high nibble first in every byte.
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame.data() + 1));
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i nibbles =
        _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(bytes, 4), mask), _mm_and_si128(bytes, mask));
    auto widen = [](__m128i v) { return _mm_srai_epi16(_mm_slli_epi16(v, 12), 12); };
    const __m128i zero = _mm_setzero_si128();
    const Order2Weights weights(pred);
    for (int half = 0; half < 2; ++half) {
      const __m128i n = widen(half == 0 ? _mm_unpacklo_epi8(nibbles, zero) : _mm_unpackhi_epi8(nibbles, zero));
      decode_half_order2(weights, n, scale, history, out.data() + 8 * half);
    }
    return out;
  }
  int32_t r[16];
  for (int j = 0; j < 16; ++j) r[j] = static_cast<int32_t>(static_cast<uint32_t>(nibble(frame, j)) << scale);
  decode_half(pred, book.order, r, history, out.data());
  decode_half(pred, book.order, r + 8, history, out.data() + 8);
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
            // On a tie the smaller residual: a clipped output is reached by several nibbles, and the
            // larger one would also weigh on the frame's later outputs.
            if (e < best_e || (e == best_e && std::abs(n) < std::abs(best_n))) best_e = e, best_n = n;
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
