// The audio command interpreter: runs one audio task's command list against a simulated 4 KiB DMEM
// and game memory, as the console's audio microcode does, so that the mixed samples lie in game
// memory when the task returns.
//
// Commands are 8 bytes, two host-order 32-bit words w0 and w1; the opcode is w0 >> 24. Every DMEM
// access wraps inside the 4 KiB image. Samples are host-order signed 16-bit everywhere. Per-voice
// state (ADPCM history, resampler position, envelope, pole filter) lives in game memory at the
// addresses the commands name.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace kelo_audio::abi {

inline constexpr size_t DMEM_SIZE = 4096;
inline constexpr size_t OPCODE_SLOTS = 17;  // 0..15, and 16 for every larger opcode

// The command names by opcode, index 16 for all larger opcodes.
extern const std::array<const char*, OPCODE_SLOTS> COMMAND_NAMES;

// Game memory as the commands see it: physical RAM addresses. read() fills out and returns true when
// the whole range may be read; write() copies and returns true when it may be written. A refused read
// leaves out for the caller to zero; a refused write writes nothing.
class GameMemory {
 public:
  virtual ~GameMemory() = default;
  virtual bool read(uint32_t address, std::span<uint8_t> out) = 0;
  virtual bool write(uint32_t address, std::span<const uint8_t> data) = 0;
};

// Game memory over a byte array at physical addresses [0, size): tests, tools and replays.
class ByteGameMemory : public GameMemory {
 public:
  explicit ByteGameMemory(size_t size, uint8_t fill = 0) : bytes(size, fill) {}
  bool read(uint32_t address, std::span<uint8_t> out) override;
  bool write(uint32_t address, std::span<const uint8_t> data) override;
  std::vector<uint8_t> bytes;
};

// The first refused access of one command.
struct Fault {
  uint32_t address = 0;
  uint32_t length = 0;
};

// What the level meter learns from the commands (its reports live with the application).
struct MeterData {
  std::map<uint32_t, std::array<double, 3>> books;  // codebook address -> dry energy, wet energy, samples
  double main_energy = 0;
  double aux_energy = 0;
  double aux_samples = 0;
  std::set<uint32_t> seen_books;
  uint32_t current_book = 0;
};

using ResampleTable = std::array<std::array<int16_t, 4>, 64>;

// The linear-interpolation table used when the ROM has none: row r = {0, 0x7FFF - 512r, 512r, 0}.
ResampleTable linear_resample_table();
// The 512 bytes at ROM offset 0x51C30 as 256 big-endian values, when the ROM is long enough and the
// table is symmetric with every row summing to 0x7000..0x8FFF; otherwise nothing.
std::optional<ResampleTable> resample_table_from_rom(std::span<const uint8_t> rom);

// The interpreter's registers and DMEM; one per run, used only on the game thread.
struct Interp {
  std::array<uint8_t, DMEM_SIZE> dmem{};
  std::array<int16_t, 128> adpcm_book{};
  ResampleTable resample_table = linear_resample_table();
  std::array<int32_t, 2> env_rate{};
  std::array<uint64_t, OPCODE_SLOTS> op_counts{};
  uint64_t audio_tasks = 0;
  std::optional<MeterData> meter;
  std::array<int16_t, 2> env_volume{};
  std::array<int16_t, 2> env_target{};
  uint32_t loop_addr = 0;
  uint16_t buf_in = 0, buf_out = 0, buf_count = 0;
  uint16_t aux_dry_right = 0, aux_wet_left = 0, aux_wet_right = 0;
  int16_t dry_gain = 0, wet_gain = 0;

  // Runs one command; returns the first refused game-memory access, if any.
  std::optional<Fault> execute(uint32_t w0, uint32_t w1, GameMemory& memory);
  // Runs a whole task: size / 8 commands read from `commands` (host order). Counts the task first.
  // on_fault is called after each command that recorded a fault, with its index and words.
  template <class OnFault>
  void run_task(const uint8_t* commands, uint32_t size, GameMemory& memory, OnFault&& on_fault);

 private:
  struct Command;
  struct Access;
  friend struct CommandRows;
  // One function per command; the rows in abi.cpp dispatch them by opcode.
  void cmd_adpcm(const Command& cmd, Access& mem);
  void cmd_clearbuff(const Command& cmd, Access& mem);
  void cmd_envmixer(const Command& cmd, Access& mem);
  void cmd_loadbuff(const Command& cmd, Access& mem);
  void cmd_resample(const Command& cmd, Access& mem);
  void cmd_savebuff(const Command& cmd, Access& mem);
  void cmd_setbuff(const Command& cmd, Access& mem);
  void cmd_setvol(const Command& cmd, Access& mem);
  void cmd_dmemmove(const Command& cmd, Access& mem);
  void cmd_loadadpcm(const Command& cmd, Access& mem);
  void cmd_mixer(const Command& cmd, Access& mem);
  void cmd_interleave(const Command& cmd, Access& mem);
  void cmd_polef(const Command& cmd, Access& mem);
  void cmd_setloop(const Command& cmd, Access& mem);
};

// DMEMMOVE's copy: count bytes, each address wrapping at 4 KiB, all read before any is written.
void dmem_move(std::span<uint8_t, DMEM_SIZE> dmem, uint16_t source, uint16_t destination, uint16_t count);

// The once-per-process warning for a refused game-memory access; true when this call printed it.
bool warn_unmapped(uint64_t task, size_t index, size_t count, uint32_t w0, uint32_t w1, const Fault& fault);

template <class OnFault>
void Interp::run_task(const uint8_t* commands, uint32_t size, GameMemory& memory, OnFault&& on_fault) {
  ++audio_tasks;
  const size_t count = size / 8;
  for (size_t i = 0; i < count; ++i) {
    uint32_t w[2];
    __builtin_memcpy(w, commands + i * 8, 8);
    if (auto fault = execute(w[0], w[1], memory)) on_fault(i, count, w[0], w[1], *fault);
  }
}

}  // namespace kelo_audio::abi
