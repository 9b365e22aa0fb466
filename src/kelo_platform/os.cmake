# The console OS: coroutine threads, scheduler, message queues, the count clock, timers, events,
# retraces and the run loop; RSP task dispatch, PI, AI and the controller entries.
kelo_sources(kelo_platform
  os/os.cpp os/coroutine.cpp os/thread.cpp os/mesg.cpp os/time.cpp os/vi.cpp os/stack.cpp
  headless.cpp ai.cpp pi.cpp cont.cpp)
kelo_link(kelo_platform kelo_sys Boost::context fmt::fmt)
