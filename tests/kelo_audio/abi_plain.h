// The audio interpreter's commands computed the plain way, sample by sample: the yardstick for the
// production interpreter's fast paths.
#pragma once

#include "kelo_audio/abi.h"

namespace kelo_audio::abi::plain {

// Runs one command on in's registers and DMEM exactly as Interp::execute must.
std::optional<Fault> execute(Interp& in, uint32_t w0, uint32_t w1, GameMemory& memory);

}  // namespace kelo_audio::abi::plain
