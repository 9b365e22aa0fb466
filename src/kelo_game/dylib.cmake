# The game module loader and the image checks that follow a load.
kelo_sources(kelo_game dylib.cpp memmap_image.cpp)
kelo_link(kelo_game kelo_platform kelo_sys fmt::fmt)
if(TARGET kelo_game)
  target_include_directories(kelo_game PUBLIC ${KELO_GENERATED_INCLUDE_DIR})
endif()
