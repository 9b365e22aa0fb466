# Address windows and the high heap. The stack window is placed and reserved here through the console
# OS's stack code, which owns the window's state: kelo_game uses kelo_platform, never the other way.
kelo_sources(kelo_game memmap.cpp high_heap.cpp)
kelo_link(kelo_game kelo_sys kelo_platform fmt::fmt)
