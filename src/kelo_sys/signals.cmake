# Native faults: fault signal handlers, alternate signal stacks, watchpoints, return addresses.
kelo_sources(kelo_sys signals.cpp)
