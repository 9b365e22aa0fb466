# The pause menu's save tools: the save block and the unlock rule, the ROM's controller sprites and
# the composed picture (pure); Unlock everything and Restore, save export and import, the
# process-wide sprites and the Controls page's controller picture (app).
kelo_sources(zephlyn_pure unlock/save_block.cpp pad_sprites/pad_sprites.cpp)
kelo_link(zephlyn_pure kelo_rom kelo_formats fmt::fmt)
kelo_sources(zephlyn_host unlock/unlock.cpp save_transfer.cpp pad_sprites/rom.cpp)
kelo_link(zephlyn_host kelo_platform)
kelo_sources(zephlyn_app pad_art.cpp menu/save_tools.cpp)
kelo_link(zephlyn_app PkgConfig::RSVG PkgConfig::IMGUI)

# The drawing is compiled in as a string.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/controller.svg)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/assets/controller.svg KELO_CONTROLLER_SVG)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/zephlyn/controller_svg.inc
     CONTENT "R\"svg(@KELO_CONTROLLER_SVG@)svg\"\n" @ONLY)
if(TARGET zephlyn_app)
  target_include_directories(zephlyn_app PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
endif()
