kelo_sources(kelo_sys thread.cpp)
