// Threads of the program: names as the system and the fault reports show them.
#pragma once

#include <string>

namespace kelo_sys {

// Names the calling thread: the system keeps the first 15 bytes ("kelo-audio-virtual" shows as
// "kelo-audio-virt"), fault reports the whole name.
void set_current_thread_name(const std::string& name);

}  // namespace kelo_sys
