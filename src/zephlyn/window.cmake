# The window: its rules over plain inputs, the SDL window and GL context driving the renderer, its keys,
# the passes' interface, the GUI painter and fonts, and the notice holder.
kelo_sources(zephlyn_app
  window/rules.cpp window/keys.cpp window/gfx.cpp window/create.cpp
  window/painter.cpp window/settings_shot.cpp window/layer.cpp window/probe.cpp window/dialog_owner.cpp
  window/display_loss.cpp window/wrap.cpp toast.cpp)
kelo_link(zephlyn_app kelo_gfx_gl kelo_sys SDL2::SDL2 PkgConfig::IMGUI)
