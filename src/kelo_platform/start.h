// KELO_START and KELO_P2_PILOT: booting straight into one test, and player 2's pilot.
//
// KELO_START is "<class>:<vehicle>:<test>[:<pilot>[:<file>]]": class beginner/a/b/pilot (or 0-3,
// "p"), vehicle hg/rb/gc/cb/sd/jh/pm (or the long names), the 1-based test, a pilot name, file 1 or 2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kelo_base/expected.h"

namespace kelo_platform::start {

struct Start {
  std::int32_t file = 0;     // 0 or 1
  std::int32_t cls = 0;      // 0-3
  std::int32_t vehicle = 0;  // 0-6
  std::int32_t test = 0;     // 0-based
  std::int32_t pilot = 0;    // 0-5
  bool operator==(const Start&) const = default;
};
// "Start { file: .., class: .., vehicle: .., test: .., pilot: .. }"
std::string debug_text(const Start& s);

kelo::Result<Start> parse(std::string_view text);
// Trimmed and case-folded: lark 0, goose 1, hawk 2, kiwi 3, ibis 4, robin (or hooter) 5.
kelo::Result<std::int32_t> parse_pilot(std::string_view text);

}  // namespace kelo_platform::start

extern "C" {
// The first call in the process parses KELO_START; on success it stores the five values and
// returns 1. Every other call, an unset variable or a refused value returns 0.
int kelo_direct_start(std::int32_t* file, std::int32_t* cls, std::int32_t* veh, std::int32_t* test,
                      std::int32_t* pilot);
// Player 2's pilot from KELO_P2_PILOT (read on every call), or -1.
int kelo_p2_pilot_env();
}
