# Panic hook, crash log, fatal errors, the version line and its build id.
if(TARGET zephlyn_host)
  set(KELO_BUILD_ID "" CACHE STRING "Build id of the version line (nine hex digits); empty: from git")
  set(_kelo_build_id_cpp ${CMAKE_CURRENT_BINARY_DIR}/build_id.cpp)
  add_custom_target(zephlyn_build_id
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${_kelo_build_id_cpp}
            -DVERSION=${PROJECT_VERSION} -DOVERRIDE=${KELO_BUILD_ID}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/lib/make_build_id.cmake
    BYPRODUCTS ${_kelo_build_id_cpp}
    COMMENT "Build id"
    VERBATIM)
  kelo_sources(zephlyn_host lib.cpp ${_kelo_build_id_cpp})
  add_dependencies(zephlyn_host zephlyn_build_id)
  # The call stack of a fault, with function names, files and lines, through GCC's libbacktrace.
  kelo_link(zephlyn_host backtrace)
endif()
