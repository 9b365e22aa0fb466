# The console OS: coroutine threads, scheduler, message queues, the count clock, timers, events,
# retraces and the run loop; RSP task dispatch, PI, AI and the controller entries.
kelo_sources(kelo_platform
  os/os.cpp os/coroutine.cpp os/thread.cpp os/mesg.cpp os/time.cpp os/vi.cpp os/stack.cpp
  headless.cpp ai.cpp pi.cpp cont.cpp)
kelo_link(kelo_platform kelo_sys kelo_game Boost::context fmt::fmt)
# kelo_platform and kelo_game use each other (the stack window, the memmap state): repeat the pair
# on link lines often enough for every order in which their objects get pulled in.
if(TARGET kelo_platform)
  set_property(TARGET kelo_platform PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
endif()
if(TARGET kelo_game)
  set_property(TARGET kelo_game PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
endif()
