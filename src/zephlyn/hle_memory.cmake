# The live game memory behind the display-list interpreter.
kelo_sources(zephlyn_host hle/memory.cpp)
kelo_link(zephlyn_host kelo_gfx kelo_platform kelo_game)
