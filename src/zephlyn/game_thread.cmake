# The game thread of windowed runs and what it shares with the window: the user events, the frame
# mailbox, the thread's start and the exit's wait for it to park.
kelo_sources(zephlyn_link link/events.cpp link/mailbox.cpp link/pacing.cpp link/exit.cpp)
kelo_link(zephlyn_link fmt::fmt)
kelo_sources(zephlyn_host hle/thread.cpp)
kelo_link(zephlyn_host kelo_sys kelo_platform)
