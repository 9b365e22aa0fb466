# The game module's side of the host: the host function table, address translation and guest copies,
# the C run time, byte swapping, the direct-start request and the C code's services.
kelo_sources(kelo_platform
  host_functions.cpp vaddr.cpp guest.cpp crt.cpp crt_powf.cpp swap.cpp start.cpp services.cpp)
# The C run time's loops must not become calls of the system's memcpy and memset.
set_source_files_properties(crt.cpp PROPERTIES COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
kelo_link(kelo_platform kelo_rom fmt::fmt)
if(TARGET kelo_platform)
  target_include_directories(kelo_platform PUBLIC ${KELO_GENERATED_INCLUDE_DIR})
endif()
