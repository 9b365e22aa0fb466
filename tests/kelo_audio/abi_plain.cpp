// The interpreter written the plain way: every command sample by sample through wrapping DMEM
// accessors. The production interpreter takes faster routes; the equivalence tests hold it to this
// one byte for byte.
#include "abi_plain.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kelo_audio_data/vadpcm.h"

namespace kelo_audio::abi::plain {
namespace {

// Executes one audio command per call, given as two 32-bit words: the top byte of w0 selects the
// case, bits 16 to 19 hold flags and the rest are operands. SET_BUFF, SET_VOL, SET_LOOP and
// LOAD_ADPCM fill registers in Interp that later commands read, so they have to run first.
// LOAD_BUFF and SAVE_BUFF copy between game memory and DMEM, and the sound commands work inside
// DMEM. ADPCM, ENV_MIXER, RESAMPLE and POLEF also keep their state between calls in a block of
// game memory. Those accesses go through Access, whose first refusal execute returns.
enum Op : uint32_t {
  ADPCM = 1,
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

// Skips reading the saved state, so the command starts from zeros, or from the volume registers in
// ENV_MIXER. The state is still written to w1 at the end.
constexpr uint32_t FLAG_INIT = 1u << 16;
constexpr uint32_t FLAG_LOOP = 1u << 17;    // ADPCM
constexpr uint32_t FLAG_LEFT = 1u << 17;    // SETVOL
constexpr uint32_t FLAG_VOLUME = 1u << 18;  // SETVOL
constexpr uint32_t FLAG_AUX = 1u << 19;     // SETBUFF, SETVOL, ENVMIXER

int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }
int32_t sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// Wrapping 32-bit arithmetic: products and sums of 16-bit values wrap as the microcode's do.
int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
// Multiplies as unsigned because signed overflow is undefined in C++; the low 32 bits are the same
// either way.
uint32_t mul(int32_t a, int32_t b) { return static_cast<uint32_t>(a) * static_cast<uint32_t>(b); }

// DMEM views. Byte a is dmem[a & 0xFFF]; the sample at a is the host-order i16 at byte a & 0xFFE.
struct Dmem {
  std::array<uint8_t, DMEM_SIZE>& bytes;
  // The mask drops the low bit as well as wrapping, so the two-byte copy cannot run past 0xFFF.
  // Addresses below zero wrap too: 0 - 8 becomes 0xFF8.
  int16_t sample(uint32_t a) const {
    int16_t v;
    std::memcpy(&v, &bytes[a & 0xFFE], 2);
    return v;
  }
  void set_sample(uint32_t a, int16_t v) { std::memcpy(&bytes[a & 0xFFE], &v, 2); }
  uint8_t& byte(uint32_t a) { return bytes[a & 0xFFF]; }
};

// One command's access to game memory, recording the first refused access.
struct Access {
  GameMemory& memory;
  std::optional<Fault> fault;
  // A refused read yields zeros and the command carries on with them. Empty spans return early and
  // so can never record a fault.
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

// Copies through a temporary so that overlapping ranges move intact. Both ends wrap at 4096 bytes,
// and with a larger count the later bytes overwrite the earlier ones.
void move_bytes(std::array<uint8_t, DMEM_SIZE>& dmem, uint16_t source, uint16_t destination, uint16_t count) {
  if (count == 0) return;
  std::vector<uint8_t> copy(count);
  for (uint32_t k = 0; k < count; ++k) copy[k] = dmem[(source + k) & 0xFFF];
  for (uint32_t k = 0; k < count; ++k) dmem[(destination + k) & 0xFFF] = copy[k];
}

}  // namespace

// A returned fault does not mean the command was abandoned: its changes to DMEM, registers and
// counters stand.
std::optional<Fault> execute(Interp& in, uint32_t w0, uint32_t w1, GameMemory& memory) {
  auto& dmem = in.dmem;
  auto& adpcm_book = in.adpcm_book;
  auto& resample_table = in.resample_table;
  auto& env_rate = in.env_rate;
  auto& op_counts = in.op_counts;
  auto& meter = in.meter;
  auto& env_volume = in.env_volume;
  auto& env_target = in.env_target;
  auto& loop_addr = in.loop_addr;
  auto& buf_in = in.buf_in;
  auto& buf_out = in.buf_out;
  auto& buf_count = in.buf_count;
  auto& aux_dry_right = in.aux_dry_right;
  auto& aux_wet_left = in.aux_wet_left;
  auto& aux_wet_right = in.aux_wet_right;
  auto& dry_gain = in.dry_gain;
  auto& wet_gain = in.wet_gain;

  const uint32_t op = w0 >> 24;
  // Opcodes of 16 and above share the last counter.
  ++op_counts[std::min<uint32_t>(op, 16)];
  const uint16_t w0lo = static_cast<uint16_t>(w0 & 0xFFFF);
  const uint16_t w1hi = static_cast<uint16_t>(w1 >> 16);
  const uint16_t w1lo = static_cast<uint16_t>(w1 & 0xFFFF);
  Dmem d{dmem};
  Access mem{memory, std::nullopt};

  switch (op) {
    case ADPCM: {
      std::array<int16_t, 16> state{};
      // INIT wins over LOOP. The loop address only replaces where the state is read from; the save
      // below still goes to w1.
      if (!(w0 & FLAG_INIT)) mem.read_values((w0 & FLAG_LOOP) ? loop_addr : w1, state);
      // The previous 16 samples go out first, so decoded frames start 32 bytes after buf_out. This
      // happens even with a count of 0.
      for (uint32_t k = 0; k < 16; ++k) d.set_sample(buf_out + 2 * k, state[k]);
      // Each frame turns 9 bytes into 16 samples (32 bytes), and the count is in output bytes,
      // rounded up: 33 gives (33 + 31) / 32 = 2 frames.
      const uint32_t frames = (uint32_t{buf_count} + 31) / 32;
      const std::array<int16_t, 128> book = adpcm_book;
      const kelo_audio_data::vadpcm::Codebook codebook{book, 2, 8};
      for (uint32_t f = 0; f < frames; ++f) {
        std::array<uint8_t, 9> frame;
        for (uint32_t b = 0; b < 9; ++b) frame[b] = d.byte(buf_in + 9 * f + b);
        std::array<int16_t, 8> history;
        // Only the last 8 samples of the previous frame feed the prediction of the next one.
        std::copy(state.begin() + 8, state.end(), history.begin());
        state = kelo_audio_data::vadpcm::decode_frame(codebook, frame, history);
        // Written before the next frame is read, so where output overlaps input, later frames
        // decode from the overwritten bytes. Keep this order.
        for (uint32_t k = 0; k < 16; ++k) d.set_sample(buf_out + 32 + 32 * f + 2 * k, state[k]);
      }
      mem.write_values(w1, state);
      break;
    }
    case CLEAR_BUFF: {
      // Rounds up to 16 within 16 bits: 1 becomes 16, but 0xFFF1 wraps to 0 and clears nothing.
      const uint16_t count = static_cast<uint16_t>(w1lo + 15) & 0xFFF0;
      for (uint32_t k = 0; k < count; ++k) d.byte(w0lo + k) = 0;
      break;
    }
    case ENV_MIXER: {
      // cur[2], target[2], rate[2], ramp[2], gains (dry low, wet high); levels in 16.16.
      std::array<int32_t, 9> s{};
      if (w0 & FLAG_INIT) {
        for (int side = 0; side < 2; ++side) {
          // The level and its ramp start out equal. A volume of 0x1000 becomes 0x10000000.
          s[side] = s[6 + side] = wrap(static_cast<uint32_t>(int32_t{env_volume[side]}) << 16);
          s[2 + side] = wrap(static_cast<uint32_t>(int32_t{env_target[side]}) << 16);
          s[4 + side] = env_rate[side];
        }
        // The casts to uint16_t stop a negative dry gain from sign-extending over the wet half.
        s[8] = wrap(uint32_t{static_cast<uint16_t>(dry_gain)} | uint32_t{static_cast<uint16_t>(wet_gain)} << 16);
      } else {
        // Targets, rates and gains come from the saved block here, so a SET_VOL has no effect on
        // this envelope until a command with INIT.
        mem.read_values(w1, s);
      }
      const bool aux = w0 & FLAG_AUX;
      // Bytes to samples, rounded up to a multiple of 8: a count of 32 gives 47 >> 1 = 23, then
      // 16.
      const uint32_t n = ((uint32_t{buf_count} + 15) >> 1) & ~7u;
      const uint16_t outs[4] = {buf_out, aux_dry_right, aux_wet_left, aux_wet_right};
      const int used = aux ? 4 : 2;
      const int32_t dry = static_cast<int16_t>(s[8] & 0xFFFF);
      const int32_t wet = static_cast<int16_t>(static_cast<uint32_t>(s[8]) >> 16);
      int64_t step[2] = {0, 0};
      int32_t g[4] = {0, 0, 0, 0};
      const bool metered = meter.has_value();
      double dry_energy = 0, wet_energy = 0;  // only the meter reads them
      bool have_gains = false;
      auto refresh_gains = [&] {
        const int32_t vl = static_cast<int16_t>(s[0] >> 16);
        const int32_t vr = static_cast<int16_t>(s[1] >> 16);
        // The clamp matters only for -32768 times -32768, which would round to 32768.
        g[0] = clamp16((dry * vl + 0x4000) >> 15);
        g[1] = clamp16((dry * vr + 0x4000) >> 15);
        g[2] = clamp16((wet * vl + 0x4000) >> 15);
        g[3] = clamp16((wet * vr + 0x4000) >> 15);
        have_gains = true;
      };
      // Adds the scaled input sample to each output in turn. The input is read once beforehand, so
      // an output that overlaps it cannot alter the later sums for this sample.
      auto mix = [&](uint32_t m) {
        const int32_t sample = d.sample(buf_in + 2 * m);
        int32_t c[4];
        for (int k = 0; k < used; ++k) {
          c[k] = (g[k] * sample + 0x4000) >> 15;
          const uint32_t at = outs[k] + 2 * m;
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
      };
      for (uint32_t m = 0; m < n; m += 8) {
        // Each group of 8 samples starts by updating the ramp and the step of both sides.
        for (int side = 0; side < 2; ++side) {
          const int32_t cur = s[side];
          int32_t& ramp = s[6 + side];
          if (cur == s[2 + side]) {
            step[side] = 0;
          } else {
            // The rate is a 16.16 factor, so the ramp is exponential: 0x10000000 at rate 0x12000
            // (1.125) becomes 0x12000000. From a level of 0x10000000 the step is then 0x02000000 /
            // 8 = 0x00400000. A side already at its target leaves its ramp alone.
            ramp = sat32((int64_t{ramp} * s[4 + side]) >> 16);
            // The division truncates, so a gap of less than 8 gives step 0 and the level holds for
            // this group while the ramp goes on changing.
            step[side] = (int64_t{ramp} - cur) / 8;
          }
        }
        const uint32_t end = std::min(n, m + 8);
        if (step[0] == 0 && step[1] == 0) {
          // Steady volumes: the gains hold for the whole group.
          if (!have_gains) refresh_gains();
          for (uint32_t k = m; k < end; ++k) mix(k);
          continue;
        }
        for (uint32_t k = m; k < end; ++k) {
          for (int side = 0; side < 2; ++side) {
            if (step[side] == 0) continue;
            int32_t& cur = s[side];
            const int32_t target = s[2 + side];
            const int64_t next = int64_t{cur} + step[side];
            // Reaching or passing the target lands exactly on it and ends the step. A step that
            // points away from the target also fails this test and jumps straight to it.
            if ((step[side] > 0 && next < target) || (step[side] < 0 && next > target)) {
              cur = static_cast<int32_t>(next);
            } else {
              cur = target;
              step[side] = 0;
            }
          }
          // Follows the level update, so even the first sample of a group is mixed one step along.
          refresh_gains();
          mix(k);
        }
      }
      mem.write_values(w1, s);
      if (meter) {
        // Energy is credited to the codebook that LOAD_ADPCM last noted.
        auto& book = meter->books[meter->current_book];
        book[0] += dry_energy;
        book[1] += wet_energy;
        book[2] += static_cast<double>(n);
      }
      break;
    }
    case LOAD_BUFF: {
      if (buf_count == 0) break;
      // Rounds in 32 bits, unlike SAVE_BUFF: 0xFFF9 becomes 0x10000, which goes round DMEM sixteen
      // times and leaves the last 4096 bytes.
      const uint32_t n = (uint32_t{buf_count} + 7) & ~7u;
      std::vector<uint8_t> data(n);
      mem.read(w1 & ~7u, data);
      const uint32_t base = buf_in & 0xFF8;
      for (uint32_t k = 0; k < n; ++k) d.byte(base + k) = data[k];
      break;
    }
    case RESAMPLE: {
      std::array<int16_t, 5> state{};  // 4 samples, then the fraction
      if (!(w0 & FLAG_INIT)) mem.read_values(w1, state);
      // Puts the four samples carried over just before the input, overwriting 8 bytes of DMEM
      // there, so the filter can run across the join between two buffers.
      for (uint32_t k = 0; k < 4; ++k) d.set_sample(static_cast<uint32_t>(buf_in) - 8 + 2 * k, state[k]);
      const uint32_t n = ((uint32_t{buf_count} + 15) >> 1) & 0xFFF8;
      uint32_t src = static_cast<uint32_t>(buf_in) - 8;
      // The cast keeps a fraction of 0x8000 or more from being sign-extended.
      uint32_t phase = static_cast<uint16_t>(state[4]);
      const uint32_t pitch = w0lo;
      for (uint32_t j = 0; j < n; ++j) {
        // The top 6 bits of the 16-bit fraction pick one of 64 rows of four weights: 0x1234 picks
        // row 4.
        const auto& t = resample_table[phase >> 10];
        const uint32_t acc = mul(t[0], d.sample(src)) + mul(t[1], d.sample(src + 2)) + mul(t[2], d.sample(src + 4)) +
                             mul(t[3], d.sample(src + 6)) + 0x4000u;
        d.set_sample(buf_out + 2 * j, clamp16(wrap(acc) >> 15));
        // A pitch of 0x8000 adds 0x10000, exactly one input sample per output; a pitch of 0 never
        // advances.
        phase += 2 * pitch;
        src += 2 * (phase >> 16);
        phase &= 0xFFFF;
      }
      // Saves the four samples at the next read position with the fraction, ready to be placed
      // before the following buffer.
      const std::array<int16_t, 5> saved = {d.sample(src), d.sample(src + 2), d.sample(src + 4), d.sample(src + 6),
                                            static_cast<int16_t>(static_cast<uint16_t>(phase))};
      mem.write_values(w1, saved);
      break;
    }
    case SAVE_BUFF: {
      if (buf_count == 0) break;
      // Rounds within 16 bits, so counts from 0xFFF9 up wrap to 0 and save nothing.
      const uint16_t n = static_cast<uint16_t>(buf_count + 7) & 0xFFF8;
      if (n == 0) break;
      std::vector<uint8_t> data(n);
      const uint32_t base = buf_out & 0xFF8;
      for (uint32_t k = 0; k < n; ++k) data[k] = d.byte(base + k);
      mem.write(w1 & ~7u, data);
      break;
    }
    case SET_BUFF:
      if (w0 & FLAG_AUX) {
        aux_dry_right = w0lo;
        aux_wet_left = w1hi;
        aux_wet_right = w1lo;
      } else {
        buf_in = w0lo;
        buf_out = w1hi;
        buf_count = w1lo;
      }
      break;
    case SET_VOL:
      if (w0 & FLAG_AUX) {
        dry_gain = static_cast<int16_t>(w0lo);
        wet_gain = static_cast<int16_t>(w1lo);
      } else {
        const int side = (w0 & FLAG_LEFT) ? 0 : 1;
        // Volume only sets the starting level. Without the flag, the same field is the target and
        // the whole of w1 is the rate.
        if (w0 & FLAG_VOLUME) {
          env_volume[side] = static_cast<int16_t>(w0lo);
        } else {
          env_target[side] = static_cast<int16_t>(w0lo);
          env_rate[side] = wrap(w1);
        }
      }
      break;
    case DMEM_MOVE: move_bytes(dmem, w0lo, w1hi, static_cast<uint16_t>(static_cast<uint16_t>(w1lo + 15) & ~15u)); break;
    case LOAD_ADPCM: {
      // At most 256 bytes, rounded down to whole samples. Entries past the loaded part keep their
      // old values.
      const uint32_t n = std::min<uint32_t>(w0 & 0xFFFFFF, 256) & 0x1FE;
      std::vector<uint8_t> data(n);
      mem.read(w1, data);
      // A 32-byte load fills just the 16 entries POLEF reads; it leaves the meter's current
      // codebook unchanged.
      if (meter && n != 32) {
        meter->current_book = w1;
        meter->seen_books.insert(w1);
      }
      for (uint32_t k = 0; k < n / 2; ++k) std::memcpy(&adpcm_book[k], &data[2 * k], 2);
      break;
    }
    case MIXER: {
      // Rounds up to a multiple of 16 samples: a count of 32 gives 16, and 33 gives 32.
      const uint32_t n = ((uint32_t{buf_count} + 31) >> 1) & ~15u;
      const int32_t gain = static_cast<int16_t>(w0lo);
      // Measured before the mix below, which overwrites the samples at w1lo.
      if (meter && gain == 0x7FFF && ((w1hi == 2048 && w1lo == 1408) || (w1hi == 1728 && w1lo == 1088))) {
        for (uint32_t k = 0; k < n; ++k) {
          const double o = d.sample(w1lo + 2 * k), i = d.sample(w1hi + 2 * k);
          meter->main_energy += o * o;
          meter->aux_energy += i * i;
        }
        meter->aux_samples += static_cast<double>(n);
      }
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = w1lo + 2 * k;
        d.set_sample(at, clamp16(int64_t{d.sample(at)} + ((gain * d.sample(w1hi + 2 * k) + 0x4000) >> 15)));
      }
      break;
    }
    case INTERLEAVE: {
      const uint32_t n = buf_count >> 1;
      // Both channels are copied out first because the output may overlap either input. The count
      // is bytes per channel, so the output takes twice as much.
      std::vector<int16_t> left(n), right(n);
      for (uint32_t k = 0; k < n; ++k) {
        left[k] = d.sample(w1hi + 2 * k);
        right[k] = d.sample(w1lo + 2 * k);
      }
      for (uint32_t k = 0; k < n; ++k) {
        d.set_sample(buf_out + 4 * k, left[k]);
        d.set_sample(buf_out + 4 * k + 2, right[k]);
      }
      break;
    }
    case POLEF: {
      std::array<int16_t, 4> state{};
      if (!(w0 & FLAG_INIT)) mem.read_values(w1, state);
      // The last two outputs, older one first; the first two state slots are ignored and saved as
      // zeros.
      int32_t y2 = state[2], y1 = state[3];
      const int32_t gain = static_cast<int16_t>(w0lo);
      int32_t h1[8], h2[8], c[7];
      for (int i = 0; i < 8; ++i) {
        h1[i] = adpcm_book[i];
        h2[i] = adpcm_book[8 + i];
      }
      // Equals gain * h2 >> 14, barring wrap. Seven entries are enough because the inner loop
      // below indexes at most i - 1 = 6.
      for (int i = 0; i < 7; ++i) c[i] = wrap(mul(gain * 4, h2[i])) >> 16;
      const uint32_t groups = (uint32_t{buf_count} + 15) >> 4;
      for (uint32_t g = 0; g < groups; ++g) {
        int32_t x[8], y[8];
        // The whole group is read before any of it is written, so filtering in place works.
        for (uint32_t i = 0; i < 8; ++i) x[i] = d.sample(buf_in + 16 * g + 2 * i);
        for (int i = 0; i < 8; ++i) {
          // All eight outputs use y2 and y1 from the previous group. Feedback inside the group
          // comes through c instead: output 2 adds x[0] * c[1] + x[1] * c[0].
          uint32_t acc = mul(y2, h1[i]) + mul(y1, h2[i]) + mul(gain, x[i]);
          for (int j = 0; j < i; ++j) acc += mul(x[j], c[i - 1 - j]);
          // The shift by 14 makes a gain of 0x4000 equal to 1.0. The sum wraps at 32 bits before
          // it is clamped.
          y[i] = clamp16(wrap(acc) >> 14);
        }
        for (uint32_t i = 0; i < 8; ++i) d.set_sample(buf_out + 16 * g + 2 * i, static_cast<int16_t>(y[i]));
        y2 = y[6];
        y1 = y[7];
      }
      const std::array<int16_t, 4> saved = {0, 0, static_cast<int16_t>(y2), static_cast<int16_t>(y1)};
      mem.write_values(w1, saved);
      break;
    }
    case SET_LOOP: loop_addr = w1; break;
    default:  // SPNOOP, SEGMENT and unknown opcodes change nothing but their counter
      break;
  }
  return mem.fault;
}

}  // namespace kelo_audio::abi::plain
