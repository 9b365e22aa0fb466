# The stack window: its reservation and its state (the slots themselves are handed out by os/stack.cpp).
kelo_sources(kelo_platform os/stack_window.cpp)
kelo_link(kelo_platform kelo_sys fmt::fmt)
