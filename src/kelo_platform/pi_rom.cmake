# The ROM image of the PI: discovery, installation and the process-wide image.
kelo_sources(kelo_platform ${CMAKE_CURRENT_LIST_DIR}/pi_rom.cpp)
kelo_link(kelo_platform kelo_rom)
if(TARGET kelo_platform)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/pi_rom.cpp PROPERTIES
    COMPILE_DEFINITIONS KELO_PLATFORM_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}")
endif()
