# The stack window's reservation (the slots themselves are handed out by os/stack.cpp).
kelo_sources(kelo_platform os/stack_window.cpp)
kelo_link(kelo_platform kelo_game kelo_sys fmt::fmt)
if(TARGET kelo_platform)
  set_property(TARGET kelo_platform PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
endif()
