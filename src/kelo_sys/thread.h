// Threads of the program: names as the system and the fault reports show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelo_sys {

// Names the calling thread: the system keeps the first 15 bytes ("kelo-audio-virtual" shows as
// "kelo-audio-virt"), fault reports the whole name.
void set_current_thread_name(const std::string& name);

// The CPU time of every thread of this process so far, in seconds, by thread id (the first field of
// /proc/self/task/<tid>/schedstat, nanoseconds on a CPU). Threads whose entry cannot be read are left
// out; none when the task list itself cannot be read.
std::optional<std::vector<std::pair<int64_t, double>>> thread_cpu_seconds();
// The calling thread's id as thread_cpu_seconds lists it.
int64_t current_thread_id();

}  // namespace kelo_sys
