# Shared libraries: the game module is opened, looked up and checked through this.
kelo_sources(kelo_sys module.cpp)
kelo_link(kelo_sys ${CMAKE_DL_LIBS})
