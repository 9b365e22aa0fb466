# UVBT blit images: parsing the COMM block of a UVBT form and converting it to RGBA8.
kelo_sources(kelo_formats uvbt.cpp)
kelo_link(kelo_formats kelo_rom fmt::fmt)
