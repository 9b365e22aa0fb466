# The global allocator and the operator new/delete replacements. An object library, so that its
# objects are always linked: `zephlyn` and the fixed-image tests that want the program's allocator
# link it directly (never a sanitized binary: the sanitizers bring their own operator new).
if(NOT KELO_FUZZ AND NOT KELO_TSAN)
  add_library(kelo_global_alloc OBJECT high_heap_alloc.cpp global_new.cpp)
  target_include_directories(kelo_global_alloc PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(kelo_global_alloc PUBLIC kelo_game)
  # `zephlyn` is defined after the fragments are read.
  cmake_language(DEFER CALL target_link_libraries zephlyn PRIVATE kelo_global_alloc)
endif()
