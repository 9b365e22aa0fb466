# The performance overlay and its CPU and GPU samplers; the frame times' order (pure).
kelo_sources(zephlyn_pure perf/sort.cpp)
kelo_sources(zephlyn_app perf/overlay.cpp perf/samplers.cpp)
kelo_link(zephlyn_app kelo_gfx_gl kelo_sys PkgConfig::IMGUI)
