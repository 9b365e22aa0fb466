// The game's sound on its way out of the console: the audio-task hook runs the command interpreter
// against live game memory, and the AI hook applies the volume, hands the samples to the output
// ring, appends them to the WAV dump and keeps the stream's totals and statistics.
//
// AudioHle is the audio state of one run; it lives on the game thread only and is shared by the two
// hooks and the thread-local ACTIVE_AUDIO slot.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelo_audio/abi.h"
#include "kelo_audio/device.h"
#include "zephlyn/audio/wav.h"

namespace kelo_platform::headless {
struct RspTask;
}

namespace zephlyn::audio {

// Volume in thousandths (0..1000), read by the AI hook for every buffer; the pause menu may change it.
extern std::atomic<uint32_t> VOLUME;
// graphics.volume as thousandths: x * 1000 in single precision, rounded half away from zero, 0..1000.
uint32_t volume_thousandths(float volume);

struct AudioHle {
  std::optional<WavWriter> wav;
  std::optional<kelo_audio::output::AudioOutput> output;
  std::vector<int16_t> scratch;
  std::optional<std::string> dump_path;
  struct StatsWindow {
    uint64_t start_ns;
    kelo_audio::output::AudioStats base;
  };
  std::optional<StatsWindow> stats_window;
  kelo_audio::abi::Interp interp;
  uint64_t ai_samples = 0;
  double ai_sum_squares = 0;
  int16_t ai_peak = 0;

  bool borrowed = false;                                            // a hook is running on it
  std::function<uint64_t()> now_ns;                                 // the monotonic clock (tests inject one)
  std::function<std::pair<uint64_t, uint64_t>()> ai_late_restarts;  // the AI model's late and restart counts
};

// The run's resampler table: from the ROM when it holds a valid one, else the linear table with
// "[audio] resampler table not found in the ROM; using linear interpolation".
kelo_audio::abi::ResampleTable resampler_table(std::span<const uint8_t> rom);

// The run's output: off (KELO_NO_AUDIO, else graphics.no_audio) gives the virtual output when
// KELO_AUDIO_VIRTUAL is set and none otherwise; on opens the default device and prints
// "[audio] output: {} ({} Hz, {} ch)", or "[audio] no output ({}); samples discarded" on failure.
std::optional<kelo_audio::output::AudioOutput> open_run_output(bool no_audio_setting);

// Builds the run's AudioHle (dump path, statistics window, meter from the KELO_ variables), places it
// in ACTIVE_AUDIO and installs the audio-task and AI hooks.
std::shared_ptr<AudioHle> start_run_audio(kelo_audio::abi::ResampleTable table,
                                          std::optional<kelo_audio::output::AudioOutput> output);
std::shared_ptr<AudioHle> active_audio();
// Takes AudioHle out of ACTIVE_AUDIO and prints the end-of-run audio report.
void end_run_audio();

// The hook bodies.
void run_audio_task(AudioHle& hle, const kelo_platform::headless::RspTask& task);
void run_audio_task(AudioHle& hle, const uint8_t* commands, uint32_t size, kelo_audio::abi::GameMemory& memory);
void ai_buffer(AudioHle& hle, const int16_t* samples, uint32_t count, uint32_t rate);

// Game memory as the interpreter reaches it: physical RAM addresses translated through the region
// table; reads from RDRAM, live thread stacks and the two images, writes to RDRAM and live stacks.
class LiveGameMemory : public kelo_audio::abi::GameMemory {
 public:
  bool read(uint32_t address, std::span<uint8_t> out) override;
  bool write(uint32_t address, std::span<const uint8_t> data) override;
};

}  // namespace zephlyn::audio
