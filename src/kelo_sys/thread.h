// Threads of the program: how they start, and their names as the system and the fault reports show
// them.
#pragma once

#include "kelo_base/expected.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelo_sys {

// Names the calling thread: the system keeps the first 15 bytes ("kelo-audio-virtual" shows as
// "kelo-audio-virt"), fault reports the whole name.
void set_current_thread_name(const std::string& name);

// Starts a thread of the program. Before body runs, the thread names itself, takes an alternate
// signal stack (so that a fault from running out of stack is still reported) and, once the process
// priority has been raised, the process's priority. Every thread the program starts goes through
// here; the caller joins or detaches the result. The error is the system's text.
kelo::Result<std::thread> start_thread(std::string name, std::function<void()> body);
// The CPU time of every thread of this process so far, in seconds, by thread id (the first field of
// /proc/self/task/<tid>/schedstat, nanoseconds on a CPU). Threads whose entry cannot be read are left
// out; none when the task list itself cannot be read.
std::optional<std::vector<std::pair<int64_t, double>>> thread_cpu_seconds();
// The calling thread's id as thread_cpu_seconds lists it.
int64_t current_thread_id();

}  // namespace kelo_sys
