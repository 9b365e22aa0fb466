# The game host: the run, its hooks, frame diagnostics and the PNG writer; the start-up helpers.
kelo_sources(zephlyn_app hle.cpp hle_hooks.cpp hle_png.cpp startup.cpp)
kelo_link(zephlyn_app kelo_gfx kelo_gfx_gl kelo_platform kelo_game PNG::PNG)
