# The OpenGL side of graphics: contexts and programs (more of the renderer joins it).
kelo_library(kelo_gfx_gl SOURCES gl/context.cpp gl/fence.cpp DEPS kelo_gfx kelo_base fmt::fmt PkgConfig::EPOXY PkgConfig::EGL)
