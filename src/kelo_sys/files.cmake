# Files: atomic replace, append, folders, whole-file locks; the FileOps seam.
kelo_sources(kelo_sys files.cpp)
