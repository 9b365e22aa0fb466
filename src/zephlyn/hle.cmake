# The game host: the run, its hooks, frame diagnostics and the PNG writer; the start-up helpers.
kelo_sources(zephlyn_app hle/hle.cpp hle/hooks.cpp hle/png.cpp app/startup.cpp)
kelo_link(zephlyn_app kelo_gfx kelo_gfx_gl kelo_platform kelo_game PNG::PNG)
