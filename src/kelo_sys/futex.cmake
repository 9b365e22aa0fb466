kelo_sources(kelo_sys futex.cpp)
