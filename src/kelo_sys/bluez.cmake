# The Bluetooth LE central on BlueZ (D-Bus through sdbus-c++). The backend is a shared object of its own,
# kelo_bluez.so, built beside the program and opened at the first adapter lookup (ble.cpp), so that only
# Bluetooth pays for loading sdbus-c++; kelo_sys itself links none of it.
kelo_sources(kelo_sys ble.cpp)
if(TARGET kelo_sys AND NOT KELO_TSAN)
  find_package(sdbus-c++ REQUIRED)
  add_library(kelo_bluez MODULE bluez.cpp)
  target_include_directories(kelo_bluez PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(kelo_bluez PRIVATE SDBusCpp::sdbus-c++)
  target_link_options(kelo_bluez PRIVATE -Wl,-z,defs)
  set_target_properties(kelo_bluez PROPERTIES PREFIX "" OUTPUT_NAME kelo_bluez
    LIBRARY_OUTPUT_DIRECTORY ${KELO_PROGRAM_DIR} CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endif()
