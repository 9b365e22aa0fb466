# Folder listings entry by entry.
kelo_sources(kelo_sys folders.cpp)
