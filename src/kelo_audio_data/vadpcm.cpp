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

using Order2Weights = Decoder::Order2Weights;

// An order-2 predictor's weights laid out for decode_half_order2.
Order2Weights order2_weights(const int16_t* pred) {
  Order2Weights w;
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + 8));
  const __m128i all = _mm_insert_epi16(_mm_slli_si128(last, 2), 2048, 0);
  const __m128i before = _mm_slli_si128(all, 2);  // w[k-1]
  const __m128i low = _mm_unpacklo_epi16(all, before), high = _mm_unpackhi_epi16(all, before);
  w.residual[0] = low;
  w.residual[1] = _mm_slli_si128(low, 8);
  w.residual[2] = high;
  w.residual[3] = _mm_or_si128(_mm_srli_si128(low, 8), _mm_slli_si128(high, 8));
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred));
  w.history_lo = _mm_unpacklo_epi16(first, last);
  w.history_hi = _mm_unpackhi_epi16(first, last);
  return w;
}

// One half of an order-2 frame in SSE2, 8 outputs at once, from the 8 signed nibbles n[i] (the
// residuals before their scale shift s), with the same results as decode_half. The total of output i
// is 2^s * A[i] + H[i] with
//   A[i] = 2048 n[i] + sum over j < i of last[i-1-j] n[j]   (below 2^21 in magnitude)
//   H[i] = pred[i] h[6] + pred[8+i] h[7] = 2048 Hh + Hl     (0 <= Hl < 2048; H itself may need 33 bits)
// and floor(total / 2048) = Hh + (((A << L) + (Hl >> s)) >> R) with L = max(s - 11, 0) and
// R = max(11 - s, 0): for s <= 11 that is Hh + ((A + (Hl >> s)) >> (11 - s)), above it
// Hh + (A << (s - 11)), as Hl >> s is then 0. Every step fits in 32 bits (A << L below 2^25), the
// same steps serve every scale, and the signed pack saturates like clamp16.
struct ScaleShifts {
  __m128i left, scale, right;  // L, s and R as shift counts
  explicit ScaleShifts(int s)
      : left(_mm_cvtsi32_si128(std::max(s - 11, 0))),
        scale(_mm_cvtsi32_si128(s)),
        right(_mm_cvtsi32_si128(std::max(11 - s, 0))) {}
};

// Returns the 8 outputs; `before` holds the 8 samples before them (the history), of which only the
// last two are read.
__m128i decode_half_order2(const Order2Weights& w, __m128i n, const ScaleShifts& s, __m128i before) {
  // A[i] is the sum over the pairs q of (n[2q], n[2q+1]) . S[i-2q], the weights of output i for
  // residuals 2q and 2q+1: each pair of residuals in every lane meets its weight pairs in pmaddwd.
  // Outputs 0..3 see pairs 0 and 1 only.
  const __m128i n0 = _mm_shuffle_epi32(n, 0x00), n1 = _mm_shuffle_epi32(n, 0x55);
  const __m128i n2 = _mm_shuffle_epi32(n, 0xAA), n3 = _mm_shuffle_epi32(n, 0xFF);
  const __m128i a_lo = _mm_add_epi32(_mm_madd_epi16(n0, w.residual[0]), _mm_madd_epi16(n1, w.residual[1]));
  const __m128i a_hi =
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(n0, w.residual[2]), _mm_madd_epi16(n1, w.residual[3])),
                    _mm_add_epi32(_mm_madd_epi16(n2, w.residual[0]), _mm_madd_epi16(n3, w.residual[1])));
  // (h[6], 0) and (0, h[7]) in every 32-bit lane, straight from the register.
  const __m128i last_two = _mm_shuffle_epi32(before, 0xFF);
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i h6 = _mm_and_si128(last_two, low);
  const __m128i h7 = _mm_andnot_si128(low, last_two);
  // The two history products apart (each fits in 32 bits), their sum as 2048 Hh + Hl.
  auto combine = [&s](__m128i a, __m128i p0, __m128i p1) {
    const __m128i mask = _mm_set1_epi32(2047);
    const __m128i rest = _mm_add_epi32(_mm_and_si128(p0, mask), _mm_and_si128(p1, mask));
    const __m128i hh =
        _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(p0, 11), _mm_srai_epi32(p1, 11)), _mm_srli_epi32(rest, 11));
    const __m128i hl = _mm_srl_epi32(_mm_and_si128(rest, mask), s.scale);
    return _mm_add_epi32(hh, _mm_sra_epi32(_mm_add_epi32(_mm_sll_epi32(a, s.left), hl), s.right));
  };
  const __m128i y_lo = combine(a_lo, _mm_madd_epi16(w.history_lo, h6), _mm_madd_epi16(w.history_lo, h7));
  const __m128i y_hi = combine(a_hi, _mm_madd_epi16(w.history_hi, h6), _mm_madd_epi16(w.history_hi, h7));
  return _mm_packs_epi32(y_lo, y_hi);
}

int nibble(std::span<const uint8_t, 9> frame, int j) {
  const uint8_t b = frame[1 + j / 2];
  const int n = (j % 2 == 0) ? (b >> 4) : (b & 0xF);
  return n >= 8 ? n - 16 : n;
}

}  // namespace

std::array<int16_t, 16> decode_frame(const Codebook& book, std::span<const uint8_t, 9> frame,
                                     std::array<int16_t, 8>& history) {
  return Decoder(book).decode(frame, history);
}

Decoder::Decoder(const Codebook& book) : book_(book) { check(book); }

const int16_t* Decoder::predictor(int p) const {
  return book_.values.data() + static_cast<size_t>(p) * static_cast<size_t>(book_.order) * 8;
}

std::array<int16_t, 16> Decoder::decode(std::span<const uint8_t, 9> frame, std::array<int16_t, 8>& history) {
  const int scale = frame[0] >> 4;
  const int p = std::min<int>(frame[0] & 0xF, book_.predictors - 1);
  std::array<int16_t, 16> out;
  if (book_.order == 2) {
    if (!(laid_out_ >> p & 1)) {
      weights_[p] = order2_weights(predictor(p));
      laid_out_ |= 1u << p;
    }
    // The 16 nibbles in order as signed 16-bit lanes: high nibble first in every byte.
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame.data() + 1));
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i nibbles =
        _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(bytes, 4), mask), _mm_and_si128(bytes, mask));
    auto widen = [](__m128i v) { return _mm_srai_epi16(_mm_slli_epi16(v, 12), 12); };
    const __m128i zero = _mm_setzero_si128();
    const ScaleShifts shifts(scale);
    const __m128i first = decode_half_order2(weights_[p], widen(_mm_unpacklo_epi8(nibbles, zero)), shifts,
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(history.data())));
    const __m128i second = decode_half_order2(weights_[p], widen(_mm_unpackhi_epi8(nibbles, zero)), shifts, first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + 8), second);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(history.data()), second);
    return out;
  }
  const int16_t* pred = predictor(p);
  int32_t r[16];
  for (int j = 0; j < 16; ++j) r[j] = static_cast<int32_t>(static_cast<uint32_t>(nibble(frame, j)) << scale);
  decode_half(pred, book_.order, r, history, out.data());
  decode_half(pred, book_.order, r + 8, history, out.data() + 8);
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
