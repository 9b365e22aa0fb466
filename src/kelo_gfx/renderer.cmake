# The renderer: GL objects and the state cache (gl/device), and the resources, frame pass,
# framebuffer emulation, present and read-backs on top of them.
kelo_sources(kelo_gfx_gl gl/device.cpp renderer/renderer.cpp renderer/png.cpp)
kelo_link(kelo_gfx_gl PNG::PNG)
