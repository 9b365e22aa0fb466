# The Bluetooth LE central on BlueZ (D-Bus through sdbus-c++).
if(TARGET kelo_sys)
  find_package(sdbus-c++ REQUIRED)
  kelo_sources(kelo_sys bluez.cpp)
  kelo_link(kelo_sys SDBusCpp::sdbus-c++)
endif()
