# The texts of the host's frame diagnostics (draw-list lines, pixel trace, HUD bounds) and the GPU's
# usable sample counts for the host renderer.
kelo_sources(zephlyn_host hle/diag.cpp hle/gpu.cpp)
