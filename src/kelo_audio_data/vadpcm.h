// VADPCM: frames of 9 bytes, each coding 16 signed 16-bit samples as 4-bit residuals of a linear
// predictor taken from a per-sound codebook.
//
// Frame: byte 0 holds the scale (bits 7-4) and the predictor index (bits 3-0); bytes 1-8 hold the 16
// signed residual nibbles, high nibble first. A codebook of order N and P predictors is P blocks of N
// rows of 8 weights: book[(p*N + k)*8 + i] weighs history sample k for output i of predictor p, and
// row N-1 also weighs the frame's own earlier residuals.
#pragma once

#include <emmintrin.h>  // SSE2, part of the x86-64 baseline

#include <array>
#include <cstdint>
#include <span>

namespace kelo_audio_data::vadpcm {

struct Codebook {
  std::span<const int16_t> values;
  int order = 2;       // N, 1..8
  int predictors = 8;  // P
};

// Decodes one frame. history holds the last 8 outputs before the frame, oldest first, and is left
// holding the last 8 samples produced. A predictor index above P-1 uses the last predictor. An order
// outside 1..8 or a predictor that would end beyond the codebook is a broken caller invariant.
std::array<int16_t, 16> decode_frame(const Codebook& book, std::span<const uint8_t, 9> frame,
                                     std::array<int16_t, 8>& history);

// The same decoder for a run of frames of one codebook: the codebook is checked once, and the vector
// weights of an order-2 predictor are laid out at its first use. The codebook's values must stay
// unchanged while the decoder is in use.
class Decoder {
 public:
  explicit Decoder(const Codebook& book);
  std::array<int16_t, 16> decode(std::span<const uint8_t, 9> frame, std::array<int16_t, 8>& history);

  // An order-2 predictor's weights as the vector decoder reads them.
  struct Order2Weights {
    // The residual weights of w = {2048, last[0], ..., last[6]} as 32-bit lanes of pairs
    // S[k] = (w[k], w[k-1]), zero outside 0..7: S[0..3], S[-2..1], S[4..7] and S[2..5].
    __m128i residual[4];
    // (pred[i], pred[8+i]) for i = 0..3 and i = 4..7.
    __m128i history_lo, history_hi;
  };

 private:
  const int16_t* predictor(int p) const;

  Codebook book_;
  uint32_t laid_out_ = 0;  // bit p: weights_[p] holds predictor p's weights
  std::array<Order2Weights, 16> weights_;
};

// Encodes 16 samples into one frame with the given codebook, choosing the predictor and scale with
// the smallest squared error and simulating the decoder exactly, so decode_frame reproduces the
// encoder's own reconstruction. Used by our build tools and test fixtures.
std::array<uint8_t, 9> encode_frame(const Codebook& book, std::span<const int16_t, 16> samples,
                                    std::array<int16_t, 8>& history);

}  // namespace kelo_audio_data::vadpcm
