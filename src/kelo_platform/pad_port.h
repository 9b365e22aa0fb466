// The console's controller ports as the input side publishes them and the controller entries read
// them. Shared across threads: every field is an atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kelo_platform {

struct PadPort {
  // Buttons in bits 0-15, stick x (signed byte) in bits 16-23, stick y in bits 24-31.
  std::atomic<uint32_t> held{0};
  // Presses not yet delivered long enough.
  std::atomic<uint32_t> latch{0};
  // Buttons that must first be delivered as released.
  std::atomic<uint32_t> release{0};
  // Poll number of the last press (input side) or of the last clearing of release (reader).
  std::atomic<uint64_t> stamp{0};
  // The buttons of the last record delivered to the game.
  std::atomic<uint32_t> delivered{0};
};

inline constexpr size_t PAD_PORT_MAX = 4;
inline std::array<PadPort, PAD_PORT_MAX> PAD_PORTS;
// Incremented by every osContGetReadData.
inline std::atomic<uint64_t> PAD_POLL_COUNTER{0};
// Connected ports, 0-4: 1 unless a second player is connected for split-screen.
inline std::atomic<uint8_t> PAD_PORT_COUNT{1};

}  // namespace kelo_platform
