# The top: the start-up order, and the App that wires the window, its GUI layers and the game together
# (its event loop, redraw, Move HUD flow and orderly exit).
kelo_sources(zephlyn_app app/startup.cpp app/app.cpp app/redraw.cpp app/hud_edit.cpp)
kelo_link(zephlyn_app kelo_game kelo_gfx_gl kelo_platform kelo_sys)
