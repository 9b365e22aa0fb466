kelo_sources(kelo_sys clock.cpp)
