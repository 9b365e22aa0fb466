# The display-list interpreter: guest memory, command loop, geometry, matrices, draw emission and the
# texture cache.
kelo_sources(kelo_gfx memory.cpp interp.cpp geometry.cpp matrix.cpp draw.cpp texture.cpp)
kelo_link(kelo_gfx kelo_formats fmt::fmt)
