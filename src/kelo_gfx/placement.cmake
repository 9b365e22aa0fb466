# Draw placement on the render target and the HUD bounds.
kelo_sources(kelo_gfx placement.cpp hud_bounds.cpp)
kelo_link(kelo_gfx kelo_formats)
