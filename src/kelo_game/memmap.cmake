# Address windows and the high heap. The windows' stack part is reserved by the console OS's stack
# code, which in turn reads the window state here: the two libraries link each other.
kelo_sources(kelo_game memmap.cpp high_heap.cpp)
kelo_link(kelo_game kelo_sys kelo_platform fmt::fmt)
# Several rounds through the cycle: a member pulled in late may need another from the other library.
if(TARGET kelo_game)
  set_property(TARGET kelo_game PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
endif()
