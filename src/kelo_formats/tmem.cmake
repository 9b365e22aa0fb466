# TMEM, tile descriptors, texel formats and the typed display-list command.
kelo_sources(kelo_formats tmem.cpp)
kelo_link(kelo_formats fmt::fmt)
