/*
 * Runs the game's audio command lists and carries the finished samples to the output device.
 * start_run_audio fills one shared AudioHle and installs two hooks: the task hook feeds command
 * lists to the interpreter, which reaches game memory through LiveGameMemory, and the AI hook
 * takes sample buffers through volume, output, WAV dump and totals. Both hooks borrow the state
 * while they work. end_run_audio has to run on the thread that started the audio, because the slot
 * it empties is thread-local.
 */
#include "zephlyn/audio/audio.h"

#include <fmt/format.h>

#include <emmintrin.h>  // SSE2, part of the x86-64 baseline

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/ai.h"
#include "kelo_platform/guest.h"
#include "kelo_platform/headless.h"
#include "kelo_platform/vaddr.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/env.h"
#include "zephlyn/audio/meter.h"

namespace zephlyn::audio {

// 1000 is unity gain, at which ai_buffer passes the samples on without scaling or copying them.
std::atomic<uint32_t> VOLUME{1000};

namespace {

thread_local std::shared_ptr<AudioHle> ACTIVE_AUDIO;

void print(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// The region lookup without the strict mode's fatal: an address in no region is its own host address.
uint64_t host_address(uint32_t vaddr) {
  // Comparing the offset with the size, after the lower bound has been checked, avoids an end
  // address that could overflow.
  for (const auto& r : kelo_platform::vaddr::regions())
    if (vaddr >= r.vbase && vaddr - r.vbase < r.size) return r.host + (vaddr - r.vbase);
  return vaddr;
}

// The totals of one buffer: the sum of the squares, exact in 64 bits (each square is at most 2^30),
// and the largest magnitude, |-32768| counting as 32767.
struct Levels {
  uint64_t sum_squares = 0;
  int16_t peak = 0;
};

Levels levels(std::span<const int16_t> samples) {
  const int16_t* s = samples.data();
  const size_t n = samples.size();
  size_t i = 0;
  Levels out;
  if (n >= 8) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero, peak = zero;
    for (; i + 8 <= n; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      // Pairs of squares: at most 2^31, exact as unsigned 32-bit lanes, widened before they add up.
      const __m128i pairs = _mm_madd_epi16(v, v);
      sum = _mm_add_epi64(sum, _mm_add_epi64(_mm_unpacklo_epi32(pairs, zero), _mm_unpackhi_epi32(pairs, zero)));
      // The saturating negation turns -32768 into 32767.
      peak = _mm_max_epi16(peak, _mm_max_epi16(v, _mm_subs_epi16(zero, v)));
    }
    alignas(16) uint64_t sums[2];
    alignas(16) int16_t peaks[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum);
    _mm_store_si128(reinterpret_cast<__m128i*>(peaks), peak);
    out.sum_squares = sums[0] + sums[1];
    out.peak = *std::max_element(peaks, peaks + 8);
  }
  // Takes the samples left after the blocks of eight: 19 samples give two blocks and three here,
  // and a buffer shorter than eight is summed wholly here.
  for (; i < n; ++i) {
    const int32_t v = s[i];
    out.sum_squares += static_cast<uint64_t>(v * v);
    out.peak = std::max<int16_t>(out.peak, v == -32768 ? int16_t{32767} : static_cast<int16_t>(std::abs(v)));
  }
  return out;
}

// The run-time borrow of AudioHle: a hook never re-enters another.
struct Borrow {
  explicit Borrow(AudioHle& h) : hle(h) {
    // A plain bool is enough because the hooks share one thread; a nested call panics, since
    // waiting for the outer one could never end.
    if (hle.borrowed) kelo::panic("AudioHle already borrowed");
    hle.borrowed = true;
  }
  ~Borrow() { hle.borrowed = false; }
  AudioHle& hle;
};

}  // namespace

uint32_t volume_thousandths(float volume) {
  const float x = volume * 1000.0f;
  // NaN would pass through the clamp unchanged, and converting it to an integer is undefined, so
  // it becomes silence.
  if (std::isnan(x)) return 0;
  return static_cast<uint32_t>(std::clamp(std::round(x), 0.0f, 1000.0f));
}

kelo_audio::abi::ResampleTable resampler_table(std::span<const uint8_t> rom) {
  if (auto t = kelo_audio::abi::resample_table_from_rom(rom)) return *t;
  print("[audio] resampler table not found in the ROM; using linear interpolation\n");
  return kelo_audio::abi::linear_resample_table();
}

std::optional<kelo_audio::output::AudioOutput> open_run_output(bool no_audio_setting) {
  using kelo_audio::output::AudioOutput;
  // The environment variable can only switch sound off, not back on over the setting;
  // KELO_AUDIO_VIRTUAL counts only when sound is off.
  const bool off = kelo_sys::env::is_set("KELO_NO_AUDIO") || no_audio_setting;
  if (off) {
    if (kelo_sys::env::is_set("KELO_AUDIO_VIRTUAL"))
      return AudioOutput::open_virtual(48000, std::chrono::milliseconds(10));
    return std::nullopt;
  }
  auto out = AudioOutput::open_default();
  if (!out) {
    print(fmt::format("[audio] no output ({}); samples discarded\n", out.error()));
    return std::nullopt;
  }
  print(fmt::format("[audio] output: {} ({} Hz, {} ch)\n", kelo::printable(out->name()), out->rate(), out->channels()));
  return std::move(*out);
}

std::shared_ptr<AudioHle> start_run_audio(kelo_audio::abi::ResampleTable table,
                                          std::optional<kelo_audio::output::AudioOutput> output) {
  auto hle = std::make_shared<AudioHle>();
  hle->interp.resample_table = table;
  hle->output = std::move(output);
  hle->dump_path = kelo_sys::env::get("KELO_DUMP_AUDIO");
  hle->now_ns = kelo_sys::monotonic_ns;
  hle->ai_late_restarts = [] {
    const auto s = kelo_platform::ai::stats();
    return std::make_pair(s.late, s.restarts);
  };
  // The baseline is the output's counters as they stand now, so the output must already be in
  // place; a run without one gets no window.
  if (hle->output && kelo_sys::env::is_set("KELO_AUDIO_STATS"))
    hle->stats_window = AudioHle::StatsWindow{hle->now_ns(), hle->output->stats()};
  if (kelo_sys::env::is_set("KELO_AUDIO_METER")) hle->interp.meter.emplace();
  ACTIVE_AUDIO = hle;
  // The hooks go in last, once the state they use is filled. Each closure holds its own reference,
  // so the state outlives the slot that end_run_audio empties.
  kelo_platform::headless::set_audio_task_hook(
      [h = hle](const kelo_platform::headless::RspTask& task) { run_audio_task(*h, task); });
  kelo_platform::ai::set_ai_hook(
      [h = hle](const int16_t* samples, uint32_t count, uint32_t rate) { ai_buffer(*h, samples, count, rate); });
  return hle;
}

std::shared_ptr<AudioHle> active_audio() { return ACTIVE_AUDIO; }

void end_run_audio() {
  // Emptying the slot first makes a second call on this thread return without a second report.
  std::shared_ptr<AudioHle> hle = std::move(ACTIVE_AUDIO);
  ACTIVE_AUDIO.reset();
  if (!hle) return;
  // ai_samples counts both channels, so 96000 samples print as 48000 frames. The RMS divides by at
  // least 1, so a run without buffers prints 0.
  std::string out = fmt::format(
      "[audio] {} tasks, AI stream {} frames, peak {}, RMS {:.0f}\n", hle->interp.audio_tasks, hle->ai_samples / 2,
      hle->ai_peak, std::sqrt(hle->ai_sum_squares / static_cast<double>(std::max<uint64_t>(hle->ai_samples, 1))));
  const auto ai = kelo_platform::ai::stats();
  out += fmt::format(
      "[audio] AI: {} buffers, {} lost (FIFO full), {} late (max gap {} frames; DAC rewound + repaid), {} clock "
      "restarts "
      "(lag > 150 ms: lost)\n",
      ai.buffers, ai.lost, ai.late, ai.max_gap, ai.restarts);
  if (hle->output) out += fmt::format("[audio] output: {}\n", hle->output->stats_text());
  print(out);
  if (hle->interp.meter) {
    print("[audio] meter last window:\n");
    Meter(*hle->interp.meter).report(true);
  }
  if (kelo_sys::env::is_set("KELO_AUDIO_STATS")) {
    std::string list;
    for (size_t op = 0; op < hle->interp.op_counts.size(); ++op) {
      if (hle->interp.op_counts[op] == 0) continue;
      if (!list.empty()) list += ", ";
      list += fmt::format("{} {}", kelo_audio::abi::COMMAND_NAMES[op], hle->interp.op_counts[op]);
    }
    print(fmt::format("[audio] Acmd histogram: {}\n", list));
  }
}

void run_audio_task(AudioHle& hle, const kelo_platform::headless::RspTask& task) {
  LiveGameMemory memory;
  run_audio_task(hle, reinterpret_cast<const uint8_t*>(task.data_ptr), task.data_size, memory);
}

void run_audio_task(AudioHle& hle, const uint8_t* commands, uint32_t size, kelo_audio::abi::GameMemory& memory) {
  Borrow borrow(hle);
  auto& in = hle.interp;
  in.run_task(commands, size, memory,
              [&](size_t index, size_t count, uint32_t w0, uint32_t w1, const kelo_audio::abi::Fault& f) {
                kelo_audio::abi::warn_unmapped(in.audio_tasks, index, count, w0, w1, f);
              });
  // Every 300th task closes a meter window: at a count of 600 the line reads 300..600, and the
  // reset makes the next report cover only the tasks after it.
  if (in.audio_tasks % 300 == 0 && in.meter) {
    print(fmt::format("[audio] meter tasks {}..{}:\n", in.audio_tasks - 300, in.audio_tasks));
    Meter m(*in.meter);
    m.report(false);
    m.reset();
  }
}

void ai_buffer(AudioHle& hle, const int16_t* samples, uint32_t count, uint32_t rate) {
  Borrow borrow(hle);
  // Loaded once, so a volume change in mid-buffer takes effect from the next buffer. Relaxed order
  // suffices because no other data depends on the value.
  const float g = static_cast<float>(VOLUME.load(std::memory_order_relaxed)) / 1000.0f;
  std::span<const int16_t> used(samples, count);
  // Below full volume the samples go through scratch, which keeps its capacity between buffers; at
  // 500 thousandths, -1001 becomes -500.5 and rounds to -501. From here on, output, dump and
  // levels all see the scaled samples.
  if (g < 1.0f) {
    hle.scratch.clear();
    for (int16_t s : used)
      hle.scratch.push_back(
          static_cast<int16_t>(std::clamp(std::round(static_cast<float>(s) * g), -32768.0f, 32767.0f)));
    used = hle.scratch;
  }
  if (hle.output) hle.output->push(used, rate);
  // The file is opened at the first buffer because only then is the rate known. Taking the path
  // out first means a failed open is reported once and not retried.
  if (!hle.wav && hle.dump_path) {
    const std::string path = std::move(*hle.dump_path);
    hle.dump_path.reset();
    if (auto w = WavWriter::create(path, rate)) hle.wav = std::move(*w);
    else print(fmt::format("[audio] {}: {}\n", kelo::printable(path), w.error()));
  }
  if (hle.wav) {
    if (auto s = hle.wav->append(used); !s) {
      print(fmt::format("[audio] WAV write failed: {}\n", s.error()));
      // One failed write ends the dump for the run, as the path has already been used up.
      hle.wav.reset();
    }
  }
  hle.ai_samples += count;
  const Levels buffer = levels(used);
  hle.ai_peak = std::max(hle.ai_peak, buffer.peak);
  // The squares are whole numbers: while the running total stays within 2^53, where a double holds
  // every whole number, adding them one by one in double precision is exact, so adding their exact
  // sum at once gives the same total. Beyond that each addition rounds, and they are added in order.
  constexpr uint64_t EXACT = uint64_t{1} << 53;
  // The first test keeps the subtraction from wrapping below zero; the second keeps the new total
  // within 2^53.
  if (buffer.sum_squares <= EXACT && hle.ai_sum_squares <= static_cast<double>(EXACT - buffer.sum_squares)) {
    hle.ai_sum_squares += static_cast<double>(buffer.sum_squares);
  } else {
    for (int16_t s : used) hle.ai_sum_squares += static_cast<double>(s) * static_cast<double>(s);
  }
  if (hle.stats_window && hle.output) {
    const uint64_t now = hle.now_ns();
    // A clock reading at or before the start counts as no time passed, since the unsigned
    // difference would otherwise wrap to a huge value.
    const double elapsed =
        now > hle.stats_window->start_ns ? static_cast<double>(now - hle.stats_window->start_ns) / 1e9 : 0.0;
    // The window is checked only when a buffer arrives, so it lasts at least 5 seconds and longer
    // if the stream pauses; the rates divide by the real elapsed time.
    if (elapsed >= 5.0) {
      const auto s = hle.output->stats();
      const auto& b = hle.stats_window->base;
      const auto [late, restarts] = hle.ai_late_restarts();
      // Produced, played, underruns, silence and dropped are differences from the window's base;
      // fill, nudge and the AI counts are printed as they stand.
      print(fmt::format(
          "[audio] {:.1f} s: produced {:.0f}/s, played {:.0f}/s, underruns +{} (+{:.0f} ms silence), dropped +{}, fill "
          "{:.0f} "
          "ms, nudge {:+.2f}%, AI late {} restarts {}\n",
          elapsed, static_cast<double>(s.pushed - b.pushed) / elapsed,
          static_cast<double>(s.played - b.played) / elapsed, s.underruns - b.underruns, s.silence_ms - b.silence_ms,
          s.dropped - b.dropped, s.fill_ms, s.adjustment * 100.0, late, restarts));
      // The snapshot just printed becomes the next base, so nothing counted between two windows is
      // lost. This must follow the print, because b refers into the window replaced here.
      hle.stats_window = AudioHle::StatsWindow{hle.now_ns(), s};
    }
  }
}

bool LiveGameMemory::read(uint32_t address, std::span<uint8_t> out) {
  // Flipping the top bit turns a physical address into the one the region table is searched for:
  // 0x00123456 becomes 0x80123456.
  const uint64_t h = host_address(address ^ 0x80000000u);
  const uint64_t base = host_address(0x80000000u);
  const uint64_t n = out.size();
  // RDRAM spans 0x800000 bytes, and the length is compared with the room left so that no sum can
  // overflow: at offset 0x7FFFF0 only 0x10 bytes fit, and a longer read must pass the visibility
  // check below.
  const bool in_rdram = h >= base && h - base <= 0x800000 && n <= 0x800000 - (h - base);
  if (!in_rdram && !kelo_game::memmap::is_c_visible(h, n)) return false;
  std::memcpy(out.data(), reinterpret_cast<const void*>(h), n);
  return true;
}

bool LiveGameMemory::write(uint32_t address, std::span<const uint8_t> data) {
  // The bytes are gathered into halfwords because the guest writer takes aligned 16-bit units; its
  // fault record decides the result.
  std::vector<uint16_t> halves((data.size() + 1) / 2);
  std::memcpy(halves.data(), data.data(), data.size());
  kelo_platform::os::stack::GuestFault fault;
  kelo_platform::os::stack::write_guest_u16s(fault, address, halves.data(), halves.size());
  return !fault.faulted;
}

}  // namespace zephlyn::audio
