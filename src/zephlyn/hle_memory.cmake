# The live game memory behind the display-list interpreter.
kelo_sources(zephlyn_app hle/memory.cpp)
kelo_link(zephlyn_app kelo_gfx kelo_platform kelo_game)
