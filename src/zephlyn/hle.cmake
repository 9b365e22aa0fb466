# The game host: the run, its hooks, frame diagnostics and the PNG writer.
kelo_sources(zephlyn_host hle/hle.cpp hle/hooks.cpp hle/png.cpp)
kelo_link(zephlyn_host kelo_gfx kelo_gfx_gl kelo_platform kelo_game PNG::PNG)
