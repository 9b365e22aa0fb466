#include "kelo_audio_data/vadpcm.h"

#include <gtest/gtest.h>

#include "kelo_base/panic.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {
using kelo_audio_data::vadpcm::Codebook;
using kelo_audio_data::vadpcm::decode_frame;
using kelo_audio_data::vadpcm::encode_frame;

// A second decoder written straight from the format's definition, sample by sample, to check the
// production decoder against.
std::vector<int16_t> reference_decode(const std::vector<int16_t>& book, int order, int predictors,
                                      const std::vector<uint8_t>& data) {
  std::vector<int16_t> out;
  int hist[8] = {0};
  for (size_t f = 0; f + 9 <= data.size(); f += 9) {
    int scale = data[f] / 16;
    int p = data[f] % 16;
    if (p > predictors - 1) p = predictors - 1;
    long long res[16];
    for (int j = 0; j < 16; ++j) {
      int nib = (j % 2 == 0) ? data[f + 1 + j / 2] / 16 : data[f + 1 + j / 2] % 16;
      if (nib >= 8) nib -= 16;
      res[j] = static_cast<long long>(nib) * (1LL << scale);
    }
    for (int half = 0; half < 2; ++half) {
      int produced[8];
      for (int i = 0; i < 8; ++i) {
        long long total = res[half * 8 + i] * 2048;
        for (int k = 0; k < order; ++k)
          total += static_cast<long long>(book[(p * order + k) * 8 + i]) * hist[8 - order + k];
        for (int j = 0; j < i; ++j)
          total += static_cast<long long>(book[(p * order + order - 1) * 8 + i - 1 - j]) * res[half * 8 + j];
        long long v = total >= 0 ? total / 2048 : -((-total + 2047) / 2048);
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        produced[i] = static_cast<int>(v);
      }
      for (int i = 0; i < 8; ++i) {
        hist[i] = produced[i];
        out.push_back(static_cast<int16_t>(produced[i]));
      }
    }
  }
  return out;
}

std::array<int16_t, 16> decode_one(const std::vector<int16_t>& book, std::array<uint8_t, 9> frame,
                                   std::array<int16_t, 8> history = {}) {
  return decode_frame(Codebook{book, 2, static_cast<int>(book.size() / 16)}, frame, history);
}

TEST(Vadpcm, ResidualsAloneWithAZeroCodebook) {
  const std::vector<int16_t> zero(128, 0);
  struct Case {
    uint8_t header, nibbles;
    int16_t first, second;
  } cases[] = {
      {0x00, 0x78, 7, -8},
      {0xC0, 0x70, 28672, 0},
      {0xD0, 0x70, 32767, 0},
      {0xF0, 0x80, -32768, 0},
  };
  for (const auto& c : cases) {
    const auto out = decode_one(zero, {c.header, c.nibbles, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(out[0], c.first) << int(c.header);
    EXPECT_EQ(out[1], c.second) << int(c.header);
  }
  const std::vector<int16_t> any(128, 1234);
  for (int16_t v : decode_one(any, {})) EXPECT_EQ(v, 0);
}

TEST(Vadpcm, SecondHalfPredictsFromTheFirstAndPredictorIndexIsLimited) {
  // Predictor 7 (the last of 8): row 0 all 0, row 1 all 2048: every output repeats the last sample.
  std::vector<int16_t> book(128, 0);
  for (int i = 0; i < 8; ++i) book[(7 * 2 + 1) * 8 + i] = 2048;
  std::array<int16_t, 8> history = {0, 0, 0, 0, 0, 0, 0, 1111};
  const auto out = decode_one(book, {0x0C, 0, 0, 0, 0, 0, 0, 0, 0}, history);  // predictor 12 -> 7
  for (int16_t v : out) EXPECT_EQ(v, 1111);
}

TEST(Vadpcm, EncodedFixturesDecodeBitExactAgainstTheReference) {
  // Two predictors of order 2: a second-order resonator and a first-order one.
  std::vector<int16_t> book(32, 0);
  const double a1 = 2 * 0.98 * std::cos(0.12), a2 = -0.98 * 0.98;
  // Impulse responses of the predictor on the history, written as order-2 rows.
  double y_m2 = 1, y_m1 = 0;  // response to h[6]
  double z_m2 = 0, z_m1 = 1;  // response to h[7]
  for (int i = 0; i < 8; ++i) {
    const double y = a1 * y_m1 + a2 * y_m2, z = a1 * z_m1 + a2 * z_m2;
    book[0 * 8 + i] = static_cast<int16_t>(std::lround(y * 2048));
    book[1 * 8 + i] = static_cast<int16_t>(std::lround(z * 2048));
    y_m2 = y_m1, y_m1 = y, z_m2 = z_m1, z_m1 = z;
  }
  for (int i = 0; i < 8; ++i) book[3 * 8 + i] = static_cast<int16_t>(std::lround(2048 * std::pow(0.9, i + 1)));

  std::vector<int16_t> pcm(16 * 40);
  for (size_t n = 0; n < pcm.size(); ++n)
    pcm[n] = static_cast<int16_t>(std::lround(12000 * std::sin(0.12 * n) + 3000 * std::sin(0.9 * n)));
  std::vector<uint8_t> data;
  std::array<int16_t, 8> enc_hist{};
  std::vector<int16_t> encoder_view;
  for (size_t f = 0; f < pcm.size() / 16; ++f) {
    const auto frame =
        encode_frame(Codebook{book, 2, 2}, std::span<const int16_t, 16>(pcm.data() + 16 * f, 16), enc_hist);
    data.insert(data.end(), frame.begin(), frame.end());
    encoder_view.insert(encoder_view.end(), enc_hist.begin(), enc_hist.end());
  }
  std::vector<int16_t> decoded;
  std::array<int16_t, 8> hist{};
  for (size_t f = 0; f < data.size(); f += 9) {
    const auto out = decode_frame(Codebook{book, 2, 2}, std::span<const uint8_t, 9>(data.data() + f, 9), hist);
    decoded.insert(decoded.end(), out.begin(), out.end());
  }
  EXPECT_EQ(decoded, reference_decode(book, 2, 2, data));
  // The encoder tracks the decoder exactly, and the result is close to the input.
  double err = 0, sig = 0;
  for (size_t n = 0; n < pcm.size(); ++n) {
    err += std::pow(decoded[n] - pcm[n], 2);
    sig += std::pow(pcm[n], 2);
  }
  EXPECT_LT(err / sig, 0.01);
  for (size_t f = 0; f < pcm.size() / 16; ++f)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(encoder_view[f * 8 + i], decoded[f * 16 + 8 + i]);
}

// A 220 Hz sine driven past full scale, encoded with a codebook of no prediction and a resonator at
// its pitch: the clipped tops are reached by several nibbles, and the encoder takes the smallest, so
// the residual does not drag the rest of the frame off the waveform.
TEST(Vadpcm, ClippedSineKeepsItsShape) {
  std::vector<int16_t> book(32, 0);
  const double w = 2 * M_PI * 220 / 32000, r = 0.995, a1 = 2 * r * std::cos(w), a2 = -r * r;
  double y2 = 1, y1 = 0, z2 = 0, z1 = 1;  // responses to the second-last and the last sample
  for (int i = 0; i < 8; ++i) {
    const double y = a1 * y1 + a2 * y2, z = a1 * z1 + a2 * z2;
    book[2 * 8 + i] = static_cast<int16_t>(std::lround(y * 2048));
    book[3 * 8 + i] = static_cast<int16_t>(std::lround(z * 2048));
    y2 = y1, y1 = y, z2 = z1, z1 = z;
  }
  for (double gain : {1.2, 1.5, 2.0}) {
    std::vector<int16_t> pcm(16 * 300);
    for (size_t n = 0; n < pcm.size(); ++n)
      pcm[n] = static_cast<int16_t>(std::clamp(std::lround(gain * 32767 * std::sin(w * double(n))), -32768L, 32767L));
    std::array<int16_t, 8> enc{}, dec{};
    double err = 0, sig = 0;
    for (size_t f = 0; f < pcm.size() / 16; ++f) {
      const auto frame = encode_frame(Codebook{book, 2, 2}, std::span<const int16_t, 16>(pcm.data() + 16 * f, 16), enc);
      const auto out = decode_frame(Codebook{book, 2, 2}, frame, dec);
      for (int i = 0; i < 16; ++i) {
        err += std::pow(out[i] - pcm[16 * f + i], 2);
        sig += std::pow(pcm[16 * f + i], 2);
      }
    }
    const double snr = 10 * std::log10(sig / err);
    EXPECT_GT(snr, 55.0) << "gain " << gain;
  }
}

// Order 2 has its own vector route; an order-3 book whose first row is zero means the same
// predictor and goes the general way. Books, histories and frames reach the extremes often.
TEST(Vadpcm, OrderTwoMatchesTheGeneralDecoderAtTheExtremes) {
  std::mt19937 gen(7);
  auto value = [&] {
    static constexpr int16_t CORNERS[] = {-32768, -32767, -2048, -1, 0, 1, 2048, 32767};
    return gen() % 3 == 0 ? CORNERS[gen() % 8] : static_cast<int16_t>(gen());
  };
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<int16_t> two(128), three(192, 0);
    for (int p = 0; p < 8; ++p)
      for (int i = 0; i < 16; ++i) three[p * 24 + 8 + i] = two[p * 16 + i] = value();
    std::array<uint8_t, 9> frame;
    for (auto& b : frame) b = static_cast<uint8_t>(gen());
    std::array<int16_t, 8> h2;
    for (auto& v : h2) v = value();
    auto h3 = h2;
    const auto a = decode_frame(Codebook{two, 2, 8}, frame, h2);
    const auto b = decode_frame(Codebook{three, 3, 8}, frame, h3);
    ASSERT_EQ(a, b) << "trial " << trial;
    ASSERT_EQ(h2, h3) << "trial " << trial;
  }
}

TEST(VadpcmDeathTest, BadCodebookIsAFault) {
  const std::vector<int16_t> small(8, 0);
  std::array<int16_t, 8> h{};
  std::array<uint8_t, 9> frame{};
  EXPECT_EXIT(
      [&]() noexcept {
        kelo::install_terminate_handler();
        decode_frame(Codebook{small, 0, 1}, frame, h);
      }(),
      ::testing::ExitedWithCode(101), "VADPCM codebook order 0");
  EXPECT_EXIT(
      [&]() noexcept {
        kelo::install_terminate_handler();
        decode_frame(Codebook{small, 2, 1}, frame, h);
      }(),
      ::testing::ExitedWithCode(101), "cannot hold 1 predictors of order 2");
}

}  // namespace
