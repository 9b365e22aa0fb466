# The pause menu's save tools: the save block and Unlock everything, save export and import, and the
# Controls page's controller picture (the embedded drawing or the ROM's sprites).
kelo_sources(zephlyn_app unlock.cpp save_transfer.cpp pad_sprites.cpp pad_art.cpp)
kelo_link(zephlyn_app kelo_platform kelo_formats kelo_rom)

# The drawing is compiled in as a string.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/controller.svg)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/assets/controller.svg KELO_CONTROLLER_SVG)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/zephlyn/controller_svg.inc
     CONTENT "R\"svg(@KELO_CONTROLLER_SVG@)svg\"\n" @ONLY)
target_include_directories(zephlyn_app PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

kelo_link(zephlyn_app PkgConfig::RSVG PkgConfig::IMGUI)
