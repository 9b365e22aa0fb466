#include "kelo_audio/abi.h"

#include <fmt/format.h>

#include <emmintrin.h>  // SSE2, part of the x86-64 baseline

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kelo_audio_data/vadpcm.h"

namespace kelo_audio::abi {

namespace {

enum Op : uint32_t {
  SP_NOOP = 0,
  ADPCM,
  CLEAR_BUFF,
  ENV_MIXER,
  LOAD_BUFF,
  RESAMPLE,
  SAVE_BUFF,
  SEGMENT,
  SET_BUFF,
  SET_VOL,
  DMEM_MOVE,
  LOAD_ADPCM,
  MIXER,
  INTERLEAVE,
  POLEF,
  SET_LOOP,
};

constexpr uint32_t FLAG_INIT = 1u << 16;
constexpr uint32_t FLAG_LOOP = 1u << 17;    // ADPCM
constexpr uint32_t FLAG_LEFT = 1u << 17;    // SETVOL
constexpr uint32_t FLAG_VOLUME = 1u << 18;  // SETVOL
constexpr uint32_t FLAG_AUX = 1u << 19;     // SETBUFF, SETVOL, ENVMIXER

int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }
int32_t sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// Wrapping 32-bit arithmetic: products and sums of 16-bit values wrap as the microcode's do.
int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
uint32_t mul(int32_t a, int32_t b) { return static_cast<uint32_t>(a) * static_cast<uint32_t>(b); }

// DMEM views. Byte a is dmem[a & 0xFFF]; the sample at a is the host-order i16 at byte a & 0xFFE.
struct Dmem {
  std::array<uint8_t, DMEM_SIZE>& bytes;
  int16_t sample(uint32_t a) const {
    int16_t v;
    std::memcpy(&v, &bytes[a & 0xFFE], 2);
    return v;
  }
  void set_sample(uint32_t a, int16_t v) { std::memcpy(&bytes[a & 0xFFE], &v, 2); }
  uint8_t& byte(uint32_t a) { return bytes[a & 0xFFF]; }
  uint8_t* at(uint32_t a) { return bytes.data() + (a & 0xFFE); }
  // Samples at a, a + 2, ...: whole runs go through memcpy, runs that wrap sample by sample.
  void store(uint32_t a, const int16_t* v, uint32_t count) {
    if (flat(a, 2 * count)) {
      std::memcpy(at(a), v, 2 * count);
    } else {
      for (uint32_t k = 0; k < count; ++k) set_sample(a + 2 * k, v[k]);
    }
  }
  // Bytes at a, a + 1, ...: each write wraps at 4 KiB, later ones overwriting earlier ones.
  void store_bytes(uint32_t a, const uint8_t* v, uint32_t count) {
    for (uint32_t done = 0; done < count;) {
      const uint32_t pos = (a + done) & 0xFFF;
      const uint32_t chunk = std::min(count - done, static_cast<uint32_t>(DMEM_SIZE) - pos);
      std::memcpy(&bytes[pos], v + done, chunk);
      done += chunk;
    }
  }
  void fill_bytes(uint32_t a, uint8_t value, uint32_t count) {
    if (count >= DMEM_SIZE) return bytes.fill(value);
    for (uint32_t done = 0; done < count;) {
      const uint32_t pos = (a + done) & 0xFFF;
      const uint32_t chunk = std::min(count - done, static_cast<uint32_t>(DMEM_SIZE) - pos);
      std::memset(&bytes[pos], value, chunk);
      done += chunk;
    }
  }

  // A run of `length` bytes of samples from a lies inside the image without wrapping (a sample
  // address drops its bit 0).
  static bool flat(uint32_t a, uint32_t length) { return (a & 0xFFE) + length <= DMEM_SIZE; }
  // Loops that read at `in` and write at `out` 8 samples at a time, reading each group before
  // writing it, see what a sample-by-sample loop sees when the input starts at or after the output
  // (a sample is read before it is written) or at least 8 samples before it (a sample written is
  // read only by a later group).
  static bool groupwise_in_order(uint32_t in, uint32_t out) {
    in &= 0xFFE, out &= 0xFFE;
    return in >= out || out - in >= 16;
  }
  // Two outputs written group by group, one after the other: their order per sample is kept when
  // they start at the same sample or at least 8 samples apart.
  static bool groupwise_apart(uint32_t a, uint32_t b) {
    a &= 0xFFE, b &= 0xFFE;
    return a == b || (a > b ? a - b : b - a) >= 16;
  }
};

// The vector kernels below work on several samples at a time in SSE2 and give the plain loops'
// results bit for bit; each says what that rests on.
__m128i load8(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store8(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// clamp16(out + ((gain * in + 0x4000) >> 15)) for each of 8 lanes, for gains of -32767..32767 (the
// envelope mixer's are clamped from products that never reach -32768). Then the scaled sample c lies
// in -32767..32767 and comes straight out of 16-bit lanes: with the product p = 65536 hi + lo (lo
// unsigned) and t = lo >> 14, (p + 0x4000) >> 15 = 2 hi + ((t + 1) >> 1), the last term being
// pavgw(t, 0); the 16-bit sums wrap to the exact value because c fits. One saturating add finishes it.
__m128i mix8(__m128i out, __m128i gain, __m128i in) {
  const __m128i hi = _mm_mulhi_epi16(gain, in);
  const __m128i t = _mm_srli_epi16(_mm_mullo_epi16(gain, in), 14);
  const __m128i c = _mm_add_epi16(_mm_add_epi16(hi, hi), _mm_avg_epu16(t, _mm_setzero_si128()));
  return _mm_adds_epi16(out, c);
}

// Four resampler outputs: each is the 4-tap product of its table row and the 4 samples at its
// source position, summed with wrapping (pmaddwd wraps exactly as the 32-bit sums do), rounded,
// shifted and saturated.
__m128i resample4(const int16_t* src, const ResampleTable& table, const uint32_t (&index)[4],
                  const uint32_t (&row)[4]) {
  auto taps = [&](int q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + index[q])); };
  auto coef = [&](int q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table[row[q]].data())); };
  const __m128i p01 = _mm_madd_epi16(_mm_unpacklo_epi64(taps(0), taps(1)), _mm_unpacklo_epi64(coef(0), coef(1)));
  const __m128i p23 = _mm_madd_epi16(_mm_unpacklo_epi64(taps(2), taps(3)), _mm_unpacklo_epi64(coef(2), coef(3)));
  const __m128 a = _mm_castsi128_ps(p01), b = _mm_castsi128_ps(p23);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128i sum = _mm_add_epi32(_mm_add_epi32(even, odd), _mm_set1_epi32(0x4000));
  const __m128i y = _mm_srai_epi32(sum, 15);
  return _mm_packs_epi32(y, y);
}

}  // namespace

bool ByteGameMemory::read(uint32_t address, std::span<uint8_t> out) {
  if (uint64_t{address} + out.size() > bytes.size()) return false;
  std::memcpy(out.data(), bytes.data() + address, out.size());
  return true;
}

bool ByteGameMemory::write(uint32_t address, std::span<const uint8_t> data) {
  if (uint64_t{address} + data.size() > bytes.size()) return false;
  std::memcpy(bytes.data() + address, data.data(), data.size());
  return true;
}

ResampleTable linear_resample_table() {
  ResampleTable t{};
  for (int r = 0; r < 64; ++r) t[r] = {0, static_cast<int16_t>(0x7FFF - 512 * r), static_cast<int16_t>(512 * r), 0};
  return t;
}

std::optional<ResampleTable> resample_table_from_rom(std::span<const uint8_t> rom) {
  constexpr size_t OFFSET = 0x51C30;
  if (rom.size() < OFFSET + 512) return std::nullopt;
  std::array<int16_t, 256> v{};
  for (size_t k = 0; k < 256; ++k)
    v[k] = static_cast<int16_t>(static_cast<uint16_t>(rom[OFFSET + 2 * k] << 8 | rom[OFFSET + 2 * k + 1]));
  for (size_t k = 0; k < 256; ++k)
    if (v[k] != v[255 - k]) return std::nullopt;
  ResampleTable t{};
  for (size_t r = 0; r < 64; ++r) {
    int32_t sum = 0;
    for (size_t i = 0; i < 4; ++i) {
      t[r][i] = v[r * 4 + i];
      sum += t[r][i];
    }
    if (sum < 0x7000 || sum > 0x8FFF) return std::nullopt;
  }
  return t;
}

void dmem_move(std::span<uint8_t, DMEM_SIZE> dmem, uint16_t source, uint16_t destination, uint16_t count) {
  if (count == 0) return;
  std::vector<uint8_t> copy(count);
  for (uint32_t k = 0; k < count; ++k) copy[k] = dmem[(source + k) & 0xFFF];
  for (uint32_t k = 0; k < count; ++k) dmem[(destination + k) & 0xFFF] = copy[k];
}

bool warn_unmapped(uint64_t task, size_t index, size_t count, uint32_t w0, uint32_t w1, const Fault& fault) {
  static std::atomic<bool> printed{false};
  if (printed.exchange(true)) return false;
  const std::string line =
      fmt::format("[audio] task {} cmd {}/{} {:08x} {:08x}: unmapped {:#x} (+{:#x}) ignored (logged once)\n", task,
                  index, count, w0, w1, fault.address, fault.length);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return true;
}

// One command's access to game memory, recording the first refused access.
struct Interp::Access {
  GameMemory& memory;
  std::optional<Fault> fault;
  void read(uint32_t address, std::span<uint8_t> out) {
    if (out.empty()) return;
    if (!memory.read(address, out)) {
      std::fill(out.begin(), out.end(), 0);
      if (!fault) fault = Fault{address, static_cast<uint32_t>(out.size())};
    }
  }
  void write(uint32_t address, std::span<const uint8_t> data) {
    if (data.empty()) return;
    if (!memory.write(address, data) && !fault) fault = Fault{address, static_cast<uint32_t>(data.size())};
  }
  template <class T, size_t N>
  void read_values(uint32_t address, std::array<T, N>& values) {
    read(address, std::span(reinterpret_cast<uint8_t*>(values.data()), sizeof(T) * N));
  }
  template <class T, size_t N>
  void write_values(uint32_t address, const std::array<T, N>& values) {
    write(address, std::span(reinterpret_cast<const uint8_t*>(values.data()), sizeof(T) * N));
  }
};

// One command's first and second word and the fields most commands read.
struct Interp::Command {
  uint32_t w0, w1;
  uint16_t w0lo, w1hi, w1lo;
};

// ---- The commands ------------------------------------------------------------------------------

void Interp::cmd_adpcm(const Command& cmd, Access& mem) {
  Dmem d{dmem};
  std::array<int16_t, 16> state{};
  if (!(cmd.w0 & FLAG_INIT)) mem.read_values((cmd.w0 & FLAG_LOOP) ? loop_addr : cmd.w1, state);
  d.store(buf_out, state.data(), 16);
  const uint32_t frames = (uint32_t{buf_count} + 31) / 32;
  // One decoder for the whole command: the codebook does not change while it runs.
  kelo_audio_data::vadpcm::Decoder decoder(kelo_audio_data::vadpcm::Codebook{adpcm_book, 2, 8});
  std::array<int16_t, 8> history;
  std::copy(state.begin() + 8, state.end(), history.begin());
  for (uint32_t f = 0; f < frames; ++f) {
    std::array<uint8_t, 9> frame;
    const uint32_t at = (buf_in + 9 * f) & 0xFFF;
    if (at + 9 <= DMEM_SIZE) {
      std::memcpy(frame.data(), &dmem[at], 9);
    } else {
      for (uint32_t b = 0; b < 9; ++b) frame[b] = d.byte(at + b);
    }
    state = decoder.decode(frame, history);  // leaves history at the last 8 samples of state
    d.store(buf_out + 32 + 32 * f, state.data(), 16);
  }
  mem.write_values(cmd.w1, state);
}

void Interp::cmd_clearbuff(const Command& cmd, Access&) {
  Dmem d{dmem};
  const uint16_t count = static_cast<uint16_t>(cmd.w1lo + 15) & 0xFFF0;
  d.fill_bytes(cmd.w0lo, 0, count);
}

void Interp::cmd_envmixer(const Command& cmd, Access& mem) {
  Dmem d{dmem};
  // cur[2], target[2], rate[2], ramp[2], gains (dry low, wet high); levels in 16.16.
  std::array<int32_t, 9> s{};
  if (cmd.w0 & FLAG_INIT) {
    for (int side = 0; side < 2; ++side) {
      s[side] = s[6 + side] = wrap(static_cast<uint32_t>(int32_t{env_volume[side]}) << 16);
      s[2 + side] = wrap(static_cast<uint32_t>(int32_t{env_target[side]}) << 16);
      s[4 + side] = env_rate[side];
    }
    s[8] = wrap(uint32_t{static_cast<uint16_t>(dry_gain)} | uint32_t{static_cast<uint16_t>(wet_gain)} << 16);
  } else {
    mem.read_values(cmd.w1, s);
  }
  const bool aux = cmd.w0 & FLAG_AUX;
  const uint32_t n = ((uint32_t{buf_count} + 15) >> 1) & ~7u;
  const uint16_t outs[4] = {buf_out, aux_dry_right, aux_wet_left, aux_wet_right};
  const int used = aux ? 4 : 2;
  const int32_t dry = static_cast<int16_t>(s[8] & 0xFFFF);
  const int32_t wet = static_cast<int16_t>(static_cast<uint32_t>(s[8]) >> 16);
  const bool metered = meter.has_value();
  double dry_energy = 0, wet_energy = 0;  // only the meter reads them
  // The vector route mixes a group of 8 samples output by output. That matches the plain
  // sample-by-sample order when no run wraps and the runs keep their distances (see Dmem).
  bool vector = !metered && Dmem::flat(buf_in, 2 * n);
  for (int k = 0; k < used && vector; ++k) {
    vector = Dmem::flat(outs[k], 2 * n) && Dmem::groupwise_in_order(buf_in, outs[k]);
    for (int j = 0; j < k && vector; ++j) vector = Dmem::groupwise_apart(outs[k], outs[j]);
  }
  auto gains_now = [&](int32_t(&g)[4]) {
    const int32_t vl = static_cast<int16_t>(s[0] >> 16);
    const int32_t vr = static_cast<int16_t>(s[1] >> 16);
    g[0] = clamp16((dry * vl + 0x4000) >> 15);
    g[1] = clamp16((dry * vr + 0x4000) >> 15);
    g[2] = clamp16((wet * vl + 0x4000) >> 15);
    g[3] = clamp16((wet * vr + 0x4000) >> 15);
  };
  // Mixes samples m .. m + 7 with gains[k][i] for output k and sample m + i.
  auto mix_group = [&](uint32_t m, const int16_t(&gains)[4][8]) {
    if (vector) {
      const __m128i sample = load8(d.at(buf_in + 2 * m));
      for (int k = 0; k < used; ++k) {
        uint8_t* out = d.at(outs[k] + 2 * m);
        store8(out, mix8(load8(out), load8(reinterpret_cast<const uint8_t*>(gains[k])), sample));
      }
      return;
    }
    for (uint32_t i = 0; i < 8; ++i) {
      const int32_t sample = d.sample(buf_in + 2 * (m + i));
      int32_t c[4];
      for (int k = 0; k < used; ++k) {
        c[k] = (gains[k][i] * sample + 0x4000) >> 15;
        const uint32_t at = outs[k] + 2 * (m + i);
        d.set_sample(at, clamp16(int64_t{d.sample(at)} + c[k]));
      }
      if (metered) {
        dry_energy += static_cast<double>(c[0]) * c[0];
        dry_energy += static_cast<double>(c[1]) * c[1];
        if (aux) {
          wet_energy += static_cast<double>(c[2]) * c[2];
          wet_energy += static_cast<double>(c[3]) * c[3];
        }
      }
    }
  };
  int64_t step[2] = {0, 0};
  int16_t gains[4][8];
  bool gains_steady = false;  // gains hold one value per output, that of the current volumes
  for (uint32_t m = 0; m < n; m += 8) {
    if (vector && s[0] == s[2] && s[1] == s[3]) {
      // Both volumes sit at their targets: every later step is 0, the ramps keep their values and
      // the gains hold for the rest of the command.
      int32_t g[4];
      gains_now(g);
      __m128i gain[4];
      for (int k = 0; k < 4; ++k) gain[k] = _mm_set1_epi16(static_cast<int16_t>(g[k]));
      for (; m < n; m += 8) {
        const __m128i sample = load8(d.at(buf_in + 2 * m));
        for (int k = 0; k < used; ++k) {
          uint8_t* out = d.at(outs[k] + 2 * m);
          store8(out, mix8(load8(out), gain[k], sample));
        }
      }
      break;
    }
    // Each group of 8 samples starts by updating the ramp and the step of both sides.
    for (int side = 0; side < 2; ++side) {
      const int32_t cur = s[side];
      int32_t& ramp = s[6 + side];
      if (cur == s[2 + side]) {
        step[side] = 0;
      } else {
        ramp = sat32((int64_t{ramp} * s[4 + side]) >> 16);
        step[side] = (int64_t{ramp} - cur) / 8;
      }
    }
    int32_t g[4];
    if (step[0] == 0 && step[1] == 0) {
      // Steady volumes: the gains hold for the whole group.
      if (!gains_steady) {
        gains_now(g);
        for (int k = 0; k < 4; ++k) std::fill_n(gains[k], 8, static_cast<int16_t>(g[k]));
        gains_steady = true;
      }
    } else {
      gains_steady = false;
      for (uint32_t i = 0; i < 8; ++i) {
        for (int side = 0; side < 2; ++side) {
          if (step[side] == 0) continue;
          int32_t& cur = s[side];
          const int32_t target = s[2 + side];
          const int64_t next = int64_t{cur} + step[side];
          if ((step[side] > 0 && next < target) || (step[side] < 0 && next > target)) {
            cur = static_cast<int32_t>(next);
          } else {
            cur = target;
            step[side] = 0;
          }
        }
        gains_now(g);
        for (int k = 0; k < 4; ++k) gains[k][i] = static_cast<int16_t>(g[k]);
      }
    }
    mix_group(m, gains);
  }
  mem.write_values(cmd.w1, s);
  if (meter) {
    auto& book = meter->books[meter->current_book];
    book[0] += dry_energy;
    book[1] += wet_energy;
    book[2] += static_cast<double>(n);
  }
}

void Interp::cmd_loadbuff(const Command& cmd, Access& mem) {
  Dmem d{dmem};
  if (buf_count == 0) return;
  const uint32_t n = (uint32_t{buf_count} + 7) & ~7u;
  const uint32_t base = buf_in & 0xFF8;
  if (base + n <= DMEM_SIZE) {
    mem.read(cmd.w1 & ~7u, std::span(dmem).subspan(base, n));  // a refused read zeroes the span
    return;
  }
  std::vector<uint8_t> data(n);
  mem.read(cmd.w1 & ~7u, data);
  d.store_bytes(base, data.data(), n);
}

void Interp::cmd_resample(const Command& cmd, Access& mem) {
  Dmem d{dmem};
  std::array<int16_t, 5> state{};  // 4 samples, then the fraction
  if (!(cmd.w0 & FLAG_INIT)) mem.read_values(cmd.w1, state);
  for (uint32_t k = 0; k < 4; ++k) d.set_sample(static_cast<uint32_t>(buf_in) - 8 + 2 * k, state[k]);
  const uint32_t n = ((uint32_t{buf_count} + 15) >> 1) & 0xFFF8;
  uint32_t src = static_cast<uint32_t>(buf_in) - 8;
  uint32_t phase = static_cast<uint16_t>(state[4]);
  const uint32_t pitch = cmd.w0lo;
  // Output j reads the 4 samples from index (phase + 2 pitch j) >> 16 on, with table row
  // ((phase + 2 pitch j) >> 10) & 63. When the samples read and the outputs lie in DMEM without
  // wrapping and apart, no output feeds back into an input, and the outputs go 4 at a time.
  const uint64_t last = n == 0 ? 0 : (phase + uint64_t{2 * pitch} * (n - 1)) >> 16;
  const uint32_t span = static_cast<uint32_t>(std::min<uint64_t>(2 * (last + 4), DMEM_SIZE + 1));
  const uint32_t from = src & 0xFFE, to = buf_out & 0xFFEu;
  if (n != 0 && Dmem::flat(src, span) && Dmem::flat(buf_out, 2 * n) && (from + span <= to || to + 2 * n <= from)) {
    const auto* samples = reinterpret_cast<const int16_t*>(d.at(src));
    uint8_t* out = d.at(buf_out);
    uint64_t pos = phase;
    for (uint32_t j = 0; j < n; j += 4) {
      uint32_t index[4], row[4];
      for (uint32_t q = 0; q < 4; ++q, pos += 2 * pitch) {
        index[q] = static_cast<uint32_t>(pos >> 16);
        row[q] = static_cast<uint32_t>(pos >> 10) & 63;
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * j), resample4(samples, resample_table, index, row));
    }
    src += static_cast<uint32_t>(2 * (pos >> 16));
    phase = static_cast<uint32_t>(pos & 0xFFFF);
  } else {
    for (uint32_t j = 0; j < n; ++j) {
      const auto& t = resample_table[phase >> 10];
      const uint32_t acc = mul(t[0], d.sample(src)) + mul(t[1], d.sample(src + 2)) + mul(t[2], d.sample(src + 4)) +
                           mul(t[3], d.sample(src + 6)) + 0x4000u;
      d.set_sample(buf_out + 2 * j, clamp16(wrap(acc) >> 15));
      phase += 2 * pitch;
      src += 2 * (phase >> 16);
      phase &= 0xFFFF;
    }
  }
  const std::array<int16_t, 5> saved = {d.sample(src), d.sample(src + 2), d.sample(src + 4), d.sample(src + 6),
                                        static_cast<int16_t>(static_cast<uint16_t>(phase))};
  mem.write_values(cmd.w1, saved);
}

void Interp::cmd_savebuff(const Command& cmd, Access& mem) {
  Dmem d{dmem};
  if (buf_count == 0) return;
  const uint16_t n = static_cast<uint16_t>(buf_count + 7) & 0xFFF8;
  if (n == 0) return;
  const uint32_t base = buf_out & 0xFF8;
  if (base + n <= DMEM_SIZE) {
    mem.write(cmd.w1 & ~7u, std::span(dmem).subspan(base, n));
    return;
  }
  std::vector<uint8_t> data(n);
  for (uint32_t k = 0; k < n; ++k) data[k] = d.byte(base + k);
  mem.write(cmd.w1 & ~7u, data);
}

void Interp::cmd_setbuff(const Command& cmd, Access&) {
  if (cmd.w0 & FLAG_AUX) {
    aux_dry_right = cmd.w0lo;
    aux_wet_left = cmd.w1hi;
    aux_wet_right = cmd.w1lo;
  } else {
    buf_in = cmd.w0lo;
    buf_out = cmd.w1hi;
    buf_count = cmd.w1lo;
  }
}

void Interp::cmd_setvol(const Command& cmd, Access&) {
  if (cmd.w0 & FLAG_AUX) {
    dry_gain = static_cast<int16_t>(cmd.w0lo);
    wet_gain = static_cast<int16_t>(cmd.w1lo);
  } else {
    const int side = (cmd.w0 & FLAG_LEFT) ? 0 : 1;
    if (cmd.w0 & FLAG_VOLUME) {
      env_volume[side] = static_cast<int16_t>(cmd.w0lo);
    } else {
      env_target[side] = static_cast<int16_t>(cmd.w0lo);
      env_rate[side] = wrap(cmd.w1);
    }
  }
}

void Interp::cmd_dmemmove(const Command& cmd, Access&) {
  dmem_move(dmem, cmd.w0lo, cmd.w1hi, static_cast<uint16_t>(static_cast<uint16_t>(cmd.w1lo + 15) & ~15u));
}

void Interp::cmd_loadadpcm(const Command& cmd, Access& mem) {
  const uint32_t n = std::min<uint32_t>(cmd.w0 & 0xFFFFFF, 256) & 0x1FE;
  // The first n / 2 entries straight from memory (zeros when refused); the rest keep their values.
  mem.read(cmd.w1, std::span(reinterpret_cast<uint8_t*>(adpcm_book.data()), n));
  if (meter && n != 32) {
    meter->current_book = cmd.w1;
    meter->seen_books.insert(cmd.w1);
  }
}

void Interp::cmd_mixer(const Command& cmd, Access&) {
  Dmem d{dmem};
  const uint32_t n = ((uint32_t{buf_count} + 31) >> 1) & ~15u;
  const int32_t gain = static_cast<int16_t>(cmd.w0lo);
  if (meter && gain == 0x7FFF && ((cmd.w1hi == 2048 && cmd.w1lo == 1408) || (cmd.w1hi == 1728 && cmd.w1lo == 1088))) {
    for (uint32_t k = 0; k < n; ++k) {
      const double o = d.sample(cmd.w1lo + 2 * k), i = d.sample(cmd.w1hi + 2 * k);
      meter->main_energy += o * o;
      meter->aux_energy += i * i;
    }
    meter->aux_samples += static_cast<double>(n);
  }
  if (gain != -32768 && Dmem::flat(cmd.w1hi, 2 * n) && Dmem::flat(cmd.w1lo, 2 * n) &&
      Dmem::groupwise_in_order(cmd.w1hi, cmd.w1lo)) {
    // Neither run wraps and the input keeps its distance from the output: 8 samples at a time.
    const __m128i g = _mm_set1_epi16(static_cast<int16_t>(gain));
    for (uint32_t k = 0; k < n; k += 8) {
      uint8_t* out = d.at(cmd.w1lo + 2 * k);
      store8(out, mix8(load8(out), g, load8(d.at(cmd.w1hi + 2 * k))));
    }
    return;
  }
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t at = cmd.w1lo + 2 * k;
    d.set_sample(at, clamp16(int64_t{d.sample(at)} + ((gain * d.sample(cmd.w1hi + 2 * k) + 0x4000) >> 15)));
  }
}

void Interp::cmd_interleave(const Command& cmd, Access&) {
  Dmem d{dmem};
  const uint32_t n = buf_count >> 1;
  std::vector<int16_t> left(n), right(n);
  for (uint32_t k = 0; k < n; ++k) {
    left[k] = d.sample(cmd.w1hi + 2 * k);
    right[k] = d.sample(cmd.w1lo + 2 * k);
  }
  for (uint32_t k = 0; k < n; ++k) {
    d.set_sample(buf_out + 4 * k, left[k]);
    d.set_sample(buf_out + 4 * k + 2, right[k]);
  }
}

void Interp::cmd_polef(const Command& cmd, Access& mem) {
  Dmem d{dmem};
  std::array<int16_t, 4> state{};
  if (!(cmd.w0 & FLAG_INIT)) mem.read_values(cmd.w1, state);
  int32_t y2 = state[2], y1 = state[3];
  const int32_t gain = static_cast<int16_t>(cmd.w0lo);
  int32_t h1[8], h2[8], c[7];
  for (int i = 0; i < 8; ++i) {
    h1[i] = adpcm_book[i];
    h2[i] = adpcm_book[8 + i];
  }
  for (int i = 0; i < 7; ++i) c[i] = wrap(mul(gain * 4, h2[i])) >> 16;
  const uint32_t groups = (uint32_t{buf_count} + 15) >> 4;
  for (uint32_t g = 0; g < groups; ++g) {
    int32_t x[8], y[8];
    for (uint32_t i = 0; i < 8; ++i) x[i] = d.sample(buf_in + 16 * g + 2 * i);
    for (int i = 0; i < 8; ++i) {
      uint32_t acc = mul(y2, h1[i]) + mul(y1, h2[i]) + mul(gain, x[i]);
      for (int j = 0; j < i; ++j) acc += mul(x[j], c[i - 1 - j]);
      y[i] = clamp16(wrap(acc) >> 14);
    }
    for (uint32_t i = 0; i < 8; ++i) d.set_sample(buf_out + 16 * g + 2 * i, static_cast<int16_t>(y[i]));
    y2 = y[6];
    y1 = y[7];
  }
  const std::array<int16_t, 4> saved = {0, 0, static_cast<int16_t>(y2), static_cast<int16_t>(y1)};
  mem.write_values(cmd.w1, saved);
}

void Interp::cmd_setloop(const Command& cmd, Access&) { loop_addr = cmd.w1; }

// ---- Dispatch ----------------------------------------------------------------------------------

// One row per opcode: the opcode, its name in the statistics and its handler. SPNOOP and SEGMENT
// have none: like the opcodes above 15 they change nothing but their counter.
struct CommandRows {
  using Handler = void (Interp::*)(const Interp::Command&, Interp::Access&);
  struct Row {
    uint32_t opcode;
    const char* name;
    Handler handler;
  };
  static constexpr Row ROWS[] = {
      {SP_NOOP, "SPNOOP", nullptr},
      {ADPCM, "ADPCM", &Interp::cmd_adpcm},
      {CLEAR_BUFF, "CLEARBUFF", &Interp::cmd_clearbuff},
      {ENV_MIXER, "ENVMIXER", &Interp::cmd_envmixer},
      {LOAD_BUFF, "LOADBUFF", &Interp::cmd_loadbuff},
      {RESAMPLE, "RESAMPLE", &Interp::cmd_resample},
      {SAVE_BUFF, "SAVEBUFF", &Interp::cmd_savebuff},
      {SEGMENT, "SEGMENT", nullptr},
      {SET_BUFF, "SETBUFF", &Interp::cmd_setbuff},
      {SET_VOL, "SETVOL", &Interp::cmd_setvol},
      {DMEM_MOVE, "DMEMMOVE", &Interp::cmd_dmemmove},
      {LOAD_ADPCM, "LOADADPCM", &Interp::cmd_loadadpcm},
      {MIXER, "MIXER", &Interp::cmd_mixer},
      {INTERLEAVE, "INTERLEAVE", &Interp::cmd_interleave},
      {POLEF, "POLEF", &Interp::cmd_polef},
      {SET_LOOP, "SETLOOP", &Interp::cmd_setloop},
  };
  static_assert(std::size(ROWS) == OPCODE_SLOTS - 1);

  static constexpr std::array<Handler, OPCODE_SLOTS - 1> handlers() {
    std::array<Handler, OPCODE_SLOTS - 1> out{};
    for (const Row& r : ROWS) out[r.opcode] = r.handler;
    return out;
  }
  // The names by opcode; the last slot counts every larger opcode.
  static constexpr std::array<const char*, OPCODE_SLOTS> names() {
    std::array<const char*, OPCODE_SLOTS> out{};
    for (const Row& r : ROWS) out[r.opcode] = r.name;
    out[OPCODE_SLOTS - 1] = "?";
    return out;
  }
};

namespace {
constexpr std::array<CommandRows::Handler, OPCODE_SLOTS - 1> HANDLERS = CommandRows::handlers();
}  // namespace

const std::array<const char*, OPCODE_SLOTS> COMMAND_NAMES = CommandRows::names();

std::optional<Fault> Interp::execute(uint32_t w0, uint32_t w1, GameMemory& memory) {
  const uint32_t op = w0 >> 24;
  ++op_counts[std::min<uint32_t>(op, 16)];
  if (op >= HANDLERS.size() || HANDLERS[op] == nullptr) return std::nullopt;
  const Command cmd{w0, w1, static_cast<uint16_t>(w0 & 0xFFFF), static_cast<uint16_t>(w1 >> 16),
                    static_cast<uint16_t>(w1 & 0xFFFF)};
  Access mem{memory, std::nullopt};
  (this->*HANDLERS[op])(cmd, mem);
  return mem.fault;
}

}  // namespace kelo_audio::abi
