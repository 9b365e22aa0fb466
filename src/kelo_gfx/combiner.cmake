# Combiner and blender analysis and the generated shader text.
kelo_sources(kelo_gfx combiner.cpp)
