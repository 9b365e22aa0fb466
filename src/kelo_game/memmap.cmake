# Address windows and the high heap. The windows' stack part is reserved by the console OS's stack
# code, which in turn reads the window state here: the two libraries link each other.
kelo_sources(kelo_game memmap.cpp high_heap.cpp)
kelo_link(kelo_game kelo_sys kelo_platform fmt::fmt)
