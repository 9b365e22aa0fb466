#include "kelo_audio/device.h"

#include <SDL.h>
#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "kelo_base/panic.h"
#include "kelo_base/printable.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/sound.h"
#include "kelo_sys/thread.h"

namespace kelo_audio::output {

namespace {

// SDL's audio and event subsystems: the event subsystem carries the news of a removed device.
constexpr Uint32 SUBSYSTEMS = SDL_INIT_AUDIO | SDL_INIT_EVENTS;

int on_event(void* user, SDL_Event* event);

}  // namespace

struct AudioOutput::Stream {
  SDL_AudioDeviceID device = 0;
  std::string name;
  std::shared_ptr<AudioRing> ring;
  double rate = 0;
  unsigned channels = 0;
  bool watching = false;
  std::atomic<bool> removed{false};  // its loss has been reported
  ~Stream() {
    if (watching) SDL_DelEventWatch(on_event, this);
    if (device != 0) SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SUBSYSTEMS);
  }
};

namespace {

// Reports the loss of the stream's device, once however many ways it is noticed.
void report_removed(AudioOutput::Stream& s) {
  if (!s.removed.exchange(true)) report_stream_error(fmt::format("device removed: {}", kelo::printable(s.name)));
}

// A running stream's errors: SDL reports a device that went away (unplugged, or its driver failed)
// as an event, on the thread that noticed it; the stream then plays silence.
int on_event(void* user, SDL_Event* event) {
  auto* s = static_cast<AudioOutput::Stream*>(user);
  if (event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0 && event->adevice.which == s->device)
    report_removed(*s);
  return 0;
}

template <class S>
void fill_callback(void* user, Uint8* bytes, int len) {
  auto* s = static_cast<AudioOutput::Stream*>(user);
  std::span<S> out(reinterpret_cast<S*>(bytes), static_cast<size_t>(len) / sizeof(S));
  std::lock_guard g(s->ring->lock);
  fill_output<S>(*s->ring, out, s->channels, s->rate);
}

}  // namespace

std::string sample_format_name(uint16_t format) {
  const SDL_AudioFormat f = format;
  const char* kind = SDL_AUDIO_ISFLOAT(f) ? "f" : SDL_AUDIO_ISSIGNED(f) ? "i" : "u";
  std::string name = fmt::format("{}{}", kind, SDL_AUDIO_BITSIZE(f));
  if (SDL_AUDIO_BITSIZE(f) > 8 && SDL_AUDIO_ISBIGENDIAN(f) != SDL_AUDIO_ISBIGENDIAN(AUDIO_S16SYS))
    name += SDL_AUDIO_ISBIGENDIAN(f) ? " big-endian" : " little-endian";
  return name;
}

AudioOutput::AudioOutput(AudioOutput&&) noexcept = default;
AudioOutput& AudioOutput::operator=(AudioOutput&&) noexcept = default;
AudioOutput::~AudioOutput() = default;

kelo::Result<AudioOutput> AudioOutput::open_default() {
  // Where no device can be opened, the sound library would explain each failed try on stderr; the
  // outcome is reported in the program's own words instead.
  kelo_sys::sound::QuietLibraryErrors quiet;
  if (SDL_InitSubSystem(SUBSYSTEMS) != 0)
    return kelo::unexpected(fmt::format("default output config: {}", kelo::printable(SDL_GetError())));
  auto stream = std::make_unique<Stream>();
  // The default device's own configuration; drivers that cannot describe it (SDL's dummy and disk
  // drivers among them) are opened with a common one and keep what they grant.
  char* name = nullptr;
  SDL_AudioSpec spec{};
  const bool described = SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0;
  std::string device_name = (described && name) ? name : "?";
  SDL_free(name);
  if (!described) {
    if (SDL_GetNumAudioDevices(0) == 0 && SDL_GetCurrentAudioDriver() == nullptr)
      return kelo::unexpected(std::string("no default output device"));
    spec = SDL_AudioSpec{};
    spec.freq = 48000;
    spec.format = AUDIO_F32SYS;
    spec.channels = 2;
  }
  SDL_AudioSpec want = spec;
  want.samples = 0;  // the driver's default buffer size
  switch (spec.format) {
    case AUDIO_S16SYS: want.callback = fill_callback<int16_t>; break;
    case AUDIO_U16SYS: want.callback = fill_callback<uint16_t>; break;
    case AUDIO_S32SYS: want.callback = fill_callback<int32_t>; break;
    case AUDIO_F32SYS: want.callback = fill_callback<float>; break;
    default: return kelo::unexpected(fmt::format("unsupported sample format {}", sample_format_name(spec.format)));
  }
  stream->ring = std::make_shared<AudioRing>();
  stream->rate = spec.freq;
  stream->channels = spec.channels;
  want.userdata = stream.get();
  SDL_AudioSpec got{};
  stream->device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  if (stream->device == 0) return kelo::unexpected(fmt::format("build stream: {}", kelo::printable(SDL_GetError())));
  stream->name = device_name;
  SDL_AddEventWatch(on_event, stream.get());
  stream->watching = true;
  // Starting cannot fail in SDL. A device that is stopped already was lost at once (SDL's device
  // thread runs from the open, and its first write can fail before this line, and before the watch
  // above, which then missed the event): a removed device like any later one, not a failed open.
  SDL_PauseAudioDevice(stream->device, 0);
  if (SDL_GetAudioDeviceStatus(stream->device) == SDL_AUDIO_STOPPED) report_removed(*stream);
  AudioOutput out;
  out.name_ = device_name;
  out.ring_ = stream->ring;
  out.rate_ = static_cast<uint32_t>(spec.freq);
  out.channels_ = spec.channels;
  out.stream_ = std::move(stream);
  return out;
}

void virtual_tick(AudioRing& ring, uint32_t rate, double elapsed_s, uint64_t& previous, std::vector<float>& scratch) {
  const double due_f = elapsed_s * static_cast<double>(rate);
  const uint64_t due = !(due_f > 0) ? 0 : due_f >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(due_f);
  const uint64_t frames = due > previous ? due - previous : 0;
  scratch.assign(2 * frames, 0.0f);
  previous = due;
  std::lock_guard g(ring.lock);
  fill_output<float>(ring, scratch, 2, static_cast<double>(rate));
}

AudioOutput AudioOutput::open_virtual(uint32_t rate, std::chrono::nanoseconds period) {
  AudioOutput out;
  out.ring_ = std::make_shared<AudioRing>();
  out.rate_ = rate;
  out.channels_ = 2;
  out.name_ =
      fmt::format("virtual ({} ms callbacks)", std::chrono::duration_cast<std::chrono::milliseconds>(period).count());
  kelo::Result<std::thread> thread = kelo_sys::start_thread("kelo-audio-virtual", [ring = out.ring_, rate, period] {
    const uint64_t start = kelo_sys::monotonic_ns();
    const uint64_t step = static_cast<uint64_t>(period.count());
    uint64_t previous = 0;
    std::vector<float> scratch;
    for (uint64_t n = 1;; ++n) {
      if (step != 0 && n > (UINT64_MAX - start) / step) kelo::panic("virtual audio deadline overflow");
      const uint64_t deadline = start + n * step;
      const uint64_t now = kelo_sys::monotonic_ns();
      if (deadline > now) kelo_sys::sleep_ns(deadline - now);
      const uint64_t t = kelo_sys::monotonic_ns();
      const double elapsed = t > start ? static_cast<double>(t - start) / 1e9 : 0.0;
      virtual_tick(*ring, rate, elapsed, previous, scratch);
    }
  });
  if (!thread) kelo::panic("spawn virtual audio thread");
  thread->detach();
  return out;
}

void report_stream_error(const std::string& text) {
  const std::string line = fmt::format("[audio] stream error: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kelo_audio::output
