# Draw placement on the render target and the HUD bounds.
kelo_sources(kelo_gfx placement.cpp placement_draw.cpp hud_bounds.cpp hud_bounds_list.cpp)
kelo_link(kelo_gfx kelo_formats)
