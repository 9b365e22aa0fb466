# HUD offsets: the element table and the "name=dx,dy" text (pure); the offsets a renderer starts
# with, from the environment or the settings (app).
kelo_sources(zephlyn_pure settings/hud_offsets.cpp)
kelo_sources(zephlyn_host settings/hud.cpp)
# The Move HUD editor: its drag targets, pointer handling and save, and its side of the window.
kelo_sources(zephlyn_app hud_edit/editor.cpp hud_edit/window.cpp)
kelo_link(zephlyn_app kelo_gfx PkgConfig::IMGUI)
